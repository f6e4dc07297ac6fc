#pragma once

#include <chrono>
#include <filesystem>

#include "core/paths.h"

namespace quorvanta::llama_server {

// Start-up clean-up of a server left behind by an earlier run (the app was killed before it
// could stop its child). Reads the PID file (default_record_path(paths), or `record_file`) and
// SIGKILLs the recorded process only when it still runs as recorded, belongs to this user and
// runs the recorded "llama-server" executable; then removes the file. No other process is ever
// touched: not a client of the port, not a llama-server started by someone else. Blocks for at
// most `wait` while the killed process goes away. Never fails; logs under "llama_server". Call
// it once during initialisation, before any start.
void cleanup_orphaned_servers(const core::AppPaths& paths,
                              std::chrono::milliseconds wait = std::chrono::seconds(5));
void cleanup_orphaned_servers(const std::filesystem::path& record_file,
                              std::chrono::milliseconds wait);

}  // namespace quorvanta::llama_server
