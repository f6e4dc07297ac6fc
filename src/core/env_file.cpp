/*
 * Reads settings from the nearest .env file into the process environment at start-up. The search
 * climbs from the working directory to the root, and the file found is checked, then parsed line
 * by line. Variables that already exist win, so the first of two equal keys in the file counts.
 */
#include "core/env_file.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvanta::core {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The carriage return is dropped at the end only, which lets files with Windows line endings
    // parse.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        // The cast is needed because isalnum is undefined for negative char values, as bytes above
        // 127 can be.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    }
    return true;
}

// One line: answers false when it does not parse. Sets key/value when it holds an assignment.
bool parse_line(std::string_view line, std::string& key, std::string& value, bool& assignment) {
    line = trim(line);
    // Blank and comment lines return true with this still false: they are valid but set nothing.
    assignment = false;
    if (line.empty() || line.front() == '#') return true;
    if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
    // Splits at the first equals sign, so A=b=c gives the value b=c.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const auto k = trim(line.substr(0, eq));
    if (!valid_key(k)) return false;
    auto v = trim(line.substr(eq + 1));
    // A quoted value runs to the next quote of the same kind, with no escapes, and only a comment
    // may follow: "a b" # note gives a b, while "a"b does not parse.
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
        const char quote = v.front();
        const auto close = v.find(quote, 1);
        if (close == std::string_view::npos) return false;
        const auto rest = trim(v.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') return false;
        v = v.substr(1, close - 1);
    } else if (const auto hash = v.find(" #"); hash != std::string_view::npos) {
        // In an unquoted value, a hash starts a comment only after a space: a#b stays whole, a #b
        // becomes a.
        v = trim(v.substr(0, hash));
    }
    key = std::string(k);
    value = std::string(v);
    assignment = true;
    return true;
}

}  // namespace

std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start) {
    std::error_code error;
    auto dir = std::filesystem::absolute(start, error);
    if (error) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        if (std::filesystem::exists(candidate, error)) return candidate;
        // The root is its own parent, which ends the climb. From /a/b the folders tried are /a/b,
        // /a and /.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

int load_env_file(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    // Mode 0644 passes here, while 0664 is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 0;
    std::ifstream in(file);
    if (!in) return 0;
    int set = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::string key;
        std::string value;
        bool assignment = false;
        // Variables set by earlier lines stay set.
        if (!parse_line(line, key, value, assignment)) break;
        if (assignment && std::getenv(key.c_str()) == nullptr) {
            // Start-up calls this before the threads that read the environment start.
            // NOLINTNEXTLINE(concurrency-mt-unsafe)
            if (::setenv(key.c_str(), value.c_str(), 0) == 0) ++set;
        }
    }
    return set;
}

void load_dotenv() {
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (error) return;
    // If the nearest file is refused, the search does not go on to one higher up.
    if (auto file = find_env_file(cwd)) load_env_file(*file);
}

}  // namespace quorvanta::core
