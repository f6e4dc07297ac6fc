#include "commands/database/file_io.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace quorvanta::db_commands {
namespace {

std::string errno_text() { return system_text(std::error_code(errno, std::generic_category())); }

}  // namespace

std::string system_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

tl::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                 std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(errno_text());
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        const auto want = std::min(sizeof buffer, limit - bytes.size());
        const auto got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const auto failure = errno_text();
            ::close(fd);
            return tl::unexpected(failure);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

}  // namespace quorvanta::db_commands
