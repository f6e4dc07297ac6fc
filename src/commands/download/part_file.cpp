#include "commands/download/part_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvanta::download {
namespace {

constexpr int kAttempts = 5;

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

tl::expected<PartFile, PartFile::Error> PartFile::acquire(const std::filesystem::path& path,
                                                          core::FileSystem& file_system) {
    int last_error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd) return tl::unexpected(Error{Failure::Io, errno});
        if (const int error = file_system.lock(fd.get(), false)) {
            if (error == EWOULDBLOCK) return tl::unexpected(Error{Failure::Busy, error});
            return tl::unexpected(Error{Failure::Io, error});
        }
        // The holder before us may have renamed or deleted the file between our open and lock:
        // then the lock is on a file no longer under this name, and we try again.
        if (!same_file(fd.get(), path)) {
            last_error = ESTALE;
            continue;
        }
        if (::ftruncate(fd.get(), 0) != 0) return tl::unexpected(Error{Failure::Io, errno});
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
