#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/file_system.h"

// Whole-file reads and writes for the page services. Failures answer a text naming the path and
// the system's reason. Stateless and thread-safe.
namespace quorvanta::bridge::page_services {

// The file's bytes, none when nothing exists at `path`; read through `file_system`.
tl::expected<std::optional<std::string>, std::string> read_whole_file(
    const std::filesystem::path& path, core::FileSystem& file_system = core::system_file_system());

// Replaces `path` with `contents` so that a reader sees the old file or the new one, never a
// part: a temporary file in the same folder, written, flushed to disk and renamed over `path`.
// The folder is created when missing. The new file has mode 0600.
tl::expected<void, std::string> write_file_atomically(core::FileSystem& file_system,
                                                      const std::filesystem::path& path,
                                                      std::string_view contents);

// Writes `contents` to `path` in place (created or truncated).
tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                 std::string_view contents);

}  // namespace quorvanta::bridge::page_services
