/*
 * Carries out show, hide and minimise decisions through the MainWindow interface; toggle_window
 * shows through present_window, so both give the focus too.
 */
#include "app/main_window.h"

#include "core/log.h"

namespace quorvanta::app {

bool toggle_window(MainWindow& window) {
    if (window.is_visible().value_or(false)) {
        window.hide();
        return true;
    }
    present_window(window);
    return false;
}

void present_window(MainWindow& window) {
    // Shown first, since a hidden window cannot take the focus.
    window.show();
    window.set_focus();
}

void handle_close_requested(MainWindow& window, bool tray_shown) {
    if (tray_shown) {
        window.hide();
        log::debug("tray", "Window hidden to tray");
        return;
    }
    window.minimize();
    log::info("tray", "No tray host on the session bus: window minimised instead of hidden");
}

}  // namespace quorvanta::app
