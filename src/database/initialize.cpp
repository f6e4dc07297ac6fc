/*
 * Gets the database files into their final state on disk before anything opens them.
 * initialize_database clears leftover staging files, lets a staged restore take the place of the
 * live file, and only then calls Database::open, so files are swapped before this start-up has a
 * connection to them. Failures in the first two steps do not reach the caller, while a missing
 * data directory or a failed open comes back as an unrecoverable error. The steps pass nothing to
 * each other in memory: the fixed file names in the data directory carry the state.
 */
#include "database/initialize.h"

#include <string>

#include <fcntl.h>
#include <fmt/format.h>

#include "core/app_error.h"
#include "core/log.h"
#include "database/files.h"

namespace quorvanta::database {
namespace {

constexpr std::string_view kTarget = "database";

std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix) {
    return file.string() + std::string(suffix);
}

// Moves the old database's journal files next to its safety copy, dropping stale ones left there
// by an earlier restore. Answers the first rename failure's errno value, else 0.
int move_sidecars_aside(core::FileSystem& file_system, const std::filesystem::path& database,
                        const std::filesystem::path& safety_copy) {
    // The stale file beside the safety copy goes first, even when the database has no such sidecar
    // now; otherwise an old "-wal" could stay paired with a newer copy.
    for (const auto suffix : kSidecarSuffixes) {
        static_cast<void>(file_system.remove(with_suffix(safety_copy, suffix)));
        const auto sidecar = with_suffix(database, suffix);
        // An absent sidecar is skipped, so a database without journal files still gives 0.
        if (!file_system.status(sidecar, false)) continue;
        if (const int error = file_system.rename(sidecar, with_suffix(safety_copy, suffix))) {
            return error;
        }
    }
    return 0;
}

bool is_staging_name(std::string_view name) {
    const auto prefix = std::string(kStagedRestoreFileName) + ".";
    constexpr std::string_view kSuffix = ".tmp";
    // The strict size comparison demands at least one character between prefix and suffix:
    // "local_llm.db.restore.a.tmp" matches, while "local_llm.db.restore..tmp" and the staged file
    // itself do not.
    return name.size() > prefix.size() + kSuffix.size() && name.starts_with(prefix) &&
           name.ends_with(kSuffix);
}

}  // namespace

void remove_stale_staging_files(const std::filesystem::path& app_data_dir,
                                core::FileSystem& file_system) {
    const auto names = file_system.list(app_data_dir);
    if (!names) return;
    for (const auto& name : *names) {
        if (!is_staging_name(name)) continue;
        const auto path = app_data_dir / name;
        // A staging in progress holds its file locked; a killed one's lock went with it.
        const auto fd = file_system.open(path, O_RDONLY | O_NOFOLLOW, 0);
        // The descriptor stays in scope until the end of the iteration, so it is still open when
        // the file is removed below.
        if (fd && file_system.lock(fd->get(), false) != 0) continue;
        if (file_system.remove(path) == 0) {
            log::info(kTarget, "Removed stale restore staging file {}", log::quoted(name));
        }
    }
}

void apply_staged_restore(const std::filesystem::path& app_data_dir,
                          core::FileSystem& file_system) {
    const auto staged = app_data_dir / kStagedRestoreFileName;
    const auto database = app_data_dir / kDatabaseFileName;
    const auto safety_copy = app_data_dir / kPreRestoreBackupFileName;
    if (!file_system.status(staged, true)) return;
    log::info(kTarget, "Found staged database restore, applying...");

    const auto give_up = [&](int error) {
        log::warn(kTarget, "Failed to apply database restore: {}", core::describe_errno(error));
        // With the staged file gone, the next start finds nothing to apply and does not repeat the
        // failed attempt.
        static_cast<void>(file_system.remove(staged));
    };
    // On a first start there is no database to keep. A copy is made instead of a rename so that
    // the live file stays under its own name until the staged one replaces it; a failed copy only
    // costs the safety copy, and the restore goes on.
    if (file_system.status(database, true)) {
        if (const int error = file_system.copy_file(database, safety_copy)) {
            log::warn(kTarget, "Failed to backup current database before restore: {}",
                      core::describe_errno(error));
        }
    }
    // A hot journal or write-ahead log of the old file would be replayed into the restored one.
    if (const int error = move_sidecars_aside(file_system, database, safety_copy)) {
        give_up(error);
        return;
    }
    // This comes after the sidecars are out of the way: in the opposite order, a crash in between
    // would leave the restored file beside the old journal.
    if (const int error = file_system.rename(staged, database)) {
        give_up(error);
        return;
    }
    core::sync_folder(file_system, app_data_dir);
    log::info(kTarget, "Database restore completed successfully");
}

core::Result<std::shared_ptr<Database>> initialize_database(
    const std::optional<std::filesystem::path>& app_data_dir, const PoolOptions& options) {
    const auto fatal = [](std::string text) {
        core::AppError error(core::ErrorCategory::Database, std::move(text));
        error.recoverable = false;
        return core::fail(std::move(error));
    };
    if (!app_data_dir) {
        return fatal(fmt::format("Failed to get app data directory: {}",
                                 "no user data directory (neither XDG_DATA_HOME nor HOME is set)"));
    }
    remove_stale_staging_files(*app_data_dir);
    apply_staged_restore(*app_data_dir);
    const auto file = (*app_data_dir / kDatabaseFileName).string();
    auto database = Database::open(*app_data_dir, options);
    if (!database) {
        return fatal(
            fmt::format("Failed to initialize database at {}: {}. Please check file "
                        "permissions and restart the application.",
                        log::quoted(file), database.error()));
    }
    log::info(kTarget, "Database initialized successfully at {}", log::quoted(file));
    return std::move(*database);
}

}  // namespace quorvanta::database
