/*
 * Brings a SQLite schema up to date from an ordered list of migrations, using the table
 * _schema_migrations as its memory between runs. run_migrations borrows one connection and hands
 * it to run_on, which first refuses partially applied or unknown versions. It then walks the list,
 * comparing the checksum of each recorded migration and passing each unrecorded one to apply.
 * SQLite exceptions are turned into error text on the way, and the first error ends the run.
 */
#include "database/migrations.h"

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "database/database.h"
#include "database/embedded_migrations.h"
#include "database/sqlite_error.h"

namespace quorvanta::database {
namespace {

// IF NOT EXISTS lets this run at each start. The primary key makes a second record of the same
// version fail.
constexpr std::string_view kCreateBookkeeping = R"(CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);)";

using Checksum = std::array<unsigned char, 48>;

std::string batch_failure(const SQLite::Exception& error) {
    return fmt::format("while executing migrations: {}", describe_sqlite_error(error));
}

// Applies one migration in its own transaction and records it; the running time is written
// after the commit.
tl::expected<void, std::string> apply(Connection& connection, const Migration& migration,
                                      const core::MonotonicClock& clock) {
    // BEGIN has a try block of its own because a failure here leaves no new transaction to roll
    // back.
    try {
        connection.execute("BEGIN");
    } catch (const SQLite::Exception& error) {
        return tl::unexpected(batch_failure(error));
    }
    const auto started = clock();
    try {
        // The text runs inside the transaction opened above, so a migration must not hold its own
        // BEGIN or COMMIT: SQLite rejects a nested BEGIN, and a COMMIT would end the transaction
        // before the record is written.
        connection.execute(std::string(migration.sql));
    } catch (const SQLite::Exception& error) {
        // tryExec returns a result code instead of throwing, so the original error is the one
        // reported even if SQLite has already rolled back by itself.
        connection.handle().tryExec("ROLLBACK");
        return tl::unexpected(fmt::format("while executing migration {}: {}", migration.version,
                                          describe_sqlite_error(error)));
    }
    try {
        // The record shares the transaction with the schema change, so both are kept or neither
        // is. The -1 marks a running time not yet known and stays if the later update fails.
        auto insert = connection.prepare(
            "INSERT INTO _schema_migrations (version, description, success, checksum, "
            "execution_time) VALUES (?1, ?2, TRUE, ?3, -1)");
        insert->bind(1, migration.version);
        insert->bind(2, std::string(migration.description));
        insert->bind(3, migration.checksum.data(), static_cast<int>(migration.checksum.size()));
        insert->exec();
        connection.execute("COMMIT");
    } catch (const SQLite::Exception& error) {
        connection.handle().tryExec("ROLLBACK");
        return tl::unexpected(batch_failure(error));
    }
    // The measured span covers the migration's SQL, its record and the commit, but not BEGIN.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - started);
    // The migration is already committed here. A failure still ends the run with an error, but the
    // next run finds the row and does not apply the migration again.
    try {
        auto update = connection.prepare(
            "UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2");
        update->bind(1, static_cast<std::int64_t>(elapsed.count()));
        update->bind(2, migration.version);
        update->exec();
    } catch (const SQLite::Exception& error) {
        return tl::unexpected(batch_failure(error));
    }
    return {};
}

tl::expected<void, std::string> run_on(Connection& connection, std::span<const Migration> list,
                                       const core::MonotonicClock& clock) {
    std::map<std::int64_t, std::vector<unsigned char>> applied;
    try {
        connection.execute(std::string(kCreateBookkeeping));
        auto partial = connection.prepare(
            "SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT "
            "1");
        // apply inserts only TRUE and rolls back on failure, so it does not itself leave such a
        // row; one that is found needs a person to sort it out.
        if (partial->executeStep()) {
            return tl::unexpected(fmt::format(
                "migration {} is partially applied; fix and remove row from `_schema_migrations` "
                "table",
                partial->getColumn(0).getInt64()));
        }
        auto rows =
            connection.prepare("SELECT version, checksum FROM _schema_migrations ORDER BY version");
        while (rows->executeStep()) {
            const auto blob = rows->getColumn(1);
            // SQLite owns this memory only until the next step, hence the copy into the map. An
            // empty blob becomes an empty vector, which the size comparison below then rejects.
            const auto* bytes = static_cast<const unsigned char*>(blob.getBlob());
            applied[rows->getColumn(0).getInt64()].assign(bytes, bytes + blob.getBytes());
        }
    } catch (const SQLite::Exception& error) {
        return tl::unexpected(batch_failure(error));
    }
    // A recorded version that the list lacks stops the run before any migration is applied: with 1
    // to 6 recorded and a list ending at 5, the error names 6.
    for (const auto& [version, stored] : applied) {
        bool known = false;
        for (const auto& migration : list) known = known || migration.version == version;
        if (!known) {
            return tl::unexpected(fmt::format(
                "migration {} was previously applied but is missing in the resolved migrations",
                version));
        }
    }
    // Migrations are applied in list order, so the list must be ascending. With 1 to 3 recorded
    // and five listed, the first three are only compared, then 4 and 5 are applied.
    for (const auto& migration : list) {
        if (auto found = applied.find(migration.version); found != applied.end()) {
            const auto& stored = found->second;
            // Comparing the sizes first keeps memcmp within both buffers.
            if (stored.size() != migration.checksum.size() ||
                std::memcmp(stored.data(), migration.checksum.data(), stored.size()) != 0) {
                return tl::unexpected(
                    fmt::format("migration {} was previously applied but has been modified",
                                migration.version));
            }
            continue;
        }
        // Migrations committed before a failure stay, so the next run resumes at the one that
        // failed.
        if (auto done = apply(connection, migration, clock); !done) return done;
    }
    return {};
}

Migration make_migration(std::int64_t version, std::string_view description, const char* sql,
                         std::size_t size) {
    // The digest covers exactly `size` bytes, so even a changed space or line ending in a released
    // migration makes databases that recorded it refuse to start.
    const std::string_view text(sql, size);
    return {version, description, text, sha384(text)};
}

}  // namespace

// The array fits the digest exactly: 384 bits / 8 = 48 bytes.
std::array<unsigned char, 48> sha384(std::string_view bytes) {
    Checksum digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr);
    return digest;
}

