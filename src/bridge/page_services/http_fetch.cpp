/*
 * Runs the page's HTTP requests in steps: create checks a request and stores it under an id, send
 * starts its thread and waits for the head, and read_body hands out the body in pieces until one
 * is marked done. The transfer thread publishes the head, the body and the outcome under the
 * transfer's mutex, and one condition variable wakes both callers waiting for data and the thread
 * waiting for room. The service's own mutex guards the map of ids and is released before a call
 * waits on a transfer.
 */
#include "bridge/page_services/http_fetch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "context/app_config.h"
#include "context/capability.h"
#include "core/http_client.h"
#include "core/http_transfer.h"
#include "core/log.h"
#include "core/request_url.h"

namespace quorvanta::bridge::page_services {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "http";
// Headers the transfer itself owns: a page's value would break the framing or the host.
constexpr std::array<std::string_view, 9> kTransportHeaders{
    "host", "content-length", "connection", "transfer-encoding", "accept-encoding", "keep-alive",
    "te",   "upgrade",        "expect"};

// The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Tells whether text can stand as a method or header name. Spaces, colons and line breaks fail,
// and so does an empty text.
bool is_token(std::string_view text) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               kSpecials.find(c) != std::string_view::npos;
    });
}

// Text of nothing but white space gives an empty string, which is how on_header recognises the
// blank line that ends a head.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Used for a URL that does not parse, one outside the allow list and a refused redirect, so the
// page sees the same message for all three.
std::string url_not_allowed(const std::string& url) {
    return fmt::format("url not allowed on the configured scope: {}", url);
}

// One request: its thread runs the exchange; the page's calls wait on `cv_` for the head and the
// body. The buffer is bounded: a page that stops reading stalls the transfer, which then fails
// after the stall limit like a silent server.
class HttpFetchService::Transfer {
  public:
    // hop_url_ is built from the member url_, as the parameter has been moved from by then. This
    // relies on url_ being declared before hop_url_.
    Transfer(FetchRequest request, core::RequestUrl url, const HttpFetchService& service)
        : request_(std::move(request)),
          service_(service),
          url_(std::move(url)),
          hop_url_(url_.text()),
          touched_(Clock::now()) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Aborting first makes the thread stop at its next callback, so the join does not wait for the
    // whole download. Without the join, destroying a running std::thread would end the program.
    ~Transfer() {
        abort();
        if (thread_.joinable()) thread_.join();
    }

