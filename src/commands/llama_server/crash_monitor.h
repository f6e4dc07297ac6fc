#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "commands/llama_server/monitor_channel.h"
#include "commands/llama_server/shared_server.h"

namespace quorvanta::llama_server {

// What the monitor reports when the server ended by itself.
struct LlamaServerCrashEvent {
    std::optional<int> exit_code;  // none when a signal ended the server
    std::string model_path;
    bool was_intentional = false;
};

struct MonitorPair {
    MonitorHandle handle;
    MonitorSender shutdown;
};

// Starts the crash monitor: every `interval` it takes the lock and checks, without blocking,
// whether the held child has ended by itself; if so it clears `process` and `model_path`, drops
// the monitor pair, removes the PID file and reports the crash. It ends on a shutdown
// message, when the channel closes, when no child is held, or after reporting a crash.
MonitorPair spawn_crash_monitor(std::shared_ptr<SharedServer> server, CrashSink emit,
                                std::string model_path, std::chrono::milliseconds interval);

}  // namespace quorvanta::llama_server
