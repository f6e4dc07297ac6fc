/*
 * Checks JSON values against the type a command expects and words the fault when they do not fit.
 * The readers test the JSON type first, so nothing is converted, and build their refusals from
 * invalid_type, which in turn uses describe_value. Byte arrays reuse the integer reader for each
 * element.
 */
#include "bridge/decode.h"

#include <cmath>

#include <fmt/format.h>

#include "core/json_text.h"

namespace quorvanta::bridge {
namespace {

// Refusal texts quote a wrong-typed string; a long one is cut (at a character boundary) so a
// 100 MB value is not sent back to the page inside its refusal.
constexpr std::size_t kPreviewBytes = 64;

// Needs a string value, as get_ref throws on other types. Up to 64 bytes pass unchanged. If a
// three-byte character fills bytes 62 to 64, the cut moves from 64 back to its lead byte at 62, so
// the whole character is dropped and the text stays valid UTF-8.
nlohmann::json preview(const nlohmann::json& value) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= kPreviewBytes) return value;
    std::size_t cut = kPreviewBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case nlohmann::json::value_t::string:
            return "string " + core::dump_json(preview(value));
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

tl::expected<std::string, std::string> read_text(const nlohmann::json& value) {
    if (!value.is_string()) return tl::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

tl::expected<bool, std::string> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return tl::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

tl::expected<std::int64_t, std::string> read_integer(const nlohmann::json& value, std::int64_t min,
                                                     std::int64_t max, std::string_view name) {
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // values: 18446744073709551615 read as std::int64_t would become -1 and pass an i32 check.
    // `min` is not compared here, so it must not be above zero, and `max` must not be negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(max)) {
            return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
        }
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < min || n > max) {
            return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
        }
        return n;
    }
    // Fractions end here, as do integers too large for 64 bits, which the JSON parser stores as
    // floating point.
    return tl::unexpected(invalid_type(value, name));
}

tl::expected<std::vector<std::uint8_t>, std::string> read_byte_array(const nlohmann::json& value) {
    if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // The first element outside 0..255 ends the read, 256 giving "invalid value: integer
        // `256`, expected u8"; the range makes the narrowing cast below lossless.
        auto byte = read_integer(element, 0, 255, "u8");
        if (!byte) return tl::unexpected(byte.error());
        out.push_back(static_cast<std::uint8_t>(*byte));
    }
    return out;
}

}  // namespace quorvanta::bridge
