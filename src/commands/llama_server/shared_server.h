#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/llama_server/server_state.h"
#include "commands/llama_server/ticket_mutex.h"

namespace quorvanta::llama_server {

struct LlamaServerCrashEvent;

// Hears of a crash of the server; callable from any thread.
using CrashSink = std::function<void(const LlamaServerCrashEvent&)>;

// The server record and its lock, shared by the manager and the crash monitor.
struct SharedServer {
    TicketMutex lock;
    LlamaServerState state;  // guarded by `lock`
};

}  // namespace quorvanta::llama_server
