/*
 * Answers questions about the held server and stops it on request. The manager-level calls take
 * the lock and read the shared state, and the status call adds a live health probe to what is
 * recorded. The HTTP helpers take no lock themselves; the start code uses them too, while it
 * already holds the lock.
 */
#include "commands/llama_server/server_status.h"

#include <limits>

#include <fmt/format.h>

#include "commands/llama_server/server_lookup.h"
#include "core/http_client.h"
#include "core/json_fields.h"
#include "core/log.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

}  // namespace

core::AppError not_running_error() {
    return core::AppError(core::ErrorCategory::Model, "llama-server is not running");
}

std::string health_url(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/health", port);
}

bool health_ok(std::uint16_t port, std::chrono::milliseconds timeout) {
    core::HttpRequest request;
    request.url = health_url(port);
    request.timeout = timeout;
    // A failed request and a status outside 2xx both give false; the caller cannot tell them
    // apart.
    const auto response = core::send_request(request);
    return response && response->status >= 200 && response->status <= 299;
}

std::optional<std::uint32_t> served_context_size(std::uint16_t port, const std::string& api_key,
                                                 std::chrono::milliseconds timeout) {
    core::HttpRequest request;
    request.url = fmt::format("http://127.0.0.1:{}/v1/models", port);
    request.headers = {{"Authorization", fmt::format("Bearer {}", api_key)}};
    request.timeout = timeout;
    request.read_body = true;
    const auto response = core::send_request(request);
    if (!response || response->status != 200) return std::nullopt;
    const auto body = core::JsonDocument::parse(response->body);
    // The path reads the first model of the list: {"data":[{"meta":{"n_ctx":8192}}]} gives 8192. A
    // body that does not parse gives none.
    const auto n_ctx = body ? body->unsigned_at("/data/0/meta/n_ctx") : std::nullopt;
    if (!n_ctx) return std::nullopt;
    const auto value = *n_ctx;
    // Checked before narrowing: 4294967296 would otherwise wrap to 0. Zero counts as unknown.
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

LlamaServerStatus llama_server_status(LlamaServerManager& manager) {
    auto state = manager.lock();
    const bool held = state->process.has_value();
    LlamaServerStatus status;
    // With no child held, the probe is skipped and the call returns without network delay. A held
    // child that does not answer gives running = false but still reports its port, so a loading or
    // stuck server differs from none. The lock stays held during the probe, so no stop or start
    // can swap the server meanwhile.
    status.running = held && health_ok(state->port, manager.timings().status_timeout);
    if (held) status.port = state->port;
    status.model_path = state->model_path;
    if (status.running) status.api_url = fmt::format("http://127.0.0.1:{}", state->port);
    status.slot_cache_enabled = state->slot_save_path.has_value();
    if (state->slot_save_path) status.slot_save_path = state->slot_save_path->string();
    if (held) status.api_key = state->api_key;
    // Not one of the status's usual fields, added on purpose: a model caps the context it was
    // asked for, and the page budgets the history and its context meter on what the running
    // server really has.
    if (held) status.ctx_size = state->ctx_size;
    return status;
}

core::Result<std::string> llama_server_get_api_url(LlamaServerManager& manager) {
    auto state = manager.lock();
    // Only the presence of a child is checked, so the URL may be handed out while the server is
    // not answering.
    if (!state->process) {
        return core::fail(core::AppError(core::ErrorCategory::Model, "llama-server is not running",
                                         std::string_view("Start the server first")));
    }
    return fmt::format("http://127.0.0.1:{}/v1", state->port);
}

core::Result<core::Unit> llama_server_stop(LlamaServerManager& manager) {
    auto state = manager.lock();
    if (!state->stop()) return core::fail(not_running_error());
    log::info(kTarget, "Stopped llama-server");
    return core::Unit{};
}

bool llama_server_check_installed(const LlamaServerManager& manager) {
    return find_llama_server(manager.paths(), manager.options().system_locations).has_value();
}

}  // namespace quorvanta::llama_server
