/*
 * Runs the conversation commands against a SQLite store, with JSON text in and out, and checks
 * their effects through separate SQL queries and the attachment folders on disk. Two helpers,
 * list_conversations_sql and attachment_folders, are also tested alone, since they decide the
 * paging and which folders a delete removes. Deleting a conversation reaches its messages and then
 * the folders those messages name, unless another chat still uses them. The last test sends
 * hostile text through several commands in a fixed order and reads the log.
 */
#include "commands/database/conversation_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "database/store_fixture.h"
#include "helpers/attachments/attachment_folders.h"

namespace quorvanta::testing {
namespace {

using ConversationCommandsTest = StoreTest;

// Written out by hand because the reply keeps declaration order, which a parsed default json
// object would lose by sorting its keys. The id and times come from the row, as they differ on
// each run; the model, backend and flags are fixed, so it only fits rows created with those
// values.
std::string conversation_text(const nlohmann::json& row, std::string_view title = "Chat") {
    return fmt::format(
        R"({{"id":"{}","title":"{}","model_id":"m","backend":"llamacpp","created_at":"{}","updated_at":"{}","is_pinned":false,"is_archived":false}})",
        row["id"].get<std::string>(), title, row["created_at"].get<std::string>(),
        row["updated_at"].get<std::string>());
}

TEST_F(ConversationCommandsTest, CreateAnswersTheStoredRowInDeclarationOrder) {
    const auto body = ok("create_conversation",
                         R"({"data":{"title":"Chat","model_id":"m","backend":"llamacpp"}})");
    const auto row = nlohmann::json::parse(body);
    // No id was sent, so the command has to make one.
    EXPECT_TRUE(core::is_lower_uuid(row["id"].get<std::string>())) << body;
    const auto created = row["created_at"].get<std::string>();
    EXPECT_EQ(created, row["updated_at"]);
    EXPECT_TRUE(created.ends_with("+00:00")) << created;
    // The date fills indexes 0 to 9, so index 10 is the separator: T in RFC 3339 text, a space in
    // SQLite's own form.
    EXPECT_EQ(created[10], 'T');
    EXPECT_EQ(body, conversation_text(row));
    EXPECT_EQ(ok("get_conversation", fmt::format(R"({{"id":"{}"}})", row["id"].get<std::string>())),
              body);
}

TEST_F(ConversationCommandsTest, CreateWithAKnownIdAnswersTheRowUnchanged) {
    const auto first =
        ok("create_conversation",
           R"({"data":{"id":"c1","title":"First","model_id":"m","backend":"llamacpp"}})");
    ::testing::internal::CaptureStdout();
    const auto second =
        ok("create_conversation",
           R"({"data":{"id":"c1","title":"Other","model_id":"x","backend":"cloud"}})");
    ::testing::internal::GetCapturedStdout();
    // A repeated id is no error: the stored row is answered, and the new title, model and backend
    // are all ignored.
    EXPECT_EQ(second, first);
    EXPECT_EQ(count("SELECT count(*) FROM conversations"), 1);
    EXPECT_EQ(text("SELECT title FROM conversations"), "First");
}

TEST_F(ConversationCommandsTest, EmptyIdIsUsedAsTheKey) {
    const auto row = nlohmann::json::parse(
        ok("create_conversation",
           R"({"data":{"id":"","title":"T","model_id":"m","backend":"cloud"}})"));
    // An empty id is not taken as a missing one, so no UUID is made and the row can be found under
    // "".
    EXPECT_EQ(row["id"], "");
    EXPECT_NE(ok("get_conversation", R"({"id":""})"), "null");
}

TEST_F(ConversationCommandsTest, BadBackendFailsAndStoresNothing) {
    EXPECT_EQ(failed("create_conversation",
                     R"({"data":{"id":"c1","title":"T","model_id":"m","backend":"local"}})"),
              db_error("create conversation"));
    // The failure must not leave a partial row behind.
    EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);
}

TEST_F(ConversationCommandsTest, ListPutsPinnedFirstThenNewestAcrossBothTimeForms) {
    create("old");
    create("mid");
    create("pinned");
    create("archived");
    {
        // The block ends this connection before the list commands run.
        auto db = sql();
        // Same day: RFC 3339 text and the trigger's text form must rank as instants.
        db.exec(
            "UPDATE conversations SET updated_at = '2025-03-04T09:00:00.5+00:00' WHERE id = 'old'");
        // Compared as text, the T of "old" sorts after the space here and would put it first; as
        // instants, 10:00:00 is later than 09:00:00.5, so "mid" leads.
        db.exec("UPDATE conversations SET updated_at = '2025-03-04 10:00:00' WHERE id = 'mid'");
        // The oldest time of all, so only the pin can bring this row to the front.
        db.exec(
            "UPDATE conversations SET updated_at = '2020-01-01 00:00:00', is_pinned = 1 WHERE id = "
            "'pinned'");
        // The newest time of all, yet it still has to come after the pinned row.
        db.exec(
            "UPDATE conversations SET updated_at = '2030-01-01 00:00:00', is_archived = 1 WHERE id "
            "= 'archived'");
    }
    // Joins the ids in reply order, each followed by a space, so the expected texts end in a space
    // too.
    const auto ids = [&](std::string_view args) {
        std::string out;
        for (const auto& row : nlohmann::json::parse(ok("list_conversations", args))) {
            out += row["id"].get<std::string>() + " ";
        }
        return out;
    };
    EXPECT_EQ(ids(R"({"includeArchived":false})"), "pinned mid old ");
    EXPECT_EQ(ids(R"({"includeArchived":true})"), "pinned archived mid old ");
    // The full order is pinned, archived, mid, old; skipping one and taking two leaves archived
    // and mid.
    EXPECT_EQ(ids(R"({"includeArchived":true,"limit":2,"offset":1})"), "archived mid ");
    // Without a limit the offset is ignored: 5 would skip all four rows, yet all four come back.
    EXPECT_EQ(ids(R"({"includeArchived":true,"limit":null,"offset":5})"),
              "pinned archived mid old ");
    // SQLite reads a negative LIMIT as no limit.
    EXPECT_EQ(ids(R"({"includeArchived":true,"limit":-1})"), "pinned archived mid old ");
    EXPECT_EQ(ids(R"({"includeArchived":false,"limit":1})"), "pinned ");
}

TEST(ListConversationsSql, PagingIsAppendedOnlyWithALimit) {
    using db_commands::list_conversations_sql;
    const std::string base =
        "SELECT * FROM conversations WHERE is_archived = 0 ORDER BY is_pinned DESC, "
        "julianday(updated_at) DESC";
    EXPECT_EQ(list_conversations_sql(false, 10, 5), base + " LIMIT 10 OFFSET 5");
    EXPECT_EQ(list_conversations_sql(false, 10, std::nullopt), base + " LIMIT 10");
    // SQLite accepts OFFSET only after a LIMIT, so an offset alone is dropped rather than written.
    EXPECT_EQ(list_conversations_sql(false, std::nullopt, 5), base);
    // Negative numbers go into the statement unchanged and are left for SQLite to interpret.
    EXPECT_EQ(list_conversations_sql(true, -3, -1),
              "SELECT * FROM conversations ORDER BY is_pinned DESC, julianday(updated_at) DESC "
              "LIMIT -3 OFFSET -1");
}

TEST_F(ConversationCommandsTest, ListOfAnEmptyStoreIsAnEmptyArray) {
    EXPECT_EQ(ok("list_conversations", R"({"includeArchived":true})"), "[]");
}

TEST_F(ConversationCommandsTest, GetOfAnUnknownIdIsNull) {
    // An unknown id is a success with a null body, not a failure.
    EXPECT_EQ(ok("get_conversation", R"({"id":"nope"})"), "null");
}

TEST_F(ConversationCommandsTest, UpdateTitleKeepsUpdatedAtAndIgnoresUnknownIds) {
    const auto row = create("c1");
    EXPECT_EQ(ok("update_conversation_title", R"({"id":"c1","title":"Renamed"})"), "null");
    EXPECT_EQ(ok("update_conversation_title", R"({"id":"nope","title":"X"})"), "null");
    // The expected text reuses the times read before the rename, so a changed updated_at would
    // fail here.
    EXPECT_EQ(ok("get_conversation", R"({"id":"c1"})"), conversation_text(row, "Renamed"));
    EXPECT_EQ(count("SELECT count(*) FROM conversations"), 1);
}

// Parts that show two images stored under "attachments/<folder>/".
std::string image_parts(std::string_view folder) {
    // Both parts name the same folder, so a delete meets each folder name twice.
    return fmt::format(R"([{{"type":"file","url":"file://attachments/{0}/image_0.png"}},)"
                       R"({{"type":"file","url":"file://attachments/{0}/image_1.png"}}])",
                       folder);
}

TEST_F(ConversationCommandsTest, DeleteCascadesToMessagesAndRemovesTheirAttachmentFolders) {
    create("c1");
    create("c2");
    // After these saves c1 has three messages and c2 two. The folder "shared" is named by both
    // chats, the other two by one chat each.
    save("c1");
    save("c1", image_parts("user-7"));
    save("c1", image_parts("shared"));
    save("c2", image_parts("user-8"));
    save("c2", image_parts("shared"));
    const auto folder = [&](std::string_view name) { return data_dir() / "attachments" / name; };
    for (const auto* name : {"user-1", "user-7", "user-8", "shared"}) {
        std::filesystem::create_directories(folder(name));
        write_file(folder(name) / "image_0.png", "png");
    }
    EXPECT_EQ(ok("delete_conversation", R"({"id":"c1"})"), "null");
    EXPECT_EQ(ok("delete_conversation", R"({"id":"nope"})"), "null");
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE conversation_id = 'c1'"), 0);
    // The two messages of c2 remain.
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
    EXPECT_EQ(ok("load_messages", R"({"conversationId":"c1"})"), "[]");
    // Its own folder goes; one no message names and one another chat still shows stay.
    EXPECT_FALSE(std::filesystem::exists(folder("user-7")));
    EXPECT_TRUE(std::filesystem::exists(folder("user-1")));
    EXPECT_TRUE(std::filesystem::exists(folder("user-8")));
    EXPECT_TRUE(std::filesystem::exists(folder("shared")));

    ::testing::internal::CaptureStdout();
    // Only c2 is left to count. With it gone no message names "shared" any more, so that folder
    // now goes as well, while user-1 stays because folders are chosen from message parts and not
    // by scanning the directory.
    EXPECT_EQ(ok("delete_all_conversations"), "1");
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(folder("user-8")));
    EXPECT_FALSE(std::filesystem::exists(folder("shared")));
    EXPECT_TRUE(std::filesystem::exists(folder("user-1")));
}

