/*
 * Keeps the sets of picked files and folders and decides whether a path falls within them. Paths
 * are normalised the same way when stored and when asked about, so "/a/./b/" matches "/a/b".
 */
#include "bridge/page_services/fs_scope.h"

#include <system_error>

#include "core/security.h"

namespace quorvanta::bridge::page_services {
namespace {

std::filesystem::path normal(const std::filesystem::path& path) {
    auto out = path.lexically_normal();
    // "/a/b/" and "/a/b" name the same entry.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

// weakly_canonical accepts a path whose last parts do not exist yet, so a new file below a picked
// folder can be judged too.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code code;
    auto out = std::filesystem::weakly_canonical(path, code);
    return code ? path : out;
}

}  // namespace

void FsScope::allow_file(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    files_.insert(normal(path));
}

void FsScope::allow_folder(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    folders_.insert(normal(path));
}

bool FsScope::allows(std::string_view text) const {
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path given(text);
    if (!given.is_absolute()) return false;
    const auto path = normal(given);
    std::lock_guard lock(mutex_);
    if (files_.count(path) != 0) return true;
    for (const auto& folder : folders_) {
        // Given a picked "/a", a link "/a/x" to "/etc" passes the first test and fails the second.
        if (core::path_starts_with(path, folder) &&
            core::path_starts_with(resolved(path), resolved(folder))) {
            return true;
        }
    }
    return false;
}

}  // namespace quorvanta::bridge::page_services
