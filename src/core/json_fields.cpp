/*
 * Builds flat JSON objects from typed fields and reads single values out of parsed JSON, keeping
 * nlohmann::json out of the callers' sight. Reading starts with parse(); the typed getters then
 * share find() to reach a value and return nothing when it is missing or of another kind, so bad
 * input never surfaces as an exception from them.
 */
#include "core/json_fields.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_text.h"

namespace quorvanta::core {

struct JsonDocument::Value {
    nlohmann::json json;
};

std::string json_object_text(const std::vector<JsonField>& fields) {
    // The ordered type keeps insertion order, where plain nlohmann::json sorts keys. Starting from
    // object() makes an empty field list an object and not null. A repeated key keeps its first
    // place and takes the last value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : fields) {
        std::visit([&out, &name = key](const auto& scalar) { out[std::string(name)] = scalar; },
                   value);
    }
    return dump_json(out);
}

JsonDocument::JsonDocument(std::unique_ptr<Value> value) : value_(std::move(value)) {}
// Defined here, where Value is complete, as unique_ptr's deleter requires. A moved-from document
// holds no value and may only be assigned to or destroyed.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

std::optional<JsonDocument> JsonDocument::parse(std::string_view text) {
    // The false turns exceptions off, so bad text yields a discarded value instead.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return JsonDocument(std::make_unique<Value>(Value{std::move(json)}));
}

bool JsonDocument::is_object() const { return value_->json.is_object(); }

namespace {

// The value at a pointer, or null when the pointer is malformed or names nothing.
const nlohmann::json* find(const nlohmann::json& json, std::string_view pointer) {
    try {
        // The constructor throws on a malformed pointer such as "data", which lacks the leading
        // slash. The result points into `json` and lives no longer than it.
        const nlohmann::json::json_pointer at{std::string(pointer)};
        return json.contains(at) ? &json.at(at) : nullptr;
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

}  // namespace

std::optional<std::uint64_t> JsonDocument::unsigned_at(std::string_view pointer) const {
    const auto* value = find(value_->json, pointer);
    // The parser stores non-negative integers as unsigned, so 7 passes while -7 and 7.0 do not.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<std::int64_t> JsonDocument::integer_at(std::string_view pointer) const {
    const auto* value = find(value_->json, pointer);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // is_number_integer() also accepts unsigned values. 9223372036854775807 still fits, but one
    // more would turn negative in the conversion, so it gives none.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

std::optional<std::string> JsonDocument::text_at(std::string_view pointer) const {
    const auto* value = find(value_->json, pointer);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace quorvanta::core
