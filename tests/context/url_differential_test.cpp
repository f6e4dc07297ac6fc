// The HTTP allow list against the URL forms that two parsers read differently: for each, what
// the matcher decides and where libcurl really connects, both for the page's text as it stands
// and for the parse the transfer is handed. Nothing leaves the machine: the socket libcurl asks
// for is refused, after the address it wanted is noted, and every name is pinned to an address.
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "context/capability.h"
#include "core/request_url.h"

namespace quorvanta::context {
namespace {

struct Tried {
    std::string address;  // "ip:port" of the first socket asked for
};

curl_socket_t refuse_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
    auto& tried = *static_cast<Tried*>(user);
    if (!tried.address.empty()) return CURL_SOCKET_BAD;
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address->addr);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        tried.address = fmt::format("{}:{}", text, ntohs(in.sin_port));
    } else if (address->family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address->addr);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        tried.address = fmt::format("[{}]:{}", text, ntohs(in6.sin6_port));
    }
    return CURL_SOCKET_BAD;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where libcurl connects for the URL `set` gives the handle; empty when it refuses the URL.
template <class Set>
std::string connect_target(Set set) {
    static const std::vector<std::string> kPins = {
        "localhost:9:127.0.0.1",
        "localhost.:9:127.0.0.1",
        "huggingface.co:443:127.0.0.70",
        "huggingface.co:8443:127.0.0.70",
        "huggingface.co.:443:127.0.0.70",
        "evil.example:9:127.0.0.66",
        "evil.example:80:127.0.0.66",
        "evil.example:443:127.0.0.66",
        "huggingface.co.evil.example:443:127.0.0.66",
    };
    std::unique_ptr<curl_slist, ListDeleter> pins;
    for (const auto& pin : kPins) {
        curl_slist* grown = curl_slist_append(pins.get(), pin.c_str());
        static_cast<void>(pins.release());
        pins.reset(grown);
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    Tried tried;
    CURL* curl = handle.get();
    set(curl);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_RESOLVE, pins.get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &refuse_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &tried);
    static_cast<void>(curl_easy_perform(curl));
    return tried.address;
}

bool admitted(const core::RequestUrl& url) {
    for (const auto& pattern : http_allow_list()) {
        if (url_pattern_match(pattern, url)) return true;
    }
    return false;
}

TEST(HttpAllowListDifferentials, EachFormIsJudgedOnWhatLibcurlConnectsTo) {
    struct Case {
        std::string url;
        bool admitted;
        // Where libcurl alone connects for the text as given (empty: it refuses the text).
        std::string libcurl_connects;
    };
    const std::vector<Case> cases = {
        {"http://localhost:9/v1/models", true, "127.0.0.1:9"},
        {"HTTP://LocalHost:9/v1/models", true, "127.0.0.1:9"},
        {"http://localhost:9", true, "127.0.0.1:9"},
        {"http://localhost:9/%2e%2e/%40x", true, "127.0.0.1:9"},
        {"https://HuggingFace.CO/api/models", true, "127.0.0.70:443"},
        {"https://huggingface.co:443/api/models", true, "127.0.0.70:443"},
        // The host ends at the backslash for a web parser, libcurl reads it as user info.
        {"http://localhost\\@evil.example:9/", false, "127.0.0.66:9"},
        {"https://huggingface.co\\@evil.example/", false, "127.0.0.66:443"},
        {"http://localhost:9/a\\b", false, "127.0.0.1:9"},
        // User info, in the clear and encoded.
        {"http://localhost@evil.example:9/", false, "127.0.0.66:9"},
        {"http://user:secret@localhost:9/", false, "127.0.0.1:9"},
        {"http://localhost%2f@evil.example:9/", false, "127.0.0.66:9"},
        {"http://localhost:9@evil.example:9/", false, "127.0.0.66:9"},
        {"http://localhost%40evil.example:9/", false, ""},
        // libcurl decodes an encoded host as it parses; the matcher judges the decoded name.
        {"https://hugging%66ace.co/", true, "127.0.0.70:443"},
        // Other hosts spelled to look near.
        {"http://[::1]:9/", false, "[::1]:9"},
        {"http://127.0.0.1:9/", false, "127.0.0.1:9"},
        {"http://localhost.:9/", false, "127.0.0.1:9"},
        {"https://huggingface.co./api", false, "127.0.0.70:443"},
        {"https://huggingface.co.evil.example/", false, "127.0.0.66:443"},
        {"https://evil.example#@huggingface.co/", false, "127.0.0.66:443"},
        {"https://evil.example?@huggingface.co/", false, "127.0.0.66:443"},
        // Ports and schemes.
        {"https://huggingface.co:8443/api", false, "127.0.0.70:8443"},
        {"http://huggingface.co/api", false, ""},
        {"http://evil.example/", false, "127.0.0.66:80"},
        // Control characters.
        {"http://localhost:9/\tx", false, ""},
        {"http://localhost:9/x\r\nHost: evil.example", false, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = core::RequestUrl::parse(c.url);
        EXPECT_EQ(parsed && admitted(*parsed), c.admitted) << c.url;
        EXPECT_EQ(url_pattern_match("http://localhost:*", c.url) ||
                      url_pattern_match("https://huggingface.co/*", c.url),
                  c.admitted)
            << c.url << ": the text form of the matcher";
        EXPECT_EQ(
            connect_target([&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_URL, c.url.c_str()); }),
            c.libcurl_connects)
            << c.url << ": libcurl's own reading";
        if (c.admitted) {
            // What the transfer is handed connects where the matcher looked.
            EXPECT_EQ(connect_target([&](CURL* curl) {
                          curl_easy_setopt(curl, CURLOPT_CURLU, parsed->handle());
                      }),
                      c.libcurl_connects)
                << c.url;
        }
    }
}

TEST(HttpAllowListDifferentials, RedirectTargetsAreResolvedAndRefusedAlike) {
    const auto base = core::RequestUrl::parse("http://localhost:9/a/b?q=1");
    ASSERT_TRUE(base);
    struct Case {
        std::string location;
        std::string resolved;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"/health", "http://localhost:9/health"},
        {"c", "http://localhost:9/a/c"},
        {"../x", "http://localhost:9/x"},
        {"//evil.example:9/", "http://evil.example:9/"},
        {"/\\evil.example/", ""},
        {"http://localhost\\@evil.example:9/", ""},
        {"http://localhost@evil.example:9/", ""},
        {"ftp://localhost:9/", ""},
        {"/x\r\nSet-Cookie: a=b", ""},
    };
    for (const auto& c : cases) {
        const auto next = base->resolve(c.location);
        if (c.resolved.empty()) {
            EXPECT_FALSE(next) << c.location;
        } else {
            ASSERT_TRUE(next) << c.location << ": " << next.error();
            EXPECT_EQ(next->text(), c.resolved);
        }
    }
}

}  // namespace
}  // namespace quorvanta::context
