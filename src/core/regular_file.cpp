/*
 * Opens a path without blocking, checks the type on the open descriptor and only then hands it
 * over or reads from it. Failures travel as errno values, with 0 reserved for an entry of the
 * wrong type.
 */
#include "core/regular_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"

namespace quorvanta::core {

std::string OpenFailure::text() const {
    return code == 0 ? std::string("not a regular file") : describe_errno(code);
}

tl::expected<UniqueFd, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags,
                                                      mode_t mode) {
    // O_NONBLOCK keeps open() from waiting on a FIFO.
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) return tl::unexpected(OpenFailure{errno});
    struct stat info {};
    // Asking the descriptor rather than the path means the check covers the very file that was
    // opened, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return tl::unexpected(OpenFailure{errno});
    if (!S_ISREG(info.st_mode)) return tl::unexpected(OpenFailure{0});
    const int status = ::fcntl(fd.get(), F_GETFL);
    // Only the O_NONBLOCK bit is cleared; the other status flags stay.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return tl::unexpected(OpenFailure{errno});
    }
    return fd;
}

tl::expected<std::string, OpenFailure> read_regular_file(const std::filesystem::path& path,
                                                         std::size_t limit) {
    auto fd = open_regular_file(path, O_RDONLY);
    if (!fd) return tl::unexpected(fd.error());
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        // Never asks for more than is left: a limit of 100000 allows reads of at most 65536 and
        // then 34464 bytes.
        const auto want = std::min(sizeof buffer, limit - bytes.size());
        const auto got = ::read(fd->get(), buffer, want);
        // A signal interrupted the read before any data arrived, so it is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return tl::unexpected(OpenFailure{errno});
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace quorvanta::core
