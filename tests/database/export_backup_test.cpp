/*
 * Runs the export, backup and restore commands by name with JSON arguments and compares the exact
 * reply text, the log and the files left on disk. Exports are checked against what the ordinary
 * read commands answer, and backups against the bytes of the live database file. A restore has two
 * phases: prepare_restore_database only stages a copy beside the database, and the next start()
 * swaps it in. Failures are provoked by a fake file system placed in state_, by paths no dialog
 * picked, and by pipes and devices. Stdout is captured around calls that log, both to check the
 * text and to keep test output quiet.
 */
#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "database/store_fixture.h"
#include "shell/loopback/scripted_shell.h"
#include "support/faulty_file_system.h"

namespace quorvanta::testing {
namespace {

using ExportBackupTest = StoreTest;

// Checks the shape only, not that the digits form a real date. "2025-03-04T05:06:07+00:00" has 25
// characters, so fraction is 0; with ".123" before the offset the size is 29 and fraction is 4.
// The size test must come first, because time[10] and the subtraction rely on at least 25
// characters.
bool exported_time_form(const std::string& time) {
    if (time.size() < 25 || time[10] != 'T' || !time.ends_with("+00:00")) return false;
    const auto fraction = time.size() - 25;  // 0, or "." and 3, 6 or 9 digits
    return fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10;
}

TEST_F(ExportBackupTest, ExportOfOneConversationHoldsItsMessagesOldestFirst) {
    create("c1");
    save("c1", "[1]");
    save("c1", "[2]");
    // The expected export is built from the replies of the two read commands, so both must run
    // after the last save and with nothing written before the export.
    const auto messages = ok("load_messages", R"({"conversationId":"c1"})");
    const auto stored = ok("get_conversation", R"({"id":"c1"})");
    ::testing::internal::CaptureStdout();
    const auto body = ok("export_conversation", R"({"id":"c1"})");
    const auto log = ::testing::internal::GetCapturedStdout();
    const auto exported = nlohmann::json::parse(body);
    const auto at = exported["exported_at"].get<std::string>();
    EXPECT_TRUE(exported_time_form(at)) << at;
    // Comparing the whole body, not parsed JSON, also pins the key order and the absence of
    // spaces. Only the export time is taken from the reply itself, which is why its form is
    // checked separately above.
    EXPECT_EQ(body, fmt::format(R"({{"conversation":{},"messages":{},"exported_at":"{}"}})", stored,
                                messages, at));
    // Parts stay a JSON string inside the export; an array here would mean the stored text had
    // been parsed.
    EXPECT_EQ(exported["messages"][1]["parts"], "[2]");
    EXPECT_NE(log.find(R"(Exporting conversation: id="c1")"), std::string::npos);
    EXPECT_NE(log.find(R"(Exported conversation "c1" with 2 messages)"), std::string::npos);
}

TEST_F(ExportBackupTest, ExportOfAnUnknownIdIsConversationNotFound) {
    EXPECT_EQ(
        failed("export_conversation", R"({"id":"nope"})"),
        R"({"category":"validation","message":"Conversation not found","recoverable":true,"suggestion":"Please check your input and try again"})");
}

TEST_F(ExportBackupTest, ExportAllGroupsMessagesAndSharesOneExportTime) {
    ::testing::internal::CaptureStdout();
    // An empty store answers an empty array and still logs its count, rather than failing.
    EXPECT_EQ(ok("export_all_conversations"), "[]");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Exported 0 conversations"),
              std::string::npos);

