#include "core/request_url.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

namespace quorvanta::core {
namespace {

// A part of the parsed URL, or none when the URL has no such part.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Web parsers take a backslash for a slash where libcurl takes it for a plain character (of the
// user info, say), and control characters are dropped or kept differently: neither has a
// place in a URL a page asks for.
std::optional<std::string> refused_text(std::string_view text) {
    const auto bad = std::find_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\\' || byte < 0x20 || byte == 0x7f;
    });
    if (bad == text.end()) return std::nullopt;
    return *bad == '\\' ? std::string("a backslash") : std::string("a control character");
}

}  // namespace

tl::expected<RequestUrl, std::string> RequestUrl::parse(std::string_view text) {
    return parsed(Handle(curl_url()), text);
}

tl::expected<RequestUrl, std::string> RequestUrl::resolve(std::string_view location) const {
    // Setting a URL on a handle that holds one resolves a relative reference against it.
    return parsed(Handle(curl_url_dup(handle_.get())), location);
}

tl::expected<RequestUrl, std::string> RequestUrl::parsed(Handle handle, std::string_view text) {
    if (auto why = refused_text(text)) return tl::unexpected(fmt::format("the URL holds {}", *why));
    if (!handle) return tl::unexpected(std::string("out of memory"));
    const std::string whole(text);
    if (const auto rc = curl_url_set(handle.get(), CURLUPART_URL, whole.c_str(), 0);
        rc != CURLUE_OK) {
        return tl::unexpected(fmt::format("not a URL: {}", curl_url_strerror(rc)));
    }
    return checked(std::move(handle));
}

tl::expected<RequestUrl, std::string> RequestUrl::checked(Handle handle) {
    RequestUrl url;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return tl::unexpected(std::string("only http and https URLs are allowed"));
    }
    // "user:password@" lets a reader of the text take the user for the host.
    if (part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD) ||
        part(handle.get(), CURLUPART_OPTIONS)) {
        return tl::unexpected(std::string("the URL holds user info"));
    }
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!host || host->empty()) return tl::unexpected(std::string("the URL has no host"));
    // libcurl hands the host decoded ("local%68ost" is "localhost"); a percent sign left in it
    // (an IPv6 zone) names nothing the allow list could mean.
    if (host->find('%') != std::string::npos) {
        return tl::unexpected(std::string("the URL's host is percent-encoded"));
    }
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = part(handle.get(), CURLUPART_PATH);
    auto text = part(handle.get(), CURLUPART_URL);
    if (!port || !text) return tl::unexpected(std::string("not a URL"));
    for (const char digit : *port) {  // libcurl checked it: at most 65535
        if (digit < '0' || digit > '9') return tl::unexpected(std::string("not a URL"));
        url.port_ = url.port_ * 10 + static_cast<unsigned>(digit - '0');
    }
    url.scheme_ = std::move(*scheme);
    url.host_ = lower(std::move(*host));
    url.path_ = path && !path->empty() ? std::move(*path) : std::string("/");
    url.text_ = std::move(*text);
    url.handle_ = std::move(handle);
    return url;
}

}  // namespace quorvanta::core
