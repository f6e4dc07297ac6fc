#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/conversation.h"
#include "models/message.h"

// The store commands' own input and output records. Plain values.
namespace quorvanta::db_commands {

// Input of create_conversation; an absent id means "draw a new UUID".
struct CreateConversationData {
    std::optional<std::string> id;
    std::string title;
    std::string model_id;
    std::string backend;
};

// Input of save_message; `parts` is the page's JSON text, stored as it is.
struct CreateMessage {
    std::string conversation_id;
    std::string role;
    std::string parts;
    std::optional<std::string> model_used;
};

// One conversation with all its messages, oldest first, for export files.
struct ExportedConversation {
    models::Conversation conversation;
    std::vector<models::Message> messages;
    std::string exported_at;
};

// An image in transit: standard padded Base64 without a "data:" prefix.
struct ImageData {
    std::string base64;
    std::string media_type;               // key "mediaType"
    std::optional<std::string> filename;  // left out when absent
};

// Answer of backup_database; the size is decimal digits in a text.
struct BackupResult {
    std::string backup_path;
    std::string size_bytes;
};

}  // namespace quorvanta::db_commands
