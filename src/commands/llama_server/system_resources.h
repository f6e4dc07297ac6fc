#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvanta::llama_server {

// What the set-up wizard judges the machine by: its memory, and the free space of the disk the
// models are stored on. A figure that cannot be read is absent.
struct SystemResources {
    std::optional<std::int64_t> total_memory_bytes;
    std::optional<std::int64_t> available_memory_bytes;
    std::optional<std::int64_t> models_free_bytes;
};

// Memory from /proc/meminfo; the free space (for an unprivileged user) of the file system that
// holds `models_dir`, or its nearest existing parent when the folder is not made yet.
SystemResources read_system_resources(const std::filesystem::path& models_dir);

}  // namespace quorvanta::llama_server
