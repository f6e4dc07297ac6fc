/*
 * Registers the commands for conversations, messages, attachments, exports and backups. Each
 * command lists its binders in the order of the parameters they fill. Functions that need only the
 * database are bound directly; those that need the data dir, the file system or the path check go
 * through a lambda that builds a fresh StoreContext from AppState on each call.
 */
#include "bridge/command_groups.h"
#include "bridge/record_readers.h"
#include "commands/database/attachment_commands.h"
#include "commands/database/backup_commands.h"
#include "commands/database/conversation_commands.h"
#include "commands/database/export_commands.h"
#include "commands/database/message_commands.h"
#include "database/database.h"

namespace quorvanta::bridge {
namespace {

namespace store = db_commands;
using DbPtr = std::shared_ptr<database::Database>;

// The context borrows from `app`: the pool is a raw pointer and the path check keeps `app` itself,
// so it must not be used after the AppState is gone. The check asks fs_scope each time it is
// called, not once when the context is built.
store::StoreContext store_context(const AppState* app) {
    return {app->paths.app_data_dir, app->blocking_pool.get(),
            [app](std::string_view path) { return app->fs_scope.allows(path); }, app->file_system};
}

// Fits a two-argument reader to the one-argument form the record binders take, by fixing
// describe_value as the second. T does not appear in the parameters and cannot be deduced, so
// callers must name it.
template <class T, class Read>
auto reader(Read read) {
    return [read](const nlohmann::json& value) -> tl::expected<T, std::string> {
        return read(value, describe_value);
    };
}

}  // namespace

void register_database_commands(CommandRegistry& registry) {
    // This binder and the next are both named "data"; they do not clash, as each serves a
    // different command.
    const RecordArg<store::CreateConversationData> conversation_data{
        "data", "CreateConversationData",
        reader<store::CreateConversationData>(read_create_conversation_data)};
    const RecordArg<store::CreateMessage> message_data{
        "data", "CreateMessage", reader<store::CreateMessage>(read_create_message)};
    const RecordListArg<store::ImageData> images{"images", "ImageData",
                                                 reader<store::ImageData>(read_image_data)};

    registry.add(make_command("create_conversation", store::create_conversation, DbArg{"db"},
                              conversation_data));
    // A `limit` or `offset` the page leaves out arrives as an empty optional; no default is filled
    // in here.
    registry.add(make_command(
        "list_conversations", store::list_conversations, DbArg{"db"}, Arg<bool>{"include_archived"},
        Arg<std::optional<std::int32_t>>{"limit"}, Arg<std::optional<std::int32_t>>{"offset"}));
    registry.add(make_command("get_conversation", store::get_conversation, DbArg{"db"},
                              Arg<std::string>{"id"}));
    registry.add(make_command("save_message", store::save_message, DbArg{"db"}, message_data));
    registry.add(make_command("load_messages", store::load_messages, DbArg{"db"},
                              Arg<std::string>{"conversation_id"}));
    registry.add(make_command(
        "save_attachments",
        [](AppState* app, const std::string& message_id, std::vector<store::ImageData> list) {
            // The list is taken by value so that the decoded images can be moved on without
            // copying their base64 text.
            return store::save_attachments(store_context(app), message_id, std::move(list));
        },
        StateArg{}, Arg<std::string>{"message_id"}, images));
    registry.add(make_command(
        "load_file_content",
        [](AppState* app, const std::string& file_url) {
            return store::load_file_content(store_context(app), file_url);
        },
        StateArg{}, Arg<std::string>{"file_url"}));
    // Needs both binders: the database handle for the records and the AppState for the context.
    // StateArg comes first because `app` is the first parameter.
    registry.add(make_command(
        "delete_conversation",
        [](AppState* app, const DbPtr& db, std::string id) {
            return store::delete_conversation(store_context(app), db, std::move(id));
        },
        StateArg{}, DbArg{"db"}, Arg<std::string>{"id"}));
    registry.add(make_command("update_conversation_title", store::update_conversation_title,
                              DbArg{"db"}, Arg<std::string>{"id"}, Arg<std::string>{"title"}));
    registry.add(make_command(
        "delete_all_conversations",
        [](AppState* app, const DbPtr& db) {
            return store::delete_all_conversations(store_context(app), db);
        },
        StateArg{}, DbArg{"db"}));
    registry.add(make_command("export_conversation", store::export_conversation, DbArg{"db"},
                              Arg<std::string>{"id"}));
    registry.add(
        make_command("export_all_conversations", store::export_all_conversations, DbArg{"db"}));
    registry.add(make_command(
        "backup_database",
        [](AppState* app, const DbPtr& db, const std::string& destination) {
            return store::backup_database(store_context(app), db, destination);
        },
        StateArg{}, DbArg{"db"}, Arg<std::string>{"destination"}));
    // Gets no database handle, unlike backup_database: it has only the backup path and the context
    // to work with.
    registry.add(make_command(
        "prepare_restore_database",
        [](AppState* app, const std::string& backup_path) {
            return store::prepare_restore_database(store_context(app), backup_path);
        },
        StateArg{}, Arg<std::string>{"backup_path"}));
}

}  // namespace quorvanta::bridge
