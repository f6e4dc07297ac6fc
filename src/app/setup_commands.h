#pragma once

#include <string>

#include <tl/expected.hpp>

#include "bridge/registry.h"
#include "core/result.h"

namespace quorvanta::app {

// Whether first-run setup is complete: always, since nothing native needs setting up.
struct SetupStatus {
    bool is_complete = true;
    nlohmann::ordered_json to_json() const { return {{"isComplete", is_complete}}; }
};

tl::expected<SetupStatus, std::string> check_setup_status();
// Nothing to do; answers null.
tl::expected<core::Unit, std::string> run_setup();

void register_setup_commands(bridge::CommandRegistry& registry);

}  // namespace quorvanta::app
