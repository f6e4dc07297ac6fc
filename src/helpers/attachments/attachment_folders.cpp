/*
 * Finds the attachment folders that a message's text points to, and deletes folders by name.
 * attachment_folders scans the raw text for URLs without parsing it and keeps names that pass
 * safe_folder_name. remove_attachment_folders joins names to the path as given, so it relies on
 * its caller to pass names filtered in this way.
 */
#include "helpers/attachments/attachment_folders.h"

#include <algorithm>
#include <system_error>

#include "core/file_system.h"
#include "core/log.h"

namespace quorvanta::attachments {
namespace {

constexpr std::string_view kPrefix = "file://attachments/";

bool safe_folder_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the set, as it would otherwise end the literal. "/"
    // needs no test because the caller cuts the name there.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

}  // namespace

std::vector<std::string> attachment_folders(std::string_view parts) {
    std::vector<std::string> folders;
    for (auto at = parts.find(kPrefix); at != std::string_view::npos;
         at = parts.find(kPrefix, at + 1)) {
        const auto start = at + kPrefix.size();
        const auto end = parts.find_first_of("/\"", start);
        if (end == std::string_view::npos || parts[end] != '/') continue;
        const auto name = parts.substr(start, end - start);
        if (!safe_folder_name(name)) continue;
        if (std::find(folders.begin(), folders.end(), name) == folders.end()) {
            folders.emplace_back(name);
        }
    }
    return folders;
}

void remove_attachment_folders(const std::filesystem::path& app_data_dir,
                               const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        const int error =
            core::system_file_system().remove_all(app_data_dir / "attachments" / folder);
        if (error != 0) {
            log::warn("database", "Could not remove the attachment folder {}: {}",
                      log::page_text(folder), std::generic_category().message(error));
        }
    }
}

}  // namespace quorvanta::attachments
