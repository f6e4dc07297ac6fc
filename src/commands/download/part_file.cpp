#include "commands/download/part_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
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

tl::expected<PartFile, PartFile::Error> PartFile::acquire(const std::filesystem::path& path) {
    int last_error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return tl::unexpected(Error{Failure::Io, errno});
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return tl::unexpected(Error{Failure::Busy, error});
            return tl::unexpected(Error{Failure::Io, error});
        }
        // The holder before us may have renamed or deleted the file between our open and lock:
        // then the lock is on a file no longer under this name, and we try again.
        if (!same_file(fd, path)) {
            last_error = ESTALE;
            ::close(fd);
            continue;
        }
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return tl::unexpected(Error{Failure::Io, error});
        }
        return PartFile(fd, path);
    }
    return tl::unexpected(Error{Failure::Io, last_error});
}

PartFile::PartFile(PartFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
}

int PartFile::remove() { return ::unlink(path_.c_str()) == 0 ? 0 : errno; }

int PartFile::commit(const std::filesystem::path& target) {
    return ::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace quorvanta::download