    create("empty");
    create("busy");
    save("busy", "[1]");
    save("busy", "[2]");
    {
        // The inner scope closes this direct connection before the export runs. Dating "empty"
        // back to 2001 puts it behind "busy" although it was created first, and archiving it shows
        // that archived conversations are exported too.
        auto db = sql();
        db.exec(
            "UPDATE conversations SET updated_at = '2001-01-01 00:00:00', is_archived = 1 WHERE id "
            "= 'empty'");
        // A message whose conversation is gone (written with foreign keys off) is not exported.
        db.exec(
            "INSERT INTO messages (id, conversation_id, role, parts) VALUES ('orphan', 'gone', "
            "'user', '[]')");
    }
    const auto all = nlohmann::json::parse(ok("export_all_conversations"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["conversation"]["id"], "busy");
    EXPECT_EQ(all[0]["messages"].size(), 2u);
    EXPECT_EQ(all[0]["messages"][0]["parts"], "[1]");
    EXPECT_EQ(all[1]["conversation"]["id"], "empty");
    // A conversation without messages still carries an empty array, so readers of the export need
    // not handle null or an absent key.
    EXPECT_EQ(all[1]["messages"], nlohmann::json::array());
    // One time is taken for the whole export, so the entries agree even when reading them takes
    // long.
    EXPECT_EQ(all[0]["exported_at"], all[1]["exported_at"]);
    EXPECT_TRUE(exported_time_form(all[0]["exported_at"].get<std::string>()));
    EXPECT_EQ(ok("export_all_conversations").find("orphan"), std::string::npos);
}

TEST_F(ExportBackupTest, ExportAllReadsInOneTransaction) {
    create("c1");
    // A writer holding the file's reserved lock cannot stop the read, and the read sees the
    // committed state only.
    auto writer = sql();
    writer.exec("BEGIN IMMEDIATE");
    // This row exists only inside the open transaction. The rollback must wait until the export
    // has answered, otherwise there would be neither a lock nor an uncommitted row to test
    // against.
    writer.exec(
        "INSERT INTO conversations (id, title, model_id, backend) VALUES ('uncommitted', 'T', 'm', "
        "'cloud')");
    const auto all = nlohmann::json::parse(ok("export_all_conversations"));
    writer.exec("ROLLBACK");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["conversation"]["id"], "c1");
}

TEST_F(ExportBackupTest, BackupIsByteIdenticalAndAnswersThePathAsGiven) {
    create("c1");
    save("c1");
    // The path goes through "backups/.." on purpose: it names copy.db directly in the temporary
    // folder, but the reply must repeat the spelling it was given, not a normalized one. The
    // "backups" folder has to exist for the system to resolve the "..".
    const auto destination = (temp_.path() / "backups" / ".." / "copy.db").string();
    std::filesystem::create_directories(temp_.path() / "backups");
    // Content already at the destination shows that a backup replaces the file instead of refusing
    // or appending.
    write_file(temp_.path() / "copy.db", "an older file to be replaced");
    const auto body = ok("backup_database", nlohmann::json{{"destination", destination}}.dump());
    const auto bytes = read_file(db_file());
    EXPECT_EQ(read_file(temp_.path() / "copy.db"), bytes);
    // The size is answered as a JSON string, not a number, hence the quotes around the second
    // placeholder.
    EXPECT_EQ(body, fmt::format(R"({{"backup_path":{},"size_bytes":"{}"}})", json_text(destination),
                                bytes.size()));
}

TEST_F(ExportBackupTest, BackupRefusals) {
    const auto fs_failure =
        R"({"category":"filesystem","message":"File operation failed: copy database backup","recoverable":true,"suggestion":"Check the file path and try again"})";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(
        failed("backup_database",
               nlohmann::json{{"destination", (temp_.path() / "missing" / "copy.db").string()}}
                   .dump()),
        fs_failure);
    // A backup does not create the parent folder of its destination.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "missing"));

    const auto before = read_file(db_file());
    // The extra "." makes this text differ from the database's usual path while naming the same
    // file, so comparing plain strings would not notice it. Copying the database onto itself could
    // destroy it, which the byte comparison at the end of the test guards against.
    const auto live = (data_dir() / "." / "local_llm.db").string();
    EXPECT_EQ(
        failed("backup_database", nlohmann::json{{"destination", live}}.dump()),
        R"({"category":"validation","message":"Invalid backup destination: it is the database in use","recoverable":true,"suggestion":"Please check your input and try again"})");
    // The explicit length 3 keeps the null byte and the "b"; built from the literal alone, the
    // string would end after "a" and test nothing.
    EXPECT_EQ(
        failed("backup_database", nlohmann::json{{"destination", std::string("a\0b", 3)}}.dump()),
        R"({"category":"validation","message":"Invalid path: contains null bytes","recoverable":true,"suggestion":"Please check your input and try again"})");
    const auto log = ::testing::internal::GetCapturedStdout();
    // The literal stands for two backslashes followed by "0b": the null byte reaches the log as
    // visible text, never as a raw byte.
    EXPECT_NE(log.find("⚠️ Null byte injection attempt blocked in path: \"a\\\\0b\""),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(ExportBackupTest, StagingChecksTheHeaderAndAppliesAtTheNextStart) {
    create("current");
    const auto staged = data_dir() / "local_llm.db.restore";
    const auto invalid =
        R"({"category":"validation","message":"Invalid backup file: not a SQLite database","recoverable":true,"suggestion":"Please check your input and try again"})";
    // Returns the reply without judging success, so the same helper serves accepted and refused
    // files.
    const auto stage = [&](const std::filesystem::path& path) {
        return call("prepare_restore_database",
                    nlohmann::json{{"backupPath", path.string()}}.dump());
    };

    // A backup of the current database with one more conversation, staged twice: the second wins.
    ok("backup_database",
       nlohmann::json{{"destination", (temp_.path() / "one.db").string()}}.dump());
    // "later" is in two.db but not in one.db, which makes it the marker for which backup was
    // restored.
    create("later");
    ok("backup_database",
       nlohmann::json{{"destination", (temp_.path() / "two.db").string()}}.dump());
    EXPECT_EQ(stage(temp_.path() / "one.db").body, "true");
    EXPECT_EQ(stage(temp_.path() / "two.db").body, "true");
    EXPECT_EQ(read_file(staged), read_file(temp_.path() / "two.db"));

    // A SQLite file starts with 16 bytes, this text and a closing null byte. The first file stops
    // one byte short of that; the second has 21 bytes, long enough but with the wrong beginning.
    write_file(temp_.path() / "short.db", std::string("SQLite format 3", 15));
    write_file(temp_.path() / "export.json", R"([{"conversation":{}}])");
    for (const auto* name : {"short.db", "export.json"}) {
        auto reply = stage(temp_.path() / name);
        EXPECT_EQ(reply.body, invalid) << name;
    }
    ::testing::internal::CaptureStdout();
    // A folder exists but cannot be read as a file, so it fails at the reading step, while the
    // absent file below gets its own message.
    EXPECT_EQ(
        stage(temp_.path()).body,
        R"({"category":"filesystem","message":"File operation failed: read backup file","recoverable":true,"suggestion":"Check the file path and try again"})");
    EXPECT_EQ(
        stage(temp_.path() / "none.db").body,
        R"({"category":"filesystem","message":"Backup file not found","recoverable":true,"suggestion":"Check the file path and try again"})");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(staged), read_file(temp_.path() / "two.db"));  // refusals keep it
    // Neither the successful nor the refused stagings may leave a temporary file in the data
    // folder.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }

    // Nothing changes until the next start.
    sql().exec("DELETE FROM conversations WHERE id = 'later'");
    EXPECT_EQ(ok("get_conversation", R"({"id":"later"})"), "null");
    // Has to be read after the delete and before start(), since start() replaces this file. It is
    // what the pre-restore copy must equal.
    const auto before_restart = read_file(db_file());
    ASSERT_TRUE(start());
    // The conversation deleted above is back, so the staged file really became the live database.
    EXPECT_NE(ok("get_conversation", R"({"id":"later"})"), "null");
    EXPECT_EQ(read_file(data_dir() / "local_llm.db.pre-restore-backup"), before_restart);
    // The staged file is used up by the start; if it stayed, a later start would restore it again
    // and discard newer data.
    EXPECT_FALSE(std::filesystem::exists(staged));
}

// Staging that fails at any step (its file not created or locked, a full disk, a failed flush, a
// failed rename) keeps the restore staged before, leaves no temporary file, and answers and logs
// why.
TEST_F(ExportBackupTest, FailedStagingKeepsTheStagedRestoreAndSaysWhy) {
    using Call = FaultyFileSystem::Call;
    FaultyFileSystem file_system;
    state_.file_system = &file_system;
    create("c1");
    const auto backup = (temp_.path() / "backup.db").string();
    ok("backup_database", nlohmann::json{{"destination", backup}}.dump());
    const auto staged = data_dir() / "local_llm.db.restore";
    // Plain text that no real staging would write, so any overwrite of the earlier restore shows
    // at once.
    write_file(staged, "the restore staged before");
    const auto failed_staging =
        R"({"category":"filesystem","message":"File operation failed: stage backup for restore","recoverable":true,"suggestion":"Check the file path and try again"})";

    // Each pair is a file system call to break and the error it reports. Between them they cover
    // creating, locking, writing, flushing and renaming the temporary file.
    for (const auto& [call, error] : {std::pair{Call::CreateExclusive, EEXIST},
                                      {Call::Lock, ENOLCK},
                                      {Call::WriteAll, ENOSPC},
                                      {Call::Fsync, EIO},
                                      {Call::Rename, EACCES}}) {
        SCOPED_TRACE(error);
        file_system.fail(call, error);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(failed("prepare_restore_database", nlohmann::json{{"backupPath", backup}}.dump()),
                  failed_staging);
        const auto log = ::testing::internal::GetCapturedStdout();
        // The reply names only the failed step; the system's reason, such as the text for ENOSPC,
        // goes to the log.
        EXPECT_NE(log.find("[stage backup for restore]: " + std::generic_category().message(error)),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(staged), "the restore staged before");
        for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
        }
    }
    // Nothing disarms the last fault, so this success shows that a fault ends with the call it hit
    // and that failed attempts do not block a later one.
    EXPECT_EQ(ok("prepare_restore_database", nlohmann::json{{"backupPath", backup}}.dump()),
              "true");
    EXPECT_EQ(read_file(staged), read_file(backup));
}

// A backup whose copy fails at any step, or whose size cannot be read back, answers which step
// failed; a restore whose backup cannot be found or opened stages nothing.
TEST_F(ExportBackupTest, FileFailuresOfBackupAndRestoreAnswerTheStep) {
    using Call = FaultyFileSystem::Call;
    FaultyFileSystem file_system;
    state_.file_system = &file_system;
    create("c1");
    const auto backup = (temp_.path() / "backup.db").string();
    const auto answer = [](std::string_view category, std::string_view message) {
        return fmt::format(
            R"({{"category":"{}","message":"{}","recoverable":true,"suggestion":"Check the file path and try again"}})",
            category, message);
    };
    // One fault and its answer: nth says which call of that kind fails, so {Open, 2} lets the
    // database open and fails on the destination. The numbers follow the order of calls inside the
    // command; adding a status or open call there shifts them, and the rows must follow.
    struct Row {
        std::string_view command;
        Call call;
        int nth;
        std::string expected;
    };
    const auto copy_failed = answer("filesystem", "File operation failed: copy database backup");
    const Row rows[] = {
        {"backup_database", Call::Open, 1, copy_failed},  // the database
        {"backup_database", Call::Open, 2, copy_failed},  // the destination
        {"backup_database", Call::Chmod, 1, copy_failed},
        {"backup_database", Call::Truncate, 1, copy_failed},
        {"backup_database", Call::WriteAll, 1, copy_failed},
        {"backup_database", Call::Status, 3,
         answer("filesystem", "File operation failed: get backup metadata")},
        {"prepare_restore_database", Call::Status, 1,
         answer("filesystem", "Backup file not found")},
        {"prepare_restore_database", Call::Open, 1,
         answer("filesystem", "File operation failed: read backup file")},
    };
    // Creates the file that the restore rows read. It runs before any fault is armed, so its own
    // file calls must not count towards nth.
    ok("backup_database", nlohmann::json{{"destination", backup}}.dump());
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.command << " " << static_cast<int>(row.call));
        file_system.fail(row.call, EIO, row.nth);
        const auto args = row.command == "backup_database"
                              ? nlohmann::json{{"destination", backup}}.dump()
                              : nlohmann::json{{"backupPath", backup}}.dump();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(failed(std::string(row.command), args), row.expected);
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(std::filesystem::exists(data_dir() / "local_llm.db.restore"));
    }
    EXPECT_EQ(ok("prepare_restore_database", nlohmann::json{{"backupPath", backup}}.dump()),
              "true");
}

