#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

// NOLINTNEXTLINE(readability-identifier-naming): the database library's namespace
namespace SQLite {
class Statement;
}

namespace quorvanta::models {

// One row of `messages`. `parts` is the JSON text of the parts array exactly as the page sent
// it: never parsed here, and sent back as a JSON string. Plain value.
struct Message {
    std::string id;
    std::string conversation_id;
    std::string role;  // "user", "assistant" or "system"
    std::string parts;
    std::optional<std::string> model_used;    // written as null when absent
    std::optional<std::int32_t> tokens_used;  // written as null when absent
    std::string created_at;

    friend bool operator==(const Message&, const Message&) = default;
};

// Reads the current row of a "SELECT *" or "RETURNING *" on `messages`.
tl::expected<Message, std::string> read_message(const SQLite::Statement& row);

}  // namespace quorvanta::models
