#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_state.h"
#include "bridge/call_args.h"
#include "bridge/command_reply.h"

// The table of commands the dispatcher serves, and the texts of its refusals.
namespace quorvanta::bridge {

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

// The program's own commands (not the page services) with their argument keys, as JSON text
// (for the page's bindings check): [{"name": ..., "args": [{"key": ..., "type": ...,
// "optional": ...}]}, ...].
std::string describe_commands(const CommandRegistry& registry);

// "include_archived" -> "includeArchived".
std::string camel_case(std::string_view native_name);
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view fault);

}  // namespace quorvanta::bridge
