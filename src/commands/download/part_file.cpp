#include "commands/download/part_file.h"

#include <cerrno>

#include <fcntl.h>

namespace quorvanta::download {
namespace {

constexpr int kAttempts = 5;

bool same_file(core::FileSystem& file_system, int fd, const std::filesystem::path& path) {
    const auto held = file_system.status_of(fd);
    const auto named = file_system.status(path, true);
    return held && named && held->same_file(*named);
}

}  // namespace

tl::expected<PartFile, PartFile::Error> PartFile::acquire(const std::filesystem::path& path,
                                                          core::FileSystem& file_system) {
    int last_error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto opened = file_system.open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        // Something there that is no regular file (a FIFO, a device) is refused as invalid.
        if (!opened) {
            const int error = opened.error().code != 0 ? opened.error().code : EINVAL;
            return tl::unexpected(Error{Failure::Io, error});
        }
        core::UniqueFd fd = std::move(*opened);
        if (const int error = file_system.lock(fd.get(), false)) {
            if (error == EWOULDBLOCK) return tl::unexpected(Error{Failure::Busy, error});
            return tl::unexpected(Error{Failure::Io, error});
        }
        // The holder before us may have renamed or deleted the file between our open and lock:
        // then the lock is on a file no longer under this name, and we try again.
        if (!same_file(file_system, fd.get(), path)) {
            last_error = ESTALE;
            continue;
        }
        if (const int error = file_system.truncate(fd.get(), 0)) {
            return tl::unexpected(Error{Failure::Io, error});
        }
        return PartFile(std::move(fd), path);
    }
    return tl::unexpected(Error{Failure::Io, last_error});
}

int PartFile::remove(core::FileSystem& file_system) { return file_system.remove(path_); }

int PartFile::commit(core::FileSystem& file_system, const std::filesystem::path& target) {
    if (const int error = file_system.fsync(fd_.get())) return error;
    if (const int error = file_system.rename(path_, target)) return error;
    core::sync_folder(file_system, target.parent_path());
    return 0;
}

}  // namespace quorvanta::download
