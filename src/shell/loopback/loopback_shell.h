#pragma once

#include "app/shell_surface.h"

namespace quorvanta::shell::loopback {

// Serves the page and the bridge on 127.0.0.1 (the given port, else a random one) until the
// process ends. Every request needs a loopback Host header; calls and event streams also need
// the run's random token, which the page takes from the printed address (never from a
// cookie). Prints that address on standard output once the start-up is done.
int run_loopback_shell(app::ShellSurface& surface);

}  // namespace quorvanta::shell::loopback
