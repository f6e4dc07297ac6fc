#pragma once

#include <string>

#include <tl/expected.hpp>

#include "app/runtime.h"
#include "app/shell_hooks.h"

namespace quorvanta::app {

// The start-up sequence, on the main thread once the window exists (the loopback shell: before
// it listens): orphaned servers, the staged restore and the database, the rate limiters, the
// tray, the start-up sweep of old uploads, the signal listeners. Stops at the first error and
// answers its text. Blocks while the orphan clean-up and the database open run.
tl::expected<void, std::string> initialize_app(AppRuntime& runtime, const ShellHooks& hooks);

// Starts the one-time sweep of uploads older than a day on the blocking pool; returns at once.
void spawn_background_tasks(AppRuntime& runtime);

// initialize_app, then the global shortcut. A failed initialisation is fatal: "Failed to setup
// app: {}" is logged as the panic record and the process ends with status 101.
void setup_hook(AppRuntime& runtime, const ShellHooks& hooks);

}  // namespace quorvanta::app
