/*
 * Turns JSON values from the page into the typed records of the database commands. Each reader
 * passes a field table to read_text_record, then moves the resulting fields by index into the
 * record, so the table and the initializer below must keep the same order. A failed read skips
 * that step and its error text goes back unchanged.
 */
#include "bridge/record_readers.h"

#include <array>

namespace quorvanta::bridge {
namespace {

using db_commands::CreateConversationData;
using db_commands::CreateMessage;
using db_commands::ImageData;

// True marks a field that may be absent. Such a field is moved on as an optional, while the others
// are dereferenced unchecked, so changing a flag means changing the matching `*` in the reader
// too.
constexpr std::array<TextField, 4> kCreateConversationFields{
    {{"id", true}, {"title", false}, {"model_id", false}, {"backend", false}}};
constexpr std::array<TextField, 4> kCreateMessageFields{
    {{"conversation_id", false}, {"role", false}, {"parts", false}, {"model_used", true}}};
constexpr std::array<TextField, 3> kImageDataFields{
    {{"base64", false}, {"mediaType", false}, {"filename", true}}};

}  // namespace

tl::expected<CreateConversationData, std::string> read_create_conversation_data(
    const nlohmann::json& value, const DescribeValue& describe) {
    return read_text_record(value, "CreateConversationData", kCreateConversationFields, describe)
        .map([](auto fields) {
            return CreateConversationData{std::move(fields[0]), std::move(*fields[1]),
                                          std::move(*fields[2]), std::move(*fields[3])};
        });
}

tl::expected<CreateMessage, std::string> read_create_message(const nlohmann::json& value,
                                                             const DescribeValue& describe) {
    return read_text_record(value, "CreateMessage", kCreateMessageFields, describe)
        .map([](auto fields) {
            return CreateMessage{std::move(*fields[0]), std::move(*fields[1]),
                                 std::move(*fields[2]), std::move(fields[3])};
        });
}

tl::expected<ImageData, std::string> read_image_data(const nlohmann::json& value,
                                                     const DescribeValue& describe) {
    return read_text_record(value, "ImageData", kImageDataFields, describe).map([](auto fields) {
        return ImageData{std::move(*fields[0]), std::move(*fields[1]), std::move(fields[2])};
    });
}

}  // namespace quorvanta::bridge
