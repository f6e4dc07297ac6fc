/*
 * Deletes one temporary upload, accepting only a direct child of the temp directory that has an
 * upload name. The path's text is checked first; then the path and the temp directory are both
 * resolved, so containment is judged on resolved locations. A file that is already gone counts as
 * success. The registry is addressed with the path as the caller gave it, not the resolved one.
 */
#include <filesystem>
#include <string>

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
                                           std::string_view file_path,
                                           core::FileSystem& file_system) {
    // C file calls stop at the first NUL, so this has to come before the path reaches the file
    // system.
    if (file_path.find('\0') != std::string_view::npos) {
        std::string shown;
        // Makes the NUL visible in the log: a, NUL, b is shown as a\0b.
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
    if (!file_system.status(path_text, true)) {
        unregister_temp_file(file_path);  // already gone: nothing to delete
        return core::Unit{};
    }

    const auto resolved = file_system.resolve(path_text);
    if (!resolved) {
        return core::fail(
            AppError::from_fs_error(core::describe_errno(resolved.error()), "resolve file path"));
    }
    const auto& canonical = *resolved;
    const auto resolved_dir = file_system.resolve(temp_dir);
    if (!resolved_dir) {
        return core::fail(AppError::from_fs_error(core::describe_errno(resolved_dir.error()),
                                                  "resolve temp directory"));
    }
    const auto& canonical_dir = *resolved_dir;
    // This alone also passes deeper files: with temp dir /tmp/q, /tmp/q/sub/f starts with it, and
    // the parent comparison below turns it away.
    if (!core::path_starts_with(canonical, canonical_dir)) {
        return core::fail(denied("Access denied: path is not in temp directory"));
    }
    // Only the uploads themselves may go, never another file that happens to sit in the temp dir.
    if (canonical.parent_path() != canonical_dir ||
        !is_upload_name(canonical.filename().string())) {
        return core::fail(denied("Access denied: path is not a temporary upload"));
    }

    // Dropped before the removal, so the entry is gone even when a step below fails.
    unregister_temp_file(file_path);
    const auto entry = file_system.status(canonical, false);
    if (!entry) {
        return core::fail(
            AppError::from_fs_error(core::describe_errno(entry.error()), "remove temp file"));
    }
    // A directory that carries an upload name gets this far and is refused here.
    if (entry->kind != core::FileStatus::Kind::Regular) {
        return core::fail(AppError::from_fs_error("not a regular file", "remove temp file"));
    }
    // Zero means removed; any other value is an errno.
    if (const int error = file_system.remove(canonical)) {
        return core::fail(AppError::from_fs_error(core::describe_errno(error), "remove temp file"));
    }
    return core::Unit{};
}

}  // namespace quorvanta::document
