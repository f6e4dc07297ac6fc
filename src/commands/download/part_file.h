#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "core/file_system.h"
#include "core/unique_fd.h"

namespace quorvanta::download {

// The "<name>.part" file a download writes, held under an exclusive advisory lock so a second
// download of the same name (in this process or another) is refused while the first runs. A
// stale part file of an ended run is taken over and emptied. Move-only; not thread-safe.
class PartFile {
  public:
    enum class Failure { Busy, Io };
    struct Error {
        Failure kind;
        int error_number;  // errno for Io
    };

    // Opens (creating it when missing) and locks the part file through `file_system`.
    static tl::expected<PartFile, Error> acquire(const std::filesystem::path& path,
                                                 core::FileSystem& file_system);

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // Deletes the part file (still locked, so nobody else can have taken it); errno on failure.
    int remove(core::FileSystem& file_system);
    // Flushes the part file and renames it to `target`, replacing it atomically, so that the
    // name only ever holds a whole file; errno on failure.
    int commit(core::FileSystem& file_system, const std::filesystem::path& target);

  private:
    PartFile(core::UniqueFd fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}

    core::UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace quorvanta::download
