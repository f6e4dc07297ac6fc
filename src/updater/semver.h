#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions ("1.4.0-rc.1+build.7") and their precedence.
namespace quorvanta::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
    std::string build;                    // after "+"; plays no part in precedence
};

// The version a text names, or none when it is not a semantic version (no leading "v", no
// leading zeros in numbers, identifiers of [0-9A-Za-z-] only).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative when a < b, 0 when equal, positive when a > b. A pre-release ranks below
// its release; build metadata is ignored.
int compare(const SemVer& a, const SemVer& b);

}  // namespace quorvanta::updater
