#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "core/regular_file.h"
#include "core/unique_fd.h"

// The file operations the program's reads and writes depend on, behind one seam: the system's
// own makes the calls, and tests put in one that fails chosen calls (a full disk, a failed
// read, flush or rename) to show that each caller keeps the old file and reports why. Each call
// answers 0 or the errno value unless it says otherwise.
namespace quorvanta::core {

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // All of `data` to `fd`, resuming after short writes; a write that takes nothing counts as
    // a full disk (ENOSPC).
    virtual int write_all(int fd, std::string_view data) = 0;
    virtual int fsync(int fd) = 0;
    // Renames `from` over `to`, replacing it atomically.
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual int remove(const std::filesystem::path& path) = 0;
    // The whole regular file at `path` (see read_regular_file).
    virtual tl::expected<std::string, OpenFailure> read_file(const std::filesystem::path& path) = 0;
    // Creates `path` for reading and writing with `mode`; fails with EEXIST when anything is
    // there already, a link included, so nothing planted there is ever written through.
    virtual tl::expected<UniqueFd, int> create_exclusive(const std::filesystem::path& path,
                                                         mode_t mode) = 0;
    // Takes the exclusive lock (flock) of the open file `fd`, waiting for it when `wait`, else
    // answering EWOULDBLOCK at once while another open file holds it.
    virtual int lock(int fd, bool wait) = 0;
};

// The system's own, alive as long as the program; thread-safe.
FileSystem& system_file_system();

// Flushes the folder `dir` so that a rename in it lasts; a folder that cannot be opened is
// left alone.
void sync_folder(FileSystem& file_system, const std::filesystem::path& dir);

// Why replace_file failed: the step, its errno value, and the temporary file it wrote.
struct ReplaceFailure {
    enum class Step { Create, Write, Flush, Close, Replace };
    Step step;
    int error;
    std::filesystem::path temporary;
};

// Replaces `path` with `contents` so that a reader sees the old file or the new one, never a
// part: a new temporary file (with `mode`) beside `path`, written, flushed and renamed over it,
// then the folder flushed. On failure the temporary file is removed and `path` is untouched.
tl::expected<void, ReplaceFailure> replace_file(FileSystem& file_system,
                                                const std::filesystem::path& path,
                                                std::string_view contents, mode_t mode = 0600);

}  // namespace quorvanta::core
