#pragma once

#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace quorvanta::app {

// Ignores SIGPIPE for the whole process (a closed socket or pipe answers EPIPE instead).
void ignore_sigpipe();

// Installs handlers for SIGTERM and SIGINT that hand the signal to one listener thread through
// a pipe, so `on_signal` runs on that thread (never inside the handler), whatever signal masks
// the toolkit's threads use. Detached; lives for the whole process. Call once. Fails with the
// system's error text, naming the signal whose handler could not be installed; the signals
// then keep their default action.
tl::expected<void, std::string> start_signal_listener(std::function<void(int)> on_signal);

}  // namespace quorvanta::app