    // The first call starts the thread; a repeated call waits for the same exchange and gets a
    // copy of the same head.
    FetchResult<FetchHead> send() {
        std::unique_lock lock(mutex_);
        touched_ = Clock::now();
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { run(); });
        }
        cv_.wait(lock, [this] { return head_ || error_ || aborted_; });
        // Marked again after the wait, so time spent waiting does not count as idle.
        touched_ = Clock::now();
        // The head wins over an error: if the transfer broke after the head came in, the page
        // still gets the head and learns of the failure when it reads the body.
        if (head_) return *head_;
        return tl::unexpected(error_.value_or("request cancelled"));
    }

    // Waits until there is something to report, then joins the buffered pieces into one chunk.
    // Bytes go out first, then an error, then a cancellation; when none of these is left, the
    // answer is an empty chunk with done set.
    FetchResult<BodyChunk> next_chunk() {
        std::unique_lock lock(mutex_);
        touched_ = Clock::now();
        if (!started_) return tl::unexpected(std::string("the request was not sent"));
        cv_.wait(lock, [this] { return !chunks_.empty() || finished_ || error_ || aborted_; });
        touched_ = Clock::now();
        BodyChunk chunk;
        // Pieces are taken whole, so a chunk can pass the limit by part of the last one: with a
        // limit of 100 and pieces of 60, two are joined into 120.
        while (!chunks_.empty() && chunk.data.size() < service_.options_.buffer_limit) {
            chunk.data += chunks_.front();
            chunks_.pop_front();
        }
        buffered_ -= std::min(buffered_, chunk.data.size());
        // Wakes on_body, which may be waiting for room in the buffer.
        cv_.notify_all();
        if (!chunk.data.empty()) return chunk;
        if (error_) return tl::unexpected(*error_);
        if (aborted_) return tl::unexpected(std::string("request cancelled"));
        chunk.done = true;
        return chunk;
    }

    // Sets the flag and returns without waiting. Blocked calls wake at once; the transfer thread
    // notices in on_body or at its next on_progress.
    void abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        cv_.notify_all();
    }

    // Whether no call asked about it since `cutoff` and no thread of its own still works.
    bool idle_since(Clock::time_point cutoff) {
        std::lock_guard lock(mutex_);
        // A request that was never sent has no thread and may go too. A running one is kept
        // however old it is, because dropping it would mean waiting for its thread.
        return touched_ < cutoff && (!started_ || finished_ || error_);
    }

  private:
    // Everything libcurl's callbacks touch on the transfer thread for the hop under way.
    struct Hop {
        // Gathered line by line in on_header and moved into the head by end_of_head.
        Headers headers;
        std::string reason;
        bool page_stalled = false;  // the page did not take the body in time
        bool stalled = false;       // the server sent nothing for the stall limit
        std::uint64_t moved = 0;    // bytes sent and received so far
        Clock::time_point last_move = Clock::now();
    };

    // An exception leaving a thread function would end the program, so each is turned into an
    // error, which also wakes the calls waiting for this request.
    void run() noexcept {
        try {
            exchange();
        } catch (const std::exception& ex) {
            fail(fmt::format("error sending request for url ({}): {}", request_.url, ex.what()));
        } catch (...) {
            fail(fmt::format("error sending request for url ({})", request_.url));
        }
    }

    // The URL is the one the allow list judged, handed to libcurl as parsed; when following,
    // the transfer parses each redirect's Location the same way and has the allow list judge it
    // before the hop is asked.
    void exchange() {
        const auto& options = service_.options_;
        core::TransferPolicy policy;
        policy.ca_file = options.ca_file;
        policy.connect_timeout = options.connect_timeout;
        policy.user_agent = std::string(context::kProductName);
        core::HttpTransfer http(std::move(policy));

        core::TransferRequest exchange;
        exchange.method = request_.method;
        for (const auto& [name, value] : request_.headers) {
            // libcurl drops a header written as "Name:" with nothing after it; "Name;" is its form
            // for sending one with an empty value.
            exchange.header_lines.push_back(value.empty() ? name + ";"
                                                          : fmt::format("{}: {}", name, value));
        }
        // An empty value keeps libcurl from adding its own "Expect: 100-continue", which could
        // hold back the body while it waits for the server.
        exchange.header_lines.emplace_back("Expect:");
        // A POST, PUT or PATCH without a body still says so with a length of 0.
        const auto& method = request_.method;
        if (request_.body || method == "POST" || method == "PUT" || method == "PATCH") {
            // A view into request_, which is const and outlives the exchange, so the body is not
            // copied here.
            exchange.body = request_.body ? std::string_view(*request_.body) : std::string_view();
        }

        Hop hop;
        core::TransferHooks hooks;
        hooks.on_header = [this](std::string_view line) { return on_header(line); };
        hooks.on_body = [this](std::string_view data) { return on_body(data); };
        hooks.on_tick = [this](std::uint64_t received, std::uint64_t sent) {
            return on_progress(received + sent);
        };
        hooks.on_redirect = [this](long status, const core::RequestUrl& next) {
            // Starts the next hop with no headers and a fresh stall clock, and makes later error
            // texts name the new URL.
            log::debug(kTarget, "Redirect {} -> {}", status, log::page_text(next.text()));
            *hop_ = Hop{};
            hop_url_ = next.text();
        };
        hop_ = &hop;
        http_ = &http;
        core::TransferOutcome outcome;
        if (request_.follow_redirects) {
            core::HopPolicy hops;
            hops.max_hops = options.max_redirects;
            hops.allowed = [this](const core::RequestUrl& next) { return service_.allowed(next); };
            outcome = http.perform(url_, exchange, hops, hooks);
        } else {
            outcome = http.perform(url_, exchange, std::move(hooks));
        }
        // Cleared because both point at locals of this function; the callbacks that use them run
        // within perform.
        http_ = nullptr;
        hop_ = nullptr;
        if (!outcome.ok()) {
            fail(describe(outcome, hop_url_, hop));
            return;
        }
        finish();
    }

    // Header lines of the answers the transfer hands over (a followed redirect's are not): 1xx
    // answers are skipped, any other answer's head goes to the page.
    bool on_header(std::string_view line) {
        Hop& hop = *hop_;
        // A status line opens a new head, so headers of an earlier 1xx answer are dropped. The
        // reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found", and
        // "HTTP/2 200" gives an empty one, which end_of_head fills in.
        if (line.rfind("HTTP/", 0) == 0) {
            hop.headers.clear();
            const auto first = line.find(' ');
            const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            hop.reason = second == std::string_view::npos ? "" : trimmed(line.substr(second));
            return true;
        }
        if (trimmed(line).empty()) {
            end_of_head(hop);
            return true;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        // Names are lower-cased so the page finds them whatever the server's spelling; repeated
        // names stay separate entries.
        auto name = lower(trimmed(line.substr(0, colon)));
        auto value = trimmed(line.substr(colon + 1));
        hop.headers.emplace_back(std::move(name), std::move(value));
        return true;
    }

    void end_of_head(Hop& hop) {
        const long status = http_->status();
        // head_ stays unset for an interim answer, so send goes on waiting for the final one.
        if (status >= 100 && status < 200) return;
        FetchHead head;
        head.status = status;
        head.status_text =
            hop.reason.empty() ? std::string(core::reason_phrase(status)) : hop.reason;
        // After redirects this is the address that answered, not the one asked for.
        head.url = http_->effective_url().value_or(request_.url);
        head.headers = std::move(hop.headers);
        // Locked just to publish; hop and http_ belong to the transfer thread.
        std::lock_guard lock(mutex_);
        head_ = std::move(head);
        cv_.notify_all();
    }

    // Blocks the transfer thread while the buffer is full, which in turn slows the server.
    // Returning false stops the transfer.
    bool on_body(std::string_view data) {
        std::unique_lock lock(mutex_);
        const bool room = cv_.wait_for(lock, service_.options_.stall_timeout, [this] {
            // Tested before the piece is added, so the buffer may overshoot by one: with a limit
            // of 100 and 90 held, a piece of 40 is taken and makes 130, and the next waits until
            // the page has read.
            return aborted_ || buffered_ < service_.options_.buffer_limit;
        });
        if (!room) {
            hop_->page_stalled = true;
            return false;
        }
        if (aborted_) return false;
        chunks_.emplace_back(data);
        buffered_ += data.size();
        cv_.notify_all();
        return true;
    }

    // Called about once a second even while nothing arrives: ends a cancelled transfer, and one
    // that moved no byte for the stall limit.
    bool on_progress(std::uint64_t moved) {
        Hop& hop = *hop_;
        const auto now = Clock::now();
        // Sent and received bytes are added together, so a long upload with no answer yet still
        // counts as progress.
        if (moved != hop.moved) {
            hop.moved = moved;
            hop.last_move = now;
        } else if (now - hop.last_move >= service_.options_.stall_timeout) {
            hop.stalled = true;
            return false;
        }
        std::lock_guard lock(mutex_);
        return !aborted_;
    }

    // Turns the outcome into the page's error text, using the hop's flags to tell apart cases with
    // the same failure code: Aborted is a silent server or a cancellation, and Stopped is a page
    // that read too slowly. Cases that only break end in the general message.
    std::string describe(const core::TransferOutcome& outcome, const std::string& url,
                         const Hop& hop) const {
        const std::string& detail = outcome.detail;
        switch (outcome.failure) {
            case core::TransferFailure::Aborted:
                if (hop.stalled) {
                    return fmt::format("request for url ({}) timed out: no data for {} ms", url,
                                       service_.options_.stall_timeout.count());
                }
                return "request cancelled";
            case core::TransferFailure::Stopped:
                if (hop.page_stalled) {
                    return fmt::format("the answer of url ({}) was not read in time", url);
                }
                break;
            case core::TransferFailure::TimedOut:
                return fmt::format("request for url ({}) timed out: {}", url, detail);
            case core::TransferFailure::Untrusted:
                return fmt::format("certificate of url ({}) not trusted: {}", url, detail);
            case core::TransferFailure::TlsFailed:
                return fmt::format("secure connection to url ({}) failed: {}", url, detail);
            case core::TransferFailure::RedirectRefused:
                // For a refused redirect the detail is used as the address that was turned down.
                return url_not_allowed(detail);
            case core::TransferFailure::TooManyRedirects:
                // Names the URL the page asked for, not the hop where the limit was reached.
                return fmt::format("too many redirects for url ({})", request_.url);
            default:
                break;
        }
        return fmt::format("error sending request for url ({}): {}", url, detail);
    }

    void fail(std::string reason) {
        log::debug(kTarget, "Request failed: {}", log::page_text(reason));
        std::lock_guard lock(mutex_);
        // The first reason is kept. Bytes already buffered stay readable, and next_chunk reports
        // the error after them.
        if (!error_) error_ = std::move(reason);
        cv_.notify_all();
    }

    // Lets next_chunk answer done once the buffer is empty.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }

    // Const after construction, so the transfer thread reads it without the lock.
    const FetchRequest request_;
    // The service must outlive the thread, which reads its options and allow list; the service's
    // destructor therefore aborts and clears its transfers.
    const HttpFetchService& service_;

    const core::RequestUrl url_;  // the first hop's, as the allow list judged it

    // Transfer thread only.
    std::string hop_url_;  // the hop under way
    // Set for the length of perform and null outside it.
    Hop* hop_ = nullptr;
    const core::HttpTransfer* http_ = nullptr;  // the hop's exchange

    std::mutex mutex_;  // guards everything below
    std::condition_variable cv_;
    bool started_ = false;
    bool finished_ = false;
    bool aborted_ = false;
    std::optional<FetchHead> head_;
    std::optional<std::string> error_;
    std::deque<std::string> chunks_;
    // Total size of chunks_, raised by on_body and lowered by next_chunk.
    std::size_t buffered_ = 0;
    // Last use by a page call, or the creation time at first, so a request that is never sent ages
    // as well.
    Clock::time_point touched_;
    std::thread thread_;
};

