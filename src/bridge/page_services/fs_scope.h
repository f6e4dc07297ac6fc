#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

// The paths the page's file-system operations may reach: none at start, then every file or
// folder the user picked in a dialog, until the program ends. Thread-safe.
namespace quorvanta::bridge::page_services {

class FsScope {
  public:
    // A picked file admits itself; a picked folder admits itself and everything below it.
    void allow_file(const std::filesystem::path& path);
    void allow_folder(const std::filesystem::path& path);

    // Whether `path` (absolute, compared after removing "." and ".." lexically) is admitted.
    // Below a folder, the path with its links resolved must stay inside the folder too.
    bool allows(std::string_view path) const;

  private:
    mutable std::mutex mutex_;  // guards files_ and folders_
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> folders_;
};

}  // namespace quorvanta::bridge::page_services
