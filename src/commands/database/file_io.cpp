/*
 * Reads and copies files for the store commands, turning each failure into text for the caller.
 * Copying works on descriptors the caller has opened and leaves them open.
 */
#include "commands/database/file_io.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/regular_file.h"

namespace quorvanta::db_commands {
namespace {

constexpr std::size_t kChunk = 1u << 20;

// Code 0 means the failure carries no errno, so its own text is used.
std::string failure_text(const core::OpenFailure& failure) {
    return failure.code == 0 ? failure.text() : errno_text(failure.code);
}

}  // namespace

std::string errno_text(int error) {
    return core::system_text(std::error_code(error, std::generic_category()));
}

tl::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                 std::size_t limit) {
    auto bytes = core::read_regular_file(path, limit);
    if (!bytes) return tl::unexpected(failure_text(bytes.error()));
    return std::move(*bytes);
}

tl::expected<void, std::string> copy_content(core::FileSystem& file_system, int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0) return tl::unexpected(errno_text(errno));
    // Cutting first keeps an old tail from surviving: 10 bytes copied over 30 would otherwise
    // leave 20 stale ones.
    if (const int error = file_system.truncate(to, 0)) return tl::unexpected(errno_text(error));
    // Truncating does not move the file offset; without this seek, writing could start past the
    // end and leave a gap of zeros.
    if (::lseek(to, 0, SEEK_SET) < 0) return tl::unexpected(errno_text(errno));
    std::vector<char> buffer(kChunk);
    for (;;) {
        const auto got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return tl::unexpected(errno_text(errno));
        if (got == 0) return {};
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        if (const int error = file_system.write_all(to, piece)) {
            return tl::unexpected(errno_text(error));
        }
    }
}

}  // namespace quorvanta::db_commands
