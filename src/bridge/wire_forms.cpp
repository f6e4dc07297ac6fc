#include "bridge/wire_forms.h"

#include <optional>

namespace quorvanta::bridge {
namespace {

template <class T>
Wire or_null(const std::optional<T>& value) {
    return value ? Wire(*value) : Wire(nullptr);
}

}  // namespace

nlohmann::json to_wire(const core::AppError& value) {
    nlohmann::json out = nlohmann::json::object();  // sorted keys
    out["category"] = core::category_name(value.category);
    out["message"] = value.message;
    out["recoverable"] = value.recoverable;
    if (value.suggestion) out["suggestion"] = *value.suggestion;
    return out;
}

Wire to_wire(const models::Conversation& value) {
    Wire out = Wire::object();
    out["id"] = value.id;
    out["title"] = value.title;
    out["model_id"] = value.model_id;
    out["backend"] = value.backend;
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
    out["is_pinned"] = value.is_pinned;
    out["is_archived"] = value.is_archived;
    return out;
}

Wire to_wire(const models::Message& value) {
    Wire out = Wire::object();
    out["id"] = value.id;
    out["conversation_id"] = value.conversation_id;
    out["role"] = value.role;
    out["parts"] = value.parts;  // a JSON string holding the parts text, never a nested array
    out["model_used"] = or_null(value.model_used);
    out["tokens_used"] = or_null(value.tokens_used);
    out["created_at"] = value.created_at;
    return out;
}

Wire to_wire(const models::MessagePart& value) {
    Wire out = Wire::object();
    out["type"] = value.type;
    if (value.text) out["text"] = *value.text;
    if (value.url) out["url"] = *value.url;
    if (value.media_type) out["mediaType"] = *value.media_type;
    if (value.filename) out["filename"] = *value.filename;
    return out;
}

Wire to_wire(const db_commands::ExportedConversation& value) {
    Wire out = Wire::object();
    out["conversation"] = to_wire(value.conversation);
    auto& list = out["messages"] = Wire::array();
    for (const auto& message : value.messages) list.push_back(to_wire(message));
    out["exported_at"] = value.exported_at;
    return out;
}

Wire to_wire(const db_commands::ImageData& value) {
    Wire out = Wire::object();
    out["base64"] = value.base64;
    out["mediaType"] = value.media_type;
    if (value.filename) out["filename"] = *value.filename;
    return out;
}

Wire to_wire(const db_commands::BackupResult& value) {
    Wire out = Wire::object();
    out["backup_path"] = value.backup_path;
    out["size_bytes"] = value.size_bytes;
    return out;
}

Wire to_wire(const document::PdfTextResult& value) {
    Wire out = Wire::object();
    out["success"] = value.success;
    out["text"] = value.text;
    out["page_count"] = or_null(value.page_count);
    if (value.error) out["error"] = *value.error;
    return out;
}

Wire to_wire(const llama_server::LlamaServerStatus& value) {
    Wire out;
    out["running"] = value.running;
    out["port"] = or_null(value.port);
    out["model_path"] = or_null(value.model_path);
    out["api_url"] = or_null(value.api_url);
    out["slot_cache_enabled"] = value.slot_cache_enabled;
    out["slot_save_path"] = or_null(value.slot_save_path);
    out["api_key"] = or_null(value.api_key);
    out["ctx_size"] = or_null(value.ctx_size);
    return out;
}

Wire to_wire(const llama_server::LlamaServerCrashEvent& value) {
    Wire out;
    out["exit_code"] = or_null(value.exit_code);
    out["model_path"] = value.model_path;
    out["was_intentional"] = value.was_intentional;
    return out;
}

Wire to_wire(const download::DownloadProgress& value) {
    Wire out;
    out["downloaded"] = value.downloaded;
    out["total"] = value.total;
    out["percentage"] = value.percentage;
    out["filename"] = value.filename;
    out["speed_mbps"] = value.speed_mbps;
    return out;
}

}  // namespace quorvanta::bridge
