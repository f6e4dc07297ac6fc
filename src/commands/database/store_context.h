#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/file_system.h"
#include "core/thread_pool.h"

namespace quorvanta::db_commands {

// What the file-handling store commands take from the shell on every call: the app data dir
// (none when it cannot be determined), the pool for blocking file work (null: run inline) and
// which outside paths the user picked in a file dialog (none when unset), and the file
// operations the copies write through.
struct StoreContext {
    std::optional<std::filesystem::path> app_data_dir;
    core::ThreadPool* blocking_pool = nullptr;
    std::function<bool(std::string_view path)> picked_by_user;
    core::FileSystem* file_system = &core::system_file_system();
};

}  // namespace quorvanta::db_commands
