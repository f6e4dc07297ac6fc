/*
 * Builds a Conversation from the current row, sending each column read through one FieldReads that
 * remembers the first failure.
 */
#include "models/conversation.h"

#include "models/row_reader.h"

namespace quorvanta::models {

tl::expected<Conversation, std::string> read_conversation(const SQLite::Statement& row) {
    Conversation out;
    rows::FieldReads reads;
    reads.take(rows::text(row, "id"), out.id);
    reads.take(rows::text(row, "title"), out.title);
    reads.take(rows::text(row, "model_id"), out.model_id);
    reads.take(rows::text(row, "backend"), out.backend);
    reads.take(rows::text(row, "created_at"), out.created_at);
    reads.take(rows::text(row, "updated_at"), out.updated_at);
    reads.take(rows::boolean(row, "is_pinned"), out.is_pinned);
    reads.take(rows::boolean(row, "is_archived"), out.is_archived);
    // Checked once, after the reads: a failure drops the partly filled record, so callers get
    // either a whole row or an error.
    if (reads.failed()) return tl::unexpected(reads.failure());
    return out;
}

}  // namespace quorvanta::models
