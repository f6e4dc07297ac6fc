/*
 * Keeps the stored list of conversations by running parameterised SQL through with_connection,
 * which lends a database connection to a lambda and labels a failure with the step's name. The row
 * helpers turn what the statements return into models. Both deletes take a longer path: gather the
 * attachment folders named in the messages, delete the rows, keep the folders nobody refers to
 * now, commit, and then remove those folders from disk. That order matters, since the messages are
 * gone after the delete and files cannot be rolled back.
 */
#include "commands/database/conversation_commands.h"

#include <algorithm>

#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "commands/database/blocking.h"
#include "commands/database/store_query.h"
#include "core/log.h"
#include "core/time_format.h"
#include "core/uuid.h"
#include "helpers/attachments/attachment_folders.h"

namespace quorvanta::db_commands {
namespace {

constexpr std::string_view kTarget = "database";

// RETURNING * makes the insert hand back the row as stored, so columns not listed here are read
// back too without a second query.
constexpr const char* kInsertConversation =
    "INSERT INTO conversations (id, title, model_id, backend, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "         RETURNING *";

// The attachment folders the selected rows' parts refer to.
std::vector<std::string> folders_of(SQLite::Statement& select) {
    // Keeps the order of first appearance and drops repeats: rows naming a, b and then a again
    // give [a, b]. The caller's select must have parts as its first column.
    std::vector<std::string> folders;
    while (select.executeStep()) {
        for (auto& folder : attachments::attachment_folders(select.getColumn(0).getString())) {
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(std::move(folder));
            }
        }
    }
    return folders;
}

// Of `folders`, those that no message left in the store refers to any more.
std::vector<std::string> unused_folders(database::Connection& c, std::vector<std::string> folders) {
    // instr looks for plain text, so characters that LIKE treats as wildcards need no escaping.
    // The slash closing the search text keeps folder "ab" from matching a reference to "abc". The
    // answer depends on the rows visible now, so the callers run this after their DELETE and
    // inside the same transaction.
    auto still_used = c.prepare("SELECT count(*) FROM messages WHERE instr(parts, ?) > 0");
    std::erase_if(folders, [&](const std::string& folder) {
        // One statement serves every folder. SQLite refuses to bind to a statement that has been
        // stepped and not reset, so the reset comes first.
        still_used->reset();
        still_used->bind(1, fmt::format("file://attachments/{}/", folder));
        // True means still in use and drops the folder from the list; a count of 0 leaves it there
        // as removable.
        return still_used->executeStep() && still_used->getColumn(0).getInt64() > 0;
    });
    return folders;
}

// After the rows are gone: a folder that cannot be removed is logged, and the delete stands.
void remove_folders(const StoreContext& context, const std::vector<std::string>& folders) {
    if (folders.empty() || !context.app_data_dir) return;
    // The job gets its own copies of the path and the list, because run_blocking can stop waiting
    // at its time limit while the job is still running. The answer is discarded since the rows are
    // already deleted.
    static_cast<void>(run_blocking(context.blocking_pool, [dir = *context.app_data_dir, folders] {
        attachments::remove_attachment_folders(dir, folders);
        return tl::expected<core::Unit, std::string>(core::Unit{});
    }));
}

}  // namespace

core::Result<models::Conversation> create_conversation(
    const std::shared_ptr<database::Database>& db, CreateConversationData data) {
    const auto id = data.id ? *data.id : core::new_uuid_v4();
    // Taken once and bound to both time columns, so a new conversation starts with created_at
    // equal to updated_at.
    const auto now = core::rfc3339_now();
    log::info(kTarget, "Creating conversation: id={}, model={}, backend={}", log::page_text(id),
              log::page_text(data.model_id), log::page_text(data.backend));

    auto existing = with_connection(*db, "check conversation", [&](database::Connection& c) {
        auto select = c.prepare("SELECT * FROM conversations WHERE id = ?1");
        select->bind(1, id);
        return first_row(*select, models::read_conversation);
    });
    if (!existing) return core::fail(existing.error());
    // Two layers: the result tells whether the query worked, the optional inside whether a row was
    // found. For a known id the title, model and backend passed in are ignored.
    if (*existing) {
        log::debug(kTarget, "Conversation already exists: id={}", log::page_text(id));
        return std::move(**existing);
    }

    auto created = with_connection(
        *db, "create conversation",
        [&](database::Connection& c) -> tl::expected<models::Conversation, std::string> {
            auto insert = c.prepare(kInsertConversation);
            insert->bind(1, id);
            insert->bind(2, data.title);
            insert->bind(3, data.model_id);
            insert->bind(4, data.backend);
            insert->bind(5, now);
            insert->bind(6, now);
            return returned_row(*insert, models::read_conversation);
        });
    if (created)
        log::debug(kTarget, "Conversation created successfully: id={}", log::page_text(id));
    return created;
}

