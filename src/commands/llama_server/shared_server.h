#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/llama_server/server_state.h"
#include "commands/llama_server/ticket_mutex.h"

namespace quorvanta::llama_server {

// Sends a named event with a JSON payload text to the page; callable from any thread.
using EventSink = std::function<void(std::string_view name, const std::string& payload_json)>;

// The server record and its lock, shared by the manager and the crash monitor.
struct SharedServer {
    TicketMutex lock;
    LlamaServerState state;  // guarded by `lock`
};

}  // namespace quorvanta::llama_server
