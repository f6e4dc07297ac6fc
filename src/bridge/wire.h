#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/wire_forms.h"
#include "core/json_text.h"
#include "core/result.h"

// The JSON form of command results: every record by the to_wire(const T&) beside its type
// (wire_forms.h for the commands' records, the bridge's own beside theirs), lists as arrays,
// absent optionals and Unit as null.
namespace quorvanta::bridge {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kHasNoWireForm = false;

template <class T>
Wire to_wire(const T& value) {
    if constexpr (std::is_same_v<T, core::Unit>) {
        return nullptr;
    } else if constexpr (IsVector<T>::value) {
        Wire out = Wire::array();
        for (const auto& item : value) out.push_back(to_wire(item));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        return value ? to_wire(*value) : Wire(nullptr);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Wire(value);
    } else {
        static_assert(kHasNoWireForm<T>, "a record answers through a to_wire() beside its type");
    }
}

template <class T>
concept HasWireText = requires(std::string& out, const T& value) {
    append_wire_text(out, value);
    wire_text_size(value);
};
template <class T>
inline constexpr bool kListOfWireText = false;
template <class T>
inline constexpr bool kListOfWireText<std::vector<T>> = HasWireText<T>;
template <class T>
inline constexpr bool kOptionalWireText = false;
template <class T>
inline constexpr bool kOptionalWireText<std::optional<T>> = HasWireText<T>;

// The compact JSON text of a command result, as core::dump_json(to_wire(value)) writes it. The
// store's records, and lists and optionals of them, are written straight to text.
template <class T>
std::string wire_text(const T& value) {
    if constexpr (HasWireText<T>) {
        std::string out;
        append_wire_text(out, value);
        return out;
    } else if constexpr (kListOfWireText<T>) {
        std::size_t size = 2;
        for (const auto& item : value) size += wire_text_size(item) + 1;
        std::string out;
        out.reserve(size);  // one allocation: growing by doubling would copy megabytes
        out += '[';
        for (const auto& item : value) {
            if (&item != value.data()) out += ',';
            append_wire_text(out, item);
        }
        out += ']';
        return out;
    } else if constexpr (kOptionalWireText<T>) {
        return value ? wire_text(*value) : std::string("null");
    } else {
        return core::dump_json(to_wire(value));
    }
}

}  // namespace quorvanta::bridge
