/*
 * Sends one HTTP request through libcurl and answers the status and, if wanted, the body. Each
 * call makes and frees its own handle, so calls share no connection or state, and each blocks
 * until the transfer ends or times out. Only a failed transfer is an error: a 503 comes back as a
 * normal response, whose status the caller must check.
 */
#include "commands/llama_server/http_client.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quorvanta::llama_server {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl may call this many times for one body, so chunks are appended. Returning fewer bytes
// than were handed over makes it abort the transfer, which is how a failed allocation is reported,
// since no exception may pass through C code. With a null target the bytes count as taken and are
// dropped.
size_t collect_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* target = static_cast<std::string*>(user);
    try {
        if (target != nullptr) target->append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

}  // namespace

// The views point at string literals and so stay valid. An unlisted status gives an empty phrase,
// which status_with_reason tests for.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// 404 gives "404 Not Found"; 418, which has no phrase here, gives "418" without a trailing space.
std::string status_with_reason(long status) {
    const auto phrase = reason_phrase(status);
    if (phrase.empty()) return fmt::format("{}", status);
    return fmt::format("{} {}", status, phrase);
}

tl::expected<HttpResponse, std::string> send_request(const HttpRequest& request) {
    std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
    if (!handle) return tl::unexpected(std::string("failed to create an HTTP client"));
    CURL* curl = handle.get();
    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    auto add_header = [&headers](const std::string& line) {
        // Append returns the head of the list, which for a non-empty list is the pointer already
        // held; a reset without the release would free it. On failure it returns null and leaves
        // the old list whole, so only this header is lost.
        if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
            static_cast<void>(headers.release());  // `grown` still owns the old nodes
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers)
        add_header(fmt::format("{}: {}", name, value));
    // No "Expect: 100-continue" round trip for a local server.
    if (request.method == "POST") add_header("Expect:");

    HttpResponse response;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // "*" matches every host, so proxy settings from the environment are not applied.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Limits the whole transfer, connecting included; libcurl takes 0 as no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request.read_body ? &response.body : nullptr);
    // libcurl keeps only the pointer, so `headers` must live until the transfer is over.
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Other methods leave the handle at libcurl's default, a GET.
    if (request.method == "POST") {
        // `body` ends with this block, before the transfer runs, so libcurl must be given a copy
        // of it.
        const std::string& body = request.body ? *request.body : std::string();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size must be set before the copy is made: otherwise libcurl measures the text with
        // strlen and a zero byte would cut it short.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        // The buffer starts empty, so a non-empty one holds libcurl's own detail; otherwise the
        // general text for the code is used.
        std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
        return tl::unexpected(
            fmt::format("error sending request for url ({}): {}", request.url, text));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace quorvanta::llama_server
