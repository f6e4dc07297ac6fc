#pragma once

#include <filesystem>

#include <tl/expected.hpp>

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

    static tl::expected<PartFile, Error> acquire(const std::filesystem::path& path);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Deletes the part file (still locked, so nobody else can have taken it); errno on failure.
    int remove();
    // Renames the part file to `target`, replacing it atomically; errno on failure.
    int commit(const std::filesystem::path& target);

  private:
    PartFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace quorvanta::download
