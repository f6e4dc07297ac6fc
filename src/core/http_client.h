#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

// Small, bounded HTTP requests to a local server on 127.0.0.1 through libcurl: one new
// connection per request, no proxy, no signals. Thread-safe (each call owns its handle).
namespace quorvanta::core {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;          // POST body; none sends an empty POST
    std::chrono::milliseconds timeout{2000};  // the whole exchange
    bool read_body = false;                   // keep the answer's body (otherwise it is discarded)
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The answer, or the client's error text (a transport failure or the time-out).
tl::expected<HttpResponse, std::string> send_request(const HttpRequest& request);

// The standard reason phrase of a status ("Not Found"), empty for one it does not know.
std::string_view reason_phrase(long status);

// A status with its standard reason phrase: "404 Not Found", "503 Service Unavailable".
std::string status_with_reason(long status);

}  // namespace quorvanta::core
