#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// Guards for paths and file names that come from the page. They answer plain error texts; each
// caller wraps a rejection into its own AppError. Stateless and thread-safe.
namespace quorvanta::core {

// Checks a page-given path: no NUL, no ".." component, must exist; answers its canonical form,
// which must lie under one of `allowed` (compared component by component) when a list is given.
tl::expected<std::filesystem::path, std::string> validate_path(
    std::string_view path, const std::optional<std::vector<std::filesystem::path>>& allowed);

// Cleans a model file name: drops "/" and "\", every "..", outer white space; refuses names that
// are empty, start with ".", hold control characters, or do not end in ".gguf".
tl::expected<std::string, std::string> sanitize_filename(std::string_view name);

// True when a "/"-separated component of `path` is "..".
bool has_dotdot_component(std::string_view path);

// True when `path` equals `dir` or lies below it, comparing whole components.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace quorvanta::core
