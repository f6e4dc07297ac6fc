/*
 * Works out the program's directories from environment variables and from the link Linux keeps to
 * the running executable.
 */
#include "core/paths.h"

#include <cstdlib>
#include <system_error>

namespace quorvanta::core {

std::optional<std::filesystem::path> user_data_dir() {
    // A relative value is passed over and HOME is tried instead.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') {
        return std::filesystem::path(tmp);
    }
    return "/tmp";
}

// Without a user data directory app_data_dir stays empty, and self_program is left for the caller
// to fill in.
AppPaths AppPaths::from_environment(std::filesystem::path resource_dir) {
    AppPaths paths;
    if (auto data = user_data_dir()) paths.app_data_dir = *data / kAppIdentifier;
    // The qualifier is needed because the member temp_dir hides the function of that name here.
    paths.temp_dir = core::temp_dir();
    paths.resource_dir = std::move(resource_dir);
    return paths;
}

std::filesystem::path executable_path() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self;
}

std::filesystem::path executable_dir() {
    const auto self = executable_path();
    // An empty path is how executable_path reports failure.
    if (self.empty()) return ".";
    return self.parent_path();
}

}  // namespace quorvanta::core
