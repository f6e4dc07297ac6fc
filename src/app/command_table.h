#pragma once

#include "bridge/registry.h"

namespace quorvanta::app {

// All commands of the program in registration order, then the page's service operations.
bridge::CommandRegistry build_command_registry();

}  // namespace quorvanta::app
