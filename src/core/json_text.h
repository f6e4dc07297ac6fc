#pragma once

#include <string>
#include <string_view>

namespace quorvanta::core {

// Compact JSON text of a value of the JSON library (which only the bridge and the update feed's
// parser include). Outside text can hold invalid UTF-8; it is replaced rather than throwing.
template <class Json>
std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends `text` as a JSON string, byte for byte what dump_json writes for it, without building
// a JSON value first (for answers of thousands of records).
void append_json_string(std::string& out, std::string_view text);

}  // namespace quorvanta::core
