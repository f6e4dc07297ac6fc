#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/restart.h"
#include "app/shutdown_services.h"
#include "bridge/app_state.h"
#include "bridge/dispatcher.h"
#include "bridge/registry.h"
#include "context/asset_table.h"
#include "core/result.h"
#include "core/thread_pool.h"

namespace quorvanta::app {

// What the command line asked for.
struct Options {
    bool loopback = false;                // serve the page on 127.0.0.1 instead of a window
    std::optional<std::uint16_t> port;    // loopback port; random when absent
    std::vector<std::string> deep_links;  // "quorvanta:" URLs among the arguments
    bool print_commands = false;          // print the command table as JSON and exit
    bool help = false;                    // print the usage and exit
};

// The usage text --help prints.
std::string usage_text();

// Answers the options, or a usage error text.
tl::expected<Options, std::string> parse_options(int argc, char** argv);

// Everything one run owns, built by run() before the shell starts. The shell reaches it through
// a ShellSurface on the main thread; commands reach `state` through the dispatcher's workers.
struct AppRuntime {
    Options options;
    bridge::CommandRegistry registry;
    bridge::AppState state;
    std::unique_ptr<core::ThreadPool> workers;
    std::unique_ptr<bridge::Dispatcher> dispatcher;
    const context::AssetTable* assets = nullptr;
    // The exit paths' hold on the server and the uploads; built with `state.llama`.
    std::shared_ptr<ShutdownServices> shutdown;
    // Set when the page asked for a restart: run() runs that program once the shell has ended.
    RestartRequest restart;
};

}  // namespace quorvanta::app
