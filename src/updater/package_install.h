#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "core/file_system.h"
#include "updater/install_layout.h"

// Installing a verified package (a tar archive, compressed or not) beside the running copy.
namespace quorvanta::updater {

// Extracts the archive read from `fd` into the new folder `destination` (which must not
// exist). Only regular files, folders and symbolic links inside the folder are accepted: an
// absolute name, a ".." component, a link leaving the folder, a hard link or a device entry
// fails the whole extraction. Modes keep at most rwxr-xr-x; owners are not restored.
tl::expected<void, std::string> extract_package(int fd, const std::filesystem::path& destination);

// Installs the package in `fd` as `version`: extracts it into a staging folder beside the
// running copy, checks it holds the program, renames it to <root>/<version> and switches
// "current" to it with one rename, so a crash leaves either the old or the new copy current.
// The running copy's folder stays. Answers the program the switched link names. On failure
// "current" still names the running copy. The renames go through `file_system`.
tl::expected<std::filesystem::path, std::string> install_package(
    const InstallLayout& layout, const std::string& version, int fd,
    core::FileSystem& file_system = core::system_file_system());

}  // namespace quorvanta::updater
