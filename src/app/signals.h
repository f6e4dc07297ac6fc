#pragma once

#include <functional>

namespace quorvanta::app {

// Blocks SIGTERM and SIGINT in the calling thread, so every thread started afterwards inherits
// the mask and only the listener receives them. Also ignores SIGPIPE. Call first thing in main.
void block_shutdown_signals();

// Starts the one listener thread: it waits for SIGTERM or SIGINT and calls `on_signal` with the
// number. Detached; lives for the whole process.
void start_signal_listener(std::function<void(int)> on_signal);

}  // namespace quorvanta::app
