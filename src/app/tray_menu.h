#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "app/main_window.h"
#include "bridge/app_state.h"

namespace quorvanta::app {

// One row of the tray menu, top to bottom; an empty id is the separator.
struct TrayMenuItem {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<TrayMenuItem, 4> kTrayMenu{{
    {"show_hide", "Show/Hide"},
    {"new_chat", "New Chat"},
    {"", ""},
    {"quit", "Quit Quorvanta"},
}};

inline constexpr std::string_view kTrayTooltip = "Quorvanta";
inline constexpr std::string_view kTrayNewChatEvent = "tray-new-chat";

// What the tray's menu items do. Main thread only; every handler returns at once.
class TrayHandlers {
  public:
    // `quit` starts the tray's quit task (see ExitFlow::quit_from_tray).
    TrayHandlers(WindowLookup window, bridge::EventSink emit, std::function<void()> quit)
        : window_(std::move(window)), emit_(std::move(emit)), quit_(std::move(quit)) {}

    // The item chosen, by exact id; unknown ids do nothing.
    void handle_menu_event(std::string_view id) const;

  private:
    WindowLookup window_;
    bridge::EventSink emit_;
    std::function<void()> quit_;
};

}  // namespace quorvanta::app
