#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::attachments {

// The folder names under "attachments/" that a stored message's parts text refers to through
// "file://attachments/<folder>/..." URLs, each once, in order of first mention. Names that could
// leave the folder ("", ".", "..", or holding "\" or NUL) are skipped.
std::vector<std::string> attachment_folders(std::string_view parts);

// Removes "<app data dir>/attachments/<folder>" with its files for each name. A folder that is
// already gone is no failure; any other failure is logged under "database" and the rest go on.
// Blocking file work.
void remove_attachment_folders(const std::filesystem::path& app_data_dir,
                               const std::vector<std::string>& folders);

}  // namespace quorvanta::attachments
