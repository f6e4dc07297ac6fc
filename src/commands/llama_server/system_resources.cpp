/*
 * Gathers memory and disk figures, each left empty when its source cannot be read.
 */
#include "commands/llama_server/system_resources.h"

#include <sys/statvfs.h>

#include "commands/llama_server/memory_check.h"
#include "core/file_system.h"

namespace quorvanta::llama_server {
namespace {

std::optional<std::int64_t> free_bytes(std::filesystem::path folder) {
    auto& file_system = core::system_file_system();
    // Climbs to the nearest existing folder: if /data/models is missing, /data is tried, then /.
    // The root has no relative part, which ends the loop.
    while (!file_system.status(folder, true) && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    struct statvfs figures {};
    // f_bavail counts blocks of f_frsize bytes: 1,000,000 blocks of 4096 give 4,096,000,000.
    if (::statvfs(folder.c_str(), &figures) != 0) return std::nullopt;
    return static_cast<std::int64_t>(figures.f_bavail) *
           static_cast<std::int64_t>(figures.f_frsize);
}

}  // namespace

SystemResources read_system_resources(const std::filesystem::path& models_dir) {
    SystemResources resources;
    if (const auto memory = read_memory_figures()) {
        resources.total_memory_bytes = memory->total;
        resources.available_memory_bytes = memory->available;
    }
    resources.models_free_bytes = free_bytes(models_dir);
    return resources;
}

}  // namespace quorvanta::llama_server