TEST_F(ExportBackupTest, BackupAndRestoreReachOnlyPathsPickedInADialog) {
    create("c1");
    // The earlier tests back up into temp_ without a dialog, so a refusal can only be seen with a
    // folder of its own.
    TempDir elsewhere;  // a folder no dialog showed
    const auto backup = (elsewhere.path() / "backup.db").string();
    const auto restore = (elsewhere.path() / "restore.db").string();
    ok("backup_database",
       nlohmann::json{{"destination", (temp_.path() / "good.db").string()}}.dump());
    // A valid backup is made where that is allowed and then copied out directly, so the refusal
    // below is about the place and not the content.
    std::filesystem::copy_file(temp_.path() / "good.db", restore);
    const auto denied =
        R"({"category":"permission","message":"Access denied: the path was not chosen in a file dialog","recoverable":true,"suggestion":"Choose the file in the dialog and try again"})";

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(failed("backup_database", nlohmann::json{{"destination", backup}}.dump()), denied);
    EXPECT_EQ(failed("prepare_restore_database", nlohmann::json{{"backupPath", restore}}.dump()),
              denied);
    const auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Refused a path not picked in a file dialog: \"" + backup + "\""),
              std::string::npos)
        << log;
    // Refusal comes before any file is touched: no backup is created and nothing is staged.
    EXPECT_FALSE(std::filesystem::exists(backup));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "local_llm.db.restore"));

    // The same paths once the save and the open dialog answered them.
    write_file(temp_.path() / "dialogs.json", nlohmann::json({backup, restore}).dump());
    // The scripted dialogs answer from the JSON array in order: the save dialog gets the backup
    // path and the open dialog the restore path. Swapping the two dialog calls would swap the
    // paths.
    state_.page_shell.set(
        std::make_shared<bridge::page_services::PageShell>(bridge::page_services::PageShell{
            std::make_shared<shell::loopback::ScriptedDialogs>(temp_.path() / "dialogs.json"),
            nullptr, nullptr}));
    // The dialog's answer is what admits the path, so it must come before the command that uses
    // it.
    EXPECT_EQ(ok("dialog.save"), json_text(backup));
    ok("backup_database", nlohmann::json{{"destination", backup}}.dump());
    EXPECT_EQ(read_file(backup), read_file(db_file()));
    EXPECT_EQ(ok("dialog.open"), json_text(restore));
    EXPECT_EQ(ok("prepare_restore_database", nlohmann::json{{"backupPath", restore}}.dump()),
              "true");
    EXPECT_EQ(read_file(data_dir() / "local_llm.db.restore"), read_file(restore));
}

