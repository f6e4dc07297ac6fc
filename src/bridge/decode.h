#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// Strict readers of argument values: the JSON type must match, integers must lie in range and
// carry no fraction. Failures answer the reader's description of the fault.
namespace quorvanta::bridge {

// "string \"x\"", "integer `7`", "floating point `1.5`", "boolean `true`", "null", ...
std::string describe_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

tl::expected<std::string, std::string> read_text(const nlohmann::json& value);
tl::expected<bool, std::string> read_bool(const nlohmann::json& value);
// An integer in [min, max]; `name` ("i32", "u16", "u32") is used in the fault text.
tl::expected<std::int64_t, std::string> read_integer(const nlohmann::json& value, std::int64_t min,
                                                     std::int64_t max, std::string_view name);

template <class T>
tl::expected<T, std::string> read_as(const nlohmann::json& value);

template <>
inline tl::expected<std::string, std::string> read_as<std::string>(const nlohmann::json& v) {
    return read_text(v);
}
template <>
inline tl::expected<bool, std::string> read_as<bool>(const nlohmann::json& v) {
    return read_bool(v);
}
template <>
inline tl::expected<std::int32_t, std::string> read_as<std::int32_t>(const nlohmann::json& v) {
    return read_integer(v, INT32_MIN, INT32_MAX, "i32").map([](auto n) {
        return static_cast<std::int32_t>(n);
    });
}
template <>
inline tl::expected<std::uint16_t, std::string> read_as<std::uint16_t>(const nlohmann::json& v) {
    return read_integer(v, 0, UINT16_MAX, "u16").map([](auto n) {
        return static_cast<std::uint16_t>(n);
    });
}
template <>
inline tl::expected<std::uint32_t, std::string> read_as<std::uint32_t>(const nlohmann::json& v) {
    return read_integer(v, 0, UINT32_MAX, "u32").map([](auto n) {
        return static_cast<std::uint32_t>(n);
    });
}

// A JSON array of integers 0..255.
tl::expected<std::vector<std::uint8_t>, std::string> read_byte_array(const nlohmann::json& value);

}  // namespace quorvanta::bridge
