/*
 * Registers all the page service groups on one registry. The store, http and updater groups share
 * a single ServiceState, which their handlers can keep alive after this function returns; the
 * others need none.
 */
#include "bridge/command_groups.h"
#include "bridge/page_services/page_services.h"

namespace quorvanta::bridge {

void register_page_services(CommandRegistry& registry) {
    auto state = std::make_shared<page_services::ServiceState>();
    page_services::register_store_commands(registry, state);
    page_services::register_dialog_commands(registry);
    page_services::register_fs_commands(registry);
    page_services::register_http_commands(registry, state);
    page_services::register_shell_commands(registry);
    page_services::register_updater_commands(registry, state);
}

}  // namespace quorvanta::bridge
