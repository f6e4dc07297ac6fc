#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// Where an installed copy lives. `cmake --install` lays it out under <prefix>/lib/quorvanta:
//
//   <root>/<version>/quorvanta             one folder per installed version
//   <root>/current -> <version>            the copy that runs, switched by renaming a new link
//   <prefix>/bin/quorvanta -> ../lib/quorvanta/current/quorvanta
namespace quorvanta::updater {

inline constexpr std::string_view kProgramName = "quorvanta";
inline constexpr std::string_view kCurrentLink = "current";

struct InstallLayout {
    std::filesystem::path root;  // holds the version folders and the "current" link
    std::string version;         // the running copy's folder

    std::filesystem::path current_link() const { return root / kCurrentLink; }
    // The program that "current" names: what a restart runs.
    std::filesystem::path current_program() const { return current_link() / kProgramName; }
};

// The layout that `program` (the running executable's real path) belongs to, given the
// program's own `version`, or the reason it is none: a program in its build tree, or one whose
// folder is not the version folder that "current" names.
tl::expected<InstallLayout, std::string> find_install_layout(const std::filesystem::path& program,
                                                             std::string_view version);

}  // namespace quorvanta::updater
