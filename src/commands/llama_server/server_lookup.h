#pragma once

#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "core/result.h"

namespace quorvanta::llama_server {

// The fixed system locations tried after the resource directory, in order.
std::vector<std::filesystem::path> default_system_locations();

// The server program: <resource dir>/llama-server/llama-server first, then each of
// `system_locations` in order ("exists" follows links; a directory counts). PATH is never
// searched. Fails with "AI engine not found". Logs each lookup under "llama_server".
core::Result<std::filesystem::path> find_llama_server(
    const core::AppPaths& paths, const std::vector<std::filesystem::path>& system_locations);

// The KV-cache slot directory: `requested` verbatim, else <app data dir>/slot-cache; created
// 0700 with its parents when nothing exists there. An existing path is answered unchanged.
core::Result<std::filesystem::path> prepare_slot_cache_path(
    const core::AppPaths& paths, const std::optional<std::string>& requested);

}  // namespace quorvanta::llama_server
