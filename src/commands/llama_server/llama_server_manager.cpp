/*
 * Sets up the shared server record with its stop settings, and on destruction ends the crash
 * monitor.
 */
#include "commands/llama_server/llama_server_manager.h"

#include "commands/llama_server/server_lookup.h"
#include "commands/llama_server/server_record.h"

namespace quorvanta::llama_server {

ManagerOptions::ManagerOptions() : system_locations(default_system_locations()) {}

LlamaServerManager::LlamaServerManager(core::AppPaths paths, CrashSink emit, ManagerOptions options)
    : paths_(std::move(paths)),
      emit_(std::move(emit)),
      options_(std::move(options)),
      server_(std::make_shared<SharedServer>()) {
    // Settled before the settings are filled, since the record's own copy is what the monitor uses
    // to remove the file.
    if (!options_.record_file) options_.record_file = default_record_path(paths_);
    auto& settings = server_->state.stop_settings;
    settings.monitor_wait = options_.timings.monitor_stop_wait;
    settings.exit_wait = options_.timings.exit_wait;
    settings.record_file = *options_.record_file;
}

LlamaServerManager::~LlamaServerManager() {
    // The handle is taken out under the lock but waited on after its release: the monitor needs
    // the same lock for its check and could not finish while we held it.
    std::optional<MonitorHandle> handle;
    {
        auto state = lock();
        state->monitor_shutdown.reset();  // closes the channel: the monitor ends at its next look
        handle = std::move(state->monitor_handle);
        state->monitor_handle.reset();
    }
    if (handle) handle->wait_for(options_.timings.monitor_stop_wait);
}

bool LlamaServerManager::stop() {
    auto state = lock();
    return state->stop();
}

}  // namespace quorvanta::llama_server
