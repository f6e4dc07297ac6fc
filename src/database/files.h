#pragma once

#include <string_view>

// Names of the store's files in the application data directory.
namespace quorvanta::database {

inline constexpr std::string_view kDatabaseFileName = "local_llm.db";
// A backup staged by prepare_restore_database, put in place of the database at the next start.
inline constexpr std::string_view kStagedRestoreFileName = "local_llm.db.restore";
// The previous database, kept when a staged restore is applied; never read by the program.
inline constexpr std::string_view kPreRestoreBackupFileName = "local_llm.db.pre-restore-backup";
// Files SQLite keeps beside a database; they belong to that database file alone.
inline constexpr std::string_view kSidecarSuffixes[] = {"-journal", "-wal", "-shm"};

}  // namespace quorvanta::database
