/*
 * Runs HTTP exchanges on a libcurl easy handle and turns libcurl's callbacks and codes into hooks
 * and a TransferOutcome. Each perform() sets the URL on the handle, then State::run() stores the
 * hooks, applies the options and blocks until the exchange ends. The callbacks get the State back
 * through their user pointer. With a HopPolicy, perform() repeats this for each redirect: the
 * header callback holds back a head until its blank line and sets `following`, which silences the
 * body and tells the loop to go on.
 */
#include "core/http_transfer.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/log.h"

namespace quorvanta::core {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Groups libcurl's codes into the kinds callers tell apart; the rest become Other and differ only
// in their text. RedirectRefused and TooManyRedirects never come from here: the hop loop reports
// them. When libcurl follows redirects itself and reaches its own limit, the result is Other.
TransferFailure failure_of(CURLcode rc) {
    switch (rc) {
        case CURLE_OK:
            return TransferFailure::None;
        case CURLE_FAILED_INIT:
            return TransferFailure::NoHandle;
        case CURLE_WRITE_ERROR:
            return TransferFailure::Stopped;
        case CURLE_ABORTED_BY_CALLBACK:
            return TransferFailure::Aborted;
        case CURLE_OPERATION_TIMEDOUT:
            return TransferFailure::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return TransferFailure::Untrusted;
        case CURLE_SSL_CONNECT_ERROR:
            return TransferFailure::TlsFailed;
        case CURLE_PARTIAL_FILE:
            return TransferFailure::PartialFile;
        default:
            return TransferFailure::Other;
    }
}

// The 3xx codes that send the client to another URL. 304 is left out, so it reaches the caller as
// a final answer.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Header names are case-insensitive, and HTTP/2 sends them in lower case. The cast matters because
// std::tolower is undefined for negative char values.
bool is_location(std::string_view name) {
    constexpr std::string_view kLocation = "location";
    if (name.size() != kLocation.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kLocation[i]) return false;
    }
    return true;
}

}  // namespace

struct HttpTransfer::State {
    TransferPolicy policy;
    std::unique_ptr<CURL, EasyDeleter> handle{curl_easy_init()};
    TransferHooks hooks;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    // While hops are checked: the head of the answer under way, held until its end tells
    // whether it is a redirect to follow (then neither it nor its body reaches the hooks).
    bool checking_hops = false;
    std::vector<std::string> held_head;
    std::optional<std::string> location;
    // Set by hold_header() once a head proves to be a redirect. on_body() then swallows the body,
    // and perform() clears the flag before each hop.
    bool following = false;

