/*
 * Takes an uploaded document as bytes plus the name it came with and turns it into a private file
 * in the temp directory. save_temp_file runs its checks first, so a refused upload never reaches
 * the disk. It then builds a path from a fresh UUID and the last component of the name, and
 * write_exclusive_file creates, restricts, fills and closes the file. The path enters the
 * process-wide registry only after all of that has worked, which is how the exit clean-up later
 * finds it.
 */
#include <array>
#include <cerrno>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/document/temp_file_registry.h"
#include "commands/document/temp_upload.h"
#include "commands/document/upload_names.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace quorvanta::document {
namespace {

using core::AppError;
using core::ErrorCategory;

// Entries must be lower case: check_extension lowers the name's extension before comparing, so an
// upper-case entry would never match.
constexpr std::array<std::string_view, 16> kAllowedExtensions{
    "pdf",  "jpg", "jpeg", "png",  "gif", "webp", "txt", "csv",
    "xlsx", "xls", "md",   "json", "js",  "ts",   "py",  "rs"};

core::Result<core::Unit> check_size(std::size_t size) {
    // The limit is inclusive: 52,428,800 bytes pass and one more fails. The message divides by
    // 1,048,576, so 78,643,200 bytes read as "75.0MB". Its "50MB" is literal text and has to
    // change together with kMaxUploadBytes.
    if (size <= kMaxUploadBytes) return core::Unit{};
    return core::fail(AppError(ErrorCategory::Validation,
                               fmt::format("File too large ({:.1f}MB). Maximum size is 50MB",
                                           static_cast<double>(size) / 1'048'576.0),
                               core::kSuggestCheckInput));
}

core::Result<core::Unit> check_extension(std::string_view file_name) {
    const auto extension = file_extension(file_name);
    // "README" and ".pdf" have no extension and stop here. "notes." has an empty one, which gets
    // past this test and is refused by the list below.
    if (!extension) {
        return core::fail(AppError(ErrorCategory::Validation, "File must have a valid extension",
                                   core::kSuggestCheckInput));
    }
    const auto lower = ascii_lower(*extension);
    for (const auto allowed : kAllowedExtensions) {
        if (lower == allowed) return core::Unit{};
    }
    return core::fail(AppError(ErrorCategory::Validation,
                               fmt::format("File type '.{}' not allowed. Allowed types: {}", lower,
                                           fmt::join(kAllowedExtensions, ", ")),
                               core::kSuggestCheckInput));
}

// A NUL would end the name early at the system call, after the extension check saw the rest.
core::Result<core::Unit> check_no_nul(std::string_view file_name) {
    if (file_name.find('\0') == std::string_view::npos) return core::Unit{};
    log::warn("security", "⚠️ Null byte injection attempt blocked in filename: {}",
              log::page_text(file_name));
    return core::fail(AppError(ErrorCategory::Validation, "Invalid filename: contains null bytes",
                               core::kSuggestCheckInput));
}

// Expects the last component, not the whole name. The two dots are refused wherever they stand, so
// "a..b.pdf" fails as well.
core::Result<core::Unit> check_name(std::string_view name) {
    if (name.find("..") == std::string_view::npos && name.find('\\') == std::string_view::npos) {
        return core::Unit{};
    }
    log::warn("security", "⚠️ Path traversal attempt blocked in filename: {}",
              log::page_text(name));
    return core::fail(AppError(ErrorCategory::Validation,
                               "Invalid filename: path traversal attempt detected",
                               core::kSuggestCheckInput));
}

// Removes a half-made upload and answers the file error for the step that failed.
tl::unexpected<AppError> discard(core::FileSystem& file_system, const std::string& path,
                                 int error_number, std::string_view context) {
    // The result is ignored so that the caller hears of the step that failed first, not of a
    // failed removal.
    static_cast<void>(file_system.remove(path));
    return core::fail(AppError::from_fs_error(core::describe_errno(error_number), context));
}

}  // namespace

core::Result<core::Unit> write_exclusive_file(const std::string& path,
                                              const std::vector<std::uint8_t>& data,
                                              core::FileSystem& file_system) {
    // 0600 from the start, and set again on the descriptor because the umask may narrow it.
    auto created = file_system.create_exclusive(path, 0600);
    // Nothing is removed here, because a file that already stands at the path was not made by this
    // call. From here on every failure goes through discard.
    if (!created) {
        return core::fail(
            AppError::from_fs_error(core::describe_errno(created.error()), "create temp file"));
    }
    core::UniqueFd fd = std::move(*created);
    if (const int error = file_system.chmod(fd.get(), 0600)) {
        return discard(file_system, path, error, "set file permissions");
    }
    // The view carries its own length, so zero bytes inside the data are written like any others.
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (const int error = file_system.write_all(fd.get(), bytes)) {
        return discard(file_system, path, error, "write temp file");
    }
    // A delayed write error may show up only at close, so the result counts as part of the write.
    // errno is read as an argument, before the removal inside discard can change it.
    if (fd.close() != 0) return discard(file_system, path, errno, "write temp file");
    return core::Unit{};
}

core::Result<std::string> save_temp_file(const std::filesystem::path& temp_dir,
                                         std::string_view file_name,
                                         const std::vector<std::uint8_t>& data,
                                         core::FileSystem& file_system) {
    if (auto checked = check_size(data.size()); !checked) return core::fail(checked.error());
    if (auto checked = check_no_nul(file_name); !checked) return core::fail(checked.error());
    if (auto checked = check_extension(file_name); !checked) return core::fail(checked.error());
    // Folders in front of the name are dropped: "docs/report.pdf" becomes "report.pdf". The result
    // is a view into file_name, not a copy.
    const auto name = last_component(file_name);
    if (auto checked = check_name(name); !checked) return core::fail(checked.error());

    // The UUID keeps two uploads of the same name apart. The "<uuid>_" shape is also what
    // is_upload_name looks for, so a file named differently would be skipped by the age-based
    // sweep.
    const auto path = (temp_dir / fmt::format("{}_{}", core::new_uuid_v4(), name)).string();
    // The path text goes back to the page as JSON, so it must be UTF-8; the name always is.
    if (!core::is_valid_utf8(path)) {
        return core::fail(
            AppError(ErrorCategory::Filesystem, "Invalid file path", core::kSuggestCheckPath));
    }

    if (auto written = write_exclusive_file(path, data, file_system); !written) {
        return core::fail(written.error());
    }
    // A failed write has already removed its file, so only finished files are recorded.
    register_temp_file(path);
    return path;
}

}  // namespace quorvanta::document
