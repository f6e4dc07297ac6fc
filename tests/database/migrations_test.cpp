/*
 * Brings database files to chosen schema versions and checks what the migration runner makes of
 * them. Most tests build a file with make_version(), change it through a direct connection, call
 * start() as the application would, and then read schema, rows and bookkeeping back. The
 * _schema_migrations table is the record the runner trusts: which versions ran, whether they
 * succeeded, and the checksum of their SQL. Where start() must fail, the tests also check that the
 * file keeps its earlier state.
 */
#include "database/migrations.h"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/store_fixture.h"

namespace quorvanta::testing {
namespace {

using database::migrations;

// The helpers return plain strings so that a whole schema can be compared in one line and a
// failure shows the full difference.
class MigrationsTest : public StoreTest {
  protected:
    void SetUp() override {}  // each test decides how the file starts

    // A file brought to version k by the first k migrations alone.
    void make_version(std::size_t k) {
        // SQLite creates a database file but not its folder, so the folder has to come first.
        std::filesystem::create_directories(data_dir());
        database::Database pool(db_file(), {});
        auto done = database::run_migrations(pool, migrations().first(k));
        // A fatal assertion inside a helper leaves only the helper; the test is marked failed but
        // runs on.
        ASSERT_TRUE(done) << done.error();
    }
    // Every name is followed by a space, the last one too, which the expected texts must include.
    // The filter hides SQLite's internal objects, such as the indexes it makes for primary keys.
    std::string names(const std::string& type) const {
        auto db = sql();
        SQLite::Statement rows(db,
                               fmt::format("SELECT name FROM sqlite_master WHERE type = '{}' AND "
                                           "name NOT LIKE 'sqlite_%' ORDER BY name",
                                           type));
        std::string out;
        while (rows.executeStep()) out += rows.getColumn(0).getString() + " ";
        return out;
    }
    // Keeps the order of the columns in the table, so a column moved by a migration is noticed as
    // well.
    std::string columns(const std::string& table) const {
        auto db = sql();
        SQLite::Statement rows(db, fmt::format("SELECT name FROM pragma_table_info('{}')", table));
        std::string out;
        while (rows.executeStep()) out += rows.getColumn(0).getString() + " ";
        return out;
    }
    // One line per migration with all six fields closed by "|". It includes the install time and
    // running time, so a migration that ran again would change the text.
    std::string bookkeeping() const {
        auto db = sql();
        SQLite::Statement rows(db,
                               "SELECT version, description, installed_on, success, hex(checksum), "
                               "execution_time FROM _schema_migrations ORDER BY version");
        std::string out;
        while (rows.executeStep()) {
            for (int i = 0; i < 6; ++i) out += rows.getColumn(i).getString() + "|";
            out += "\n";
        }
        return out;
    }
};

// The running time recorded is read on the runner's clock: here each reading is 1.5 ms later.
TEST_F(MigrationsTest, TheRecordedRunningTimeIsTheClocksInNanoseconds) {
    std::filesystem::create_directories(data_dir());
    database::Database pool(db_file(), {});
    std::chrono::steady_clock::time_point now{};
    // The first reading is 1.5 ms, the second 3 ms, and their difference is recorded as 1500000
    // ns. This holds only if the runner reads the clock exactly twice per migration; one more
    // reading in between would give 3000000.
    const core::MonotonicClock clock = [&now] { return now += std::chrono::microseconds(1500); };
    auto done = database::run_migrations(pool, migrations(), clock);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(count("SELECT count(*) FROM _schema_migrations WHERE execution_time = 1500000"),
              static_cast<int>(migrations().size()));
}

TEST_F(MigrationsTest, EmbeddedTextsAreTheSqlFilesByteForByte) {
    // Listed in version order: the file at index i belongs to version i + 1.
    const char* files[] = {"0001_initial_schema.sql", "0002_add_llamacpp_backend.sql",
                           "0003_add_attachments.sql", "0004_migrate_to_parts.sql",
                           "0005_add_archive_index.sql"};
    ASSERT_EQ(migrations().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& migration = migrations()[i];
        EXPECT_EQ(migration.version, static_cast<std::int64_t>(i + 1));
        const auto bytes = read_file(std::filesystem::path(QUORVANTA_MIGRATIONS_DIR) / files[i]);
        // The checksum is taken over the exact bytes, so even a changed line ending or space would
        // make databases already migrated look modified.
        EXPECT_EQ(migration.sql, bytes) << files[i];
        EXPECT_EQ(migration.checksum, database::sha384(bytes));
    }
    // The digest itself, against a known SHA-384 value.
    EXPECT_EQ(database::sha384("abc")[0], 0xcb);
    // Index 47 is the last of the 48 bytes, so together with the first one this catches a digest
    // that is cut short or reversed.
    EXPECT_EQ(database::sha384("abc")[47], 0xa7);
}

TEST_F(MigrationsTest, FirstStartCreatesTheFinalSchemaAndASecondChangesNothing) {
    ASSERT_TRUE(start());
    EXPECT_EQ(names("table"), "_schema_migrations conversations messages ");
    EXPECT_EQ(names("index"),
              "idx_conversations_active_updated idx_conversations_backend "
              "idx_conversations_updated_at idx_messages_conversation idx_messages_created_at ");
    EXPECT_EQ(names("trigger"), "update_conversation_timestamp ");
    EXPECT_EQ(columns("conversations"),
              "id title model_id backend created_at updated_at is_pinned is_archived ");
    EXPECT_EQ(columns("messages"),
              "id conversation_id role parts model_used tokens_used created_at ");
    EXPECT_EQ(count("SELECT count(*) FROM _schema_migrations WHERE success = 1 AND "
                    "length(checksum) = 48 AND execution_time >= 0"),
              5);
    EXPECT_EQ(
        text("SELECT group_concat(description, ',') FROM _schema_migrations"),
        "initial schema,add llamacpp backend,add attachments,migrate to parts,add archive index");

    const auto rows = bookkeeping();
    // Lets go of the open database, so the second start opens the file anew and goes through the
    // migration check again.
    state_.db.set(nullptr);
    ASSERT_TRUE(start());
    EXPECT_EQ(bookkeeping(), rows);
}

TEST_F(MigrationsTest, EveryOlderVersionUpgradesWithItsRowsIntact) {
    for (std::size_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        std::filesystem::remove_all(data_dir());
        make_version(k);
        {
            auto db = sql();
            // Version 1 uses the backend name "local", later versions "llamacpp". After the
            // upgrade all three conversations must carry the new name, whichever version they
            // started from.
            const auto backend = k == 1 ? "local" : "llamacpp";
            for (int c = 0; c < 3; ++c) {
                db.exec(
                    fmt::format("INSERT INTO conversations (id, title, model_id, backend) VALUES "
                                "('c{}', 'T{}', 'm', '{}')",
                                c, c, backend));
            }
            // Messages hold plain text in "content" up to version 3 and JSON in "parts" from
            // version 4 on.
            const auto body = k < 4 ? "content" : "parts";
            for (int m = 0; m < 10; ++m) {
                // The remainder spreads ten messages over three conversations: m7 belongs to c1,
                // since 7 % 3 is 1.
                db.exec(
                    fmt::format("INSERT INTO messages (id, conversation_id, role, {}) VALUES "
                                "('m{}', 'c{}', 'user', '{}')",
                                body, m, m % 3, k < 4 ? "Hi" : "[]"));
            }
        }
        ASSERT_TRUE(start());
        EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE backend = 'llamacpp'"), 3);
        EXPECT_EQ(count("SELECT count(*) FROM messages"), 10);
        // The join drops messages whose conversation is gone, so it would count fewer than 10 if
        // an upgrade lost conversations or broke the links.
        EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN conversations c ON c.id = "
                        "m.conversation_id"),
                  10);
        EXPECT_EQ(count("SELECT max(version) FROM _schema_migrations"), 5);
        // At version 4 the rows were inserted with parts already, so there is no text to convert.
        if (k < 4) {
            EXPECT_EQ(text("SELECT parts FROM messages WHERE id = 'm0'"),
                      R"([{"type":"text","text":"Hi"}])");
        }
        // The next round deletes the data folder, so the database must be released first.
        state_.db.set(nullptr);
    }
}

