/*
 * Reads and writes whole files and turns system errors into texts that name the path. There are
 * two ways to write: one goes through a temporary file and a rename, the other overwrites the file
 * in place, so a failure midway can leave it empty or partly written.
 */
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

// The default argument reads errno at the call, so a caller that leaves it out must call this
// straight after the failing operation, before anything else can change errno.
std::string failure(std::string_view what, const std::filesystem::path& path, int error = errno) {
    return fmt::format("failed to {} {}: {}", what, path.string(), core::describe_errno(error));
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> read_whole_file(
    const std::filesystem::path& path, core::FileSystem& file_system) {
    auto bytes = file_system.read_file(path);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    // A missing file is a success without a value; other errors, such as denied access, are
    // failures.
    if (bytes.error().code == ENOENT) return std::optional<std::string>{};
    return tl::unexpected(
        fmt::format("failed to read {}: {}", path.string(), bytes.error().text()));
}

tl::expected<void, std::string> write_file_atomically(core::FileSystem& file_system,
                                                      const std::filesystem::path& path,
                                                      std::string_view contents) {
    const auto dir = path.parent_path();
    if (const int error = file_system.create_folders(dir)) {
        return tl::unexpected(
            fmt::format("failed to create {}: {}", dir.string(), core::describe_errno(error)));
    }
    const auto replaced = core::replace_file(file_system, path, contents);
    if (replaced) return {};
    using Step = core::ReplaceFailure::Step;
    const auto& [step, error, temporary] = replaced.error();
    switch (step) {
        case Step::Create:
            // Names the target, since this step failed to make a temporary file; the next three
            // name the temporary file they were working on.
            return tl::unexpected(failure("create a temporary file for", path, error));
        case Step::Write:
            return tl::unexpected(failure("write", temporary, error));
        case Step::Flush:
            return tl::unexpected(failure("flush", temporary, error));
        case Step::Close:
            return tl::unexpected(failure("close", temporary, error));
        case Step::Replace:
            break;
    }
    return tl::unexpected(failure("replace", path, error));
}

tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                 std::string_view contents) {
    auto& file_system = core::system_file_system();
    auto opened = file_system.open(path, O_WRONLY | O_CREAT, 0644);
    if (!opened) {
        return tl::unexpected(
            fmt::format("failed to write {}: {}", path.string(), opened.error().text()));
    }
    UniqueFd fd = std::move(*opened);
    // Empties the file before writing, so that shorter contents leave no tail of the old ones: 3
    // bytes over 10 would otherwise keep the last 7.
    if (const int error = file_system.truncate(fd.get(), 0)) {
        return tl::unexpected(failure("write", path, error));
    }
    if (const int error = file_system.write_all(fd.get(), contents)) {
        return tl::unexpected(failure("write", path, error));
    }
    // Closed by hand because close can report a write error that arrives late, which the
    // destructor could not pass on.
    if (fd.close() != 0) return tl::unexpected(failure("write", path));
    return {};
}

}  // namespace quorvanta::bridge::page_services
