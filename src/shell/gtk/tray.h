#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <tl/expected.hpp>

#include "app/tray_menu.h"
#include "shell/gtk/gobject_ptr.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using): the library's own declaration
typedef struct _AppIndicator AppIndicator;

namespace quorvanta::shell::gtk {

// The tray icon (an AppIndicator) with the menu of app::kTrayMenu; the middle click (the
// indicator's secondary activation) toggles the window like "Show/Hide". Main thread only;
// stays registered until destroyed. `handlers` must outlive it.
class Tray {
  public:
    // Decodes the embedded icon, writes it where the indicator host can read it, and builds
    // the indicator; answers the first failing step's error.
    static tl::expected<std::unique_ptr<Tray>, std::string> create(
        const app::TrayHandlers& handlers);

    struct Key {};  // only create() builds one
    explicit Tray(Key /*unused*/) {}
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

  private:
    struct Item {
        const app::TrayHandlers* handlers = nullptr;
        std::string_view id;
    };

    std::array<Item, app::kTrayMenu.size()> items_{};
    GObjectPtr<GtkWidget> menu_;
    GObjectPtr<AppIndicator> indicator_;
};

// Whether a status-notifier host (a panel that shows tray icons) is registered on `bus`, as its
// watcher says; false without a bus, a watcher or an answer within half a second.
bool status_notifier_host_present(GDBusConnection* bus);

}  // namespace quorvanta::shell::gtk
