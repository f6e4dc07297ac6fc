#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/llama_server/monitor_channel.h"
#include "core/child_process.h"

namespace quorvanta::llama_server {

inline constexpr std::uint16_t kDefaultPort = 18081;

// How a stop waits, and where the PID file of the child lives.
struct StopSettings {
    std::chrono::milliseconds monitor_wait{2000};  // for the crash monitor to end
    std::chrono::milliseconds exit_wait{5000};     // for the killed child to be reaped
    std::filesystem::path record_file;             // the child's PID file
};

// The one record of the server child for the whole run. Lives inside LlamaServerManager behind
// its first-come-first-served lock: every reader and writer holds that lock. While `process` is
// present, `model_path`, `slot_save_path` and `api_key` are present too.
struct LlamaServerState {
    std::optional<core::ChildProcess> process;
    std::optional<std::string> model_path;
    std::optional<std::filesystem::path> slot_save_path;
    std::optional<std::string> api_key;
    // The context in tokens the running server reports (it caps the asked size to what the
    // model was trained for); none while it is unknown.
    std::optional<std::uint32_t> ctx_size;
    std::optional<MonitorHandle> monitor_handle;
    std::optional<MonitorSender> monitor_shutdown;
    std::uint16_t port = kDefaultPort;  // of the last start; never reset

    StopSettings stop_settings;

    // Ends the crash monitor (waiting at most `monitor_wait`), then kills the held child with
    // SIGKILL and reaps it (at most `exit_wait`), clearing `model_path`, `api_key` and `ctx_size`.
    // True when a child was held and killed; false when there was none or the kill failed. Never
    // fails otherwise. The caller holds the manager's lock throughout.
    bool stop();
};

}  // namespace quorvanta::llama_server
