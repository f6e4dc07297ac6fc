/*
 * Builds the JSON of command answers and events, as a tree for all records and also directly as
 * text for conversations and messages. For those two, visit_fields is the single list of keys and
 * values: tree_of, append_text_of and text_size_of each pass it a callback, so a field added there
 * reaches the tree, the text and the size together. The other records set their keys by hand, and
 * the order of those assignments is the order on the wire.
 */
#include "bridge/wire_forms.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "core/json_text.h"

namespace quorvanta::bridge {
namespace {

// Tests presence and not the value, so a stored 0 or empty string is written as itself and only an
// absent one becomes null.
template <class T>
Wire or_null(const std::optional<T>& value) {
    return value ? Wire(*value) : Wire(nullptr);
}

// Lets tree_of tell optional fields from plain ones at compile time, since a generic callback
// receives both.
template <class T>
struct IsOptionalField : std::false_type {};
template <class T>
struct IsOptionalField<std::optional<T>> : std::true_type {};

}  // namespace

// Uses the sorting JSON type and not Wire, so the order of assignments here has no effect on the
// output. An absent suggestion leaves its key out.
nlohmann::json to_wire(const core::AppError& value) {
    nlohmann::json out = nlohmann::json::object();  // sorted keys
    out["category"] = core::category_name(value.category);
    out["message"] = value.message;
    out["recoverable"] = value.recoverable;
    if (value.suggestion) out["suggestion"] = *value.suggestion;
    return out;
}

namespace {

// The fields of each store record in their wire order, for the tree and the text alike.
template <class Field>
void visit_fields(const models::Conversation& value, Field&& field) {
    // The order of these calls is the key order in both the tree and the text.
    field("id", value.id);
    field("title", value.title);
    field("model_id", value.model_id);
    field("backend", value.backend);
    field("created_at", value.created_at);
    field("updated_at", value.updated_at);
    field("is_pinned", value.is_pinned);
    field("is_archived", value.is_archived);
}

template <class Field>
void visit_fields(const models::Message& value, Field&& field) {
    field("id", value.id);
    field("conversation_id", value.conversation_id);
    field("role", value.role);
    field("parts", value.parts);  // a JSON string holding the parts text, never a nested array
    field("model_used", value.model_used);
    field("tokens_used", value.tokens_used);
    field("created_at", value.created_at);
}

// Every field gets a key: absent optionals are written as null, matching the "null" that
// append_value writes in the text form.
template <class Record>
Wire tree_of(const Record& record) {
    Wire out = Wire::object();
    visit_fields(record, [&out](const char* key, const auto& value) {
        if constexpr (IsOptionalField<std::decay_t<decltype(value)>>::value) {
            out[key] = or_null(value);
        } else {
            out[key] = value;
        }
    });
    return out;
}

// These overloads and those of value_size must cover every field type in visit_fields. Take care
// with new types: a plain character pointer would choose the bool overload over the string one,
// and a 64-bit integer would be ambiguous between bool and int32.
void append_value(std::string& out, const std::string& value) {
    core::append_json_string(out, value);
}
void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_value(std::string& out, std::int32_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
template <class T>
void append_value(std::string& out, const std::optional<T>& value) {
    if (value) {
        append_value(out, *value);
    } else {
        out += "null";
    }
}

// Counts the two quotes but no escapes, so text with escapes comes out longer than counted. The
// number only guides a reserve, and a low one costs an extra allocation, not a wrong answer.
std::size_t value_size(const std::string& value) { return value.size() + 2; }
std::size_t value_size(bool value) { return value ? 4 : 5; }
// Includes the sign: -12 counts as 3.
std::size_t value_size(std::int32_t value) { return fmt::formatted_size("{}", value); }
template <class T>
std::size_t value_size(const std::optional<T>& value) {
    return value ? value_size(*value) : 4;
}

template <class Record>
std::size_t text_size_of(const Record& record) {
    std::size_t size = 1;  // the closing brace; each field adds its separator
    visit_fields(record, [&size](const char* key, const auto& value) {
        // The 4 stands for two quotes, the colon and the character before the field, either the
        // opening brace or a comma. A lone field "id" holding "a" gives 1 + 2 + 4 + 3 = 10, the
        // length of {"id":"a"}.
        size += std::char_traits<char>::length(key) + 4 + value_size(value);
    });
    return size;
}

template <class Record>
void append_text_of(std::string& out, const Record& record) {
    // Starts as the opening brace and turns into a comma after the first field, so no first-field
    // test is needed. A record without fields would lack its opening brace.
    char separator = '{';
    visit_fields(record, [&](const char* key, const auto& value) {
        out += separator;
        separator = ',';
        out += '"';
        out += key;  // plain ASCII names
        out += "\":";
        append_value(out, value);
    });
    out += '}';
}

}  // namespace

Wire to_wire(const models::Conversation& value) { return tree_of(value); }
Wire to_wire(const models::Message& value) { return tree_of(value); }

void append_wire_text(std::string& out, const models::Conversation& value) {
    append_text_of(out, value);
}
void append_wire_text(std::string& out, const models::Message& value) {
    append_text_of(out, value);
}

std::size_t wire_text_size(const models::Conversation& value) { return text_size_of(value); }
std::size_t wire_text_size(const models::Message& value) { return text_size_of(value); }

// Absent fields lose their key here instead of becoming null, so a part with only text is
// {"type":"text","text":"hi"}.
Wire to_wire(const models::MessagePart& value) {
    Wire out = Wire::object();
    out["type"] = value.type;
    if (value.text) out["text"] = *value.text;
    if (value.url) out["url"] = *value.url;
    if (value.media_type) out["mediaType"] = *value.media_type;
    if (value.filename) out["filename"] = *value.filename;
    return out;
}

Wire to_wire(const db_commands::ExportedConversation& value) {
    Wire out = Wire::object();
    out["conversation"] = to_wire(value.conversation);
    // ordered_json keeps its members in a vector, so adding another key can move this array.
    // Finish using the reference before "exported_at" is set.
    auto& list = out["messages"] = Wire::array();
    for (const auto& message : value.messages) list.push_back(to_wire(message));
    out["exported_at"] = value.exported_at;
    return out;
}

Wire to_wire(const db_commands::ImageData& value) {
    Wire out = Wire::object();
    out["base64"] = value.base64;
    out["mediaType"] = value.media_type;
    if (value.filename) out["filename"] = *value.filename;
    return out;
}

Wire to_wire(const db_commands::BackupResult& value) {
    Wire out = Wire::object();
    out["backup_path"] = value.backup_path;
    out["size_bytes"] = value.size_bytes;
    return out;
}

Wire to_wire(const document::PdfTextResult& value) {
    Wire out = Wire::object();
    out["success"] = value.success;
    out["text"] = value.text;
    // Two conventions meet in this record: an absent page count stays as null, while an absent
    // error drops its key.
    out["page_count"] = or_null(value.page_count);
    if (value.error) out["error"] = *value.error;
    return out;
}

Wire to_wire(const llama_server::LlamaServerStatus& value) {
    // Starts as null and becomes an object on the first keyed assignment.
    Wire out;
    out["running"] = value.running;
    out["port"] = or_null(value.port);
    out["model_path"] = or_null(value.model_path);
    out["api_url"] = or_null(value.api_url);
    out["slot_cache_enabled"] = value.slot_cache_enabled;
    out["slot_save_path"] = or_null(value.slot_save_path);
    out["api_key"] = or_null(value.api_key);
    out["ctx_size"] = or_null(value.ctx_size);
    return out;
}

Wire to_wire(const llama_server::LlamaServerCrashEvent& value) {
    Wire out;
    out["exit_code"] = or_null(value.exit_code);
    out["model_path"] = value.model_path;
    out["was_intentional"] = value.was_intentional;
    return out;
}

Wire to_wire(const download::DownloadProgress& value) {
    Wire out;
    out["downloaded"] = value.downloaded;
    out["total"] = value.total;
    out["percentage"] = value.percentage;
    out["filename"] = value.filename;
    out["speed_mbps"] = value.speed_mbps;
    return out;
}

Wire to_wire(const llama_server::SystemResources& value) {
    Wire out;
    // Null keeps an unknown amount apart from a measured 0.
    out["total_memory_bytes"] = or_null(value.total_memory_bytes);
    out["available_memory_bytes"] = or_null(value.available_memory_bytes);
    out["models_free_bytes"] = or_null(value.models_free_bytes);
    return out;
}

}  // namespace quorvanta::bridge
