#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/semver.h"

// The release manifest the update feed serves (its form is written down in docs/updates.md).
namespace quorvanta::updater {

// The platform key of this build's packages.
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Package {
    std::string url;
    std::string signature;  // Base64 of the package's minisign signature file
};

struct Manifest {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;  // Markdown
    std::optional<std::string> date;
    std::optional<Package> package;  // the entry for `platform`, when the release has one
};

// Reads a manifest's JSON text, keeping the package of `platform`. Fails with a text naming
// what is wrong: not JSON, no valid "version", a field of the wrong type.
tl::expected<Manifest, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform = kPlatform);

}  // namespace quorvanta::updater
