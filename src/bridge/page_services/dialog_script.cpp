/*
 * Parses a dialog script into ready answers, keeping one entry per array element so that answers
 * stay matched to dialogs even when an element is malformed.
 */
#include "bridge/page_services/dialog_script.h"

#include <nlohmann/json.hpp>

namespace quorvanta::bridge::page_services {
namespace {

std::optional<std::vector<std::string>> paths_of(const nlohmann::json& answer) {
    if (answer.is_string()) return std::vector<std::string>{answer.get<std::string>()};
    if (!answer.is_array() || answer.empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : answer) {
        // One item that is not a string voids the whole list, so ["/a", 3] counts as cancelled.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

std::optional<std::vector<ScriptedAnswer>> parse_dialog_script(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value, which the array test then rejects.
    const auto answers = nlohmann::json::parse(text, nullptr, false);
    if (!answers.is_array()) return std::nullopt;
    std::vector<ScriptedAnswer> out;
    out.reserve(answers.size());
    for (const auto& answer : answers) out.push_back({paths_of(answer), answer.dump()});
    return out;
}

}  // namespace quorvanta::bridge::page_services
