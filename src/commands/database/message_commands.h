#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/database/records.h"
#include "core/result.h"
#include "database/database.h"
#include "models/message.h"

// Saving and loading the messages of a conversation, on the shared pool without a transaction.
// Thread-safe.
namespace quorvanta::db_commands {

// Stores one message under a new UUID with the present time; the parts text is stored byte for
// byte. The database trigger moves the conversation's updated_at. Fails with "save message" for
// an unknown conversation or a role outside user/assistant/system, storing nothing.
core::Result<models::Message> save_message(const std::shared_ptr<database::Database>& db,
                                           CreateMessage data);

// The conversation's messages, oldest first; empty for an unknown id.
core::Result<std::vector<models::Message>> load_messages(
    const std::shared_ptr<database::Database>& db, std::string conversation_id);

}  // namespace quorvanta::db_commands
