#include "models/conversation.h"

#include "models/row_reader.h"

namespace quorvanta::models {

nlohmann::ordered_json Conversation::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id;
    out["title"] = title;
    out["model_id"] = model_id;
    out["backend"] = backend;
    out["created_at"] = created_at;
    out["updated_at"] = updated_at;
    out["is_pinned"] = is_pinned;
    out["is_archived"] = is_archived;
    return out;
}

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
    if (reads.failed()) return tl::unexpected(reads.failure());
    return out;
}

}  // namespace quorvanta::models
