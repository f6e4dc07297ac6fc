#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bridge/text_record_reader.h"
#include "commands/database/records.h"

// Readers of the page's store records (object or array form), failing with the reader's text.
namespace quorvanta::bridge {

tl::expected<db_commands::CreateConversationData, std::string> read_create_conversation_data(
    const nlohmann::json& value, const DescribeValue& describe);
tl::expected<db_commands::CreateMessage, std::string> read_create_message(
    const nlohmann::json& value, const DescribeValue& describe);
tl::expected<db_commands::ImageData, std::string> read_image_data(const nlohmann::json& value,
                                                                  const DescribeValue& describe);

}  // namespace quorvanta::bridge
