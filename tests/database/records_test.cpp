/*
 * Checks the text that crosses the bridge for the store: how records become JSON, what is said
 * when arguments are refused, how unusual column values are read back, and which commands lead the
 * table. The record tests convert plain values and need no database. The bad-input tests start a
 * store holding conversation "c1" with one message and send JSON text through the dispatcher. Some
 * of them first change rows by direct SQL, to see what the commands make of such values.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/wire.h"
#include "database/store_fixture.h"
#include "models/conversation.h"
#include "models/message.h"
#include "models/message_part.h"

namespace quorvanta::testing {
namespace {

TEST(StoreRecords, AbsentOptionalsAreNullInMessagesAndLeftOutOfPartsAndImages) {
    models::Message message{"m",          "c",          "user", R"([{"type":"text"}])",
                            std::nullopt, std::nullopt, ""};
    // The order of the keys is part of the expected text. parts is itself a string of JSON, so its
    // quotes come out escaped, and an empty created_at stays "" and does not turn into null.
    EXPECT_EQ(
        core::dump_json(bridge::to_wire(message)),
        R"({"id":"m","conversation_id":"c","role":"user","parts":"[{\"type\":\"text\"}]","model_used":null,"tokens_used":null,"created_at":""})");
    message.tokens_used = -7;
    EXPECT_NE(core::dump_json(bridge::to_wire(message)).find(R"("tokens_used":-7)"),
              std::string::npos);
    EXPECT_EQ(core::dump_json(bridge::to_wire(models::MessagePart{"text", {}, {}, {}, {}})),
              R"({"type":"text"})");
    EXPECT_EQ(
        core::dump_json(bridge::to_wire(db_commands::ImageData{"aGk=", "image/png", std::nullopt})),
        R"({"base64":"aGk=","mediaType":"image/png"})");
    EXPECT_EQ(core::dump_json(bridge::to_wire(db_commands::BackupResult{"/b é", "12"})),
              R"({"backup_path":"/b é","size_bytes":"12"})");
}

// Lists of the store's records are written as text without the tree; both must agree.
TEST(StoreRecords, ListTextIsWhatTheTreeDumps) {
    // The second row holds what is hard to write as text: quotes in the id and title, a tab, a
    // valid two-byte é, and a lone 0xFF, which is never valid UTF-8 and must come out the same
    // from both writers.
    const std::vector<models::Conversation> conversations = {
        {"c1", "Plain", "m", "llamacpp", "2025-01-01T00:00:00+00:00", "2025-01-01 00:00:01", true,
         false},
        {"c\"2", "tab\t\"q\" caf\xC3\xA9 \xFF", "", "cloud", "", "", false, true},
    };
    // In the raw string, a\nb is a backslash and an n, not a line break, so the dump has to double
    // the backslash. The control character 0x01 in model_used may appear in JSON only as an
    // escape.
    models::Message message{"m",
                            "c1",
                            "assistant",
                            R"([{"type":"text","text":"a\nb"}])",
                            "model \x01",
                            -7,
                            "2025-01-01T00:00:00+00:00"};
    const std::vector<models::Message> messages = {
        message, {"m2", "c1", "user", "[]", std::nullopt, std::nullopt, ""}};
    const auto tree = [](const auto& value) { return core::dump_json(bridge::to_wire(value)); };
    EXPECT_EQ(bridge::wire_text(conversations), tree(conversations));
    EXPECT_EQ(bridge::wire_text(messages), tree(messages));
    EXPECT_EQ(bridge::wire_text(std::vector<models::Message>{}), "[]");
    EXPECT_EQ(bridge::wire_text(std::optional(conversations[1])), tree(conversations[1]));
    EXPECT_EQ(bridge::wire_text(std::optional<models::Conversation>{}), "null");
}

class BadInputTest : public StoreTest {
  protected:
    void SetUp() override {
        // The base SetUp has to come first: create() and save() are commands and need the database
        // it registers.
        StoreTest::SetUp();
        create("c1");
        save("c1");
    }
    // Joins ids, titles, updated_at and parts into one string, so an added or removed row, a
    // changed title or a mere touch of updated_at makes it differ.
    std::string snapshot() const {
        return text("SELECT group_concat(id || title || updated_at, ';') FROM conversations") +
               "|" + text("SELECT group_concat(id || parts, ';') FROM messages");
    }
};

TEST_F(BadInputTest, MalformedArgumentsAreRefusedWithTheirTextAndChangeNothing) {
    // A missing key and a wrong type give different texts: {} lacks the key data, while a null
    // data has the wrong type, yet a null includeArchived counts as missing. Where role is 1 and
    // conversation_id is 2, both are wrong and the text names integer 2, so conversation_id is
    // checked first although role is written first. Arrays fill a struct by position, so three
    // elements for four fields give "invalid length 3", and five are too many.
    const struct {
        const char* command;
        const char* args;
        // Plain text; the reply's body is a JSON string, so json_text adds the quotes and escapes
        // before the comparison.
        const char* refusal;
    } cases[] = {
        {"create_conversation", R"({"data":{"title":"T","modelId":"m","backend":"cloud"}})",
         "invalid args `data` for command `create_conversation`: missing field `model_id`"},
        {"create_conversation", R"({"data":null})",
         "invalid args `data` for command `create_conversation`: invalid type: null, expected "
         "struct CreateConversationData"},
        {"create_conversation", R"({})", "command create_conversation missing required key data"},
        {"create_conversation", R"({"data":{"id":5,"title":"T","model_id":"m","backend":"cloud"}})",
         "invalid args `data` for command `create_conversation`: invalid type: integer `5`, "
         "expected a string"},
        {"save_message", R"({"data":{"conversation_id":"c1","role":"user","parts":[]}})",
         "invalid args `data` for command `save_message`: invalid type: sequence, expected a "
         "string"},
        {"save_message", R"({"data":{"role":1,"conversation_id":2,"parts":"[]"}})",
         "invalid args `data` for command `save_message`: invalid type: integer `2`, expected a "
         "string"},
        {"save_message", R"({"data":["c1","user","[]"]})",
         "invalid args `data` for command `save_message`: invalid length 3, expected struct "
         "CreateMessage with 4 elements"},
        {"save_message", R"({"data":["c1","user","[]",null,"x"]})",
         "invalid args `data` for command `save_message`: invalid length 5, expected fewer "
         "elements in array"},
        {"save_message", R"({"data":"c1"})",
         "invalid args `data` for command `save_message`: invalid type: string \"c1\", expected "
         "struct CreateMessage"},
        {"save_message", R"({"data":{"conversation_id":"c1","parts":"[]"}})",
         "invalid args `data` for command `save_message`: missing field `role`"},
        {"list_conversations", R"({"includeArchived":null})",
         "command list_conversations missing required key includeArchived"},
        {"list_conversations", R"({"includeArchived":true,"limit":"5"})",
         "invalid args `limit` for command `list_conversations`: invalid type: string \"5\", "
         "expected i32"},
        {"update_conversation_title", R"({"id":"c1"})",
         "command update_conversation_title missing required key title"},
        {"delete_conversation", R"({"id":["c1"]})",
         "invalid args `id` for command `delete_conversation`: invalid type: sequence, expected a "
         "string"},
        {"load_messages", R"({"conversation_id":"c1"})",
         "command load_messages missing required key conversationId"},
        {"save_attachments", R"({"messageId":"m","images":["aGk="]})",
         "invalid args `images` for command `save_attachments`: invalid type: string \"aGk=\", "
         "expected struct ImageData"},
        {"save_attachments", R"({"messageId":"m","images":[["aGk=","image/png"]]})",
         "invalid args `images` for command `save_attachments`: invalid length 2, expected struct "
         "ImageData with 3 elements"},
        {"save_attachments", R"({"messageId":"m","images":[{"base64":"aGk="}]})",
         "invalid args `images` for command `save_attachments`: missing field `mediaType`"},
        {"backup_database", R"({"dest":"/tmp/x"})",
         "command backup_database missing required key destination"},
        {"prepare_restore_database", R"({"backup_path":"/tmp/x"})",
         "command prepare_restore_database missing required key backupPath"},
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        EXPECT_EQ(refused(c.command, c.args), json_text(c.refusal)) << c.command << " " << c.args;
    }
    EXPECT_EQ(snapshot(), before);
    // The save_attachments cases must be turned down before a folder is made for their images.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "attachments"));
}

TEST_F(BadInputTest, ArrayFormsAndIgnoredKeysAreAccepted) {
    // The array is read as conversation_id, role, parts and model_used. The null has to be there,
    // since three elements are refused for their length.
    const auto saved =
        nlohmann::json::parse(ok("save_message", R"({"data":["c1","user","[]",null]})"));
    EXPECT_TRUE(saved["model_used"].is_null());
    // A null id counts as none, so one is generated, 36 characters long. The key extra is no known
    // field and is passed over.
    const auto row = nlohmann::json::parse(
        ok("create_conversation",
           R"({"data":{"id":null,"title":"T","model_id":"m","backend":"cloud","extra":[1]}})"));
    EXPECT_EQ(row["id"].get<std::string>().size(), 36u);
    const auto listed =
        nlohmann::json::parse(ok("create_conversation", R"({"data":["c9","T","m","llamacpp"]})"));
    EXPECT_EQ(listed["id"], "c9");
}

TEST_F(BadInputTest, RowsAreReadByStorageClass) {
    {
        auto db = sql();
        db.exec("UPDATE conversations SET is_pinned = 2, is_archived = NULL");
        db.exec("UPDATE messages SET created_at = NULL");
    }
    const auto row = nlohmann::json::parse(ok("get_conversation", R"({"id":"c1"})"));
    EXPECT_EQ(row["is_pinned"], true);
    EXPECT_EQ(row["is_archived"], false);
    EXPECT_EQ(
        nlohmann::json::parse(ok("load_messages", R"({"conversationId":"c1"})"))[0]["created_at"],
        "");

    ::testing::internal::CaptureStdout();
    // 3000000000 is above 2147483647, the largest signed 32-bit value. The read must fail, where a
    // wrapping cast would give -1294967296 as the token count.
    sql().exec("UPDATE messages SET tokens_used = 3000000000");
    EXPECT_EQ(failed("load_messages", R"({"conversationId":"c1"})"), db_error("load messages"));
    // The conversation row is still readable at this point, so the export gets as far as the
    // messages and names that step.
    EXPECT_EQ(failed("export_all_conversations"), db_error("get messages for export"));
    // SQLite keeps text that is no number as text even in a numeric column, so the flag now holds
    // a value that is not accepted as true or false.
    sql().exec("UPDATE conversations SET is_pinned = 'yes'");
    EXPECT_EQ(failed("list_conversations", R"({"includeArchived":true})"),
              db_error("list conversations"));
    EXPECT_EQ(failed("get_conversation", R"({"id":"c1"})"), db_error("get conversation"));
    const auto log = ::testing::internal::GetCapturedStdout();
    // The replies carry a general context only; the name of the bad column has to be in the log.
    EXPECT_NE(log.find("is_pinned"), std::string::npos) << log;
}

TEST_F(BadInputTest, StoreCommandsWaitForTheDatabaseToBeRegistered) {
    state_.db.set(nullptr);
    // This is a refusal and not a failure: the db argument is filled from the app state, and with
    // the slot empty the bridge turns the call down.
    EXPECT_EQ(refused("get_conversation", R"({"id":"c1"})"),
              json_text("state not managed for field `db` on command `get_conversation`"));
}

}  // namespace
}  // namespace quorvanta::testing

namespace quorvanta::testing {
namespace {

TEST(StoreCommandTable, TheFourteenCommandsLeadTheTableInThePagesOrder) {
    const auto registry = app::build_command_registry();
    const char* expected[] = {"create_conversation",
                              "list_conversations",
                              "get_conversation",
                              "save_message",
                              "load_messages",
                              "save_attachments",
                              "load_file_content",
                              "delete_conversation",
                              "update_conversation_title",
                              "delete_all_conversations",
                              "export_conversation",
                              "export_all_conversations",
                              "backup_database",
                              "prepare_restore_database"};
    // The loops below index up to 13, so a shorter table must stop the test here. More commands
    // may follow the fourteenth, but one put in front or swapped shifts the names and fails the
    // comparison.
    ASSERT_GE(registry.entries().size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(registry.entries()[i].name, expected[i]);
    // Injected state is never a page key.
    for (std::size_t i = 0; i < 14; ++i) {
        for (const auto& param : registry.entries()[i].params) {
            if (param.injected) {
                EXPECT_TRUE(param.key.empty()) << param.native_name;
            }
        }
    }
}

}  // namespace
}  // namespace quorvanta::testing
