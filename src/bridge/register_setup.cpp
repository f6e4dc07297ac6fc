#include <string>

#include "bridge/command_groups.h"

namespace quorvanta::bridge {
namespace {

// Whether first-run setup is complete: always, since nothing native needs setting up.
struct SetupStatus {
    bool is_complete = true;
};

// {"isComplete"}
Wire to_wire(const SetupStatus& value) { return Wire{{"isComplete", value.is_complete}}; }

}  // namespace

void register_setup_commands(CommandRegistry& registry) {
    registry.add(make_command("check_setup_status", []() -> tl::expected<SetupStatus, std::string> {
        return SetupStatus{};
    }));
    // Nothing to do; answers null.
    registry.add(make_command(
        "run_setup", []() -> tl::expected<core::Unit, std::string> { return core::Unit{}; }));
}

}  // namespace quorvanta::bridge
