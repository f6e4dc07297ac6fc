#pragma once

#include "app/shell_surface.h"

namespace quorvanta::shell::loopback {

// Serves the page and the bridge on 127.0.0.1 (the given port, else a random one) until the
// process ends. Every request must carry the run's random token (cookie or header) and a
// loopback Host header. Prints the URL to open on standard output.
int run_loopback_shell(app::ShellSurface& surface);

}  // namespace quorvanta::shell::loopback