    // libcurl takes any return other than the byte count as a write error, so 0 ends the exchange
    // as Stopped. Exceptions from a hook are caught because they must not unwind through libcurl's
    // C frames; they count as a stop too.
    static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
        auto& self = *static_cast<State*>(user);
        const std::string_view line(data, size * count);
        try {
            const bool go_on = self.checking_hops
                                   ? self.hold_header(line)
                                   : !self.hooks.on_header || self.hooks.on_header(line);
            return go_on ? size * count : 0;
        } catch (...) {
            return 0;
        }
    }

    // Collects one head line by line and decides its fate at the blank line. For "HTTP/1.1 302
    // Found", "Location: /b" and the blank line, `location` becomes "/b" and `following` is set.
    // For a 200, the held lines, blank one included, go to the hook in order.
    bool hold_header(std::string_view line) {
        // A status line starts a new head. One exchange can bring several, such as a 103 before
        // the 200, and a Location from an earlier one must not count for the next.
        if (line.rfind("HTTP/", 0) == 0) {
            held_head.clear();
            location.reset();
        }
        held_head.emplace_back(line);
        const auto text = trimmed(line);
        // Only the line that ends the head trims to nothing. If Location is repeated, the last one
        // wins.
        if (!text.empty()) {
            const auto colon = text.find(':');
            if (colon != std::string_view::npos && is_location(trimmed(text.substr(0, colon)))) {
                location = std::string(trimmed(text.substr(colon + 1)));
            }
            return true;
        }
        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        // Moved into a local so that a redirect's lines vanish on return. The clear() puts the
        // moved-from vector into a known empty state.
        auto head = std::move(held_head);
        held_head.clear();
        // A redirect status without a Location has nowhere to go, so it is handed over as the
        // final answer.
        if (is_redirect(status) && location) {
            following = true;
            return true;
        }
        if (!hooks.on_header) return true;
        for (const auto& held : head) {
            if (!hooks.on_header(held)) return false;
        }
        return true;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
        auto& self = *static_cast<State*>(user);
        // Claiming the whole piece discards it while the exchange goes on; returning 0 would end
        // it with an error.
        if (!self.hooks.on_body || self.following) return size * count;
        try {
            return self.hooks.on_body(std::string_view(data, size * count)) ? size * count : 0;
        } catch (...) {
            return 0;
        }
    }

    // Registered only when the hook is set, so it is called without a check. Any non-zero return
    // makes libcurl abort, which is reported as Aborted. The two unnamed parameters are the
    // expected totals.
    static int on_tick(void* user, curl_off_t, curl_off_t received, curl_off_t,
                       curl_off_t sent) noexcept {
        auto& self = *static_cast<State*>(user);
        try {
            return self.hooks.on_tick(static_cast<std::uint64_t>(received),
                                      static_cast<std::uint64_t>(sent))
                       ? 0
                       : 1;
        } catch (...) {
            return 1;
        }
    }

    // Everything but the URL; the header list must outlive the exchange.
    void configure(const TransferRequest& request, std::unique_ptr<curl_slist, ListDeleter>& list) {
        CURL* curl = handle.get();
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, policy.protocols.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to match the host name in the URL, in addition to the chain
        // check above.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (policy.ca_file) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, policy.ca_file->c_str());
            // Clearing the directory keeps a built-in default CA path from adding authorities
            // beside the named file.
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }
        if (policy.follow_redirects > 0) {
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, policy.follow_redirects);
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, policy.redirect_protocols.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        }
        // "*" matches every host, which also overrides proxies set through environment variables.
        if (policy.no_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        if (policy.connect_timeout.count() > 0) {
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(policy.connect_timeout.count()));
        }
        if (policy.timeout.count() > 0) {
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(policy.timeout.count()));
        }
        if (policy.low_speed_time.count() > 0) {
            // The limit is in bytes per second and takes effect only together with the time below.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(policy.low_speed_time.count()));
        }
        if (policy.receive_buffer > 0) {
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, policy.receive_buffer);
        }
        if (!policy.user_agent.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERAGENT, policy.user_agent.c_str());
        }
        // Emptied so that run() can tell whether libcurl wrote a message for this exchange and not
        // repeat one from an earlier hop.
        error_buffer[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
        // Statuses of 400 and above remain successful exchanges, so the caller still gets their
        // head and body.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);

        if (hooks.on_header || checking_hops) {
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &State::on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        }
        // Set even without a body hook, because libcurl's default would write the body to standard
        // output.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &State::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        if (hooks.on_tick) {
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &State::on_tick);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        }

        for (const auto& line : request.header_lines) {
            // Appending to a non-empty list returns the same head pointer. Without the release,
            // reset() would free the very nodes it is about to keep.
            if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
                static_cast<void>(list.release());  // `grown` still owns the old nodes
                list.reset(grown);
            }
        }
        if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
        if (request.method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else if (request.method != "GET") {
            // This replaces only the verb. For a PUT with a body, the POST fields below make
            // libcurl send the data, and this names the method.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body) {
            // The explicit size lets the body hold zero bytes and lack a terminator. libcurl does
            // not copy the data, so the view must stay valid throughout the exchange.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        }
    }

    TransferOutcome run(const TransferRequest& request, TransferHooks given) {
        if (!handle) {
            return {TransferFailure::NoHandle, curl_easy_strerror(CURLE_FAILED_INIT)};
        }
        hooks = std::move(given);
        // Lives in this scope because libcurl keeps only a pointer to the list while it performs.
        std::unique_ptr<curl_slist, ListDeleter> list;
        configure(request, list);
        const CURLcode rc = curl_easy_perform(handle.get());
        // Drops the hooks at once, since their captures may refer to the caller's locals.
        hooks = {};
        if (rc == CURLE_OK) return {};
        // The buffer usually holds the more specific text, such as the host that failed; the
        // generic text for the code stands in when it is empty.
        return {failure_of(rc), error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                                        : curl_easy_strerror(rc)};
    }
};

