/*
 * Turns the page's arguments for one call into typed C++ values, with one small struct per kind of
 * parameter. Each struct pairs spec(), which reports the parameter as a ParamSpec, with decode(),
 * which answers either the value or a refusal text. Scalars and records are looked up in ctx.args
 * under the camel-case key; scalars then pass through read_as from decode.h, records through a
 * reader their owner supplies.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "bridge/command_registry.h"
#include "bridge/decode.h"

// The page-sent parameters of a command: each names its key, describes itself for the page's
// bindings and decodes its value from the call's arguments.
namespace quorvanta::bridge {

// Declared without a definition, so an Arg of a type not listed below fails to compile. A new
// scalar type needs a specialization here and one of read_as in decode.h.
template <class T>
struct TypeName;
template <>
struct TypeName<std::string> {
    static constexpr const char* kName = "text";
};
template <>
struct TypeName<bool> {
    static constexpr const char* kName = "boolean";
};
template <>
struct TypeName<std::int32_t> {
    static constexpr const char* kName = "i32";
};
template <>
struct TypeName<std::uint16_t> {
    static constexpr const char* kName = "u16";
};
template <>
struct TypeName<std::uint32_t> {
    static constexpr const char* kName = "u32";
};

// A page-sent scalar argument; std::optional<T> makes it optional (missing or null = none).
template <class T>
struct Arg {
    using Value = T;
    // Snake-case name such as "include_archived"; spec() and decode() both derive the key
    // "includeArchived" from it, so the described key and the one looked up agree.
    std::string native;

    ParamSpec spec() const {
        return {native, camel_case(native), TypeName<T>::kName, false, false};
    }
    tl::expected<T, std::string> decode(CallContext& ctx) const {
        const auto key = camel_case(native);
        const auto* value = ctx.args.find(key);
        if (value == nullptr || value->is_null()) {
            return tl::unexpected(missing_key(ctx.command, key));
        }
        // Checks type and range: 70000 for a std::uint16_t gives "invalid value: integer `70000`,
        // expected u16", which invalid_args then ties to the command and key.
        auto decoded = read_as<T>(*value);
        if (!decoded) return tl::unexpected(invalid_args(ctx.command, key, decoded.error()));
        return decoded;
    }
};

template <class T>
struct Arg<std::optional<T>> {
    using Value = std::optional<T>;
    std::string native;

    ParamSpec spec() const { return {native, camel_case(native), TypeName<T>::kName, true, false}; }
    tl::expected<Value, std::string> decode(CallContext& ctx) const {
        const auto key = camel_case(native);
        const auto* value = ctx.args.find(key);
        if (value == nullptr || value->is_null()) return Value{};
        // Only a missing key or null means none; a present value of the wrong type is still
        // refused.
        auto decoded = read_as<T>(*value);
        if (!decoded) return tl::unexpected(invalid_args(ctx.command, key, decoded.error()));
        return Value(std::move(*decoded));
    }
};

// A byte list (a file's bytes), taken from the packed form or a JSON array of 0..255.
struct BytesArg {
    using Value = Bytes;
    std::string native;

    // Dispatcher::execute_unguarded looks for exactly "byte list" to decide which arrays are
    // packed, so the text must stay the same in both places.
    ParamSpec spec() const { return {native, camel_case(native), "byte list", false, false}; }
    tl::expected<Bytes, std::string> decode(CallContext& ctx) const;
};

// A record argument read by its owner's reader; null is handed to the reader too.
template <class T>
struct RecordArg {
    using Value = T;
    using Reader = std::function<tl::expected<T, std::string>(const nlohmann::json&)>;
    std::string native;
    // Must not be "byte list": the dispatcher would then pack a matching array and leave null for
    // the reader.
    std::string type_name;
    // Must hold a callable, since calling an empty std::function throws.
    Reader reader;

    ParamSpec spec() const { return {native, camel_case(native), type_name, false, false}; }
    tl::expected<T, std::string> decode(CallContext& ctx) const {
        const auto key = camel_case(native);
        const auto* value = ctx.args.find(key);
        if (value == nullptr) return tl::unexpected(missing_key(ctx.command, key));
        auto decoded = reader(*value);
        if (!decoded) return tl::unexpected(invalid_args(ctx.command, key, decoded.error()));
        return decoded;
    }
};

// A list of records, each element read by the owner's reader.
template <class T>
struct RecordListArg {
    using Value = std::vector<T>;
    using Reader = std::function<tl::expected<T, std::string>(const nlohmann::json&)>;
    std::string native;
    std::string type_name;
    Reader reader;

    ParamSpec spec() const {
        return {native, camel_case(native), "list of " + type_name, false, false};
    }
    // One bad element refuses the whole list with that element's fault. An empty array is valid
    // and gives an empty vector, while null counts as missing; a null element goes to the reader.
    tl::expected<Value, std::string> decode(CallContext& ctx) const {
        const auto key = camel_case(native);
        const auto* value = ctx.args.find(key);
        if (value == nullptr || value->is_null()) {
            return tl::unexpected(missing_key(ctx.command, key));
        }
        if (!value->is_array()) {
            return tl::unexpected(
                invalid_args(ctx.command, key, invalid_type(*value, "a sequence")));
        }
        Value out;
        out.reserve(value->size());
        for (const auto& element : *value) {
            auto decoded = reader(element);
            if (!decoded) return tl::unexpected(invalid_args(ctx.command, key, decoded.error()));
            out.push_back(std::move(*decoded));
        }
        return out;
    }
};

}  // namespace quorvanta::bridge
