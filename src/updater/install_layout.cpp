#include "updater/install_layout.h"

#include <system_error>

#include <fmt/format.h>

namespace quorvanta::updater {

tl::expected<InstallLayout, std::string> find_install_layout(const std::filesystem::path& program,
                                                             std::string_view version) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto folder = program.parent_path();
    // A build tree holds CMakeCache.txt at its top, also above programs built into sub-folders.
    const auto in_build_tree = [&] {
        for (auto dir = folder; !dir.empty(); dir = dir.parent_path()) {
            if (fs::exists(dir / "CMakeCache.txt", error)) return true;
            if (dir == dir.parent_path()) break;
        }
        return false;
    };
    if (in_build_tree()) {
        return tl::unexpected(fmt::format(
            "{} runs from its build tree; updates install only into a copy installed with "
            "cmake --install",
            program.string()));
    }
    if (folder.filename() != version) {
        return tl::unexpected(
            fmt::format("{} is not an installed copy: its folder is not named after its version {}",
                        program.string(), version));
    }
    InstallLayout layout{folder.parent_path(), std::string(version)};
    const auto link = layout.current_link();
    if (!fs::is_symlink(fs::symlink_status(link, error)) || !fs::equivalent(link, folder, error)) {
        return tl::unexpected(fmt::format("{} is not an installed copy: {} does not name {}",
                                          program.string(), link.string(), folder.string()));
    }
    return layout;
}

}  // namespace quorvanta::updater
