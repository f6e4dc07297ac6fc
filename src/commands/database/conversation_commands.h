#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/database/records.h"
#include "commands/database/store_context.h"
#include "core/result.h"
#include "database/database.h"
#include "models/conversation.h"

// The conversation list: create, list, get, rename and delete. Each call runs its statements on
// the shared pool, without a transaction but for the deletes; database failures answer
// AppError::from_db_error with the step's context. Thread-safe (all state is in the database).
namespace quorvanta::db_commands {

// Answers the stored row: a new one (id drawn when absent, both times now), or the existing row
// for a known id, unchanged.
core::Result<models::Conversation> create_conversation(
    const std::shared_ptr<database::Database>& db, CreateConversationData data);

// Pinned first, then most recently updated (times compared as instants, whichever of the two
// stored text forms they hold). The offset applies only together with a limit.
core::Result<std::vector<models::Conversation>> list_conversations(
    const std::shared_ptr<database::Database>& db, bool include_archived,
    std::optional<std::int32_t> limit, std::optional<std::int32_t> offset);

// The statement list_conversations runs.
std::string list_conversations_sql(bool include_archived, std::optional<std::int32_t> limit,
                                   std::optional<std::int32_t> offset);

core::Result<std::optional<models::Conversation>> get_conversation(
    const std::shared_ptr<database::Database>& db, std::string id);

// Leaves updated_at as it is; an unknown id is no failure.
core::Result<core::Unit> update_conversation_title(const std::shared_ptr<database::Database>& db,
                                                   std::string id, std::string title);

// Messages go by cascade. Once the delete has committed, the attachment folders its messages
// referred to are removed from the app data dir (those another message still refers to stay);
// a folder that cannot be removed is logged, not answered.
core::Result<core::Unit> delete_conversation(const StoreContext& context,
                                             const std::shared_ptr<database::Database>& db,
                                             std::string id);

// Answers the number of conversations deleted (cascaded messages not counted); their attachment
// folders go as with delete_conversation.
core::Result<std::uint32_t> delete_all_conversations(const StoreContext& context,
                                                     const std::shared_ptr<database::Database>& db);

}  // namespace quorvanta::db_commands
