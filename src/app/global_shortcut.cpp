/*
 * Turns shortcut events into window toggles and logs both these and the outcome of the
 * registration.
 */
#include "app/global_shortcut.h"

#include "core/log.h"

namespace quorvanta::app {

void handle_global_shortcut(const WindowLookup& window, ShortcutState state) {
    // Acting on the release as well would toggle the window straight back.
    if (state != ShortcutState::Pressed) return;
    MainWindow* main = window();
    // With no window at the moment of the event, the press is dropped without a log line.
    if (main == nullptr) return;
    if (toggle_window(*main)) {
        log::debug("shortcuts", "Window hidden via global shortcut");
    } else {
        log::debug("shortcuts", "Window shown via global shortcut");
    }
}

void report_shortcut_registration(const tl::expected<void, std::string>& outcome) {
    if (outcome) {
        log::info("shortcuts", "Registered global shortcut: Cmd/Ctrl+Shift+L to toggle window");
    } else {
        log::warn("shortcuts", "Failed to register global shortcut: {}", outcome.error());
    }
}

}  // namespace quorvanta::app
