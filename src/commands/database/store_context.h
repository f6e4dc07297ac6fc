#pragma once

#include <filesystem>
#include <optional>

#include "core/thread_pool.h"

namespace quorvanta::db_commands {

// What the file-handling store commands take from the shell on every call: the app data dir
// (none when it cannot be determined) and the pool for blocking file work (null: run inline).
struct StoreContext {
    std::optional<std::filesystem::path> app_data_dir;
    core::ThreadPool* blocking_pool = nullptr;
};

}  // namespace quorvanta::db_commands
