#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/database/records.h"
#include "core/result.h"
#include "database/database.h"

// Whole conversations with their messages, for the page's export files. Read-only. Thread-safe.
namespace quorvanta::db_commands {

// One conversation; an unknown id answers the validation error "Conversation not found".
core::Result<ExportedConversation> export_conversation(
    const std::shared_ptr<database::Database>& db, std::string id);

// Every conversation, most recently updated first, read in one transaction so conversations and
// messages come from one state of the database; all records carry the same export time.
core::Result<std::vector<ExportedConversation>> export_all_conversations(
    const std::shared_ptr<database::Database>& db);

}  // namespace quorvanta::db_commands
