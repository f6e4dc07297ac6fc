/*
 * Registers two commands that succeed at once: the status check answers a default SetupStatus,
 * already complete, and the set-up run answers an empty Unit.
 */
#include "app/setup_commands.h"

namespace quorvanta::app {

tl::expected<SetupStatus, std::string> check_setup_status() { return SetupStatus{}; }

tl::expected<core::Unit, std::string> run_setup() { return core::Unit{}; }

void register_setup_commands(bridge::CommandRegistry& registry) {
    registry.add(bridge::make_command("check_setup_status", [] { return check_setup_status(); }));
    registry.add(bridge::make_command("run_setup", [] { return run_setup(); }));
}

}  // namespace quorvanta::app
