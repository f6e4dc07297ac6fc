/*
 * Reads one named column in fixed steps: find its index, look at the storage class SQLite reports
 * for this very value, then convert it or fail. Nothing is coerced, so a value stored as the text
 * "1" is refused as a boolean or a number. Failures travel as text in the result rather than as
 * exceptions.
 */
#include "models/row_reader.h"

#include <limits>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "core/utf8.h"

namespace quorvanta::models::rows {
namespace {

const char* storage_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        // SQLITE_NULL lands here, though the readers below deal with NULL before they report a
        // mismatch.
        default:
            return "NULL";
    }
}

// The column's index (the statement keeps a name map), or a failure when the row has no column
// of that name.
tl::expected<int, std::string> find(const SQLite::Statement& row, const char* column) {
    // SQLiteCpp throws for an unknown name; catching it here turns that into an ordinary error
    // value.
    try {
        return row.getColumnIndex(column);
    } catch (const SQLite::Exception&) {
        return tl::unexpected(fmt::format("no column found for name: {}", column));
    }
}

// `wanted` is the expected type and `type` the stored one: an integer in a text column ends in
// "TEXT is not compatible with SQL type INTEGER".
std::string mismatch(const char* column, int type, std::string_view wanted) {
    return fmt::format(
        "error occurred while decoding column \"{}\": mismatched types; {} is not "
        "compatible with SQL type {}",
        column, wanted, storage_name(type));
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> optional_text(const SQLite::Statement& row,
                                                                    const char* column) {
    auto index = find(row, column);
    if (!index) return tl::unexpected(index.error());
    const auto value = row.getColumn(*index);
    // Taken before the value is fetched, because SQLite no longer defines the reported type once a
    // fetch has converted the value.
    const int type = value.getType();
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT) return tl::unexpected(mismatch(column, type, "TEXT"));
    auto out = value.getString();
    // SQLite stores TEXT bytes without checking their encoding, so invalid sequences have to be
    // caught on reading.
    if (!core::is_valid_utf8(out)) {
        return tl::unexpected(
            fmt::format("error occurred while decoding column \"{}\": invalid utf-8", column));
    }
    return std::optional<std::string>(std::move(out));
}

tl::expected<std::string, std::string> text(const SQLite::Statement& row, const char* column) {
    // An error passes through map unchanged; on success NULL turns into "", which callers cannot
    // tell from a stored empty string.
    return optional_text(row, column).map([](auto value) { return value.value_or(std::string()); });
}

tl::expected<bool, std::string> boolean(const SQLite::Statement& row, const char* column) {
    auto index = find(row, column);
    if (!index) return tl::unexpected(index.error());
    const auto value = row.getColumn(*index);
    const int type = value.getType();
    if (type == SQLITE_NULL) return false;
    if (type != SQLITE_INTEGER) return tl::unexpected(mismatch(column, type, "BOOLEAN"));
    // Nonzero integers count as true, so 2 and -1 do as well as 1.
    return value.getInt64() != 0;
}

tl::expected<std::optional<std::int32_t>, std::string> optional_i32(const SQLite::Statement& row,
                                                                    const char* column) {
    auto index = find(row, column);
    if (!index) return tl::unexpected(index.error());
    const auto value = row.getColumn(*index);
    const int type = value.getType();
    if (type == SQLITE_NULL) return std::optional<std::int32_t>{};
    if (type != SQLITE_INTEGER) return tl::unexpected(mismatch(column, type, "INTEGER"));
    // Read as 64 bits so that the range check sees the stored number: 2147483648 is refused
    // instead of wrapping to a negative value.
    const auto number = value.getInt64();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        return tl::unexpected(fmt::format(
            "error occurred while decoding column \"{}\": out of range integral type conversion "
            "attempted",
            column));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(number));
}

}  // namespace quorvanta::models::rows
