#include "bridge/command_groups.h"

namespace quorvanta::bridge {

void register_document_commands(CommandRegistry& /*registry*/) {}

}  // namespace quorvanta::bridge
