#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/paths.h"
#include "core/result.h"

namespace quorvanta::download {

// How far a transfer is.
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // announced length, 0 when none
    float percentage = 0;
    std::string filename;  // the cleaned file name
    float speed_mbps = 0;  // 10^6 bytes per second since the transfer began
};

// Hears of a transfer's progress; called on the transferring thread.
using ProgressSink = std::function<void(const DownloadProgress&)>;

struct DownloadOptions {
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::seconds stall_timeout{60};  // no byte for this long fails the transfer
    std::chrono::milliseconds event_interval{100};
    std::uint64_t event_bytes = 1u << 20;  // forces an event after this many bytes
    core::FileSystem* file_system = &core::system_file_system();  // the file's writes go here
    core::MonotonicClock clock = core::steady_clock_source();     // times the stall and the speed
};

// Downloads a GGUF model into <app data dir>/models and answers the file's path. The name is
// `file_name` when given, else the URL's last path segment; both are cleaned by
// sanitize_filename. Only https URLs are fetched (http only from a loopback host). The body is
// streamed into "<name>.part", renamed to the name once complete; a second download of a name
// already in progress is refused. A file already present with the announced size is not fetched
// again. Reports progress at most every `event_interval` or `event_bytes`. On failure
// nothing of the transfer is left behind. Blocks the calling thread for the whole transfer.
core::Result<std::string> download_gguf_model(const core::AppPaths& paths, const ProgressSink& emit,
                                              const std::string& url,
                                              const std::optional<std::string>& file_name,
                                              const DownloadOptions& options = {});

// The file name a URL names: the last path segment before any "?" (trailing "/" ignored);
// fails with "Invalid URL: cannot extract filename" when there is none or it is "..".
core::Result<std::string> file_name_from_url(std::string_view url);

}  // namespace quorvanta::download
