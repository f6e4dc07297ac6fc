#pragma once

#include <functional>

namespace quorvanta::app {

// Ignores SIGPIPE for the whole process (a closed socket or pipe answers EPIPE instead).
void ignore_sigpipe();

// Installs handlers for SIGTERM and SIGINT that hand the signal to one listener thread through
// a pipe, so `on_signal` runs on that thread (never inside the handler), whatever signal masks
// the toolkit's threads use. Detached; lives for the whole process. Call once.
void start_signal_listener(std::function<void(int)> on_signal);

}  // namespace quorvanta::app
