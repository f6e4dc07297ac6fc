#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/llama_server/monitor_channel.h"
#include "commands/llama_server/shared_server.h"

namespace quorvanta::llama_server {

inline constexpr std::string_view kCrashEvent = "llama-server-crashed";

// Payload of "llama-server-crashed".
struct LlamaServerCrashEvent {
    std::optional<int> exit_code;  // none when a signal ended the server
    std::string model_path;
    bool was_intentional = false;

    nlohmann::ordered_json to_json() const;
};

struct MonitorPair {
    MonitorHandle handle;
    MonitorSender shutdown;
};

// Starts the crash monitor: every `interval` it takes the lock and checks, without blocking,
// whether the held child has ended by itself; if so it clears `process` and `model_path`, drops
// the monitor pair, removes the PID file and emits "llama-server-crashed". It ends on a shutdown
// message, when the channel closes, when no child is held, or after reporting a crash.
MonitorPair spawn_crash_monitor(std::shared_ptr<SharedServer> server, EventSink emit,
                                std::string model_path, std::chrono::milliseconds interval);

}  // namespace quorvanta::llama_server
