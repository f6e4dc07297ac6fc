#pragma once

#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace quorvanta::app {

// What a shell adds to start-up. A shell without a tray or a global shortcut leaves the hook
// empty and the step is skipped.
struct ShellHooks {
    // Builds and registers the tray icon with its menu; an error ends start-up.
    std::function<tl::expected<void, std::string>()> create_tray;
    // Registers Super+Shift+L; an error only warns.
    std::function<tl::expected<void, std::string>()> register_shortcut;
};

}  // namespace quorvanta::app
