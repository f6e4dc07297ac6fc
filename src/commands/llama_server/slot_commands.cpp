/*
 * Saves, restores and erases slot 0 of the held server. The three public calls differ only in a
 * constant table entry and an optional file name; run_slot_action does the shared work of building
 * the request, sending it under the lock and turning the reply into a result.
 */
#include "commands/llama_server/slot_commands.h"

#include <optional>

#include <fmt/format.h>

#include "commands/llama_server/server_status.h"
#include "core/http_client.h"
#include "core/json_fields.h"
#include "core/log.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

// The wording and the action name that set one slot call apart from another.
struct SlotAction {
    std::string_view action;
    std::string_view context;  // for AppError::from_error
    std::string_view refused;  // message with the server's body
    std::string_view done;     // success log line
};

// The refused text needs exactly one {} placeholder, which is filled with the server's reply body.
constexpr SlotAction kSave{"save", "save slot", "Failed to save slot: {}",
                           "Slot state saved successfully"};
constexpr SlotAction kRestore{"restore", "restore slot", "Failed to restore slot: {}",
                              "Slot state restored successfully"};
constexpr SlotAction kErase{"erase", "erase slot", "Failed to erase slot: {}",
                            "Slot context erased"};

core::Result<core::Unit> run_slot_action(LlamaServerManager& manager, const SlotAction& what,
                                         const std::optional<std::string>& filename) {
    auto state = manager.lock();
    // Checked under the lock, which is then held until the reply, so the port and key belong to
    // the server that gets the request.
    if (!state->process) return core::fail(not_running_error());

    core::HttpRequest request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/slots/0?action={}", state->port, what.action);
    request.headers = {{"Authorization", fmt::format("Bearer {}", state->api_key.value_or(""))}};
    // Save and restore carry a name; erase has none and sends neither the query parameter nor a
    // body.
    if (filename) {
        // Encoded so that a name holding & or = cannot add or change query parameters: "a&b"
        // becomes "a%26b". The JSON body takes the plain name.
        request.url += fmt::format("&filename={}", percent_encode(*filename));
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = core::json_object_text({{"filename", *filename}});
    }
    request.timeout = manager.timings().slot_timeout;
    // Needed because a refusal quotes the body in its error message.
    request.read_body = true;

    const auto response = core::send_request(request);
    // No usable reply at all, as opposed to the server's own refusal handled below.
    if (!response) {
        return core::fail(
            core::AppError::from_error(response.error(), what.context, core::ErrorCategory::Model));
    }
    if (response->status < 200 || response->status > 299) {
        // fmt::runtime is needed because the format text comes from the table entry and is not a
        // compile-time constant here.
        return core::fail(core::AppError(core::ErrorCategory::Model,
                                         fmt::format(fmt::runtime(what.refused), response->body)));
    }
    if (filename) {
        log::write(log::Level::Info, kTarget, what.done, {{"filename", log::page_text(*filename)}});
    } else {
        log::write(log::Level::Info, kTarget, what.done);
    }
    return core::Unit{};
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and not print
        // as two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            // Works byte by byte, so a multi-byte UTF-8 character gives several escapes: "é"
            // becomes "%C3%A9" and a space "%20".
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

core::Result<core::Unit> llama_server_slot_save(LlamaServerManager& manager,
                                                const std::string& filename) {
    return run_slot_action(manager, kSave, filename);
}

core::Result<core::Unit> llama_server_slot_restore(LlamaServerManager& manager,
                                                   const std::string& filename) {
    return run_slot_action(manager, kRestore, filename);
}

core::Result<core::Unit> llama_server_slot_erase(LlamaServerManager& manager) {
    return run_slot_action(manager, kErase, std::nullopt);
}

}  // namespace quorvanta::llama_server
