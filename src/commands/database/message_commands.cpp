/*
 * Stores chat messages and reads them back by conversation. Both operations run one statement
 * through with_connection and build the answer from the rows it yields, so a saved message and a
 * loaded one pass through the same row reader.
 */
#include "commands/database/message_commands.h"

#include "commands/database/store_query.h"
#include "core/log.h"
#include "core/time_format.h"
#include "core/uuid.h"

namespace quorvanta::db_commands {
namespace {

// RETURNING * gives save_message the row as stored, without a second query.
constexpr const char* kInsertMessage =
    "INSERT INTO messages (id, conversation_id, role, parts, model_used, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "         RETURNING *";

}  // namespace

core::Result<models::Message> save_message(const std::shared_ptr<database::Database>& db,
                                           CreateMessage data) {
    // The id and time are drawn here, not taken from the caller, so saving the same data twice
    // makes two messages.
    const auto id = core::new_uuid_v4();
    const auto now = core::rfc3339_now();
    // Logs the length of parts in place of the message content.
    log::debug("database", "Saving message: conversation_id={}, role={}, parts_length={}, model={}",
               log::page_text(data.conversation_id), log::page_text(data.role), data.parts.size(),
               data.model_used ? log::page_text(*data.model_used) : std::string("none"));
    return with_connection(
        *db, "save message",
        [&](database::Connection& c) -> tl::expected<models::Message, std::string> {
            auto insert = c.prepare(kInsertMessage);
            insert->bind(1, id);
            insert->bind(2, data.conversation_id);
            insert->bind(3, data.role);
            insert->bind(4, data.parts);
            if (data.model_used) {
                insert->bind(5, *data.model_used);
            } else {
                insert->bind(5);  // NULL
            }
            insert->bind(6, now);
            return returned_row(*insert, models::read_message);
        });
}

core::Result<std::vector<models::Message>> load_messages(
    const std::shared_ptr<database::Database>& db, std::string conversation_id) {
    return with_connection(*db, "load messages", [&](database::Connection& c) {
        auto select =
            c.prepare("SELECT * FROM messages WHERE conversation_id = ? ORDER BY created_at ASC");
        select->bind(1, conversation_id);
        // A conversation without messages, or an unknown id, matches no rows and gives an empty
        // list rather than an error.
        return collect_rows(*select, models::read_message);
    });
}

}  // namespace quorvanta::db_commands
