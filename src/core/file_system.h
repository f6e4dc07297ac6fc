#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "core/regular_file.h"
#include "core/unique_fd.h"

// The file operations the program's reads and writes depend on, behind one seam: the system's
// own makes the calls, and tests put in one that fails chosen calls (a full disk, a failed
// read, flush or rename) to show that each caller keeps the old file and reports why. Each call
// answers 0 or the errno value unless it says otherwise.
namespace quorvanta::core {

// What an entry is, as its status call saw it.
struct FileStatus {
    enum class Kind { Regular, Folder, Link, Other };
    Kind kind = Kind::Other;
    mode_t permissions = 0;     // the permission bits (07777)
    std::uint64_t size = 0;     // in bytes
    std::int64_t modified = 0;  // seconds since the Unix epoch
    std::uint64_t device = 0;   // with `inode`, tells whether two names are one file
    std::uint64_t inode = 0;

    bool same_file(const FileStatus& other) const {
        return device == other.device && inode == other.inode;
    }
};

// A new temporary file, open for reading and writing, and its name.
struct TemporaryFile {
    UniqueFd fd;
    std::filesystem::path path;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // All of `data` to `fd`, resuming after short writes; a write that takes nothing counts as
    // a full disk (ENOSPC).
    virtual int write_all(int fd, std::string_view data) = 0;
    virtual int fsync(int fd) = 0;
    // Renames `from` over `to`, replacing it atomically.
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes the file or link `path`, or the folder `path` when it is empty.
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

    // Opens the regular file `path` with `flags` (see open_regular_file): a FIFO or device there
    // is refused without blocking.
    virtual tl::expected<UniqueFd, OpenFailure> open(const std::filesystem::path& path, int flags,
                                                     mode_t mode) = 0;
    // Creates a new file named `prefix` plus six random characters, mode 0600.
    virtual tl::expected<TemporaryFile, int> create_temporary(
        const std::filesystem::path& prefix) = 0;
    // Sets the permission bits of the open file `fd`, past the umask.
    virtual int chmod(int fd, mode_t mode) = 0;
    // Cuts or grows the open file `fd` to `size` bytes.
    virtual int truncate(int fd, off_t size) = 0;
    // What `path` names; a final link is reported as a link unless `follow`.
    virtual tl::expected<FileStatus, int> status(const std::filesystem::path& path,
                                                 bool follow) = 0;
    // What the open file `fd` is.
    virtual tl::expected<FileStatus, int> status_of(int fd) = 0;
    // The names in the folder `dir`, without "." and "..", in no set order.
    virtual tl::expected<std::vector<std::string>, int> list(const std::filesystem::path& dir) = 0;
    // Creates the folder `path` and every missing folder above it (0777 before the umask);
    // a folder already there is no failure.
    virtual int create_folders(const std::filesystem::path& path) = 0;
    // Copies the regular file `from` to `to`, replacing what `to` holds.
    virtual int copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes `path` and, for a folder, everything in it (links are removed, never followed);
    // nothing there is no failure.
    virtual int remove_all(const std::filesystem::path& path) = 0;
    // The absolute form of the existing `path`, every link and "." or ".." resolved.
    virtual tl::expected<std::filesystem::path, int> resolve(const std::filesystem::path& path) = 0;
    // Creates the symbolic link `path` holding `target`.
    virtual int create_link(const std::filesystem::path& target,
                            const std::filesystem::path& path) = 0;
};

// The system's own, alive as long as the program; thread-safe.
FileSystem& system_file_system();

// Flushes the folder `dir` so that a rename in it lasts; a folder that cannot be opened is
// left alone.
void sync_folder(FileSystem& file_system, const std::filesystem::path& dir);

// Flushes the whole file system that holds the folder `dir` (files written under it, then a
// link switched in it); a folder that cannot be opened is left alone.
void flush_file_system(const std::filesystem::path& dir);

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
