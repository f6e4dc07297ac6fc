#pragma once

#include <string>
#include <string_view>

#include "commands/llama_server/llama_server_manager.h"
#include "core/result.h"

namespace quorvanta::llama_server {

// KV-cache slot 0 of the held server, saved to / restored from a file of its slot directory, or
// erased. Each sends one bounded POST with the bearer key under the lock; the file name goes in
// the query (percent-encoded) and as the JSON body {"filename": ...}. A refusal passes the
// server's body on: "Failed to save slot: <body>".
core::Result<core::Unit> llama_server_slot_save(LlamaServerManager& manager,
                                                const std::string& filename);
core::Result<core::Unit> llama_server_slot_restore(LlamaServerManager& manager,
                                                   const std::string& filename);
core::Result<core::Unit> llama_server_slot_erase(LlamaServerManager& manager);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace quorvanta::llama_server
