#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace quorvanta::bridge {

using Bytes = std::vector<std::uint8_t>;

// The argument object of one call. Byte-list arguments are held apart as packed bytes, so a
// 50 MiB file never becomes a JSON node per byte. Not thread-safe; owned by one call.
class CallArgs {
  public:
    CallArgs() : object_(nlohmann::json::object()) {}

    // Parses a JSON argument object; arrays of 0..255 under `byte_keys` are packed as bytes.
    // An empty body counts as {}. Answers the reader's description of the fault.
    static tl::expected<CallArgs, std::string> parse(std::string_view body,
                                                     const std::set<std::string>& byte_keys = {});

    // The value under `key`, or nullptr when the key is missing.
    const nlohmann::json* find(std::string_view key) const;
    // Packed bytes under `key`, or nullptr when the key was not packed.
    const Bytes* bytes(std::string_view key) const;
    Bytes* mutable_bytes(std::string_view key);

    void set(const std::string& key, nlohmann::json value) { object_[key] = std::move(value); }
    void set_bytes(const std::string& key, Bytes bytes);

  private:
    nlohmann::json object_;
    std::map<std::string, Bytes, std::less<>> bytes_;
};

}  // namespace quorvanta::bridge
