#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "core/file_system.h"

// Small blocking file helpers of the store commands; failures answer the system's text. Files
// are opened only as regular files: a FIFO or a device is refused at once instead of blocking.
namespace quorvanta::db_commands {

// "<message> (os error <code>)" for an errno value.
std::string errno_text(int error);

// Up to `limit` bytes from the start of a file (the whole file by default). A folder fails.
tl::expected<std::string, std::string> read_file(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Copies the whole content of the open file `from` (from its start) into the open file `to`,
// which is cut to that length first; the writes go through `file_system`.
tl::expected<void, std::string> copy_content(core::FileSystem& file_system, int from, int to);

}  // namespace quorvanta::db_commands
