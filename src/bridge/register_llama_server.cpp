/*
 * Registers the commands that start, stop and query the llama server and handle its slots, plus a
 * check of the system's resources. ManagerArg takes the shared manager from the call's state and
 * fails the call when there is none, so the handlers dereference it without a check of their own.
 * The resource check binds the AppState instead and works without a manager.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bridge/command_groups.h"
#include "commands/llama_server/server_start.h"
#include "commands/llama_server/server_status.h"
#include "commands/llama_server/slot_commands.h"
#include "commands/llama_server/system_resources.h"

namespace quorvanta::bridge {
namespace {

using llama_server::LlamaServerManager;
using Manager = std::shared_ptr<LlamaServerManager>;

// The injected server manager; refused while the shell has not registered one.
struct ManagerArg {
    using Value = Manager;
    // Names the field in the spec and in the error text; decode does not look up a page argument
    // by it.
    std::string native = "state";
    ParamSpec spec() const { return {native, "", "", false, true}; }
    tl::expected<Value, std::string> decode(CallContext& ctx) const {
        // Looked up on each call, not at registration, so the commands can be registered before
        // the manager exists. Until then "llama_server_stop" answers: state not managed for field
        // `state` on command `llama_server_stop`.
        if (!ctx.state.llama) {
            return tl::unexpected(fmt::format("state not managed for field `{}` on command `{}`",
                                              native, ctx.command));
        }
        // The copied shared_ptr keeps the manager alive for the call, even if the state lets go of
        // it meanwhile.
        return ctx.state.llama;
    }
};

}  // namespace

void register_llama_server_commands(CommandRegistry& registry) {
    registry.add(make_command(
        "llama_server_check_installed",
        [](const Manager& manager) -> core::Result<bool> {
            return llama_server::llama_server_check_installed(*manager);
        },
        ManagerArg{}));
    registry.add(make_command(
        "llama_server_start",
        [](const std::string& model_path, std::optional<std::uint16_t> port,
           std::optional<std::uint32_t> ctx_size, std::optional<std::int32_t> n_gpu_layers,
           const std::optional<std::string>& mmproj_path,
           const std::optional<std::string>& slot_save_path,
           std::optional<std::int32_t> required_ram_mb, const Manager& manager) {
            // The options are filled by position. mmproj_path and slot_save_path have the same
            // type, so swapping them would still compile; keep this list, the parameters and the
            // binders in step. Options the page leaves out stay empty optionals.
            return llama_server::llama_server_start(
                *manager, {model_path, port, ctx_size, n_gpu_layers, mmproj_path, slot_save_path,
                           required_ram_mb});
        },
        Arg<std::string>{"model_path"}, Arg<std::optional<std::uint16_t>>{"port"},
        Arg<std::optional<std::uint32_t>>{"ctx_size"},
        Arg<std::optional<std::int32_t>>{"n_gpu_layers"},
        Arg<std::optional<std::string>>{"mmproj_path"},
        Arg<std::optional<std::string>>{"slot_save_path"},
        Arg<std::optional<std::int32_t>>{"required_ram_mb"}, ManagerArg{}));
    registry.add(make_command(
        "llama_server_stop",
        [](const Manager& manager) { return llama_server::llama_server_stop(*manager); },
        ManagerArg{}));
    registry.add(make_command(
        "llama_server_status",
        [](const Manager& manager) -> core::Result<llama_server::LlamaServerStatus> {
            return llama_server::llama_server_status(*manager);
        },
        ManagerArg{}));
    registry.add(make_command(
        "llama_server_get_api_url",
        [](const Manager& manager) { return llama_server::llama_server_get_api_url(*manager); },
        ManagerArg{}));
    // The binders follow the lambda, with the filename first, while the function called takes the
    // manager first.
    registry.add(make_command(
        "llama_server_slot_save",
        [](const std::string& filename, const Manager& manager) {
            return llama_server::llama_server_slot_save(*manager, filename);
        },
        Arg<std::string>{"filename"}, ManagerArg{}));
    registry.add(make_command(
        "llama_server_slot_restore",
        [](const std::string& filename, const Manager& manager) {
            return llama_server::llama_server_slot_restore(*manager, filename);
        },
        Arg<std::string>{"filename"}, ManagerArg{}));
    // Takes no filename, unlike save and restore.
    registry.add(make_command(
        "llama_server_slot_erase",
        [](const Manager& manager) { return llama_server::llama_server_slot_erase(*manager); },
        ManagerArg{}));
    // The set-up wizard's system check: memory, and free space where the models are stored.
    registry.add(make_command(
        "get_system_resources",
        [](AppState* app) -> core::Result<llama_server::SystemResources> {
            // Stays empty when the app data dir is unknown, and the resources are still read with
            // that empty path. With a data dir of "/data" it becomes "/data/models".
            std::filesystem::path models;
            if (app->paths.app_data_dir) models = *app->paths.app_data_dir / "models";
            return llama_server::read_system_resources(models);
        },
        StateArg{}));
}

}  // namespace quorvanta::bridge
