#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/document/temp_file_registry.h"
#include "commands/document/temp_upload.h"
#include "commands/document/upload_names.h"
#include "core/log.h"
#include "core/security.h"

namespace quorvanta::document {
namespace {

using core::AppError;
using core::ErrorCategory;

AppError denied(std::string text) {
    return AppError(ErrorCategory::Validation, std::move(text), core::kSuggestCheckInput);
}

}  // namespace

core::Result<core::Unit> cleanup_temp_file(const std::filesystem::path& temp_dir,
                                           std::string_view file_path) {
    if (file_path.find('\0') != std::string_view::npos) {
        std::string shown;
        for (const char c : file_path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        log::warn("security", "⚠️ Null byte injection attempt blocked in cleanup path: {}",
                  log::page_text(shown));
        return core::fail(denied("Invalid path: contains null bytes"));
    }
    if (core::has_dotdot_component(file_path)) {
        log::warn("security", "⚠️ Path traversal attempt blocked in cleanup: {}",
                  log::page_text(file_path));
        return core::fail(denied("Invalid path: path traversal detected"));
    }

    const std::string path_text(file_path);
    struct stat info {};
    if (::stat(path_text.c_str(), &info) != 0) {
        unregister_temp_file(file_path);  // already gone: nothing to delete
        return core::Unit{};
    }

    std::error_code error;
    const auto canonical = std::filesystem::canonical(path_text, error);
    if (error) {
        return core::fail(
            AppError::from_fs_error(core::describe_error_code(error), "resolve file path"));
    }
    const auto canonical_dir = std::filesystem::canonical(temp_dir, error);
    if (error) {
        return core::fail(
            AppError::from_fs_error(core::describe_error_code(error), "resolve temp directory"));
    }
    if (!core::path_starts_with(canonical, canonical_dir)) {
        return core::fail(denied("Access denied: path is not in temp directory"));
    }
    // Only the uploads themselves may go, never another file that happens to sit in the temp dir.
    if (canonical.parent_path() != canonical_dir ||
        !is_upload_name(canonical.filename().string())) {
        return core::fail(denied("Access denied: path is not a temporary upload"));
    }

    unregister_temp_file(file_path);
    if (::lstat(canonical.c_str(), &info) != 0) {
        return core::fail(AppError::from_fs_error(core::describe_errno(errno), "remove temp file"));
    }
    if (!S_ISREG(info.st_mode)) {
        return core::fail(AppError::from_fs_error("not a regular file", "remove temp file"));
    }
    if (::unlink(canonical.c_str()) != 0) {
        return core::fail(AppError::from_fs_error(core::describe_errno(errno), "remove temp file"));
    }
    return core::Unit{};
}

}  // namespace quorvanta::document
