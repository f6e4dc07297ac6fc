/*
 * Creates directories with owner-only access, either forcing that mode on the target or giving it
 * only to the folders it creates itself.
 */
#include "core/private_dir.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

namespace quorvanta::core {

std::error_code make_private_dir(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return error;
    // Needed because create_directories neither promises this mode for new folders nor changes an
    // existing one.
    if (::chmod(dir.c_str(), 0700) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code create_private_dirs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> missing;  // the outermost first
    for (auto path = dir; !path.empty(); path = path.parent_path()) {
        std::error_code absent;
        if (std::filesystem::exists(std::filesystem::status(path, absent))) break;
        // The walk goes upwards, so inserting at the front puts parents first: with /a present,
        // /a/b/c gives /a/b, then /a/b/c.
        missing.insert(missing.begin(), path);
        // The root is its own parent, which would otherwise loop forever.
        if (path == path.parent_path()) break;
    }
    for (const auto& path : missing) {
        if (::mkdir(path.c_str(), 0700) == 0) {
            // The umask may take more than group and other away.
            if (::chmod(path.c_str(), 0700) != 0) return {errno, std::generic_category()};
            continue;
        }
        // Saved before is_directory can overwrite errno. EEXIST is fine when another process has
        // just made the same directory.
        const int error = errno;
        std::error_code ignored;
        if (error != EEXIST || !std::filesystem::is_directory(path, ignored)) {
            return {error, std::generic_category()};
        }
    }
    return {};
}

}  // namespace quorvanta::core
