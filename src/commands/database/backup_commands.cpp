/*
 * Copies the live database out to a chosen file, and brings a chosen backup in as a staged file in
 * the data directory. Both commands first refuse a path that holds a NUL or was not picked in a
 * dialog. Backup then checkpoints, keeps a read transaction open across the copy and reports the
 * size found at the destination. Restore opens the backup once, checks its header and copies from
 * that same descriptor through a temporary file to the staged name, leaving the database in use as
 * it is. The copying itself goes through run_blocking.
 */
#include "commands/database/backup_commands.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/database/blocking.h"
#include "commands/database/file_io.h"
#include "commands/database/store_query.h"
#include "core/app_error.h"
#include "core/log.h"
#include "core/regular_file.h"
#include "core/uuid.h"
#include "database/files.h"

namespace quorvanta::db_commands {
namespace {

constexpr std::string_view kTarget = "database";
constexpr std::string_view kUnknownDataDir = "the application data directory is unknown";
// The length is given because the header ends in a NUL, which a view built from the bare literal
// would leave out, making it 15 characters.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

core::AppError invalid_input(std::string message) {
    return core::AppError(core::ErrorCategory::Validation, std::move(message),
                          core::kSuggestCheckInput);
}

// A page-given path with a NUL would be cut short by the system calls: refuse it.
std::optional<core::AppError> refuse_nul(std::string_view path) {
    if (path.find('\0') == std::string_view::npos) return std::nullopt;
    std::string shown;
    // Writes each NUL as a visible backslash and zero, so the log shows where it stood.
    for (const char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    log::warn("security", "⚠️ Null byte injection attempt blocked in path: {}",
              log::page_text(shown));
    return invalid_input("Invalid path: contains null bytes");
}

// Backups are written and restores read only where the user pointed a file dialog this run.
std::optional<core::AppError> refuse_unpicked(const StoreContext& context, std::string_view path) {
    // Without a picked_by_user callback every path is refused.
    if (context.picked_by_user && context.picked_by_user(path)) return std::nullopt;
    log::warn("security", "Refused a path not picked in a file dialog: {}", log::page_text(path));
    return core::AppError(core::ErrorCategory::Permission,
                          "Access denied: the path was not chosen in a file dialog",
                          std::string_view("Choose the file in the dialog and try again"));
}

// Compares what the file system reports and not the path text, so another spelling of the same
// path can still match. If either status fails the answer is false, which is what lets a backup go
// to a file that does not exist yet.
bool is_same_file(core::FileSystem& file_system, const std::filesystem::path& a,
                  const std::filesystem::path& b) {
    const auto first = file_system.status(a, true);
    const auto second = file_system.status(b, true);
    return first && second && first->same_file(*second);
}

// Copies `source` over `destination`: a new file, or the content of the regular file there,
// which becomes private like the database it now holds.
tl::expected<void, std::string> copy_over(core::FileSystem& file_system,
                                          const std::filesystem::path& source,
                                          const std::filesystem::path& destination) {
    auto from = file_system.open(source, O_RDONLY, 0);
    if (!from) return tl::unexpected(from.error().text());
    auto to = file_system.open(destination, O_WRONLY | O_CREAT, 0600);
    if (!to) return tl::unexpected(to.error().text());
    // The mode given to open applies only to a file it creates. This call also restricts one that
    // was already there, and does so before any content is copied in.
    if (const int error = file_system.chmod(to->get(), 0600)) {
        return tl::unexpected(errno_text(error));
    }
    if (auto copied = copy_content(file_system, from->get(), to->get()); !copied) return copied;
    // Some write errors surface only at close, and a destructor could not report them, so the
    // descriptor is closed here and its result checked.
    if (to->close() != 0) return tl::unexpected(errno_text(errno));
    return {};
}

// Copies the open backup to "<staged>" through `temporary`, flushed before the rename so that
// the staged name only ever holds a whole copy. The temporary file stays locked while it is
// written: the start-up sweep removes only the ones nobody holds (left by a killed run).
tl::expected<void, std::string> stage_copy(core::FileSystem& file_system, int backup,
                                           const std::filesystem::path& temporary,
                                           const std::filesystem::path& staged) {
    // Exclusive creation fails if the name is taken. That case returns at once and skips the
    // removal below, since the file there belongs to someone else.
    auto created = file_system.create_exclusive(temporary, 0600);
    if (!created) return tl::unexpected(errno_text(created.error()));
    // Lives until the function returns, so the descriptor is still open during the rename or the
    // removal.
    const core::UniqueFd out = std::move(*created);
    // Starts as success. Each step runs only while that holds, so the first error is kept and
    // every failure after creation meets in one cleanup.
    tl::expected<void, std::string> done;
    if (const int error = file_system.lock(out.get(), true))
        done = tl::unexpected(errno_text(error));
    if (done) done = copy_content(file_system, backup, out.get());
    if (done) {
        // Must come before the rename: otherwise a crash could leave the staged name on a file
        // whose content never reached the disk.
        if (const int error = file_system.fsync(out.get()))
            done = tl::unexpected(errno_text(error));
    }
    if (done) {
        if (const int error = file_system.rename(temporary, staged)) {
            done = tl::unexpected(errno_text(error));
        }
    }
    if (!done) {
        static_cast<void>(file_system.remove(temporary));
        return done;
    }
    // The fsync above covered the content; the new name is an entry in the folder, which has to be
    // synced separately to outlast a power loss.
    core::sync_folder(file_system, staged.parent_path());
    return {};
}

// The backup opened for reading (never a FIFO or device) and its first bytes.
struct OpenedBackup {
    // Shared so that the staging job can hold the descriptor too. Header check and copy then use
    // the same open file, even if the path is replaced in between.
    std::shared_ptr<core::UniqueFd> fd;
    std::string header;
};

tl::expected<OpenedBackup, std::string> open_backup(core::FileSystem& file_system,
                                                    const std::filesystem::path& path) {
    auto fd = file_system.open(path, O_RDONLY, 0);
    if (!fd) return tl::unexpected(fd.error().text());
    std::string header(kSqliteHeader.size(), '\0');
    // pread leaves the file position alone, so the later copy still finds this descriptor at the
    // start of the file.
    const auto got = ::pread(fd->get(), header.data(), header.size(), 0);
    if (got < 0) return tl::unexpected(errno_text(errno));
    // Trims to what was read. A 10-byte file gives a 10-byte header, which cannot equal the
    // 16-byte one, so it is refused as not a database and not as a read error.
    header.resize(static_cast<std::size_t>(got));
    return OpenedBackup{std::make_shared<core::UniqueFd>(std::move(*fd)), std::move(header)};
}

}  // namespace

core::Result<BackupResult> backup_database(const StoreContext& context,
                                           const std::shared_ptr<database::Database>& db,
                                           const std::string& destination) {
    log::info(kTarget, "Creating database backup to: {}", log::page_text(destination));
    if (auto refusal = refuse_nul(destination)) return core::fail(*refusal);
    if (auto refusal = refuse_unpicked(context, destination)) return core::fail(*refusal);
    if (!context.app_data_dir) {
        return core::fail(core::AppError::from_fs_error(kUnknownDataDir, "get app data directory"));
    }
    const auto source = *context.app_data_dir / database::kDatabaseFileName;
    // Has to precede the copy, which would otherwise open the live database for writing as its own
    // destination.
    if (is_same_file(*context.file_system, source, destination)) {
        return core::fail(invalid_input("Invalid backup destination: it is the database in use"));
    }

    // Only the main database file is copied, so SQLite is first asked to move the content of its
    // write-ahead log into that file.
    auto checkpoint =
        with_connection(*db, "checkpoint database",
                        [](database::Connection& c) -> tl::expected<core::Unit, std::string> {
                            auto pragma = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
                            // A prepared statement does its work as it is stepped, so this empty
                            // loop is what runs the checkpoint.
                            while (pragma->executeStep()) {
                            }
                            return core::Unit{};
                        });
    if (!checkpoint) return core::fail(checkpoint.error());

    // A read transaction holds SQLite's shared lock for the copy: no writer commits meanwhile.
    auto connection = db->acquire();
    if (!connection) {
        return core::fail(
            core::AppError::from_db_error(connection.error(), "copy database backup"));
    }
    // A plain BEGIN is deferred and takes no lock by itself; the SELECT makes SQLite read the file
    // and so starts the read transaction.
    try {
        (*connection)->execute("BEGIN");
        (*connection)->execute("SELECT count(*) FROM sqlite_master");
    } catch (const SQLite::Exception& error) {
        (*connection)->handle().tryExec("ROLLBACK");
        // tryExec returns a code where execute would throw, so the rollback above cannot hide the
        // error that is answered here.
        return core::fail(core::AppError::from_db_error(database::describe_sqlite_error(error),
                                                        "copy database backup"));
    }
    // Uses the connection's open transaction only as a hold on the database; the bytes are read
    // from the file directly. The COMMIT below follows once the copy has given its result.
    auto copied = run_blocking(
        context.blocking_pool,
        [file_system = context.file_system, source, target = std::filesystem::path(destination)] {
            return copy_over(*file_system, source, target);
        });
    (*connection)->handle().tryExec("COMMIT");
    // Tested after the COMMIT so that a failed copy ends the transaction as well.
    if (!copied)
        return core::fail(core::AppError::from_fs_error(copied.error(), "copy database backup"));

    // Measures the destination and not the source. If this fails the command answers an error
    // although the copy has already been written.
    const auto written = context.file_system->status(destination, true);
    if (!written) {
        return core::fail(
            core::AppError::from_fs_error(errno_text(written.error()), "get backup metadata"));
    }
    const auto size = written->size;
    log::info(kTarget, "Database backup created: {} ({} bytes)", log::page_text(destination), size);
    // The size goes out as decimal text: 4096 bytes becomes "4096".
    return BackupResult{destination, std::to_string(size)};
}

core::Result<bool> prepare_restore_database(const StoreContext& context,
                                            const std::string& backup_path) {
    log::info(kTarget, "Preparing database restore from: {}", log::page_text(backup_path));
    if (auto refusal = refuse_nul(backup_path)) return core::fail(*refusal);
    if (auto refusal = refuse_unpicked(context, backup_path)) return core::fail(*refusal);
    // Asked separately so that a missing file gets its own message and a hint about the path
    // instead of a general read error.
    if (!context.file_system->status(backup_path, true)) {
        return core::fail(core::AppError(core::ErrorCategory::Filesystem, "Backup file not found",
                                         core::kSuggestCheckPath));
    }
    auto backup = run_blocking(context.blocking_pool, [file_system = context.file_system,
                                                       path = std::filesystem::path(backup_path)] {
        return open_backup(*file_system, path);
    });
    if (!backup)
        return core::fail(core::AppError::from_fs_error(backup.error(), "read backup file"));
    if (backup->header != kSqliteHeader) {
        return core::fail(invalid_input("Invalid backup file: not a SQLite database"));
    }
    if (!context.app_data_dir) {
        return core::fail(core::AppError::from_fs_error(kUnknownDataDir, "get app data directory"));
    }
    const auto staged = *context.app_data_dir / database::kStagedRestoreFileName;
    // Sits in the same folder as the staged file because a rename cannot cross file systems. The
    // fresh UUID keeps two restores prepared at once from writing to the same temporary file.
    const auto temporary =
        *context.app_data_dir /
        fmt::format("{}.{}.tmp", database::kStagedRestoreFileName, core::new_uuid_v4());
    // Captures the shared descriptor and not the path, so the backup is not opened a second time.
    auto copied = run_blocking(context.blocking_pool, [file_system = context.file_system,
                                                       fd = backup->fd, staged, temporary] {
        return stage_copy(*file_system, fd->get(), temporary, staged);
    });
    if (!copied) {
        return core::fail(
            core::AppError::from_fs_error(copied.error(), "stage backup for restore"));
    }
    log::info(kTarget, "Database restore staged. Restart app to complete restore.");
    return true;
}

}  // namespace quorvanta::db_commands
