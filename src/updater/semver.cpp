/*
 * Parses semantic versions and orders them. parse_semver cuts off the build part, then the
 * pre-release part, and reads what is left as three numbers; compare looks at the numbers first
 * and then at the pre-release identifiers one by one. It relies on numeric identifiers having no
 * leading zeros, which parsing refuses.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace quorvanta::updater {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// "0" is accepted and "01" is not. A value too large for 64 bits makes from_chars report an error
// and gives none instead of wrapping.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept, so "1..2" gives three and an empty text gives one; the callers' checks
// then refuse them. The views point into the given text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

int compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // The longer number is the larger: 9 comes before 10, which comparing characters would
        // reverse.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b);
    }
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    return a.compare(b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer out;
    // The build part is cut first because it may hold a "-", as in "1.0.0+a-b", which would
    // otherwise be taken as the start of a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        for (const auto part : split(build, '.')) {
            if (!identifier_chars(part)) return std::nullopt;
        }
        out.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto part : split(text.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers must also pass number(), so "rc.01" is refused,
            // while a build part "01" is accepted.
            if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
            out.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    out.major = *major;
    out.minor = *minor;
    out.patch = *patch;
    return out;
}

int compare(const SemVer& a, const SemVer& b) {
    for (const auto& [x, y] :
         {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty()) return 0;
        return a.prerelease.empty() ? 1 : -1;
    }
    const auto common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    // All shared identifiers are equal, so the shorter list ranks lower: "rc" before "rc.1".
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace quorvanta::updater
