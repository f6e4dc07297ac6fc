#pragma once

#include <filesystem>
#include <system_error>

// The folders that hold the user's conversations and logs are the user's alone: other accounts
// on the machine can neither list nor read them, whatever the folders above allow.
namespace quorvanta::core {

// Creates `dir` (and missing parents) and sets it to 0700, also when it already existed.
std::error_code make_private_dir(const std::filesystem::path& dir);

// Creates `dir` and its missing parents 0700, leaving every folder that already exists as it is
// (a folder the user chose keeps the mode the user gave it).
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace quorvanta::core
