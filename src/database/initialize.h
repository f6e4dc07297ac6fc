#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/file_system.h"
#include "core/result.h"
#include "database/database.h"

namespace quorvanta::database {

// The store's start-up step, run once on the start-up thread before any store command. Removes
// staging files a killed run left (see remove_stale_staging_files), applies a staged restore
// (see apply_staged_restore), then opens and migrates "local_llm.db" in
// `app_data_dir` and answers the pool for the shell to register. Blocks until done.
//
// Fails (category database, not recoverable) with one of the fatal start-up texts:
//   "Failed to get app data directory: <reason>"            when `app_data_dir` is none;
//   "Failed to initialize database at \"<path>\": <step's text>. Please check file permissions
//    and restart the application."                          when the database cannot be opened.
// Logs under "database": INFO "Database initialized successfully at \"<path>\"" on success, the
// restore lines of apply_staged_restore, and the lines of Database::open.
core::Result<std::shared_ptr<Database>> initialize_database(
    const std::optional<std::filesystem::path>& app_data_dir, const PoolOptions& options = {});

// Puts a staged "local_llm.db.restore" in place of "local_llm.db": the old database is copied
// to "local_llm.db.pre-restore-backup" and its "-journal", "-wal" and "-shm" files are moved
// beside that copy (they must never be applied to the restored file); then the staged file is
// renamed over the database and the folder flushed. Never fails start-up: problems are logged as
// warnings and a staged file that cannot be applied is deleted. Logs INFO "Found staged database
// restore, applying..." and "Database restore completed successfully", WARN "Failed to backup
// current database before restore: ..." and "Failed to apply database restore: ...".
void apply_staged_restore(const std::filesystem::path& app_data_dir,
                          core::FileSystem& file_system = core::system_file_system());

// Deletes the "local_llm.db.restore.<uuid>.tmp" files in `app_data_dir` that no running staging
// holds locked (a run killed while staging leaves one behind); logs INFO "Removed stale restore
// staging file <name>" for each.
void remove_stale_staging_files(const std::filesystem::path& app_data_dir,
                                core::FileSystem& file_system = core::system_file_system());

}  // namespace quorvanta::database
