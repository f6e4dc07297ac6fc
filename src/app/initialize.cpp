/*
 * Runs the start-up steps in a fixed order on the shared runtime state. setup_hook calls
 * initialize_app, ends the process if that fails and registers the shortcut only afterwards. An
 * early error leaves the later steps undone: if the tray fails, there is no sweep and no signal
 * handler. Hooks that are not set are skipped.
 */
#include "app/initialize.h"

#include "app/global_shortcut.h"
#include "app/panic.h"
#include "app/signal_shutdown.h"
#include "commands/document/temp_cleanup.h"
#include "commands/llama_server/orphan_cleanup.h"
#include "core/log.h"
#include "database/initialize.h"

namespace quorvanta::app {

tl::expected<void, std::string> initialize_app(AppRuntime& runtime, const ShellHooks& hooks) {
    auto& state = runtime.state;
    log::info("init", "Starting application initialization");

    log::debug("init", "Checking for orphaned llama-server processes");
    llama_server::cleanup_orphaned_servers(state.paths);

    auto db = database::initialize_database(state.paths.app_data_dir);
    if (!db) return tl::unexpected(db.error().message);
    state.db.set(std::move(*db));

    state.rate_limiters.set(std::make_shared<core::RateLimiters>());
    log::debug("init", "Rate limiters initialized");

    if (hooks.create_tray) {
        // A tray hook that fails stops the start-up, while a failed shortcut is only logged.
        if (auto tray = hooks.create_tray(); !tray) return tl::unexpected(tray.error());
        log::info("tray", "System tray initialized");
    }

    spawn_background_tasks(runtime);
    log::debug("init", "Background tasks spawned");

    setup_signal_handlers(runtime.shutdown);

    log::info("init", "Application initialization complete");
    return {};
}

void spawn_background_tasks(AppRuntime& runtime) {
    // The path is copied into the job, which may run on a pool thread after this function has
    // returned.
    auto sweep = [temp_dir = runtime.state.paths.temp_dir] {
        if (const auto count = document::cleanup_old_temp_files(temp_dir); count > 0) {
            log::info("cleanup", "Cleaned up {} old temporary file(s) on startup", count);
        }
    };
    if (runtime.state.blocking_pool) {
        runtime.state.blocking_pool->submit(std::move(sweep));
    } else {
        // Without a pool the sweep runs here and the caller waits for it.
        sweep();
    }
}

void setup_hook(AppRuntime& runtime, const ShellHooks& hooks) {
    if (auto result = initialize_app(runtime, hooks); !result) {
        fatal(nullptr, fmt::format("Failed to setup app: {}", result.error()));
    }
    if (hooks.register_shortcut) report_shortcut_registration(hooks.register_shortcut());
}

}  // namespace quorvanta::app
