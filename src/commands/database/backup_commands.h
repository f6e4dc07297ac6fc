#pragma once

#include <memory>
#include <string>

#include "commands/database/records.h"
#include "commands/database/store_context.h"
#include "core/result.h"
#include "database/database.h"

// Copying the database out, and staging a chosen backup to replace it at the next start. The
// running database is never replaced under the open pool. Thread-safe.
namespace quorvanta::db_commands {

// Folds any write-ahead log into "local_llm.db", then copies it to `destination` (a new file, or
// the regular file there, either left with mode 0600) while a read transaction keeps writers
// from committing mid-copy. Refuses a destination holding NUL, not picked in a file dialog
// (context.picked_by_user), naming the live database itself, or that is no regular file.
core::Result<BackupResult> backup_database(const StoreContext& context,
                                           const std::shared_ptr<database::Database>& db,
                                           const std::string& destination);

// Checks that `backup_path` (picked in a file dialog, a regular file) starts with the SQLite
// header and copies it to "local_llm.db.restore" (through a locked temporary name, flushed
// before the rename, so no partial staged file is ever seen). Answers true; nothing changes
// until the next start.
core::Result<bool> prepare_restore_database(const StoreContext& context,
                                            const std::string& backup_path);

}  // namespace quorvanta::db_commands