TEST_F(MigrationsTest, PartsConversionKeepsOnlyArrayAttachments) {
    make_version(3);
    // The attachments are SQL literals with their own quotes, because NULL and the empty string
    // have to be told apart when pasted into the insert. The parts are the expected JSON:
    // attachments come first, and the message text follows as the last part.
    const struct {
        const char* attachments;
        const char* parts;
    } cases[] = {
        {R"('[{"type":"image","path":"attachments/m/image_0.png","mediaType":"image/png"}]')",
         R"([{"type":"image","path":"attachments/m/image_0.png","mediaType":"image/png"},{"type":"text","text":"Hi"}])"},
        {"NULL", R"([{"type":"text","text":"Hi"}])"},
        {"''", R"([{"type":"text","text":"Hi"}])"},
        {"'[]'", R"([{"type":"text","text":"Hi"}])"},
        {R"('{"type":"image"}')", R"([{"type":"text","text":"Hi"}])"},  // not an array
        {R"('"text"')", R"([{"type":"text","text":"Hi"}])"},
    };
    {
        auto db = sql();
        db.exec(
            "INSERT INTO conversations (id, title, model_id, backend) VALUES ('c', 'T', 'm', "
            "'llamacpp')");
        int i = 0;
        for (const auto& c : cases) {
            // The row number becomes the id, and the loop after start() counts the same way, so
            // result and case meet by position.
            db.exec(fmt::format(
                "INSERT INTO messages (id, conversation_id, role, content, attachments) "
                "VALUES ('m{}', 'c', 'user', 'Hi', {})",
                i++, c.attachments));
        }
    }
    ASSERT_TRUE(start());
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(text(fmt::format("SELECT parts FROM messages WHERE id = 'm{}'", i++)), c.parts)
            << c.attachments;
    }
}

