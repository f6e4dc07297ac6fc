#pragma once

#include "app/runtime.h"

namespace quorvanta::app {

// The whole program: logging, the panic handler, the command registry, the environment file,
// the shared state and the application context, then the chosen shell's event loop. Answers the
// process's exit status.
// `assets` yields the embedded page table; it is called once, on the context thread.
int run(int argc, char** argv, const context::AssetTable& (*assets)(), const ShellMain& window_shell,
        const ShellMain& loopback_shell);

}  // namespace quorvanta::app
