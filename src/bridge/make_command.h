#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "bridge/command_registry.h"
#include "bridge/wire.h"
#include "core/json_text.h"
#include "core/result.h"

// Binding a plain function to a command: its parameters decoded in order, its answer made a
// reply.
namespace quorvanta::bridge {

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