TEST_F(ExportBackupTest, FifosAndDevicesAreRefusedAtOnceAndNeverStallTheWorkers) {
    create("c1");
    const auto fifo = temp_.path() / "pipe.db";
    // Opening a pipe for reading normally waits until some writer opens it. With no writer here, a
    // command that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(data_dir() / "attachments" / "m1");
    ASSERT_EQ(::mkfifo((data_dir() / "attachments" / "m1" / "image_0.png").c_str(), 0600), 0);
    const auto fs_error = [](std::string_view context) {
        return fmt::format(
            R"({{"category":"filesystem","message":"File operation failed: {}","recoverable":true,"suggestion":"Check the file path and try again"}})",
            context);
    };
    // Without this the device would be refused as a path not picked, and the check for its file
    // type would never be reached.
    state_.fs_scope.allow_file("/dev/null");  // as if picked in the save dialog
    // More calls than the blocking pool has workers: each answers, none holds a worker.
    ::testing::internal::CaptureStdout();
    std::vector<std::string> bodies;
    for (int round = 0; round < 3; ++round) {
        bodies.push_back(
            call("prepare_restore_database", nlohmann::json{{"backupPath", fifo.string()}}.dump())
                .body);
        bodies.push_back(
            call("backup_database", nlohmann::json{{"destination", fifo.string()}}.dump()).body);
        bodies.push_back(call("backup_database", R"({"destination":"/dev/null"})").body);
        bodies.push_back(
            call("load_file_content", R"({"fileUrl":"file://attachments/m1/image_0.png"})").body);
    }
    ::testing::internal::GetCapturedStdout();
    // Replies were added four per round in call order, so bodies[4 * round + k] is call k: round 1
    // with k = 2 is bodies[6], the second backup to /dev/null.
    for (std::size_t round = 0; round < 3; ++round) {
        EXPECT_EQ(bodies[4 * round], fs_error("read backup file"));
        EXPECT_EQ(bodies[4 * round + 1], fs_error("copy database backup"));
        EXPECT_EQ(bodies[4 * round + 2], fs_error("copy database backup"));
        EXPECT_EQ(bodies[4 * round + 3], fs_error("read attachment file"));
    }
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "local_llm.db.restore"));
    // An ordinary backup still works afterwards, which it could not if the refused calls had used
    // up the workers.
    ok("backup_database", nlohmann::json{{"destination", (temp_.path() / "b.db").string()}}.dump());
}

}  // namespace
}  // namespace quorvanta::testing
