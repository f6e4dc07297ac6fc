/*
 * Writes the command table as indented JSON in registry order, leaving out service entries and
 * injected parameters; a command without page parameters gets an empty "args" list.
 */
#include <nlohmann/json.hpp>

#include "bridge/command_registry.h"

namespace quorvanta::bridge {

std::string describe_commands(const CommandRegistry& registry) {
    // ordered_json keeps keys as inserted, where plain json would sort them.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& entry : registry.entries()) {
        if (entry.service) continue;
        nlohmann::ordered_json args = nlohmann::ordered_json::array();
        for (const auto& param : entry.params) {
            if (param.injected) continue;
            args.push_back(
                {{"key", param.key}, {"type", param.type}, {"optional", param.optional}});
        }
        out.push_back({{"name", entry.name}, {"args", std::move(args)}});
    }
    return out.dump(2);
}

}  // namespace quorvanta::bridge
