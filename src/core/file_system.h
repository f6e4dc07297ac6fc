#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>
#include <tl/expected.hpp>

// The file operations the program's writes depend on, behind one seam: the system's own makes
// the calls, and tests put in one that fails chosen calls (a full disk, a failed flush or
// rename) to show that each write keeps the old file and reports why. Each call answers 0 or
// the errno value.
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
