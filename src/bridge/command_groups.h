#pragma once

#include "bridge/registry.h"

// Each group adds its commands in the page's registration order; build_command_registry calls
// them in turn, so the whole table keeps that order.
namespace quorvanta::bridge {

void register_database_commands(CommandRegistry& registry);      // the conversation store
void register_document_commands(CommandRegistry& registry);      // uploads and PDF text
void register_download_commands(CommandRegistry& registry);      // model files
void register_llama_server_commands(CommandRegistry& registry);  // the server manager
void register_setup_commands(CommandRegistry& registry);         // first-run setup (none)
void register_page_services(CommandRegistry& registry);          // "<service>.<op>" operations

}  // namespace quorvanta::bridge
