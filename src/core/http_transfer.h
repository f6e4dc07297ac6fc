#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_url.h"

// One HTTP exchange through libcurl with the transport policy every caller shares: the
// protocols allowed, certificates and host names always verified (against one authority when
// a test names it), bounded connection and stall waits, no signals. The caller sees the
// answer through hooks (header lines, body pieces, a tick about once a second) and the outcome
// as a failure kind with libcurl's text. One object per exchange; not thread-safe, not copyable.
namespace quorvanta::core {

struct TransferPolicy {
    std::string protocols = "http,https";  // the schemes the first request may use
    // Redirects libcurl follows itself, at most this many, only to `redirect_protocols`; 0
    // answers a 3xx to the caller (or, given a HopPolicy, to the transfer's own hop check).
    long follow_redirects = 0;
    std::string redirect_protocols = "https";
    // Trust only this authority (tests); none: the system's.
    std::optional<std::filesystem::path> ca_file;
    bool no_proxy = false;                        // connect directly, whatever the environment
    std::chrono::milliseconds connect_timeout{};  // zero: libcurl's own
    std::chrono::milliseconds timeout{};          // the whole exchange; zero: none
    // Fewer than a byte a second for this long ends the exchange; zero: no such limit.
    std::chrono::seconds low_speed_time{};
    long receive_buffer = 0;  // zero: libcurl's own
    std::string user_agent;   // empty sends none
};

// Redirects the transfer follows itself, checking each hop before it is asked: the Location is
// resolved against the hop's URL with RequestUrl's refusals, the result judged by `allowed`, at
// most `max_hops` followed. As browsers do, 303 turns into a GET, and so do 301 and 302 after a
// POST; the other redirects keep the method and body. A followed answer's head and body never
// reach the hooks, so they see the final answer only.
struct HopPolicy {
    long max_hops = 10;
    std::function<bool(const RequestUrl& next)> allowed;  // none admits every URL that parses
};

struct TransferRequest {
    std::string method = "GET";             // HEAD asks for no body
    std::vector<std::string> header_lines;  // "Name: value", "Name;" (empty), "Name:" (drop)
    std::optional<std::string_view> body;   // sent with its length; must outlive perform()
};

// Each hook answers whether the exchange goes on; a false stops it (Stopped or Aborted).
struct TransferHooks {
    std::function<bool(std::string_view line)> on_header;  // every header line of every answer
    std::function<bool(std::string_view data)> on_body;    // none: the body is discarded
    // About once a second, data or not, with the bytes received and sent so far.
    std::function<bool(std::uint64_t received, std::uint64_t sent)> on_tick;
    // Before a checked redirect is followed (with a HopPolicy), with its status and next URL.
    std::function<void(long status, const RequestUrl& next)> on_redirect;
};

enum class TransferFailure {
    None,
    NoHandle,          // libcurl could not create the exchange
    Stopped,           // a header or body hook answered false
    Aborted,           // the tick hook answered false
    TimedOut,          // the connection or the whole-exchange limit, or the low-speed limit
    Untrusted,         // the peer's certificate was not trusted
    TlsFailed,         // the secure connection could not be set up
    PartialFile,       // the body ended before its announced length
    RedirectRefused,   // a hop's Location did not parse or was not allowed (detail: its URL)
    TooManyRedirects,  // more redirects than the HopPolicy follows
    Other,
};

struct TransferOutcome {
    TransferFailure failure = TransferFailure::None;
    std::string detail;  // libcurl's text for the failure
    bool ok() const { return failure == TransferFailure::None; }
};

class HttpTransfer {
  public:
    explicit HttpTransfer(TransferPolicy policy);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Whether libcurl gave a handle; perform() fails with NoHandle otherwise.
    bool ready() const;

    // Sends `request` to the URL as parsed (the one its judge read), or to a URL text.
    TransferOutcome perform(const RequestUrl& url, const TransferRequest& request,
                            TransferHooks hooks);
    TransferOutcome perform(const std::string& url, const TransferRequest& request,
                            TransferHooks hooks);
    // The same, following the redirects the HopPolicy admits; status() and effective_url() then
    // tell of the last hop.
    TransferOutcome perform(const RequestUrl& url, const TransferRequest& request,
                            const HopPolicy& hops, const TransferHooks& hooks);

    // The answer so far: readable from the hooks and after perform().
    long status() const;
    std::optional<std::uint64_t> content_length() const;  // none when none was announced
    std::optional<std::string> effective_url() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvanta::core
