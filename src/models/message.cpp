/*
 * Builds a Message from the current row; the first column that fails decides the error text.
 */
#include "models/message.h"

#include "models/row_reader.h"

namespace quorvanta::models {

tl::expected<Message, std::string> read_message(const SQLite::Statement& row) {
    Message out;
    rows::FieldReads reads;
    reads.take(rows::text(row, "id"), out.id);
    reads.take(rows::text(row, "conversation_id"), out.conversation_id);
    reads.take(rows::text(row, "role"), out.role);
    reads.take(rows::text(row, "parts"), out.parts);
    // NULL stays visible as an absent value in these two fields, while NULL in the text columns
    // becomes an empty string.
    reads.take(rows::optional_text(row, "model_used"), out.model_used);
    reads.take(rows::optional_i32(row, "tokens_used"), out.tokens_used);
    reads.take(rows::text(row, "created_at"), out.created_at);
    if (reads.failed()) return tl::unexpected(reads.failure());
    return out;
}

}  // namespace quorvanta::models
