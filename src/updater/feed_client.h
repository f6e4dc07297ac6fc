#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

// HTTPS requests to the update feed through libcurl: https only (redirects too), the server's
// certificate and name checked, bounded waits. Thread-safe (each call owns its handle).
namespace quorvanta::updater {

struct FeedOptions {
    // The authorities trusted for the feed; none: the system's.
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds manifest_timeout{30000};  // the whole manifest request
    std::chrono::seconds stall_timeout{60};             // a download that gets no byte this long
    std::size_t max_manifest_bytes = 1u << 20;
};

// The body of a 200 answer to a GET of `url`, or a text saying why there is none.
tl::expected<std::string, std::string> fetch_text(const std::string& url,
                                                  const FeedOptions& options);

// What a download reports while it runs: once the answer is known to be a success, its
// announced length (none when it announced none); then every piece of the body as it arrives.
struct DownloadObserver {
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::size_t chunk_length)> on_chunk;
};

// Streams the body of a GET of `url` into the open file `fd` and answers the number of bytes
// written. Fails on a status other than 2xx, a transfer error, a stall, a write error, or a
// body shorter than its announced length.
tl::expected<std::uint64_t, std::string> download_to(const std::string& url, int fd,
                                                     const FeedOptions& options,
                                                     const DownloadObserver& observer);

}  // namespace quorvanta::updater
