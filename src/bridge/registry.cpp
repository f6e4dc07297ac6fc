/*
 * Stores commands in a list searched by name and gives argument decoding its shared pieces: the
 * page's spelling of a key, the failure texts and the byte-array argument. Decoding derives the
 * camelCase key first, then uses it for both the lookup and the error.
 */
#include "bridge/registry.h"

#include <cctype>

namespace quorvanta::bridge {

void CommandRegistry::add(CommandEntry entry) { entries_.push_back(std::move(entry)); }

// Scans in insertion order, so the first entry wins when a name was added twice; an unknown name
// answers null.
const CommandEntry* CommandRegistry::find(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::string camel_case(std::string_view native_name) {
    std::string out;
    out.reserve(native_name.size());
    bool upper = false;
    for (const char c : native_name) {
        // An underscore is dropped and raises what follows: "message_id" gives "messageId", "a__b"
        // gives "aB".
        if (c == '_') {
            upper = true;
            continue;
        }
        // toupper is undefined for negative values, hence the unsigned char cast.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view fault) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, fault);
}

tl::expected<Bytes, std::string> BytesArg::decode(CallContext& ctx) const {
    const auto key = camel_case(native);
    // Packed bytes are moved out of the context, so they can be taken only once.
    if (auto* packed = ctx.args.mutable_bytes(key)) return std::move(*packed);
    const auto* value = ctx.args.find(key);
    if (value == nullptr || value->is_null()) return tl::unexpected(missing_key(ctx.command, key));
    auto bytes = read_byte_array(*value);
    if (!bytes) return tl::unexpected(invalid_args(ctx.command, key, bytes.error()));
    return bytes;
}

}  // namespace quorvanta::bridge
