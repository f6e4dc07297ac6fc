#include "models/message.h"

#include "models/row_reader.h"

namespace quorvanta::models {

nlohmann::ordered_json Message::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id;
    out["conversation_id"] = conversation_id;
    out["role"] = role;
    out["parts"] = parts;  // a JSON string holding the parts text, never a nested array
    out["model_used"] = model_used ? nlohmann::ordered_json(*model_used) : nullptr;
    out["tokens_used"] = tokens_used ? nlohmann::ordered_json(*tokens_used) : nullptr;
    out["created_at"] = created_at;
    return out;
}

tl::expected<Message, std::string> read_message(const SQLite::Statement& row) {
    Message out;
    rows::FieldReads reads;
    reads.take(rows::text(row, "id"), out.id);
    reads.take(rows::text(row, "conversation_id"), out.conversation_id);
    reads.take(rows::text(row, "role"), out.role);
    reads.take(rows::text(row, "parts"), out.parts);
    reads.take(rows::optional_text(row, "model_used"), out.model_used);
    reads.take(rows::optional_i32(row, "tokens_used"), out.tokens_used);
    reads.take(rows::text(row, "created_at"), out.created_at);
    if (reads.failed()) return tl::unexpected(reads.failure());
    return out;
}

}  // namespace quorvanta::models
