/*
 * Checks how the store opens: the first start, start-up errors, a staged restore swapped in for
 * the database, leftover staging files, and the connection pool underneath. The fixture's tests
 * lay out files in the app data dir, start the store, then look at the log, the files left behind
 * and what get_conversation answers. The conversation ids tell two databases apart: "old" is in
 * the one in use, "restored" in the staged one. The pool tests build a Database directly and need
 * no command table.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "database/database.h"
#include "database/initialize.h"
#include "database/store_fixture.h"
#include "support/faulty_file_system.h"

namespace quorvanta::testing {
namespace {

class OpenRestoreTest : public StoreTest {
  protected:
    // The base SetUp would start the store at once and create a database. These tests must put
    // their files in place first, so they start it themselves.
    void SetUp() override {}

    std::filesystem::path staged() const { return data_dir() / "local_llm.db.restore"; }
    std::filesystem::path safety_copy() const {
        return data_dir() / "local_llm.db.pre-restore-backup";
    }
    // A real database file holding one conversation with the given id, made in another dir.
    std::string database_with(std::string_view id) {
        TempDir other;
        auto db = database::initialize_database(other.path());
        EXPECT_TRUE(db);
        // create() goes through the dispatcher, which finds its database in state_.db, so the new
        // pool sits there for that one call.
        state_.db.set(*db);
        create(id);
        state_.db.set(nullptr);
        return read_file(other.path() / "local_llm.db");
    }
    std::string fatal(std::string_view cause) const {
        return fmt::format(
            "Failed to initialize database at \"{}\": {}. Please check file permissions and "
            "restart the application.",
            db_file().string(), cause);
    }
};

TEST_F(OpenRestoreTest, FirstStartCreatesTheDirAndLogsAtInfoOnly) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(start());
    const auto log = ::testing::internal::GetCapturedStdout();
    const auto migrated = log.find("Database migrations completed successfully");
    const auto opened =
        log.find(fmt::format("Database initialized successfully at \"{}\"", db_file().string()));
    // Both lines are looked for before their order is compared: a missing second line gives npos,
    // the largest value, which would pass the order check by itself.
    EXPECT_NE(migrated, std::string::npos) << log;
    EXPECT_NE(opened, std::string::npos) << log;
    EXPECT_LT(migrated, opened);
    EXPECT_EQ(log.find("DEBUG"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(db_file()));
}

TEST_F(OpenRestoreTest, NoDataDirIsFatal) {
    auto started = database::initialize_database(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with("Failed to get app data directory: "));
    EXPECT_EQ(started.error().category, core::ErrorCategory::Database);
}

TEST_F(OpenRestoreTest, AFileThatIsNoDatabaseFailsStartUpAndIsLeftAlone) {
    std::filesystem::create_directories(data_dir());
    const std::string notes(600, 'x');
    write_file(db_file(), notes);
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              fatal("error returned from database: (code: 26) file is not a database"));
    EXPECT_EQ(read_file(db_file()), notes);
    // One entry means that the failed start left no journal, safety copy or new database beside
    // the notes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()), {}), 1);
}

TEST_F(OpenRestoreTest, StagedRestoreReplacesTheDatabaseAndKeepsTheOldOne) {
    const auto old_db = database_with("old");
    const auto backup = database_with("restored");
    std::filesystem::create_directories(data_dir());
    write_file(db_file(), old_db);
    write_file(staged(), backup);
    // A leftover journal of the old file must not be replayed into the restored one.
    write_file(data_dir() / "local_llm.db-journal", "old journal");
    // A leftover of an earlier safety copy. Beside the new copy, SQLite could take it for that
    // file's own write-ahead log, so it has to go.
    write_file(data_dir() / "local_llm.db.pre-restore-backup-wal", "stale");

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(start());
    const auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Found staged database restore, applying..."), std::string::npos);
    EXPECT_NE(log.find("Database restore completed successfully"), std::string::npos);

    EXPECT_FALSE(std::filesystem::exists(staged()));
    EXPECT_EQ(read_file(safety_copy()), old_db);
    // The journal stays with the database it belongs to, so it takes the safety copy's name as its
    // prefix.
    EXPECT_EQ(read_file(data_dir() / "local_llm.db.pre-restore-backup-journal"), "old journal");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "local_llm.db.pre-restore-backup-wal"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "local_llm.db-journal"));
    // An unknown id is answered with null, so these two checks show which of the databases is
    // open.
    EXPECT_NE(ok("get_conversation", R"({"id":"restored"})"), "null");
    EXPECT_EQ(ok("get_conversation", R"({"id":"old"})"), "null");
}

TEST_F(OpenRestoreTest, StagedRestoreWithoutADatabaseMakesNoSafetyCopy) {
    const auto backup = database_with("restored");
    std::filesystem::create_directories(data_dir());
    write_file(staged(), backup);
    ASSERT_TRUE(start());
    EXPECT_FALSE(std::filesystem::exists(safety_copy()));
    EXPECT_FALSE(std::filesystem::exists(staged()));
    EXPECT_NE(ok("get_conversation", R"({"id":"restored"})"), "null");
}

TEST_F(OpenRestoreTest, AStagedFileThatCannotBeMovedIsDroppedAndTheOldDatabaseUsed) {
    const auto old_db = database_with("old");
    std::filesystem::create_directories(staged());  // a folder cannot replace the file
    write_file(db_file(), old_db);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(start());
    const auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to apply database restore: "), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(staged()));
    EXPECT_NE(ok("get_conversation", R"({"id":"old"})"), "null");
}

// Each step of the restore failing once: the safety copy only warns and the restore goes on;
// a journal or the staged file that cannot be moved leaves the old database in use and the
// staged file deleted, unless that deletion fails too.
TEST_F(OpenRestoreTest, EachFailingStepOfTheRestoreKeepsAUsableDatabase) {
    using Call = FaultyFileSystem::Call;
    struct Row {
        std::vector<std::pair<Call, int>> faults;  // (call, nth) failing with EIO
        std::string_view logged;
        bool restored;
        bool safety_copy;
        bool staged_left;
    };
    // The counts follow the order of calls in the restore: the safety copy, then rename 1 for the
    // journal, then rename 2 for the staged file. A failing rename 1 therefore still leaves a
    // safety copy. In the last row rename 2 fails and so does the fourth remove, the one that
    // should delete the staged file. A call added earlier in the restore would shift these
    // numbers.
    const Row rows[] = {
        {{{Call::CopyFile, 1}},
         "Failed to backup current database before restore: Os { code: 5,",
         true,
         false,
         false},
        {{{Call::Rename, 1}},
         "Failed to apply database restore: Os { code: 5,",
         false,
         true,
         false},
        {{{Call::Rename, 2}},
         "Failed to apply database restore: Os { code: 5,",
         false,
         true,
         false},
        {{{Call::Rename, 2}, {Call::Remove, 4}},
         "Failed to apply database restore: Os { code: 5,",
         false,
         true,
         true},
    };
    const auto old_db = database_with("old");
    const auto backup = database_with("restored");
    for (const auto& row : rows) {
        std::filesystem::remove_all(data_dir());
        std::filesystem::create_directories(data_dir());
        write_file(db_file(), old_db);
        write_file(staged(), backup);
        // Without this file the staged file's move would be the first rename, and the rows that
        // name the second would meet no fault.
        write_file(data_dir() / "local_llm.db-journal", "");  // moved aside by the first rename
        FaultyFileSystem file_system;
        for (const auto& [call, nth] : row.faults) file_system.fail(call, EIO, nth);

        ::testing::internal::CaptureStdout();
        // The faults reach the restore step alone. start() below takes no file system from the
        // test and opens whatever the restore left.
        database::apply_staged_restore(data_dir(), file_system);
        const auto log = ::testing::internal::GetCapturedStdout();
        const auto label = ::testing::Message() << "row " << (&row - rows) << "\n" << log;
        EXPECT_NE(log.find(row.logged), std::string::npos) << label;
        EXPECT_EQ(std::filesystem::exists(safety_copy()), row.safety_copy) << label;
        EXPECT_EQ(std::filesystem::exists(staged()), row.staged_left) << label;
        // Otherwise start() would find the staged file and apply it without faults, replacing the
        // old database this row expects.
        if (row.staged_left) std::filesystem::remove(staged());
        ASSERT_TRUE(start()) << label;
        EXPECT_EQ(ok("get_conversation", R"({"id":"restored"})") != "null", row.restored) << label;
        EXPECT_EQ(ok("get_conversation", R"({"id":"old"})") != "null", !row.restored) << label;
        // Lets go of the pool before the next row deletes the folder it is open in.
        state_.db.set(nullptr);
    }
}

TEST_F(OpenRestoreTest, StagingFilesOfAKilledRunGoAndOneInProgressStays) {
    std::filesystem::create_directories(data_dir());
    const auto left = data_dir() / "local_llm.db.restore.0b9f2c1e-5a7d-4c3b-9e8f-1a2b3c4d5e6f.tmp";
    const auto busy = data_dir() / "local_llm.db.restore.1c0a3d2f-6b8e-4d4c-8f90-2b3c4d5e6f70.tmp";
    // Shares the prefix of a staging file but has no id and no .tmp ending, so the clean-up must
    // pass it by.
    const auto other = data_dir() / "local_llm.db.restore.notes";
    for (const auto& file : {left, busy, other}) write_file(file, "SQLite format 3");
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    // A flock lock belongs to the open file description, so a lock tried through another open of
    // the same file conflicts even within this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // a staging that is still being written
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(start());
    const auto log = ::testing::internal::GetCapturedStdout();
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(busy));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_NE(log.find("Removed stale restore staging file \"" + left.filename().string() + "\""),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(staged()));  // nothing was put in place
}

TEST_F(OpenRestoreTest, AStagedFileWithOnlyTheHeaderStopsStartUp) {
    const auto old_db = database_with("old");
    std::filesystem::create_directories(data_dir());
    write_file(db_file(), old_db);
    // The length is given because the header ends in a NUL: 15 characters and the NUL make 16
    // bytes, and a plain C string would stop at 15. With 4096 filler bytes the file is 4112 bytes
    // long and is a database by its header alone.
    write_file(staged(), std::string("SQLite format 3\0", 16) + std::string(4096, '\x07'));
    ::testing::internal::CaptureStdout();
    auto started = start();
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(started);
    // The first 30 characters are "Failed to initialize database ", so the path and the cause are
    // not compared here.
    EXPECT_TRUE(started.error().message.starts_with(fatal("").substr(0, 30)));
    EXPECT_NE(started.error().message.find("error returned from database: (code: "),
              std::string::npos)
        << started.error().message;
    EXPECT_EQ(read_file(safety_copy()), old_db);
}

TEST_F(OpenRestoreTest, EveryPooledConnectionEnforcesForeignKeys) {
    ASSERT_TRUE(start());
    auto db = state_.db.get();
    // Keeping every lease makes the pool open a new connection on each turn. If they were given
    // back, one connection could answer all five checks.
    std::vector<database::PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection) << connection.error();
        // SQLite keeps this setting per connection and not in the file, so one correct connection
        // says nothing about the next.
        auto pragma = (*connection)->prepare("PRAGMA foreign_keys");
        ASSERT_TRUE(pragma->executeStep());
        EXPECT_EQ(pragma->getColumn(0).getInt(), 1) << "connection " << i;
        held.push_back(std::move(*connection));
    }
    EXPECT_EQ(db->open_connections(), 5u);
}

TEST(DatabasePool, ASixthCallerWaitsThenTimesOutWithThePoolText) {
    TempDir dir;
    database::PoolOptions options;
    // With a limit of 2 the third caller is the one that waits, and 100 ms keeps that wait short.
    options.max_connections = 2;
    options.acquire_timeout = std::chrono::milliseconds(100);
    database::Database pool(dir.path() / "local_llm.db", options);
    auto first = pool.acquire();
    auto second = pool.acquire();
    ASSERT_TRUE(first && second);
    auto third = pool.acquire();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "pool timed out while waiting for an open connection");
    { auto released = std::move(*first); }
    // The block above moves the first lease out and destroys it, which frees a place. The second
    // is still held, so this call depends on that return.
    EXPECT_TRUE(pool.acquire());
}

TEST(DatabasePool, AConnectionLeftInATransactionIsRolledBackOnReturn) {
    TempDir dir;
    database::Database pool(dir.path() / "local_llm.db", {});
    {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        (*connection)->execute("CREATE TABLE t (x)");
        (*connection)->execute("BEGIN");
        (*connection)->execute("INSERT INTO t VALUES (1)");
    }
    auto connection = pool.acquire();
    ASSERT_TRUE(connection);
    EXPECT_TRUE((*connection)->healthy());
    auto rows = (*connection)->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(rows->executeStep());
    // CREATE TABLE ran before BEGIN and was committed on its own, so the table exists. The insert
    // belonged to the open transaction, so the count is 0 and not 1.
    EXPECT_EQ(rows->getColumn(0).getInt(), 0);
}

}  // namespace
}  // namespace quorvanta::testing
