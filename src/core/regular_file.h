#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "core/unique_fd.h"

// Opening files a caller named: a FIFO or a device there must neither block a thread in open()
// or read() nor be written as if it were a file. Stateless and thread-safe.
namespace quorvanta::core {

struct OpenFailure {
    int code = 0;  // the errno value, or 0 when the entry exists but is no regular file
    // "No such file or directory (os error 2)", or "not a regular file".
    std::string text() const;
};

// Opens `path` with `flags` (O_CLOEXEC always; O_CREAT creates with `mode`) without waiting for
// a FIFO's other end, and keeps the descriptor, blocking again, only when it is a regular file.
tl::expected<UniqueFd, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags,
                                                      mode_t mode = 0600);

// Up to `limit` bytes from the start of the regular file at `path` (the whole file by default).
// A read error answers its errno value as the failure's code.
tl::expected<std::string, OpenFailure> read_regular_file(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace quorvanta::core
