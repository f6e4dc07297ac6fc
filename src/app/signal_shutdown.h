#pragma once

#include <memory>

#include "app/shutdown_services.h"

namespace quorvanta::app {

// Starts the SIGTERM and SIGINT listener: the first signal delivered logs its line and runs
// handle_shutdown on the listener thread. Call once.
void setup_signal_handlers(std::shared_ptr<ShutdownServices> services);

// The clean-up steps of the signal path with their log lines: stop the server, delete this
// run's uploads. Reports failures as warnings; never fails.
void run_signal_cleanup(ShutdownServices& services);

// The signal shutdown: run_signal_cleanup, a 100 ms pause, the log flushed, then the process
// ends with status 0 without passing through the shell's exit paths.
[[noreturn]] void handle_shutdown(ShutdownServices& services);

}  // namespace quorvanta::app
