#pragma once

#include "app/shell_surface.h"
#include "context/asset_table.h"
#include "updater/update_settings.h"

namespace quorvanta::app {

// The whole program: logging, the panic handler, the command registry, the environment file,
// the shared state and the application context, then the chosen shell's event loop. Answers the
// process's exit status, or runs the program a restart asked for in this process's place.
// `assets` yields the embedded page table; it is called once, on the context thread. `updates`
// holds the program's version and its update feed.
int run(int argc, char** argv, const context::AssetTable& (*assets)(),
        const updater::UpdateSettings& updates, const ShellMain& window_shell,
        const ShellMain& loopback_shell);

}  // namespace quorvanta::app
