#pragma once

#include <functional>
#include <optional>

namespace quorvanta::app {

// The window "main" as the tray, shortcut, second-launch and close handlers see it. Every
// operation is a request to the shell that may fail; callers ignore failures. Main thread only.
class MainWindow {
  public:
    virtual ~MainWindow() = default;
    // None when the shell cannot answer.
    virtual std::optional<bool> is_visible() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void set_focus() = 0;
};

// Looks the window up at the moment of an event; null when there is none.
using WindowLookup = std::function<MainWindow*()>;

// Hides a visible window; shows and focuses a hidden one (a failed query counts as hidden).
// Answers true when the window was hidden, false when it was shown.
bool toggle_window(MainWindow& window);

// Shows the window and gives it the focus.
void present_window(MainWindow& window);

// The close button hides the window to the tray when a tray host shows the tray icon, and
// only minimises it otherwise, so that it stays reachable; the shell cancels the close itself.
void handle_close_requested(MainWindow& window, bool tray_shown);

}  // namespace quorvanta::app
