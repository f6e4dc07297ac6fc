#include "bridge/command_groups.h"

namespace quorvanta::bridge {

void register_llama_server_commands(CommandRegistry& /*registry*/) {}

}  // namespace quorvanta::bridge
