#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bridge/app_state.h"
#include "bridge/call_args.h"
#include "bridge/registry.h"
#include "core/thread_pool.h"

namespace quorvanta::bridge {

// One call as a shell received it.
struct BridgeCall {
    std::string command;
    Bytes body;  // the JSON argument object, or the raw bytes of the binary form
    // Binary form: the other arguments as JSON text and the key the raw bytes belong to.
    std::optional<std::string> binary_args;
    std::string bytes_key;
};

// The largest bodies accepted: a JSON text (a 50 MiB byte list is about 200 MB as JSON) and raw
// bytes. Larger bodies are refused before parsing.
inline constexpr std::size_t kMaxJsonBody = std::size_t{256} * 1024 * 1024;
inline constexpr std::size_t kMaxBinaryBody = std::size_t{128} * 1024 * 1024;

// Decides and runs calls: the capability check and name lookup happen at once on the caller's
// thread; decoding and the command run on the pool. `done` is called exactly once, on either
// thread. Thread-safe.
class Dispatcher {
  public:
    Dispatcher(const CommandRegistry& registry, AppState& state, core::ThreadPool& pool)
        : registry_(registry), state_(state), pool_(pool), serial_(1) {}

    void dispatch(BridgeCall call, std::function<void(CommandReply)> done);

    // Runs a call on the calling thread (tests, benchmarks).
    CommandReply run_now(BridgeCall call);

  private:
    // The refusal for a name that cannot run, or none when the entry may run.
    std::optional<CommandReply> check(const std::string& name, const CommandEntry* entry) const;
    CommandReply execute(const CommandEntry& entry, BridgeCall& call);
    CommandReply execute_unguarded(const CommandEntry& entry, BridgeCall& call);

    const CommandRegistry& registry_;
    AppState& state_;
    core::ThreadPool& pool_;
    core::ThreadPool serial_;  // one worker: serial entries run in the order they were dispatched
};

}  // namespace quorvanta::bridge