TEST_F(MigrationsTest, MalformedAttachmentsFailMigrationFourAndKeepVersionThree) {
    make_version(3);
    {
        auto db = sql();
        db.exec(
            "INSERT INTO conversations (id, title, model_id, backend) VALUES ('c', 'T', 'm', "
            "'llamacpp')");
        // The text begins like an array but is no valid JSON, unlike the valid non-arrays of the
        // test above, which are simply dropped.
        db.exec(
            "INSERT INTO messages (id, conversation_id, role, content, attachments) VALUES "
            "('m', 'c', 'user', 'Hi', '[not json')");
    }
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find(": while executing migration 4: error returned from "
                                           "database: (code: 1) malformed JSON. Please check"),
              std::string::npos)
        << started.error().message;
    // The failed migration must be undone as a whole: version 3 stays the highest recorded, and
    // the old content and attachments columns are still there.
    EXPECT_EQ(count("SELECT max(version) FROM _schema_migrations"), 3);
    EXPECT_EQ(columns("messages"),
              "id conversation_id role content model_used tokens_used created_at attachments ");
}

TEST_F(MigrationsTest, RefusesPartialUnknownAndModifiedMigrations) {
    // Each statement damages the bookkeeping of a fully migrated file in one way: a version marked
    // unsuccessful, a version 6 the program does not know, and a checksum made 49 bytes long by a
    // leading zero byte.
    const struct {
        const char* tamper;
        const char* text;
    } cases[] = {
        {"UPDATE _schema_migrations SET success = 0 WHERE version = 3",
         "migration 3 is partially applied; fix and remove row from `_schema_migrations` table"},
        {"INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
         "VALUES (6, 'future', 1, x'00', 1)",
         "migration 6 was previously applied but is missing in the resolved migrations"},
        {"UPDATE _schema_migrations SET checksum = x'00' || checksum WHERE version = 2",
         "migration 2 was previously applied but has been modified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove_all(data_dir());
        make_version(5);
        // The temporary connection closes at the end of this statement, so the bytes read next
        // already contain the change.
        sql().exec(c.tamper);
        const auto before = read_file(db_file());
        auto started = start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message,
                  fmt::format("Failed to initialize database at \"{}\": {}. Please check file "
                              "permissions and restart the application.",
                              db_file().string(), c.text));
        // The runner must refuse before it writes anything, leaving the file as it was for repair
        // or for a newer program.
        EXPECT_EQ(read_file(db_file()), before);
    }
}

TEST_F(MigrationsTest, SchemaChecksAndTheTimestampTrigger) {
    ASSERT_TRUE(start());
    auto db = sql();
    // "local" was valid in version 1 only; the final schema rejects it.
    EXPECT_THROW(db.exec("INSERT INTO conversations (id, title, model_id, backend) VALUES ('x', "
                         "'T', 'm', 'local')"),
                 SQLite::Exception);
    // "then" is a marker no clock would produce, so any run of the trigger is visible.
    db.exec(
        "INSERT INTO conversations (id, title, model_id, backend, updated_at) VALUES ('c', "
        "'T', 'm', 'cloud', 'then')");
    EXPECT_THROW(db.exec("INSERT INTO messages (id, conversation_id, role, parts) VALUES ('m', "
                         "'c', 'tool', '[]')"),
                 SQLite::Exception);
    db.exec(
        "INSERT INTO messages (id, conversation_id, role, parts) VALUES ('m', 'c', 'user', '[]')");
    // Inserting a message replaced the marker with the current time in the database's own text
    // form.
    const auto moved = text("SELECT updated_at FROM conversations");
    EXPECT_EQ(moved, text("SELECT CURRENT_TIMESTAMP"));
    // Puts the marker back. That it survives shows that the trigger reacts to inserted messages,
    // not to updating or deleting them, nor to updating the conversation itself.
    db.exec("UPDATE conversations SET updated_at = 'then'");
    db.exec("UPDATE messages SET parts = '[1]'");
    db.exec("DELETE FROM messages");
    EXPECT_EQ(text("SELECT updated_at FROM conversations"), "then");
}

}  // namespace
}  // namespace quorvanta::testing
