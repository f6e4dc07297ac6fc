#include "bridge/page_services/file_io.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/regular_file.h"
#include "core/unique_fd.h"

namespace quorvanta::bridge::page_services {
namespace {

using core::UniqueFd;

std::string failure(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("failed to {} {}: {}", what, path.string(), core::describe_errno(errno));
}

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const auto written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> read_whole_file(
    const std::filesystem::path& path) {
    auto opened = core::open_regular_file(path, O_RDONLY);
    if (!opened) {
        if (opened.error().code == ENOENT) return std::optional<std::string>{};
        return tl::unexpected(
            fmt::format("failed to read {}: {}", path.string(), opened.error().text()));
    }
    const UniqueFd fd = std::move(*opened);
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(failure("read", path));
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return std::optional<std::string>(std::move(out));
}

tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view contents) {
    const auto dir = path.parent_path();
    std::error_code code;
    std::filesystem::create_directories(dir, code);
    if (code) {
        return tl::unexpected(
            fmt::format("failed to create {}: {}", dir.string(), core::describe_error_code(code)));
    }
    std::string temp = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return tl::unexpected(failure("create a temporary file for", path));
    const auto discard = [&temp](std::string text) {
        ::unlink(temp.c_str());
        return tl::unexpected(std::move(text));
    };
    if (!write_all(fd.get(), contents)) return discard(failure("write", temp));
    if (::fsync(fd.get()) != 0) return discard(failure("flush", temp));
    if (fd.close() != 0) return discard(failure("close", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(failure("replace", path));
    // The rename itself lasts only once the folder's entry is on disk.
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.valid()) ::fsync(dir_fd.get());
    return {};
}

tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                 std::string_view contents) {
    auto opened = core::open_regular_file(path, O_WRONLY | O_CREAT, 0644);
    if (!opened) {
        return tl::unexpected(
            fmt::format("failed to write {}: {}", path.string(), opened.error().text()));
    }
    UniqueFd fd = std::move(*opened);
    if (::ftruncate(fd.get(), 0) != 0) return tl::unexpected(failure("write", path));
    if (!write_all(fd.get(), contents)) return tl::unexpected(failure("write", path));
    if (fd.close() != 0) return tl::unexpected(failure("write", path));
    return {};
}

}  // namespace quorvanta::bridge::page_services