std::string list_conversations_sql(bool include_archived, std::optional<std::int32_t> limit,
                                   std::optional<std::int32_t> offset) {
    // updated_at holds RFC 3339 text from inserts and "YYYY-MM-DD HH:MM:SS" from the message
    // trigger; julianday() compares both as instants, where text comparison would not.
    std::string sql = include_archived
                          ? "SELECT * FROM conversations ORDER BY is_pinned DESC, "
                            "julianday(updated_at) DESC"
                          : "SELECT * FROM conversations WHERE is_archived = 0 ORDER BY is_pinned "
                            "DESC, julianday(updated_at) DESC";
    // Limit 20 with offset 40 appends " LIMIT 20 OFFSET 40"; offset 40 alone appends nothing, as
    // SQLite's grammar has no OFFSET without LIMIT. SQLite reads a negative limit as no limit.
    // Both values are integers, so formatting them into the statement cannot bring in other SQL.
    if (limit) {
        sql += fmt::format(" LIMIT {}", *limit);
        if (offset) sql += fmt::format(" OFFSET {}", *offset);
    }
    return sql;
}

core::Result<std::vector<models::Conversation>> list_conversations(
    const std::shared_ptr<database::Database>& db, bool include_archived,
    std::optional<std::int32_t> limit, std::optional<std::int32_t> offset) {
    const auto sql = list_conversations_sql(include_archived, limit, offset);
    return with_connection(*db, "list conversations", [&](database::Connection& c) {
        auto select = c.prepare(sql);
        return collect_rows(*select, models::read_conversation);
    });
}

core::Result<std::optional<models::Conversation>> get_conversation(
    const std::shared_ptr<database::Database>& db, std::string id) {
    return with_connection(*db, "get conversation", [&](database::Connection& c) {
        auto select = c.prepare("SELECT * FROM conversations WHERE id = ?");
        select->bind(1, id);
        // An unknown id comes back as an empty optional inside a successful result, so callers
        // must check both layers.
        return first_row(*select, models::read_conversation);
    });
}

core::Result<core::Unit> update_conversation_title(const std::shared_ptr<database::Database>& db,
                                                   std::string id, std::string title) {
    return with_connection(*db, "update conversation title",
                           [&](database::Connection& c) -> tl::expected<core::Unit, std::string> {
                               auto update =
                                   c.prepare("UPDATE conversations SET title = ? WHERE id = ?");
                               update->bind(1, title);
                               update->bind(2, id);
                               // The number of changed rows is dropped, which is why an id that
                               // matches nothing still answers success.
                               update->exec();
                               return core::Unit{};
                           });
}

core::Result<core::Unit> delete_conversation(const StoreContext& context,
                                             const std::shared_ptr<database::Database>& db,
                                             std::string id) {
    log::info(kTarget, "Deleting conversation: id={}", log::page_text(id));
    auto folders = with_connection(
        *db, "delete conversation",
        [&](database::Connection& c) -> tl::expected<std::vector<std::string>, std::string> {
            // Rolls back in its destructor unless commit() was reached, so a throw from a
            // statement below leaves the conversation and its messages in place.
            SQLite::Transaction transaction(c.handle());
            // Must be read before the DELETE: the cascade takes these messages along, and with
            // them the only record here of their folders.
            auto select = c.prepare("SELECT parts FROM messages WHERE conversation_id = ?");
            select->bind(1, id);
            auto referenced = folders_of(*select);
            auto remove = c.prepare("DELETE FROM conversations WHERE id = ?");
            remove->bind(1, id);
            remove->exec();
            // Must follow the DELETE. Before it, the conversation's own messages would still count
            // as users and every folder would seem to be in use.
            auto unused = unused_folders(c, std::move(referenced));
            transaction.commit();
            return unused;
        });
    if (!folders) return core::fail(folders.error());
    // Done after the commit, so a failed delete cannot leave surviving messages pointing at
    // folders that are gone.
    remove_folders(context, *folders);
    return core::Unit{};
}

core::Result<std::uint32_t> delete_all_conversations(
    const StoreContext& context, const std::shared_ptr<database::Database>& db) {
    log::warn(kTarget, "delete_all_conversations command invoked");
    // Filled from inside the lambda, whose return value is already taken by the count.
    std::vector<std::string> folders;
    auto deleted =
        with_connection(*db, "delete all conversations",
                        [&](database::Connection& c) -> tl::expected<std::uint32_t, std::string> {
                            SQLite::Transaction transaction(c.handle());
                            auto select = c.prepare("SELECT parts FROM messages");
                            auto referenced = folders_of(*select);
                            auto remove = c.prepare("DELETE FROM conversations");
                            const auto count = static_cast<std::uint32_t>(remove->exec());
                            // The check matters even when everything is deleted: a message without
                            // a conversation is not reached by the cascade and keeps its folder.
                            folders = unused_folders(c, std::move(referenced));
                            transaction.commit();
                            return count;
                        });
    // The list may already be filled when the commit throws. Leaving here keeps those folders on
    // disk, matching the rows that were rolled back.
    if (!deleted) return deleted;
    log::info(kTarget, "Deleted {} conversation(s) from database", *deleted);
    remove_folders(context, folders);
    return deleted;
}

}  // namespace quorvanta::db_commands
