#include "bridge/command_groups.h"

namespace quorvanta::bridge {

void register_page_services(CommandRegistry& /*registry*/) {}

}  // namespace quorvanta::bridge
