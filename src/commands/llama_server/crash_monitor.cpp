/*
 * Runs a background thread that polls the server's child and, when it finds it ended, clears the
 * shared record and reports a crash. Every check takes the server's lock, so it sees the record
 * either before or after a stop, not halfway. The thread shares ownership of the record and of the
 * channel, so both outlive whoever started it.
 */
#include "commands/llama_server/crash_monitor.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commands/llama_server/server_record.h"
#include "core/log.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

// One check under the lock. True when the monitor's work is over.
bool check_once(SharedServer& server, const CrashSink& emit, const std::string& fallback_path) {
    // Held to the end of the function, the call of `emit` included, so a sink must not wait for
    // this lock.
    std::lock_guard guard(server.lock);
    LlamaServerState& state = server.state;
    if (!state.process) return true;
    const auto exited = state.process->try_wait();
    if (!exited) {
        log::write(log::Level::Warn, kTarget, "Error checking process status",
                   {{"error", exited.error()}});
        // A failed query says nothing about the child, so the record stays and the next interval
        // tries again.
        return false;
    }
    if (!*exited) return false;

    const core::ExitStatus status = **exited;
    log::write(log::Level::Error, kTarget, "llama-server process crashed unexpectedly",
               {{"exit_code", status.code ? fmt::format("{}", *status.code) : "None"}});
    state.process.reset();
    remove_server_record(state.stop_settings.record_file);
    std::optional<std::string> model_path = std::move(state.model_path);
    // Moving from an optional leaves it holding a moved-from string, hence the explicit reset.
    state.model_path.reset();
    state.ctx_size.reset();
    state.monitor_handle.reset();  // detaches this very thread
    state.monitor_shutdown.reset();

    // The path given at the start stands in when the record holds none.
    LlamaServerCrashEvent event{status.code, model_path.value_or(fallback_path), false};
    try {
        if (emit) emit(event);
    } catch (...) {
        // A failure to deliver the event is ignored; the record is already cleared.
    }
    return true;
}

}  // namespace

MonitorPair spawn_crash_monitor(std::shared_ptr<SharedServer> server, CrashSink emit,
                                std::string model_path, std::chrono::milliseconds interval) {
    auto channel = std::make_shared<MonitorChannel>();
    std::thread thread([server = std::move(server), emit = std::move(emit),
                        model_path = std::move(model_path), interval, channel]() noexcept {
        try {
            while (true) {
                // The wait for a shutdown is also the pause between checks, so the first check
                // comes one interval after the start.
                if (channel->wait_shutdown(interval)) {
                    log::debug(kTarget, "Monitor received shutdown signal");
                    break;
                }
                if (check_once(*server, emit, model_path)) break;
            }
        } catch (...) {
            // Nothing may escape a thread body.
        }
        // Placed after the catch so that it runs however the loop ended; a wait on the handle
        // depends on it.
        channel->mark_finished();
    });
    return MonitorPair{MonitorHandle(std::move(thread), channel), MonitorSender(channel)};
}

}  // namespace quorvanta::llama_server
