/*
 * Settles two paths a start needs: the server program and the directory for its slot files. The
 * program search returns the first candidate that exists, and the slot path is taken from the
 * request or the app data directory and created if nothing is there. Both rely on path_exists and
 * report failure through the result.
 */
#include "commands/llama_server/server_lookup.h"

#include <system_error>

#include "core/file_system.h"
#include "core/log.h"
#include "core/private_dir.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

// Readable metadata, following links; a directory counts.
bool path_exists(const std::filesystem::path& path) {
    // A status that cannot be read counts as absent, so an unreachable candidate is passed over
    // and the search goes on.
    return core::system_file_system().status(path, true).has_value();
}

}  // namespace

std::vector<std::filesystem::path> default_system_locations() {
    return {"/opt/homebrew/bin/llama-server", "/usr/local/bin/llama-server"};
}

core::Result<std::filesystem::path> find_llama_server(
    const core::AppPaths& paths, const std::vector<std::filesystem::path>& system_locations) {
    // With an empty directory the joined path would be relative and would depend on the current
    // working directory, so the bundled lookup is skipped.
    if (!paths.resource_dir.empty()) {
        const auto bundled = paths.resource_dir / "llama-server" / "llama-server";
        if (path_exists(bundled)) {
            log::write(log::Level::Info, kTarget, "Found bundled llama-server",
                       {{"path", bundled.string()}});
            return bundled;
        }
        log::write(log::Level::Debug, kTarget,
                   "Bundled llama-server not found, checking system paths",
                   {{"path", bundled.string()}});
    }
    // The order of the list is the priority, and an empty list leads straight to the error below.
    for (const auto& location : system_locations) {
        if (path_exists(location)) {
            log::write(log::Level::Info, kTarget, "Found system llama-server",
                       {{"path", location.string()}});
            return location;
        }
    }
    return core::fail(
        core::AppError(core::ErrorCategory::Model, "AI engine not found",
                       std::string_view("Please restart the app or reinstall to fix this issue.")));
}

core::Result<std::filesystem::path> prepare_slot_cache_path(
    const core::AppPaths& paths, const std::optional<std::string>& requested) {
    std::filesystem::path path;
    // A requested path wins even when an app data directory is known; with neither there is no
    // fallback to a temporary directory.
    if (requested) {
        path = *requested;
    } else if (paths.app_data_dir) {
        path = *paths.app_data_dir / "slot-cache";
    } else {
        return core::fail(
            core::AppError::from_fs_error("no per-user data directory", "get app data directory"));
    }
    // The slots hold conversations: what the program creates here is the user's alone.
    if (!path_exists(path)) {
        // The returned error tests true on failure, so the branch is entered only when the
        // creation did not succeed.
        if (const auto error = core::create_private_dirs(path)) {
            return core::fail(core::AppError::from_fs_error(core::describe_error_code(error),
                                                            "create slot cache directory"));
        }
    }
    return path;
}

}  // namespace quorvanta::llama_server
