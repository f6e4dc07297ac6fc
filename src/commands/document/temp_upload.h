#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "core/result.h"

// Temporary uploads: a document the page holds as bytes becomes a short-lived file
// "<uuid>_<name>" in the temp dir, recorded in TEMP_FILE_REGISTRY until it is cleaned up.
namespace quorvanta::document {

// The largest upload accepted, in bytes (50 MiB, inclusive).
inline constexpr std::size_t kMaxUploadBytes = 52'428'800;

// Stores `data` as a new file in `temp_dir` and answers its path. The name's extension must be
// on the allowed list and its last component must hold neither ".." nor a backslash. The file is
// created exclusively (never through an existing name or link) with mode 0600; when a later step
// fails it is removed again. Fails with validation errors for the name and size, file errors
// for the I/O. The file is written through `file_system`. Thread-safe.
core::Result<std::string> save_temp_file(
    const std::filesystem::path& temp_dir, std::string_view file_name,
    const std::vector<std::uint8_t>& data,
    core::FileSystem& file_system = core::system_file_system());

// Creates the file at `path` with mode 0600 and writes `data`. Refuses an existing name or link
// (O_EXCL|O_NOFOLLOW), so nothing planted in the temp dir is ever written through; a file it
// created is removed again when a later step fails. Fails with file errors.
core::Result<core::Unit> write_exclusive_file(
    const std::string& path, const std::vector<std::uint8_t>& data,
    core::FileSystem& file_system = core::system_file_system());

// Deletes one upload the page is done with and forgets its path. A path where nothing exists
// succeeds. Only a regular file named like an upload directly in `temp_dir` (judged by its
// canonical form) is deleted; anything else is refused. The deletion goes through
// `file_system`. Thread-safe.
core::Result<core::Unit> cleanup_temp_file(
    const std::filesystem::path& temp_dir, std::string_view file_path,
    core::FileSystem& file_system = core::system_file_system());

}  // namespace quorvanta::document
