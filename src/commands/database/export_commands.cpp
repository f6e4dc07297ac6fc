/*
 * Builds export records by pairing conversations with their messages and stamping them with the
 * export time. A single conversation is fetched by id with two queries. The full export reads both
 * tables on one connection inside a read transaction, gives the connection back, and then joins
 * the two lists in memory. That join relies on the query order: conversations by latest update,
 * messages by creation time within their conversation.
 */
#include "commands/database/export_commands.h"

#include <unordered_map>

#include "commands/database/store_query.h"
#include "core/log.h"
#include "core/time_format.h"

namespace quorvanta::db_commands {
namespace {

constexpr std::string_view kTarget = "database";

// Ends a read transaction: rolled back unless committed (failure paths give it up).
class ReadTransaction {
  public:
    // If BEGIN throws, the object was never constructed and its destructor does not run, so no
    // ROLLBACK is sent for a transaction that did not start.
    explicit ReadTransaction(database::Connection& connection) : connection_(connection) {
        connection_.execute("BEGIN");
    }
    // A copy would end the same transaction a second time.
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction() {
        // tryExec reports failure by a return code. A throwing call here could end the program, as
        // the destructor also runs while an exception unwinds.
        if (open_) connection_.handle().tryExec("ROLLBACK");
    }
    void commit() {
        connection_.execute("COMMIT");
        // Cleared after COMMIT has succeeded; if that throws, open_ stays true and the destructor
        // rolls back.
        open_ = false;
    }

  private:
    database::Connection& connection_;
    bool open_ = true;
};

struct Snapshot {
    std::vector<models::Conversation> conversations;
    std::vector<models::Message> messages;
};

// The two reads of export_all_conversations inside one transaction; each step answers its own
// context on failure.
core::Result<Snapshot> read_snapshot(database::Database& db) {
    // Held for the whole function, because a transaction belongs to one connection and both reads
    // must run on it.
    auto connection = db.acquire();
    if (!connection) {
        return core::fail(
            core::AppError::from_db_error(connection.error(), "begin export transaction"));
    }
    // Names the operation under way, so the single catch below can label an exception correctly: a
    // throw from COMMIT is reported as "commit export transaction".
    std::string_view step = "begin export transaction";
    try {
        // Declared after the connection and inside the try, so it is ended before the catch body
        // runs and before the connection is released. Plain BEGIN is deferred in SQLite: the view
        // of the data is fixed by the first SELECT, not here.
        ReadTransaction transaction(**connection);
        Snapshot snapshot;
        step = "get conversations for export";
        auto conversations =
            (*connection)
                ->prepare("SELECT * FROM conversations ORDER BY julianday(updated_at) DESC");
        auto read_conversations = collect_rows(*conversations, models::read_conversation);
        // Failure arrives in two ways: collect_rows answers an error value, while prepare and
        // execute throw to the catch below. Both use the current step as context.
        if (!read_conversations) {
            return core::fail(core::AppError::from_db_error(read_conversations.error(), step));
        }
        snapshot.conversations = std::move(*read_conversations);
        step = "get messages for export";
        auto messages =
            (*connection)
                ->prepare("SELECT * FROM messages ORDER BY conversation_id, created_at ASC");
        auto read_messages = collect_rows(*messages, models::read_message);
        if (!read_messages) {
            return core::fail(core::AppError::from_db_error(read_messages.error(), step));
        }
        snapshot.messages = std::move(*read_messages);
        step = "commit export transaction";
        transaction.commit();
        return snapshot;
    } catch (const SQLite::Exception& error) {
        return core::fail(
            core::AppError::from_db_error(database::describe_sqlite_error(error), step));
    }
}

}  // namespace

core::Result<ExportedConversation> export_conversation(
    const std::shared_ptr<database::Database>& db, std::string id) {
    log::info(kTarget, "Exporting conversation: id={}", log::page_text(id));
    auto conversation =
        with_connection(*db, "get conversation for export", [&](database::Connection& c) {
            auto select = c.prepare("SELECT * FROM conversations WHERE id = ?");
            select->bind(1, id);
            return first_row(*select, models::read_conversation);
        });
    if (!conversation) return core::fail(conversation.error());
    // The query worked but matched no row, which is reported as bad input rather than a database
    // error.
    if (!*conversation) {
        return core::fail(core::AppError(core::ErrorCategory::Validation, "Conversation not found",
                                         core::kSuggestCheckInput));
    }
    auto messages = with_connection(*db, "get messages for export", [&](database::Connection& c) {
        auto select =
            c.prepare("SELECT * FROM messages WHERE conversation_id = ? ORDER BY created_at ASC");
        select->bind(1, id);
        return collect_rows(*select, models::read_message);
    });
    if (!messages) return core::fail(messages.error());
    log::info(kTarget, "Exported conversation {} with {} messages", log::page_text(id),
              messages->size());
    return ExportedConversation{std::move(**conversation), std::move(*messages),
                                core::rfc3339_now()};
}

core::Result<std::vector<ExportedConversation>> export_all_conversations(
    const std::shared_ptr<database::Database>& db) {
    log::info(kTarget, "Exporting all conversations");
    auto snapshot = read_snapshot(*db);
    if (!snapshot) return core::fail(snapshot.error());

    // Grouping once avoids searching the full message list for each conversation. Appending keeps
    // the query's order: rows A1, A2, B1 become A: [A1, A2] and B: [B1].
    std::unordered_map<std::string, std::vector<models::Message>> by_conversation;
    for (auto& message : snapshot->messages) {
        // The key is read before the message is moved from on the next line; swapping the two
        // would look up a moved-from id.
        auto& list = by_conversation[message.conversation_id];
        list.push_back(std::move(message));
    }
    const auto exported_at = core::rfc3339_now();
    std::vector<ExportedConversation> records;
    records.reserve(snapshot->conversations.size());
    for (auto& conversation : snapshot->conversations) {
        std::vector<models::Message> messages;
        // A conversation without messages is not found here and is exported with an empty list.
        if (auto found = by_conversation.find(conversation.id); found != by_conversation.end()) {
            messages = std::move(found->second);
            by_conversation.erase(found);
        }
        // The conversation is moved last, since its id was needed for the lookup above.
        records.push_back({std::move(conversation), std::move(messages), exported_at});
    }
    // Messages whose conversation no longer exists are not exported.
    log::info(kTarget, "Exported {} conversations", records.size());
    return records;
}

}  // namespace quorvanta::db_commands
