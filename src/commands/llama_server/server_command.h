#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"

namespace quorvanta::llama_server {

// The parameters of one start; built by the start and dropped when it ends.
struct ServerStartConfig {
    std::string model_path;
    std::uint16_t port = 0;
    std::optional<std::uint32_t> ctx_size;
    std::int32_t n_gpu_layers = 999;
    std::optional<std::string> mmproj_path;
    std::filesystem::path slot_save_path;
    std::string api_key;
};

// The name of the environment variable the server reads its key from.
inline constexpr std::string_view kApiKeyVariable = "LLAMA_API_KEY";

// The child's command: the program, the flags in their fixed order, and the environment
// `inherited` ("NAME=value" entries) less any LLAMA_API_KEY and LLAMA_ARG_* plus the start's key
// in LLAMA_API_KEY, so the key never shows on a command line. Logs the vision and slot-caching
// lines. Cannot fail.
core::SpawnSpec build_server_command(const std::filesystem::path& program,
                                     const ServerStartConfig& config,
                                     const std::vector<std::string>& inherited);

// The current process environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quorvanta::llama_server
