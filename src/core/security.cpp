/*
 * Checks path and file-name text and answers either a value to use or a plain error text. A path
 * passes text checks first, then the file system, and last a comparison of its resolved form with
 * the allowed directories. File names never touch the disk: they are filtered, trimmed and only
 * then tested, so the tests see the final name. The trimming and control-character helpers read
 * text through decode_utf8, where length 0 marks malformed bytes.
 */
#include "core/security.h"

#include <array>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/log.h"
#include "core/utf8.h"

namespace quorvanta::core {
namespace {

constexpr std::string_view kSecurity = "security";

bool is_unicode_space(char32_t cp) {
    constexpr std::array<char32_t, 10> kSpaces{0x85,   0xA0,   0x1680, 0x2028, 0x2029,
                                               0x202F, 0x205F, 0x3000, 0x0B,   0x0C};
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || (cp >= 0x2000 && cp <= 0x200A)) return true;
    for (const auto space : kSpaces) {
        if (cp == space) return true;
    }
    return false;
}

// Length in bytes of the UTF-8 sequence ending at `end` (exclusive), 0 when malformed.
std::size_t last_char_length(std::string_view text, std::size_t end) {
    // Steps back over at most four bytes to the nearest one that is not a continuation byte. For
    // "a€" (61 E2 82 AC) with end 4, start stops at 1, the decoded length is 3, and 1 + 3 == 4.
    // For 61 80 it stops at 0 with length 1, which misses the end, so the answer is 0.
    std::size_t start = end;
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    const auto length = decode_utf8(text.substr(start)).length;
    return start + length == end ? length : 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const auto [cp, length] = decode_utf8(text);
        if (length == 0 || !is_unicode_space(cp)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const auto length = last_char_length(text, text.size());
        if (length == 0) break;
        const auto cp = decode_utf8(text.substr(text.size() - length)).code_point;
        if (!is_unicode_space(cp)) break;
        text.remove_suffix(length);
    }
    return text;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = decode_utf8(text.substr(i));
        if (length == 0) {  // not UTF-8: step over the byte and keep looking
            ++i;
            continue;
        }
        // The last range is tested on decoded code points: C2 85 counts, while a lone byte 85 is
        // malformed and was stepped over above.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return true;
        i += length;
    }
    return false;
}

}  // namespace

bool has_dotdot_component(std::string_view path) {
    std::size_t start = 0;
    // After a trailing slash start equals the size; the last component is then empty and the loop
    // ends through npos.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto component = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component == "..") return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// Whole components keep "/data/models-old" out of "/data/models". Nothing is resolved here, so
// links count only if the caller resolved them first. An empty dir matches every path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& dir) {
    auto p = path.begin();
    for (const auto& component : dir) {
        if (component.empty()) continue;  // a trailing separator
        if (p == path.end() || *p != component) return false;
        ++p;
    }
    return true;
}

tl::expected<std::filesystem::path, std::string> validate_path(
    std::string_view path, const std::optional<std::vector<std::filesystem::path>>& allowed) {
    // Must come before c_str() below, where the C string would end at the first NUL and name a
    // different path.
    if (path.find('\0') != std::string_view::npos) {
        std::string shown;
        for (const char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        log::warn(kSecurity, "⚠️ Null byte injection attempt blocked in path: {}",
                  log::page_text(shown));
        return tl::unexpected(std::string("Invalid path: contains null bytes"));
    }
    if (has_dotdot_component(path)) {
        log::warn(kSecurity, "⚠️ Path traversal attempt blocked: {}", log::page_text(path));
        return tl::unexpected(std::string("Invalid path: path traversal detected"));
    }
    const std::string text(path);
    struct stat info {};
    if (text.empty() || ::stat(text.c_str(), &info) != 0) {
        return tl::unexpected("Path does not exist: " + text);
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(text, error);
    if (error) return tl::unexpected("Failed to resolve path: " + error.message());
    // Without a list any existing path passes; an empty list refuses all. Both sides are
    // canonical, so a link inside an allowed directory is judged by its target.
    if (allowed) {
        bool accepted = false;
        for (const auto& dir : *allowed) {
            std::error_code dir_error;
            const auto canonical_dir = std::filesystem::canonical(dir, dir_error);
            // A listed directory that cannot be resolved, such as a missing one, grants nothing
            // and does not fail the call.
            if (dir_error) continue;
            if (path_starts_with(canonical, canonical_dir)) {
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            log::warn(kSecurity, "Path access denied - not in allowed directories: {}",
                      log::page_text(canonical.string()));
            return tl::unexpected(
                std::string("Access denied: path is not in an allowed directory"));
        }
    }
    log::debug(kSecurity, "Path validated: {} -> {}", log::page_text(path),
               log::page_text(canonical.string()));
    return canonical;
}

tl::expected<std::string, std::string> sanitize_filename(std::string_view name) {
    // Separators go first because removing them can join dots: "a/./.b.gguf" becomes "a..b.gguf"
    // here and "ab.gguf" below.
    std::string without_separators;
    without_separators.reserve(name.size());
    for (const char c : name) {
        if (c != '/' && c != '\\') without_separators += c;
    }
    std::string without_dotdot;
    without_dotdot.reserve(without_separators.size());
    // One pass is enough: a run of dots loses its pairs and keeps at most one, so "a...gguf"
    // becomes "a.gguf".
    for (std::size_t i = 0; i < without_separators.size();) {
        if (without_separators.compare(i, 2, "..") == 0) {
            i += 2;
        } else {
            without_dotdot += without_separators[i++];
        }
    }
    const std::string cleaned(trim_unicode_space(without_dotdot));
    if (cleaned.empty() || cleaned.front() == '.' || has_control_character(cleaned)) {
        log::warn(kSecurity, "Rejected invalid filename: {}", log::page_text(name));
        return tl::unexpected(
            std::string("Invalid filename. Cannot be empty or start with a dot."));
    }
    constexpr std::string_view kSuffix = ".gguf";
    // The size test keeps the subtraction from wrapping. The comparison is case-sensitive, so
    // "m.GGUF" is refused.
    if (cleaned.size() <= kSuffix.size() ||
        std::string_view(cleaned).substr(cleaned.size() - kSuffix.size()) != kSuffix) {
        log::warn(kSecurity, "Rejected non-gguf filename: {}", log::page_text(name));
        return tl::unexpected(std::string("Invalid file type. Only .gguf files are supported."));
    }
    if (cleaned != name) {
        log::warn(kSecurity, "Filename was sanitized: {} -> {}", log::page_text(name),
                  log::page_text(cleaned));
    }
    return cleaned;
}

}  // namespace quorvanta::core
