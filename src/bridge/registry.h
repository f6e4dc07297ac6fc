#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "bridge/app_state.h"
#include "bridge/call_args.h"
#include "bridge/decode.h"
#include "bridge/wire.h"
#include "core/json_text.h"
#include "core/result.h"

namespace quorvanta::bridge {

// The one answer of a call: a success value, the command's error value, or a refusal of the
// bridge itself (a plain text). `body` is JSON text, or raw bytes when `binary` is set (a
// success value only).
struct CommandReply {
    enum class Kind { Ok, Failed, Refused };
    Kind kind = Kind::Ok;
    std::string body;
    bool binary = false;

    static CommandReply ok(std::string json) { return {Kind::Ok, std::move(json)}; }
    static CommandReply raw(std::string bytes) { return {Kind::Ok, std::move(bytes), true}; }
    static CommandReply failed(std::string json) { return {Kind::Failed, std::move(json)}; }
    static CommandReply refused(std::string_view text) {
        return {Kind::Refused, core::dump_json(nlohmann::json(std::string(text)))};
    }
};

// A success value that goes to the page as raw bytes when `bytes` is set (a file's content,
// which as a JSON number list would cost seconds), else as the JSON value `json`.
struct BinaryAnswer {
    std::optional<std::string> bytes;
    Wire json;
};

// One parameter as the page's bindings see it.
struct ParamSpec {
    std::string native_name;
    std::string key;  // camel case; empty for injected parameters
    std::string type;
    bool optional = false;
    bool injected = false;
};

struct CallContext {
    std::string_view command;
    CallArgs& args;
    AppState& state;
};

using CommandHandler = std::function<CommandReply(CallContext&)>;

struct CommandEntry {
    std::string name;
    std::vector<ParamSpec> params;
    CommandHandler handler;
    bool service = false;  // a shell-service operation, subject to the capability check
    bool serial = false;   // runs on one lane in dispatch order (the key-value store)
};

// The ordered, immutable-after-build table of commands. Thread-safe for reads.
class CommandRegistry {
  public:
    void add(CommandEntry entry);
    const CommandEntry* find(std::string_view name) const;
    const std::vector<CommandEntry>& entries() const { return entries_; }

  private:
    std::vector<CommandEntry> entries_;
};

// "include_archived" -> "includeArchived".
std::string camel_case(std::string_view native_name);
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view fault);

// ---- parameter decoders --------------------------------------------------------------------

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
        auto decoded = read_as<T>(*value);
        if (!decoded) return tl::unexpected(invalid_args(ctx.command, key, decoded.error()));
        return Value(std::move(*decoded));
    }
};

// A byte list (a file's bytes), taken from the packed form or a JSON array of 0..255.
struct BytesArg {
    using Value = Bytes;
    std::string native;

    ParamSpec spec() const { return {native, camel_case(native), "byte list", false, false}; }
    tl::expected<Bytes, std::string> decode(CallContext& ctx) const;
};

// A record argument read by its owner's reader; null is handed to the reader too.
template <class T>
struct RecordArg {
    using Value = T;
    using Reader = std::function<tl::expected<T, std::string>(const nlohmann::json&)>;
    std::string native;
    std::string type_name;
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

// Injected state: the whole AppState.
struct StateArg {
    using Value = AppState*;
    std::string native = "app";
    ParamSpec spec() const { return {native, "", "", false, true}; }
    tl::expected<AppState*, std::string> decode(CallContext& ctx) const { return &ctx.state; }
};

// Injected state from a slot that initialisation fills; refused while it is empty.
template <class T, StateSlot<T> AppState::*Slot>
struct SlotArg {
    using Value = std::shared_ptr<T>;
    std::string native;
    ParamSpec spec() const { return {native, "", "", false, true}; }
    tl::expected<Value, std::string> decode(CallContext& ctx) const {
        auto value = (ctx.state.*Slot).get();
        if (!value) {
            return tl::unexpected(fmt::format("state not managed for field `{}` on command `{}`",
                                              native, ctx.command));
        }
        return value;
    }
};

using DbArg = SlotArg<database::Database, &AppState::db>;
using RateLimitersArg = SlotArg<core::RateLimiters, &AppState::rate_limiters>;

// ---- binding a plain function to a command ---------------------------------------------------

template <class T>
CommandReply reply_from(const core::Result<T>& result) {
    if (result) return CommandReply::ok(wire_text(*result));
    return CommandReply::failed(core::dump_json(to_wire(result.error())));
}

template <class T>
CommandReply reply_from(const tl::expected<T, std::string>& result) {
    if (!result) return CommandReply::failed(core::dump_json(nlohmann::json(result.error())));
    if constexpr (std::is_same_v<T, BinaryAnswer>) {
        if (result->bytes) return CommandReply::raw(*result->bytes);
        return CommandReply::ok(core::dump_json(result->json));
    } else {
        return CommandReply::ok(wire_text(*result));
    }
}

namespace detail {

template <class F, class Done>
CommandReply decode_and_call(CallContext& /*ctx*/, const F& fn, Done&& done) {
    return reply_from(std::apply(fn, std::forward<Done>(done)));
}

template <class F, class Done, class P, class... Rest>
CommandReply decode_and_call(CallContext& ctx, const F& fn, Done&& done, const P& param,
                             const Rest&... rest) {
    auto value = param.decode(ctx);
    if (!value) return CommandReply::refused(value.error());
    return decode_and_call(
        ctx, fn, std::tuple_cat(std::forward<Done>(done), std::make_tuple(std::move(*value))),
        rest...);
}

}  // namespace detail

// A command entry whose handler decodes the parameters in order (the first failure refuses the
// call) and then calls `fn` with the decoded values. `fn` answers core::Result<T> (or
// tl::expected<T, std::string> for commands whose error is plain text).
template <class F, class... Params>
CommandEntry make_command(std::string name, F fn, Params... params) {
    CommandEntry entry;
    entry.name = std::move(name);
    entry.params = {params.spec()...};
    entry.handler = [fn = std::move(fn), params...](CallContext& ctx) -> CommandReply {
        return detail::decode_and_call(ctx, fn, std::tuple<>{}, params...);
    };
    return entry;
}

}  // namespace quorvanta::bridge
