/*
 * Fetches from the update feed in two ways: a small text kept in memory, and a download streamed
 * to a file descriptor. Both start from one shared transport policy and add their own time limit.
 * The body arrives through a hook that can stop the transfer by returning false. Local flags
 * remember why it stopped, and they are read before the transfer's own outcome so that the error
 * names the real cause.
 */
#include "updater/feed_client.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/app_error.h"
#include "core/file_system.h"
#include "core/http_client.h"
#include "core/http_transfer.h"

namespace quorvanta::updater {
namespace {

constexpr long kMaxRedirects = 5;

// The feed's transport policy: https only, redirects too, within a few hops.
core::TransferPolicy feed_policy(const FeedOptions& options) {
    core::TransferPolicy policy;
    policy.protocols = "https";
    policy.follow_redirects = kMaxRedirects;
    policy.redirect_protocols = "https";
    policy.ca_file = options.ca_file;
    policy.connect_timeout = options.connect_timeout;
    policy.user_agent = "Quorvanta updater";
    return policy;
}

}  // namespace

tl::expected<std::string, std::string> fetch_text(const std::string& url,
                                                  const FeedOptions& options) {
    auto policy = feed_policy(options);
    // Bounds the request as a whole, unlike the download's limit, which is on stalling.
    policy.timeout = options.manifest_timeout;
    core::HttpTransfer transfer(std::move(policy));
    if (!transfer.ready()) return tl::unexpected(std::string("failed to create an HTTP client"));
    std::string text;
    bool too_large = false;
    core::TransferHooks hooks;
    hooks.on_body = [&](std::string_view data) {
        // Tested before appending, so the text never grows past the limit; a body of exactly the
        // limit is accepted.
        if (text.size() + data.size() > options.max_manifest_bytes) {
            too_large = true;
            return false;
        }
        text.append(data);
        return true;
    };
    const auto outcome = transfer.perform(url, {}, std::move(hooks));
    if (too_large) {
        return tl::unexpected(
            fmt::format("{} is larger than {} bytes", url, options.max_manifest_bytes));
    }
    if (!outcome.ok()) return tl::unexpected(fmt::format("{}: {}", url, outcome.detail));
    // Stricter than the download: a 204 or 206 is refused here too.
    if (const long status = transfer.status(); status != 200) {
        return tl::unexpected(fmt::format("{} answered {}", url, core::status_with_reason(status)));
    }
    return text;
}

// The descriptor stays open and remains the caller's. After a failure the pieces already written
// are still in the file, so the caller must not take its contents as complete.
tl::expected<std::uint64_t, std::string> download_to(const std::string& url, int fd,
                                                     const FeedOptions& options,
                                                     const DownloadObserver& observer) {
    auto policy = feed_policy(options);
    // A transfer that stalls ends; a slow one that keeps moving may take as long as it needs.
    policy.low_speed_time = options.stall_timeout;
    core::HttpTransfer transfer(std::move(policy));
    if (!transfer.ready()) return tl::unexpected(std::string("failed to create an HTTP client"));

    bool started = false;
    bool refused = false;  // the answer was not a success
    int write_error = 0;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> length;
    // Runs once, before the first byte is written, so an error page's body never reaches the file
    // and the observer hears nothing of a refused answer.
    const auto start = [&] {
        started = true;
        const long status = transfer.status();
        if (status < 200 || status > 299) {
            refused = true;
            return false;
        }
        length = transfer.content_length();
        if (observer.on_start) observer.on_start(length);
        return true;
    };
    core::TransferHooks hooks;
    hooks.on_body = [&](std::string_view data) {
        if (!started && !start()) return false;
        // Zero means written; another value is an error number, kept for the message below.
        write_error = core::system_file_system().write_all(fd, data);
        if (write_error != 0) return false;
        written += data.size();
        if (observer.on_chunk) observer.on_chunk(data.size());
        return true;
    };
    const auto outcome = transfer.perform(url, {}, std::move(hooks));
    // With no body the hook never ran, so the status check and the on_start report happen here.
    // The result can be dropped because a refusal is kept in its flag.
    if (outcome.ok() && !started) start();  // an empty body
    if (refused) {
        return tl::unexpected(
            fmt::format("{} answered {}", url, core::status_with_reason(transfer.status())));
    }
    if (write_error != 0) {
        const std::string reason = core::errno_message(write_error);
        return tl::unexpected(fmt::format("writing the download failed: {}", reason));
    }
    if (!outcome.ok()) return tl::unexpected(fmt::format("{}: {}", url, outcome.detail));
    // An announced 100 bytes with 60 written fails; without an announced length there is nothing
    // to compare.
    if (length && written != *length) {
        return tl::unexpected(fmt::format("{} sent {} of {} bytes", url, written, *length));
    }
    return written;
}

}  // namespace quorvanta::updater
