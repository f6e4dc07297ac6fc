/*
 * Lets a test send a command by name with JSON text as arguments and get the finished reply back,
 * because call() uses the dispatcher's run_now() instead of waiting on a queued reply.
 */
#pragma once

#include <string>

#include "app/command_table.h"
#include "bridge/dispatcher.h"
#include "core/thread_pool.h"

namespace quorvanta::testing {

// Calls commands through the real registry and dispatcher, as the page does.
class BridgeCaller {
  public:
    explicit BridgeCaller(bridge::AppState& state)
        : registry_(app::build_command_registry()),
          pool_(1),
          dispatcher_(registry_, state, pool_) {}

    bridge::CommandReply call(const std::string& command, const std::string& args = "{}") {
        bridge::BridgeCall call;
        call.command = command;
        call.body.assign(args.begin(), args.end());
        return dispatcher_.run_now(std::move(call));
    }

    const bridge::CommandRegistry& registry() const { return registry_; }

  private:
    // dispatcher_ is built from registry_ and pool_, so it has to stay declared after both.
    bridge::CommandRegistry registry_;
    core::ThreadPool pool_;
    bridge::Dispatcher dispatcher_;
};

}  // namespace quorvanta::testing
