/*
 * Checks the HTTPS fixture with a real libcurl client. One server is fetched under both loopback
 * names with its own authority file, then with the system's authorities, then with a second
 * fixture's authority, and only the first pairing may succeed. The route is registered before
 * start(), and the port is read after it.
 */
#include "support/https_fixture.h"

#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace quorvanta::testing {
namespace {

// libcurl delivers the body in pieces and takes any return value other than the number of bytes
// offered as a write error, so the full product is returned.
size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A GET with certificate checks on, trusting `ca_file` alone (none: the system's authorities).
CURLcode fetch(const std::string& url, const std::string& ca_file, std::string& body) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // "*" turns proxies off for every host, so one named in the environment cannot come between
    // the test and the loopback server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc;
}

TEST(HttpsFixture, TrustedThroughItsAuthorityAloneForBothNames) {
    HttpsFixture https;
    https.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hi", "text/plain");
    });
    https.start();

    for (const auto& host : {std::string("127.0.0.1"), std::string("localhost")}) {
        std::string body;
        const auto url = "https://" + host + ":" + std::to_string(https.port()) + "/hello";
        EXPECT_EQ(fetch(url, https.ca_file().string(), body), CURLE_OK) << host;
        EXPECT_EQ(body, "hi") << host;
    }
    std::string ignored;
    EXPECT_EQ(fetch(https.url("/hello"), "", ignored), CURLE_PEER_FAILED_VERIFICATION);
    // Another run's authority (same name, other key) does not vouch for this server either.
    HttpsFixture other;
    EXPECT_NE(fetch(https.url("/hello"), other.ca_file().string(), ignored), CURLE_OK);
}

}  // namespace
}  // namespace quorvanta::testing
