#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/main_window.h"

namespace quorvanta::app {

// The one global shortcut, Super+Shift+L, in the accelerator form the desktop shell registers.
inline constexpr std::string_view kGlobalShortcut = "<Super><Shift>L";

enum class ShortcutState { Pressed, Released };

// Toggles the window on a press (releases do nothing) and logs which way it went.
void handle_global_shortcut(const WindowLookup& window, ShortcutState state);

// Logs the outcome of registering the shortcut; a failure only warns.
void report_shortcut_registration(const tl::expected<void, std::string>& outcome);

}  // namespace quorvanta::app
