#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace quorvanta::bridge {

// How the caller's JSON reader names a value in "invalid type: <value>, expected ..." texts.
using DescribeValue = std::function<std::string(const nlohmann::json&)>;

struct TextField {
    std::string_view name;
    bool optional = false;  // null or missing means absent
};

// Reads a record made only of text fields from a page-sent JSON value, in one of two forms:
// an object (keys visited in byte order, unknown keys skipped, a wrong type reported for the
// first such key, then the first missing required field in declaration order), or an array of
// exactly one element per field in declaration order. Answers the field values in declaration
// order, or the reader's failure text ("missing field `x`", "invalid type: ..., expected ...",
// "invalid length N, expected ...").
tl::expected<std::vector<std::optional<std::string>>, std::string> read_text_record(
    const nlohmann::json& value, std::string_view record, std::span<const TextField> fields,
    const DescribeValue& describe);

}  // namespace quorvanta::bridge