TEST(AttachmentFolders, NamesEachReferredFolderOnceAndSkipsUnsafeNames) {
    // "a" is named twice but listed once, in order of first use. The others are skipped: ".." and
    // an empty name, "c" because no file follows the folder, and "d\e" because of its backslash.
    EXPECT_EQ(
        attachments::attachment_folders(
            R"([{"url":"file://attachments/a/image_0.png"},{"url":"file://attachments/a/image_1.png"},)"
            R"({"url":"file://attachments/b-2/image_0.gif"},{"url":"file://attachments/../x"},)"
            R"({"url":"file://attachments/c"},{"text":"file://attachments//y"},)"
            R"({"url":"file://attachments/d\\e/f"}])"),
        (std::vector<std::string>{"a", "b-2"}));
    EXPECT_TRUE(attachments::attachment_folders(R"([{"type":"text","text":"hi"}])").empty());
}

TEST_F(ConversationCommandsTest, DeleteAllCountsConversationsOnlyAndLogs) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ok("delete_all_conversations"), "0");
    const auto empty_log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(empty_log.find("delete_all_conversations command invoked"), std::string::npos);
    EXPECT_NE(empty_log.find("Deleted 0 conversation(s) from database"), std::string::npos);

    create("c1");
    create("c2");
    save("c1");
    save("c1");
    ::testing::internal::CaptureStdout();
    // Two conversations and two messages are deleted; counting the cascaded messages as well would
    // give 4.
    EXPECT_EQ(ok("delete_all_conversations"), "2");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
}

