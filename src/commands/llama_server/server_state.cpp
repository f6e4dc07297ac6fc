/*
 * Shuts down the held server in a fixed order: signal the crash monitor, wait for it, then kill
 * and reap the child. Ending the monitor first keeps a deliberate kill from being watched as a
 * crash. The handles are taken out of the state before use, and the PID file ties the child to the
 * fallback kill.
 */
#include "commands/llama_server/server_state.h"

#include <fmt/format.h>

#include "commands/llama_server/server_record.h"
#include "core/log.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

std::string exit_code_field(const core::ExitStatus& status) {
    return status.code ? fmt::format("{}", *status.code) : std::string("None");
}

}  // namespace

bool LlamaServerState::stop() {
    // Moving from an optional leaves it engaged, so the explicit reset is what marks it absent.
    if (auto sender = std::move(monitor_shutdown)) {
        monitor_shutdown.reset();
        sender->send();
    }
    if (auto handle = std::move(monitor_handle)) {
        monitor_handle.reset();
        // Bounded, because the caller holds the lock that guards the state the monitor reads.
        if (handle->wait_for(stop_settings.monitor_wait)) {
            log::debug(kTarget, "Monitor stopped cleanly");
        } else {
            log::warn(kTarget, "Monitor shutdown timed out, continuing");
        }
    }

    if (!process) return false;
    core::ChildProcess child = std::move(*process);
    process.reset();

    if (auto killed = child.kill(); !killed) {
        log::warn(kTarget, "Failed to kill process: {}", killed.error());
        return false;
    }
    const auto status = child.wait_for(stop_settings.exit_wait);
    if (!status) {
        log::warn(kTarget, "Error waiting for process: {}", status.error());
    } else if (*status) {
        log::write(log::Level::Info, kTarget, "llama-server process terminated",
                   {{"exit_code", exit_code_field(**status)}});
        // Removed only once the exit is confirmed; after a timeout the record is still needed
        // below.
        remove_server_record(stop_settings.record_file);
    } else {
        log::warn(kTarget, "Timeout waiting for process to terminate");
        // Both pid and port must match this child before the record is used for a second kill.
        if (auto record = read_server_record(stop_settings.record_file);
            record && record->pid == child.pid() && record->port == port) {
            kill_recorded_process(*record, stop_settings.exit_wait);
        }
    }
    model_path.reset();
    api_key.reset();
    ctx_size.reset();
    return true;
}

}  // namespace quorvanta::llama_server
