#pragma once

#include <memory>
#include <string>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "bridge/app_state.h"
#include "bridge/command_registry.h"

// The parameters a command takes from the program's state rather than from the page.
namespace quorvanta::bridge {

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

}  // namespace quorvanta::bridge