TEST_F(ConversationCommandsTest, PageTextInLogLinesIsQuotedAndShortened) {
    // Holds a line break but no slash and no double dot, so it is accepted as a message id and
    // also works as a file name.
    const std::string forged = "x\n2026-01-01T00:00:00.000000Z ERROR forged: line";
    const std::string huge(4u << 20, 'a');
    const auto conversation = [](const std::string& id, const std::string& model) {
        return nlohmann::json{
            {"data", {{"id", id}, {"title", "T"}, {"model_id", model}, {"backend", "llamacpp"}}}};
    };
    const auto picked = (temp_.path() / forged).string();
    // The order matters: the first call creates the conversation that is then exported and
    // deleted, and the backup writes the file that the restore step reads.
    const std::vector<std::pair<std::string, nlohmann::json>> calls = {
        {"create_conversation", conversation(forged, huge)},
        {"create_conversation", conversation(huge, forged)},
        {"export_conversation", {{"id", forged}}},
        {"delete_conversation", {{"id", forged}}},
        {"save_attachments",
         {{"messageId", forged}, {"images", {{{"base64", "aGk="}, {"mediaType", "image/png"}}}}}},
        {"backup_database", {{"destination", picked}}},
        {"prepare_restore_database", {{"backupPath", picked}}},
    };
    for (const auto& [command, args] : calls) {
        ::testing::internal::CaptureStdout();
        // Uses call instead of ok so that a failure can name the command and show its reply.
        const auto reply = call(command, args.dump());
        const auto log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply.kind, Kind::Ok) << command << ": " << reply.body;
        // A real line break before the date would make the text look like a log entry of its own.
        EXPECT_EQ(log.find("\n2026-01-01T00:00:00.000000Z ERROR forged"), std::string::npos)
            << command << ":\n"
            << log;
        // The raw string holds the escaped \n, and its closing quote shows that the text was
        // logged through to its end.
        EXPECT_NE(log.find(R"(x\n2026-01-01T00:00:00.000000Z ERROR forged: line")"),
                  std::string::npos)
            << command << ":\n"
            << log;
        // The limit is 8192 bytes for everything one command logs, though the first two calls
        // carry a text of 4194304 bytes.
        EXPECT_LT(log.size(), 8u << 10) << command;  // a 4 MiB text is not written out
    }
}

}  // namespace
}  // namespace quorvanta::testing
