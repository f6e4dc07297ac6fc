/*
 * Deletes temporary uploads in two ways: one drains the registry of paths recorded during this
 * run, the other lists a directory and goes by name, kind and age. The second reaches files left
 * by earlier runs, which the in-memory registry no longer knows. Both count a file only when its
 * removal returns 0.
 */
#include "commands/document/temp_cleanup.h"

#include <chrono>
#include <string_view>

#include "commands/document/temp_file_registry.h"
#include "commands/document/upload_names.h"
#include "core/utf8.h"

namespace quorvanta::document {
namespace {

constexpr std::int64_t kMaxAgeSeconds = 86'400;

bool is_regular(core::FileSystem& file_system, const std::filesystem::path& path) {
    const auto entry = file_system.status(path, false);
    // A failed status, as for a path already gone, counts as not regular.
    return entry && entry->kind == core::FileStatus::Kind::Regular;
}

}  // namespace

std::uint32_t cleanup_all_temp_files(core::FileSystem& file_system) {
    std::uint32_t deleted = 0;
    // The visitor must not call the registry: drain holds its non-recursive mutex, so that would
    // deadlock.
    TEMP_FILE_REGISTRY.drain([&](const std::string& path) {
        if (is_regular(file_system, path) && file_system.remove(path) == 0) ++deleted;
    });
    return deleted;
}

std::uint32_t cleanup_old_temp_files(const std::filesystem::path& temp_dir) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return cleanup_old_temp_files(temp_dir, now.count());
}

std::uint32_t cleanup_old_temp_files(const std::filesystem::path& temp_dir,
                                     std::int64_t now_seconds, core::FileSystem& file_system) {
    const auto names = file_system.list(temp_dir);
    if (!names) return 0;
    std::uint32_t deleted = 0;
    for (const auto& name : *names) {
        if (!is_upload_name(name) || !core::is_valid_utf8(name)) continue;
        // The entry itself, not what a link points at.
        const auto path = temp_dir / name;
        const auto entry = file_system.status(path, false);
        if (!entry || entry->kind != core::FileStatus::Kind::Regular || entry->modified < 0) {
            continue;
        }
        // A time ahead of the clock counts as age 0. With now at 200,000, a file from 113,600 is
        // exactly 86,400 s old and stays, while one from 113,599 goes.
        const std::int64_t age = entry->modified > now_seconds ? 0 : now_seconds - entry->modified;
        if (age > kMaxAgeSeconds && file_system.remove(path) == 0) ++deleted;
    }
    return deleted;
}

}  // namespace quorvanta::document
