#pragma once

#include <cstdint>
#include <filesystem>

#include "core/file_system.h"

// The bulk clean-ups of temporary uploads, called directly by the application's start-up and
// exit paths (and registered as commands of the same names). Neither ever fails: whatever goes
// wrong inside only lowers the count. Only regular files are deleted, never a link, a directory
// or any other kind of entry. Both are thread-safe.
namespace quorvanta::document {

// Call on every exit path (quit, window destroyed, SIGTERM/SIGINT). Deletes every upload recorded
// in TEMP_FILE_REGISTRY during this run that still exists, empties the registry (failed entries
// too) and answers how many files it deleted. Holds the registry lock throughout, so uploads
// finishing meanwhile wait for it. Writes no log line.
std::uint32_t cleanup_all_temp_files(core::FileSystem& file_system = core::system_file_system());

// Call once from a start-up task (it lists a directory; keep it off the main thread). Deletes
// files in `temp_dir` named like uploads ("<lower-case uuid>_...") whose modification time lies
// more than 86,400 s in the past, and answers how many it deleted; an unreadable directory gives
// 0. Never reads or changes the registry, so it may run while the page already uploads.
std::uint32_t cleanup_old_temp_files(const std::filesystem::path& temp_dir);

// The same sweep against a given present time in whole seconds since the Unix epoch, through
// `file_system`.
std::uint32_t cleanup_old_temp_files(const std::filesystem::path& temp_dir,
                                     std::int64_t now_seconds,
                                     core::FileSystem& file_system = core::system_file_system());

}  // namespace quorvanta::document
