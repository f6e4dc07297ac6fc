/*
 * Turns a JSON object or array into a list of optional strings laid out in the caller's field
 * order, whichever form arrived. read_text_record picks the reader by the value's kind, and both
 * readers pass each field through read_field, so null and wrong types are treated alike. The first
 * failure ends the read and no partial record is returned.
 */
#include "bridge/text_record_reader.h"

#include <fmt/format.h>

namespace quorvanta::bridge {
namespace {

using Values = std::vector<std::optional<std::string>>;

// A text field's value: a string, or null for an optional field; anything else is refused.
tl::expected<std::optional<std::string>, std::string> read_field(const nlohmann::json& value,
                                                                 const TextField& field,
                                                                 const DescribeValue& describe) {
    if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
    if (field.optional && value.is_null()) return std::optional<std::string>{};
    return tl::unexpected(fmt::format("invalid type: {}, expected a string", describe(value)));
}

// Type faults come before missing fields because the presence check runs only after all keys were
// read. With required fields "id" and "title", {"title": 5} reports the number and not the missing
// "id".
tl::expected<Values, std::string> read_object(const nlohmann::json& object,
                                              std::span<const TextField> fields,
                                              const DescribeValue& describe) {
    Values values(fields.size());
    // Tracks which fields had a key; a required field marked here holds a string, since read_field
    // refuses null for it.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : object.items()) {  // sorted by key
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (key != fields[i].name) continue;
            auto read = read_field(value, fields[i], describe);
            if (!read) return tl::unexpected(read.error());
            values[i] = std::move(*read);
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && !fields[i].optional) {
            return tl::unexpected(fmt::format("missing field `{}`", fields[i].name));
        }
    }
    return values;
}

// Position alone decides the field, so an optional one still needs its element, null if absent.
// For two fields, ["a"] fails with "invalid length 1" and ["a","b","c"] with "invalid length 3".
tl::expected<Values, std::string> read_array(const nlohmann::json& array, std::string_view record,
                                             std::span<const TextField> fields,
                                             const DescribeValue& describe) {
    Values values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Tested inside the loop, so a wrong type in an earlier element is reported before the
        // short length.
        if (i >= array.size()) {
            return tl::unexpected(
                fmt::format("invalid length {}, expected struct {} with {} elements", array.size(),
                            record, fields.size()));
        }
        auto read = read_field(array[i], fields[i], describe);
        if (!read) return tl::unexpected(read.error());
        values[i] = std::move(*read);
    }
    if (array.size() > fields.size()) {
        return tl::unexpected(
            fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    }
    return values;
}

}  // namespace

tl::expected<Values, std::string> read_text_record(const nlohmann::json& value,
                                                   std::string_view record,
                                                   std::span<const TextField> fields,
                                                   const DescribeValue& describe) {
    if (value.is_object()) return read_object(value, fields, describe);
    if (value.is_array()) return read_array(value, record, fields, describe);
    return tl::unexpected(
        fmt::format("invalid type: {}, expected struct {}", describe(value), record));
}

}  // namespace quorvanta::bridge