std::span<const Migration> migrations() {
    using namespace embedded;
    // Built on the first call, with thread-safe initialization, and kept in static storage, so the
    // returned span stays valid. A new migration needs the array size raised along with its entry.
    static const std::array<Migration, 5> kMigrations{{
        make_migration(1, "initial schema", kMigrationSql1, kMigrationSize1),
        make_migration(2, "add llamacpp backend", kMigrationSql2, kMigrationSize2),
        make_migration(3, "add attachments", kMigrationSql3, kMigrationSize3),
        make_migration(4, "migrate to parts", kMigrationSql4, kMigrationSize4),
        make_migration(5, "add archive index", kMigrationSql5, kMigrationSize5),
    }};
    return kMigrations;
}

tl::expected<void, std::string> run_migrations(Database& pool, std::span<const Migration> list,
                                               const core::MonotonicClock& clock) {
    auto connection = pool.acquire();
    if (!connection) return tl::unexpected(connection.error());
    // SQLite ignores this switch inside a transaction, so it is set around the whole run: table
    // rebuilds must not cascade deletes into messages.
    (*connection)->handle().tryExec("PRAGMA foreign_keys = OFF");
    // run_on returns SQLite failures as values, so the switch back to enforced foreign keys below
    // is reached after a failed migration too.
    auto result = run_on(**connection, list, clock);
    (*connection)->handle().tryExec("PRAGMA foreign_keys = ON");
    return result;
}

}  // namespace quorvanta::database
