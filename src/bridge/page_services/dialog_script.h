#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A dialog script, the answers a shell without a screen gives its dialogs: a JSON array, one
// answer per dialog, each a path (picked), a list of paths (several picked) or null (cancelled).
namespace quorvanta::bridge::page_services {

struct ScriptedAnswer {
    // The paths picked; none for null or an answer of another shape, which cancels the dialog.
    std::optional<std::vector<std::string>> paths;
    std::string text;  // the answer as compact JSON, for the log
};

// The script's answers in order; none when the text is not a JSON array.
std::optional<std::vector<ScriptedAnswer>> parse_dialog_script(std::string_view text);

}  // namespace quorvanta::bridge::page_services
