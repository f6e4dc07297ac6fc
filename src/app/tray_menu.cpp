/*
 * Maps a menu id to its action; a new chat presents the window before sending its event, and does
 * neither without a window.
 */
#include "app/tray_menu.h"

namespace quorvanta::app {

void TrayHandlers::handle_menu_event(std::string_view id) const {
    if (id == "new_chat") {
        if (MainWindow* main = window_()) {
            present_window(*main);
            emit_(kTrayNewChatEvent, "null");
        }
    } else if (id == "show_hide") {
        if (MainWindow* main = window_()) toggle_window(*main);
    } else if (id == "quit") {
        quit_();
    }
}

}  // namespace quorvanta::app
