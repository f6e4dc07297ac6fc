/*
 * Turns SIGTERM or SIGINT into a clean-up followed by the immediate end of the process. The
 * listener's callback shares ownership of the services and runs handle_shutdown, which stops the
 * server before deleting the uploads. As that call never returns, the listener thread reads no
 * second signal.
 */
#include "app/signal_shutdown.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

#include "app/signals.h"
#include "core/log.h"

namespace quorvanta::app {

void setup_signal_handlers(std::shared_ptr<ShutdownServices> services) {
    auto started = start_signal_listener([services = std::move(services)](int number) {
        if (number == SIGTERM) {
            log::info("shutdown", "Received SIGTERM, initiating graceful shutdown");
        } else {
            log::info("shutdown", "Received SIGINT (Ctrl+C), initiating graceful shutdown");
        }
        handle_shutdown(*services);
    });
    // Recorded like a panicked listener task; the program goes on without it.
    if (!started) {
        log::write(log::Level::Error, "panic", "FATAL: Application panic occurred",
                   {{"location", "unknown location"}, {"payload", started.error()}});
    }
    log::debug("shutdown", "Signal handlers registered (SIGTERM, SIGINT)");
}

void run_signal_cleanup(ShutdownServices& services) {
    log::info("shutdown", "Starting cleanup operations");
    log::info("shutdown", "Stopping llama-server");
    if (auto stopped = services.llama_server_stop(); !stopped) {
        // A stop also fails when no server was running; either way the clean-up goes on to the
        // temporary files.
        log::warn("shutdown", "Failed to stop llama-server: {}", stopped.error().message);
    }
    log::info("shutdown", "Cleaning up temporary files");
    log::info("shutdown", "Cleaned up {} temporary file(s)", services.cleanup_all_temp_files());
    log::info("shutdown", "Cleanup complete, exiting");
}

void handle_shutdown(ShutdownServices& services) {
    run_signal_cleanup(services);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // _exit runs no destructors or atexit handlers, so log lines still pending would be lost
    // without this.
    log::flush();
    ::_exit(0);
}

}  // namespace quorvanta::app
