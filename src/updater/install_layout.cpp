/*
 * Decides whether the running program is an installed copy that updates can replace. It rules out
 * build trees, then compares the folder's name with the version, and last checks that the
 * "current" link leads to that folder.
 */
#include "updater/install_layout.h"

#include <fmt/format.h>

#include "core/file_system.h"

namespace quorvanta::updater {

tl::expected<InstallLayout, std::string> find_install_layout(const std::filesystem::path& program,
                                                             std::string_view version) {
    auto& file_system = core::system_file_system();
    const auto folder = program.parent_path();
    // A build tree holds CMakeCache.txt at its top, also above programs built into sub-folders.
    const auto in_build_tree = [&] {
        // For /src/build/bin/quorvanta this looks in /src/build/bin, /src/build, /src and /. The
        // root is its own parent, so the break ends the walk there; a relative path ends when it
        // becomes empty.
        for (auto dir = folder; !dir.empty(); dir = dir.parent_path()) {
            if (file_system.status(dir / "CMakeCache.txt", true)) return true;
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
    // Looked up twice: the entry itself, which must be a link, and what it leads to.
    const auto entry = file_system.status(link, false);
    const auto named = file_system.status(link, true);
    const auto running = file_system.status(folder, true);
    if (!entry || entry->kind != core::FileStatus::Kind::Link || !named || !running ||
        !named->same_file(*running)) {
        return tl::unexpected(fmt::format("{} is not an installed copy: {} does not name {}",
                                          program.string(), link.string(), folder.string()));
    }
    return layout;
}

}  // namespace quorvanta::updater
