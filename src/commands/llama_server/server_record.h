#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/paths.h"

// The PID file of the server child: which process we started, so that a later run (or a start
// that finds its port busy) ends only that process and never a stranger's. Stateless helpers;
// safe from any thread.
namespace quorvanta::llama_server {

struct ServerRecord {
    pid_t pid = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot, from /proc/<pid>/stat
    std::uint16_t port = 0;
    std::string executable;  // /proc/<pid>/exe at spawn time
};

// <app data dir>/llama-server.pid, or <temp dir>/quorvanta-llama-server.pid without one.
std::filesystem::path default_record_path(const core::AppPaths& paths);

// The record of a process that is running now, read from /proc; none when it is gone.
std::optional<ServerRecord> describe_process(pid_t pid, std::uint16_t port);

// Written atomically through `file_system` (a new temporary file, flushed, then renamed over the
// old record), mode 0600. False when it cannot be written; the old record then stays.
bool write_server_record(const std::filesystem::path& file, const ServerRecord& record,
                         core::FileSystem& file_system = core::system_file_system());
std::optional<ServerRecord> read_server_record(const std::filesystem::path& file);
void remove_server_record(const std::filesystem::path& file,
                          core::FileSystem& file_system = core::system_file_system());

// True when the recorded process still runs as recorded (same pid and start time), belongs to
// our user and runs an executable named "llama-server" that is the recorded one.
bool record_matches_live_process(const ServerRecord& record);

// Sends SIGKILL to the recorded process when it matches (see above) and waits at most `limit`
// for it to be gone, read on `clock`. True when it was killed.
bool kill_recorded_process(const ServerRecord& record, std::chrono::milliseconds limit,
                           const core::MonotonicClock& clock = core::steady_clock_source());

}  // namespace quorvanta::llama_server