HttpFetchService::HttpFetchService(FetchOptions options)
    : options_([&options] {
          // An empty list means the configured one, not that everything is allowed.
          if (options.allow_list.empty()) options.allow_list = context::http_allow_list();
          return std::move(options);
      }()) {}

// The map is emptied under the lock but joined outside it. All transfers are aborted before the
// first join, so they wind down side by side and not one after another.
HttpFetchService::~HttpFetchService() {
    std::map<std::uint32_t, std::shared_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(mutex_);
        transfers.swap(transfers_);
    }
    for (auto& [id, transfer] : transfers) transfer->abort();
    transfers.clear();  // joins their threads
}

// Judges the first URL in create and, on the transfer thread, each redirect. One matching pattern
// is enough, and it takes no lock.
bool HttpFetchService::allowed(const core::RequestUrl& url) const {
    return std::any_of(
        options_.allow_list.begin(), options_.allow_list.end(),
        [&url](const std::string& pattern) { return context::url_pattern_match(pattern, url); });
}

// Checks everything before taking the lock and storing the request; nothing is sent until send.
// The order counts: the parsed URL replaces the page's text, and the method is upper-cased before
// the body rule, so "get" with a body is refused like "GET".
FetchResult<std::uint32_t> HttpFetchService::create(FetchRequest request) {
    auto url = core::RequestUrl::parse(request.url);
    if (!url) {
        log::debug(kTarget, "Fetch refused: {} ({})", log::page_text(request.url), url.error());
        return tl::unexpected(url_not_allowed(request.url));
    }
    if (!allowed(*url)) return tl::unexpected(url_not_allowed(request.url));
    request.url = url->text();
    if (!is_token(request.method)) {
        return tl::unexpected(fmt::format("invalid method: {}", request.method));
    }
    for (auto& c : request.method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (request.body && (request.method == "GET" || request.method == "HEAD")) {
        return tl::unexpected(fmt::format("a {} request cannot have a body", request.method));
    }
    Headers headers;
    for (auto& [name, value] : request.headers) {
        if (!is_token(name) ||
            value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return tl::unexpected(fmt::format("invalid header: {}", name));
        }
        const auto key = lower(name);
        // Dropped silently, not refused, so a page that sets "Host" still gets its request
        // through. Other names keep the page's spelling.
        if (std::find(kTransportHeaders.begin(), kTransportHeaders.end(), key) !=
            kTransportHeaders.end()) {
            continue;
        }
        headers.emplace_back(std::move(name), std::move(value));
    }
    request.headers = std::move(headers);

    log::debug(kTarget, "Fetch {} {}", request.method, log::page_text(request.url));
    std::lock_guard lock(mutex_);
    // Idle requests go first, so abandoned ones do not count against the limit.
    drop_idle_locked();
    if (transfers_.size() >= options_.max_requests) {
        return tl::unexpected(std::string("too many HTTP requests at once"));
    }
    const auto id = next_id_++;
    // When the counter wraps round, 0 is skipped as an id.
    if (next_id_ == 0) next_id_ = 1;
    transfers_.emplace(id, std::make_shared<Transfer>(std::move(request), std::move(*url), *this));
    return id;
}

FetchResult<FetchHead> HttpFetchService::send(std::uint32_t id) {
    auto transfer = find(id);
    if (!transfer) return tl::unexpected(fmt::format("unknown request {}", id));
    auto head = transfer->send();
    // A failed request is dropped at once, so a later call with its id answers "unknown request".
    if (!head) forget(id);
    return head;
}

FetchResult<BodyChunk> HttpFetchService::read_body(std::uint32_t id) {
    auto transfer = find(id);
    if (!transfer) return tl::unexpected(fmt::format("unknown request {}", id));
    auto chunk = transfer->next_chunk();
    // The last chunk removes the request, so the page must stop at done: one more read is an
    // error, not another empty chunk.
    if (!chunk || chunk->done) forget(id);
    return chunk;
}

void HttpFetchService::cancel(std::uint32_t id) {
    // Aborted before it is forgotten, so calls already waiting on it wake up, since they hold
    // their own reference.
    if (auto transfer = find(id)) transfer->abort();
    forget(id);
}

// The shared pointer keeps the transfer alive for the caller even if another call removes it from
// the map meanwhile.
std::shared_ptr<HttpFetchService::Transfer> HttpFetchService::find(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(id);
    return it == transfers_.end() ? nullptr : it->second;
}

// Locals are destroyed in reverse order, so gone must stay declared before lock: the mutex is then
// released before the transfer's destructor joins its thread, and other requests are not held up.
void HttpFetchService::forget(std::uint32_t id) {
    std::shared_ptr<Transfer> gone;  // joined outside the lock
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    gone = std::move(it->second);
    transfers_.erase(it);
}

// The caller must hold mutex_. idle_since takes the transfer's own lock inside it, so code holding
// a transfer's lock must not ask for the service's.
void HttpFetchService::drop_idle_locked() {
    const auto cutoff = Clock::now() - options_.idle_limit;
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->second->idle_since(cutoff)) {
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace quorvanta::bridge::page_services
