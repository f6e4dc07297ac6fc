#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvanta::core {

// Compact JSON text. Outside text can hold invalid UTF-8; it is replaced rather than throwing.
template <class Json>
std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvanta::core
