/*
 * Converts the store commands' records to and from JSON. Each reader hands a field table to
 * models::read_text_record, which answers an error text or the fields by position, and the lambda
 * builds the record from those positions. A table's order and the indexes in its reader must
 * therefore change together. The writers use ordered JSON, so keys appear in the order they are
 * assigned.
 */
#include "commands/database/records.h"

#include <array>

namespace quorvanta::db_commands {
namespace {

// The flag marks a field that may be absent: its entry is passed on as an optional, while entries
// marked false are dereferenced.
constexpr std::array<models::TextField, 4> kCreateConversationFields{
    {{"id", true}, {"title", false}, {"model_id", false}, {"backend", false}}};
constexpr std::array<models::TextField, 4> kCreateMessageFields{
    {{"conversation_id", false}, {"role", false}, {"parts", false}, {"model_used", true}}};
constexpr std::array<models::TextField, 3> kImageDataFields{
    {{"base64", false}, {"mediaType", false}, {"filename", true}}};

}  // namespace

nlohmann::ordered_json ExportedConversation::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["conversation"] = conversation.to_json();
    // ordered_json keeps its members in a vector, so adding a key may move them. This reference
    // holds because "exported_at" is added only after the loop.
    auto& list = out["messages"] = nlohmann::ordered_json::array();
    for (const auto& message : messages) list.push_back(message.to_json());
    out["exported_at"] = exported_at;
    return out;
}

nlohmann::ordered_json ImageData::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["base64"] = base64;
    out["mediaType"] = media_type;
    // An absent filename leaves the key out instead of writing null.
    if (filename) out["filename"] = *filename;
    return out;
}

nlohmann::ordered_json BackupResult::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["backup_path"] = backup_path;
    out["size_bytes"] = size_bytes;
    return out;
}

tl::expected<CreateConversationData, std::string> read_create_conversation_data(
    const nlohmann::json& value, const models::DescribeValue& describe) {
    return models::read_text_record(value, "CreateConversationData", kCreateConversationFields,
                                    describe)
        .map([](auto fields) {
            // Only the id stays optional. The other dereferences rely on read_text_record failing
            // when a required field is missing.
            return CreateConversationData{std::move(fields[0]), std::move(*fields[1]),
                                          std::move(*fields[2]), std::move(*fields[3])};
        });
}

tl::expected<CreateMessage, std::string> read_create_message(
    const nlohmann::json& value, const models::DescribeValue& describe) {
    return models::read_text_record(value, "CreateMessage", kCreateMessageFields, describe)
        .map([](auto fields) {
            return CreateMessage{std::move(*fields[0]), std::move(*fields[1]),
                                 std::move(*fields[2]), std::move(fields[3])};
        });
}

tl::expected<ImageData, std::string> read_image_data(const nlohmann::json& value,
                                                     const models::DescribeValue& describe) {
    return models::read_text_record(value, "ImageData", kImageDataFields, describe)
        .map([](auto fields) {
            return ImageData{std::move(*fields[0]), std::move(*fields[1]), std::move(fields[2])};
        });
}

}  // namespace quorvanta::db_commands
