#pragma once

#include <string>

namespace quorvanta::app {

// Replaces the process's fatal-error handler: an escaping exception or std::terminate logs
// "FATAL: Application panic occurred" with its location and payload, flushes the log and ends
// the process with status 101.
void install_panic_hook();

// Logs a fatal failure with the given payload the same way, and exits with status 101.
[[noreturn]] void fatal(const char* location, const std::string& payload);

}  // namespace quorvanta::app
