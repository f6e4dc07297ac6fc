/*
 * Fills one empty registry by passing it to each group's register function in turn; a new group
 * takes effect once it is called here.
 */
#include "app/command_table.h"

#include "bridge/command_groups.h"

namespace quorvanta::app {

bridge::CommandRegistry build_command_registry() {
    bridge::CommandRegistry registry;
    bridge::register_database_commands(registry);
    bridge::register_document_commands(registry);
    bridge::register_download_commands(registry);
    bridge::register_llama_server_commands(registry);
    bridge::register_setup_commands(registry);
    bridge::register_page_services(registry);
    return registry;
}

}  // namespace quorvanta::app
