#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/llama_server/llama_server_manager.h"
#include "core/result.h"

namespace quorvanta::llama_server {

// The status answer.
struct LlamaServerStatus {
    bool running = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> model_path;
    std::optional<std::string> api_url;
    bool slot_cache_enabled = false;
    std::optional<std::string> slot_save_path;
    std::optional<std::string> api_key;
    std::optional<std::uint32_t> ctx_size;  // the running server's context, when known
};

// The record plus a bounded health probe of the held child, under the lock. Never fails.
LlamaServerStatus llama_server_status(LlamaServerManager& manager);
// "http://127.0.0.1:<port>/v1" while a child is held (no health check).
core::Result<std::string> llama_server_get_api_url(LlamaServerManager& manager);
// Stops the held child; "llama-server is not running" when there is none or the kill failed.
core::Result<core::Unit> llama_server_stop(LlamaServerManager& manager);
// Whether a server program can be found; takes no lock and never fails.
bool llama_server_check_installed(const LlamaServerManager& manager);

// "llama-server is not running" (model, no suggestion), the refusal of stop and the slot calls.
core::AppError not_running_error();

// The server's health endpoint for a port.
std::string health_url(std::uint16_t port);
// True when GET /health answers 200..299 within `timeout`.
bool health_ok(std::uint16_t port, std::chrono::milliseconds timeout);
// The context size the server on `port` runs with ("meta"."n_ctx" of its first model in GET
// /v1/models), or none when it cannot say within `timeout`.
std::optional<std::uint32_t> served_context_size(std::uint16_t port, const std::string& api_key,
                                                 std::chrono::milliseconds timeout);

}  // namespace quorvanta::llama_server
