/*
 * Sends one small HTTP exchange per call and words status codes for messages. send_request()
 * translates an HttpRequest into the policy, request and hooks of a fresh HttpTransfer, runs it,
 * and returns either the status with the collected body or an error text that names the URL. The
 * transfer is a local object, so calls share no state beyond a constant table. That table has to
 * stay sorted by code, because reason_phrase() searches it by halves and status_with_reason()
 * relies on the result.
 */
#include "core/http_client.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/http_transfer.h"

namespace quorvanta::core {
namespace {

// Every status with a registered standard reason phrase, in code order.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view reason_phrase(long status) {
    const auto* end = std::end(kReasonPhrases);
    // lower_bound stops at the first row whose code is not below `status`, which need not be a
    // match: 306 lands on the row for 307, and 599 runs to the end. Hence both tests before the
    // phrase is used.
    const auto* found = std::lower_bound(
        std::begin(kReasonPhrases), end, status,
        [](const std::pair<long, std::string_view>& row, long code) { return row.first < code; });
    return found != end && found->first == status ? found->second : std::string_view();
}

std::string status_with_reason(long status) {
    const auto phrase = reason_phrase(status);
    // An unlisted code gives the bare number, so 299 becomes "299" with no trailing space.
    if (phrase.empty()) return fmt::format("{}", status);
    return fmt::format("{} {}", status, phrase);
}

tl::expected<HttpResponse, std::string> send_request(const HttpRequest& request) {
    TransferPolicy policy;
    policy.no_proxy = true;
    // A zero time-out sets no limit at all, since the transfer applies only positive values.
    policy.timeout = request.timeout;
    HttpTransfer transfer(std::move(policy));
    if (!transfer.ready()) return tl::unexpected(std::string("failed to create an HTTP client"));

    TransferRequest exchange;
    exchange.method = request.method;
    for (const auto& [name, value] : request.headers)
        exchange.header_lines.push_back(fmt::format("{}: {}", name, value));
    // No "Expect: 100-continue" round trip for a local server.
    const std::string no_body;
    // The body is passed on for POST alone; with another method `request.body` is ignored.
    // `no_body` is declared outside this block because the exchange keeps only a view, which must
    // stay valid until perform() returns. Its data pointer is also non-null, so libcurl sends zero
    // bytes instead of asking its read callback for a body.
    if (request.method == "POST") {
        exchange.header_lines.emplace_back("Expect:");
        exchange.body = request.body ? std::string_view(*request.body) : std::string_view(no_body);
    }

    HttpResponse response;
    TransferHooks hooks;
    if (request.read_body) {
        hooks.on_body = [&response](std::string_view data) {
            response.body.append(data);
            return true;
        };
    }
    const auto outcome = transfer.perform(request.url, exchange, std::move(hooks));
    // Failure here means the exchange itself broke down. A 404 or 503 is a normal answer and comes
    // back with its status and body. Body pieces gathered before a failure are dropped with
    // `response`.
    if (!outcome.ok()) {
        return tl::unexpected(
            fmt::format("error sending request for url ({}): {}", request.url, outcome.detail));
    }
    response.status = transfer.status();
    return response;
}

}  // namespace quorvanta::core
