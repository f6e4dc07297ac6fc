#pragma once

#include <filesystem>
#include <optional>

namespace quorvanta::core {

// Finds ".env" in `start` or the nearest parent holding one.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

// Loads KEY=VALUE lines into the environment without overriding variables already set; stops at
// the first line that does not parse. Only a regular file owned by this user and not writable by
// group or others is read. Every failure is silent; answers how many variables were set.
int load_env_file(const std::filesystem::path& file);

// The start-up step: find and load from the working directory upwards.
void load_dotenv();

}  // namespace quorvanta::core
