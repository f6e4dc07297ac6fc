/*
 * Checks how messages are saved and loaded, from the reply text down to the stored columns. Every
 * test starts with one conversation, "c1", and saves into it through the save_message command or,
 * where exact times matter, through direct SQL. Replies are then compared with load_messages,
 * get_conversation or a query on the database file, so that what the command claims and what is
 * stored are checked apart.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "database/store_fixture.h"

namespace quorvanta::testing {
namespace {

class MessageCommandsTest : public StoreTest {
  protected:
    // The base class must set up the store first, because create() is itself a command that needs
    // it.
    void SetUp() override {
        StoreTest::SetUp();
        create("c1");
    }
};

TEST_F(MessageCommandsTest, SaveAnswersTheStoredRowWithPartsAsAString) {
    const auto body = ok(
        "save_message",
        R"({"data":{"conversation_id":"c1","role":"user","parts":"[{\"type\":\"text\",\"text\":\"hi\"}]","model_used":"llama"}})");
    const auto row = nlohmann::json::parse(body);
    const auto id = row["id"].get<std::string>();
    const auto created = row["created_at"].get<std::string>();
    EXPECT_TRUE(core::is_lower_uuid(id));
    EXPECT_TRUE(created.ends_with("+00:00")) << created;
    // The id and the creation time are the only values not known beforehand, so they are read from
    // the reply and put back. The rest is fixed text, including key order and an explicit null for
    // tokens_used.
    EXPECT_EQ(
        body,
        fmt::format(
            R"({{"id":"{}","conversation_id":"c1","role":"user","parts":"[{{\"type\":\"text\",\"text\":\"hi\"}}]","model_used":"llama","tokens_used":null,"created_at":"{}"}})",
            id, created));
    // Loading must give the saved reply unchanged, wrapped in an array.
    EXPECT_EQ(ok("load_messages", R"({"conversationId":"c1"})"), "[" + body + "]");
}

TEST_F(MessageCommandsTest, WithoutAModelBothOptionalKeysAreNull) {
    const auto row = save("c1", "[]");
    // Both keys must be present with a null value; contains() comes first so that a key left out
    // fails the check instead of being looked up.
    EXPECT_TRUE(row.contains("model_used") && row["model_used"].is_null());
    EXPECT_TRUE(row.contains("tokens_used") && row["tokens_used"].is_null());
    // Asks the database for the type, since an empty string stored in place of NULL could look
    // alike in a reply.
    EXPECT_EQ(text("SELECT typeof(model_used) FROM messages"), "null");
}

TEST_F(MessageCommandsTest, PartsAreStoredByteForByteWithoutParsing) {
    // The second value is no JSON and the third holds a non-ASCII letter, so parsing, reformatting
    // or escaping on the way to the column would show.
    for (const std::string parts : {"[]", "not json at all", "[{\"text\":\"é\"}]"}) {
        const auto row = save("c1", parts);
        EXPECT_EQ(row["parts"], parts);
        EXPECT_EQ(text(fmt::format("SELECT parts FROM messages WHERE id = '{}'",
                                   row["id"].get<std::string>())),
                  parts);
    }
}

TEST_F(MessageCommandsTest, SavingMovesUpdatedAtToTheDatabaseTextForm) {
    save("c1");
    const auto conversation = nlohmann::json::parse(ok("get_conversation", R"({"id":"c1"})"));
    const auto updated = conversation["updated_at"].get<std::string>();
    EXPECT_EQ(updated.size(), 19u) << updated;  // "YYYY-MM-DD HH:MM:SS"
    EXPECT_EQ(updated[10], ' ');
    // No wait separates create and save, so this relies on the two columns being written in
    // different text forms, not on time passing.
    EXPECT_NE(conversation["created_at"], conversation["updated_at"]);
}

TEST_F(MessageCommandsTest, BadRoleOrUnknownConversationFailsAndStoresNothing) {
    const auto before = text("SELECT updated_at FROM conversations WHERE id = 'c1'");
    const char* cases[] = {
        R"({"data":{"conversation_id":"c1","role":"tool","parts":"[]"}})",
        R"({"data":{"conversation_id":"nope","role":"user","parts":"[]"}})",
    };
    // One case has a role the schema forbids, the other a conversation that does not exist; both
    // give the same general error. Neither may move updated_at, so a failed save leaves no half of
    // its work behind.
    for (const auto* args : cases)
        EXPECT_EQ(failed("save_message", args), db_error("save message"));
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(text("SELECT updated_at FROM conversations WHERE id = 'c1'"), before);
}

TEST_F(MessageCommandsTest, LoadOrdersByCreationTimeAndAnswersEmptyForUnknownIds) {
    {
        auto db = sql();
        // Inserted as b, a, c, so insertion order would fail. Compared as text, "+" sorts before
        // "." and before digits, which puts 07+00:00 first, then 07.123+00:00, then
        // 07.123456+00:00: the same order as the times themselves.
        db.exec(R"(INSERT INTO messages (id, conversation_id, role, parts, created_at) VALUES
            ('b', 'c1', 'user', '[]', '2025-03-04T05:06:07.123+00:00'),
            ('a', 'c1', 'assistant', '[]', '2025-03-04T05:06:07+00:00'),
            ('c', 'c1', 'user', '[]', '2025-03-04T05:06:07.123456+00:00'))");
    }
    std::string ids;
    for (const auto& row :
         nlohmann::json::parse(ok("load_messages", R"({"conversationId":"c1"})"))) {
        ids += row["id"].get<std::string>();
    }
    EXPECT_EQ(ids, "abc");
    EXPECT_EQ(ok("load_messages", R"({"conversationId":"nope"})"), "[]");
}

}  // namespace
}  // namespace quorvanta::testing
