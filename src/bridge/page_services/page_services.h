#pragma once

#include <memory>

#include "bridge/page_services/http_fetch.h"
#include "bridge/page_services/settings_store.h"
#include "bridge/page_services/update_handles.h"
#include "bridge/registry.h"

// The shell services the page calls, as "<service>.<operation>" commands. Each group adds its
// operations to the registry; their shared state lives as long as the registry.
namespace quorvanta::bridge::page_services {

// What the operations of one registry share: the key-value files, the releases the updater
// offered and the page's HTTP requests in flight. Thread-safe.
struct ServiceState {
    SettingsStores stores;
    UpdateHandles updates;
    HttpFetchService http;
};

void register_store_commands(CommandRegistry& registry, const std::shared_ptr<ServiceState>& state);
// Dialogs widen, and the file operations check, the run's file-system scope in AppState.
void register_dialog_commands(CommandRegistry& registry);
void register_fs_commands(CommandRegistry& registry);
void register_http_commands(CommandRegistry& registry, const std::shared_ptr<ServiceState>& state);
// Deep links, opener, notification permission and window operations.
void register_shell_commands(CommandRegistry& registry);
// The updater's check and installation, the process restart and the program's version.
void register_updater_commands(CommandRegistry& registry,
                               const std::shared_ptr<ServiceState>& state);

}  // namespace quorvanta::bridge::page_services
