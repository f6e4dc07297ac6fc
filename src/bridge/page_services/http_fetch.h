#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/request_url.h"

// The page's HTTP fetch: requests to the hosts the capability's allow list admits, made with
// libcurl on a thread per request, the answer's head handed back once it arrived and its body
// in pieces as the page reads them. Every redirect hop is checked against the allow list before
// it is followed; certificates are always verified. GTK-free; thread-safe.
namespace quorvanta::bridge::page_services {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
    std::string url;
    std::string method = "GET";
    Headers headers;
    std::optional<std::string> body;  // the bytes to send; none sends no body
    bool follow_redirects = true;     // false answers a 3xx itself (the page's "manual")
};

// The final answer's status line and headers (after the redirects followed).
struct FetchHead {
    long status = 0;
    std::string status_text;
    std::string url;  // the address that answered
    Headers headers;  // in arrival order, names in lower case
};

// One piece of the body; `done` marks the end (the request is forgotten then).
struct BodyChunk {
    std::string data;
    bool done = false;
};

struct FetchOptions {
    std::vector<std::string> allow_list;  // URL patterns; empty takes the capability's list
    std::chrono::milliseconds connect_timeout{30000};
    // No byte for this long fails the request: from the server, or (a full buffer) to the page.
    std::chrono::milliseconds stall_timeout{60000};
    std::optional<std::filesystem::path> ca_file;  // trust only this authority (tests)
    std::size_t buffer_limit = 1 << 20;            // body bytes held for the page at most
    long max_redirects = 10;
    std::size_t max_requests = 64;  // requests held at once
    // A request nobody asked about for this long (never sent, or its body never read) is dropped.
    std::chrono::milliseconds idle_limit{120000};
};

template <class T>
using FetchResult = tl::expected<T, std::string>;

class HttpFetchService {
  public:
    explicit HttpFetchService(FetchOptions options = {});
    ~HttpFetchService();  // cancels every request and waits for their threads
    HttpFetchService(const HttpFetchService&) = delete;
    HttpFetchService& operator=(const HttpFetchService&) = delete;

    // Checks the request (URL against the allow list, method, header texts) and keeps it under
    // a new id; nothing is sent yet. Fails with "url not allowed on the configured scope: {}".
    FetchResult<std::uint32_t> create(FetchRequest request);
    // Sends the request and waits for the final answer's head (redirects followed within the
    // allow list). Fails with the reason; the request is forgotten then.
    FetchResult<FetchHead> send(std::uint32_t id);
    // Waits for the next piece of the body, or its end, or the reason it broke off.
    FetchResult<BodyChunk> read_body(std::uint32_t id);
    // Aborts the request and forgets it; an unknown id is no failure.
    void cancel(std::uint32_t id);

    // Whether the allow list admits `url`, as libcurl parsed it.
    bool allowed(const core::RequestUrl& url) const;

  private:
    class Transfer;
    std::shared_ptr<Transfer> find(std::uint32_t id);
    void forget(std::uint32_t id);
    void drop_idle_locked();

    const FetchOptions options_;
    std::mutex mutex_;  // guards next_id_ and transfers_
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Transfer>> transfers_;
};

// "url not allowed on the configured scope: {url}"
std::string url_not_allowed(const std::string& url);

}  // namespace quorvanta::bridge::page_services