HttpTransfer::HttpTransfer(TransferPolicy policy) : state_(std::make_unique<State>()) {
    state_->policy = std::move(policy);
}

HttpTransfer::~HttpTransfer() = default;

bool HttpTransfer::ready() const { return state_->handle != nullptr; }

TransferOutcome HttpTransfer::perform(const RequestUrl& url, const TransferRequest& request,
                                      TransferHooks hooks) {
    if (state_->handle) curl_easy_setopt(state_->handle.get(), CURLOPT_CURLU, url.handle());
    return state_->run(request, std::move(hooks));
}

TransferOutcome HttpTransfer::perform(const std::string& url, const TransferRequest& request,
                                      TransferHooks hooks) {
    if (state_->handle) curl_easy_setopt(state_->handle.get(), CURLOPT_URL, url.c_str());
    return state_->run(request, std::move(hooks));
}

// Follows redirects one request at a time so that each target can be judged before anything is
// sent to it. This needs `follow_redirects` at 0; otherwise libcurl would follow them unasked.
// `hop` is a copy because its method and body can change on the way.
TransferOutcome HttpTransfer::perform(const RequestUrl& url, const TransferRequest& request,
                                      const HopPolicy& hops, const TransferHooks& hooks) {
    TransferRequest hop = request;
    std::optional<RequestUrl> next;  // the hop under way, once a redirect led away from `url`
    for (long followed = 0;; ++followed) {
        const RequestUrl& at = next ? *next : url;
        if (state_->handle) {
            // Every option afresh (a 303 turns a POST into a GET); connections are kept.
            curl_easy_reset(state_->handle.get());
            curl_easy_setopt(state_->handle.get(), CURLOPT_CURLU, at.handle());
        }
        state_->checking_hops = true;
        state_->following = false;
        state_->location.reset();
        auto outcome = state_->run(hop, hooks);
        state_->checking_hops = false;
        // A failed exchange ends the loop even if its head was a redirect. Without `following`,
        // this was the final answer and the hooks have already seen it.
        if (!outcome.ok() || !state_->following) return outcome;
        // `followed` counts redirects already taken. With `max_hops` 10, up to 11 requests are
        // sent and the eleventh redirect fails; with 0, the first one does.
        if (followed >= hops.max_hops) {
            return {TransferFailure::TooManyRedirects,
                    fmt::format("more than {} redirects", hops.max_hops)};
        }
        const std::string location = state_->location.value_or("");
        auto target = at.resolve(location);
        if (!target || (hops.allowed && !hops.allowed(*target))) {
            log::debug("http", "Redirect refused: {} ({})", log::page_text(location),
                       target ? std::string("not on the allow list") : target.error());
            // The detail is the resolved URL if there is one, or the raw Location if it could not
            // be resolved.
            return {TransferFailure::RedirectRefused, target ? target->text() : location};
        }
        const long answered = status();
        if (hooks.on_redirect) hooks.on_redirect(answered, *target);
        // A PUT answered with 303 becomes a GET, while one answered with 301 stays a PUT. HEAD
        // never changes, and the header lines are carried along as they are.
        if ((answered == 303 && hop.method != "HEAD") ||
            ((answered == 301 || answered == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.reset();
        }
        // Comes last because `at` may refer to the very URL replaced here. The next round binds it
        // anew and resets the handle.
        next.emplace(std::move(*target));
    }
}

// 0 without a handle or before any status line has arrived.
long HttpTransfer::status() const {
    long status = 0;
    if (state_->handle) curl_easy_getinfo(state_->handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::optional<std::uint64_t> HttpTransfer::content_length() const {
    // libcurl reports -1 for an unknown length, so an announced length of 0 remains distinct from
    // none.
    curl_off_t length = -1;
    if (state_->handle) {
        curl_easy_getinfo(state_->handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    }
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

std::optional<std::string> HttpTransfer::effective_url() const {
    char* effective = nullptr;
    if (state_->handle) curl_easy_getinfo(state_->handle.get(), CURLINFO_EFFECTIVE_URL, &effective);
    if (effective == nullptr) return std::nullopt;
    // Copied because the text belongs to the handle and may go away with it or with the next
    // exchange.
    return std::string(effective);
}

}  // namespace quorvanta::core
