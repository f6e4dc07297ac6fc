#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/database/records.h"
#include "commands/document/pdf_text_result.h"
#include "commands/download/download_model.h"
#include "commands/llama_server/crash_monitor.h"
#include "commands/llama_server/server_status.h"
#include "commands/llama_server/system_resources.h"
#include "core/app_error.h"
#include "models/conversation.h"
#include "models/message.h"
#include "models/message_part.h"

// The page's JSON form of each command answer and event payload that is a record: one place
// for their keys and key order.
namespace quorvanta::bridge {

using Wire = nlohmann::ordered_json;

inline constexpr std::string_view kCrashEvent = "llama-server-crashed";
inline constexpr std::string_view kProgressEvent = "download-progress";

// A command's failure: "category", "message", "recoverable", then "suggestion" when present
// (keys sorted).
nlohmann::json to_wire(const core::AppError& value);

// The stored records, keys in declaration order; a message's "parts" stays the JSON text it was
// stored as, and a part leaves out its absent fields.
Wire to_wire(const models::Conversation& value);
Wire to_wire(const models::Message& value);
Wire to_wire(const models::MessagePart& value);
// The same two records appended as JSON text, byte for byte what dump_json(to_wire(value))
// writes, without the tree (the store's lists hold thousands of them).
void append_wire_text(std::string& out, const models::Conversation& value);
void append_wire_text(std::string& out, const models::Message& value);
// The length of that text when no character needs an escape (for reserving a list's answer).
std::size_t wire_text_size(const models::Conversation& value);
std::size_t wire_text_size(const models::Message& value);
// "conversation", "messages" (oldest first), "exported_at".
Wire to_wire(const db_commands::ExportedConversation& value);
// "base64", "mediaType", then "filename" only when present.
Wire to_wire(const db_commands::ImageData& value);
// "backup_path", "size_bytes".
Wire to_wire(const db_commands::BackupResult& value);
// "success", "text", "page_count" (null when absent), then "error" only when present.
Wire to_wire(const document::PdfTextResult& value);
// All eight keys, absent ones as null: "running", "port", "model_path", "api_url",
// "slot_cache_enabled", "slot_save_path", "api_key", "ctx_size".
Wire to_wire(const llama_server::LlamaServerStatus& value);
// "exit_code" (null after a signal), "model_path", "was_intentional".
Wire to_wire(const llama_server::LlamaServerCrashEvent& value);
// "downloaded", "total", "percentage", "filename", "speed_mbps".
Wire to_wire(const download::DownloadProgress& value);
// "total_memory_bytes", "available_memory_bytes", "models_free_bytes", unknown ones as null.
Wire to_wire(const llama_server::SystemResources& value);

}  // namespace quorvanta::bridge
