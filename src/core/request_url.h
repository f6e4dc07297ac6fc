#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <tl/expected.hpp>

namespace quorvanta::core {

// An http or https URL parsed once by libcurl's URL API, the parser the transfer itself uses:
// whatever judges the URL (an allow list) reads the same host and port that the transfer, handed
// `handle()` as CURLOPT_CURLU, connects to. Refused before any request, as forms two parsers
// read differently: a backslash, control characters, user info, a percent sign left in the
// host, another scheme. Immutable once parsed; not copyable; safe to read from several threads.
class RequestUrl {
  public:
    // Parses an absolute URL; the text says why it was refused.
    static tl::expected<RequestUrl, std::string> parse(std::string_view text);
    // A redirect's Location (absolute or relative) resolved against this URL, with the same
    // refusals.
    tl::expected<RequestUrl, std::string> resolve(std::string_view location) const;

    // The whole URL as libcurl writes it (normalised: scheme and host in lower case, dot
    // segments removed).
    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // "http" or "https"
    // Lower case; an IPv6 literal keeps its brackets ("[::1]").
    const std::string& host() const { return host_; }
    // The port connected to: the one given, else the scheme's default.
    unsigned port() const { return port_; }
    // The path as sent ("/" at least), without query or fragment.
    const std::string& path() const { return path_; }

    // For CURLOPT_CURLU; owned by this object, which must outlive the transfer.
    CURLU* handle() const { return handle_.get(); }

  private:
    struct Deleter {
        void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
    };
    using Handle = std::unique_ptr<CURLU, Deleter>;

    // Sets `text` on `handle` (empty, or holding the base of a relative reference) and checks it.
    static tl::expected<RequestUrl, std::string> parsed(Handle handle, std::string_view text);
    static tl::expected<RequestUrl, std::string> checked(Handle handle);

    Handle handle_;
    std::string text_, scheme_, host_, path_;
    unsigned port_ = 0;
};

}  // namespace quorvanta::core
