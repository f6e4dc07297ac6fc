#pragma once

#include <string>

#include <tl/expected.hpp>

// NOLINTNEXTLINE(readability-identifier-naming): the database library's namespace
namespace SQLite {
class Statement;
}

namespace quorvanta::models {

// One row of `conversations`. Times are passed on exactly as stored (RFC 3339 from our inserts,
// SQLite's "YYYY-MM-DD HH:MM:SS" once a message moved `updated_at`). Plain value.
struct Conversation {
    std::string id;
    std::string title;
    std::string model_id;
    std::string backend;  // "cloud" or "llamacpp"
    std::string created_at;
    std::string updated_at;
    bool is_pinned = false;
    bool is_archived = false;

    friend bool operator==(const Conversation&, const Conversation&) = default;
};

// Reads the current row of a "SELECT *" or "RETURNING *" on `conversations`; fails naming the
// first column that is missing or does not decode.
tl::expected<Conversation, std::string> read_conversation(const SQLite::Statement& row);

}  // namespace quorvanta::models
