#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/wire_forms.h"
#include "core/result.h"

// The JSON form of command results: the command records by their wire forms, the bridge's and
// the store's own records by their to_json (declaration order), lists as arrays, absent
// optionals and Unit as null.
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
        return value.to_json();
    }
}

}  // namespace quorvanta::bridge
