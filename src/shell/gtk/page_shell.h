#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "bridge/page_services/page_shell.h"

// The window shell's part of the page services: GTK file choosers, the system's URL handler
// and the window "main". Requests come from command workers; all GTK work runs on the main
// thread, which never waits for a worker.
namespace quorvanta::shell::gtk {

// The page's window as worker threads see it: closed once the window is destroyed or the
// application shuts down, so that no worker waits for an answer that cannot come.
class WindowLink {
  public:
    // Main thread only.
    static std::shared_ptr<WindowLink> attach(GtkWindow* window);
    // Main thread only; null once the window is destroyed.
    GtkWindow* window() const { return window_; }
    // Any thread.
    bool closed() const { return closed_.load(); }
    // Main thread only: the window is gone (destroyed, or the application shut down).
    void close() {
        window_ = nullptr;
        closed_ = true;
    }

  private:
    GtkWindow* window_ = nullptr;
    std::atomic<bool> closed_{false};
};

// Waits for an answer of the main thread, looking every `kPoll` whether the window is still
// there. No upper limit: a dialog may stay open as long as the user likes. None once the window
// is gone, when `deadline` (if any) passes first, or when the main thread dropped the request.
template <class T>
std::optional<T> wait_on_main(std::future<T>& answer, const WindowLink& link,
                              std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
    constexpr auto kPoll = std::chrono::milliseconds(200);
    while (answer.wait_for(kPoll) != std::future_status::ready) {
        if (link.closed()) return std::nullopt;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

std::shared_ptr<bridge::page_services::PageDialogs> make_gtk_dialogs(
    std::shared_ptr<WindowLink> link);

// Dialogs, opener and window operations for `window`. Main thread only.
std::shared_ptr<bridge::page_services::PageShell> make_gtk_page_shell(GtkWindow* window);

}  // namespace quorvanta::shell::gtk
