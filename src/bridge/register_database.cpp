#include "bridge/command_groups.h"

namespace quorvanta::bridge {

void register_database_commands(CommandRegistry& /*registry*/) {}

}  // namespace quorvanta::bridge
