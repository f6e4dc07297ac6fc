/*
 * Provides the page with file dialogs, URL opening and window control for one GTK window. The
 * three services share a WindowLink, which is closed when the window is destroyed or its
 * application shuts down. Requests are posted to the main thread and look the window up there when
 * they need it. The opener waits a limited time for its result, while the window controls return
 * without waiting.
 */
#include "shell/gtk/page_shell.h"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <gdk/gdk.h>

#include "core/log.h"
#include "shell/gtk/gobject_ptr.h"

namespace quorvanta::shell::gtk {
namespace {

using bridge::page_services::PageOpener;
using bridge::page_services::PageShell;
using bridge::page_services::PageWindow;

// A launch answers within moments; past this the call answers and the launch goes on.
constexpr auto kLaunchWait = std::chrono::seconds(10);

using LinkRef = std::shared_ptr<WindowLink>;

// A window that belongs to an application has two signals connected here, so one link can be
// closed twice.
void on_gone(gpointer /*instance*/, gpointer data) noexcept {
    (*static_cast<LinkRef*>(data))->close();
}

// Closes `link` when `instance` emits `signal`; the handler holds a reference to the link.
void close_on(gpointer instance, const char* signal, const LinkRef& link) {
    auto ref = std::make_unique<LinkRef>(link);
    // GLib takes over the boxed reference and deletes it with the handler, which keeps the link
    // alive for as long as this signal can still arrive.
    g_signal_connect_data(
        instance, signal, G_CALLBACK(on_gone), ref.release(),
        [](gpointer data, GClosure*) { delete static_cast<LinkRef*>(data); }, GConnectFlags{});
}

class GtkOpener final : public PageOpener {
  public:
    explicit GtkOpener(LinkRef link) : link_(std::move(link)) {}

    tl::expected<core::Unit, std::string> open_url(const std::string& url) override {
        // Shared with the posted call, because the wait can give up first and the launch must
        // still have a promise to fulfil.
        auto answer = std::make_shared<std::promise<tl::expected<core::Unit, std::string>>>();
        auto future = answer->get_future();
        // When called on the main thread this runs at once, so the future is ready before the wait
        // starts.
        on_main_thread([url, answer] {
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE) {
                answer->set_value(core::Unit{});
                return;
            }
            // Copied out of the GError, whose message is freed by g_clear_error before the log
            // line uses the reason.
            const std::string reason = error != nullptr ? error->message : "unknown error";
            auto text = fmt::format("failed to open url {}: {}", url, reason);
            g_clear_error(&error);
            log::warn("opener", "failed to open url {}: {}", log::page_text(url), reason);
            answer->set_value(tl::unexpected(std::move(text)));
        });
        auto launched =
            wait_on_main(future, *link_, std::chrono::steady_clock::now() + kLaunchWait);
        if (!launched) return core::Unit{};  // still launching, or the window went meanwhile
        return std::move(*launched);
    }

  private:
    LinkRef link_;
};

class GtkPageWindow final : public PageWindow {
  public:
    explicit GtkPageWindow(LinkRef link) : link_(std::move(link)) {}

    void start_dragging() override {
        on_window([](GtkWindow* window) {
            // Null until the window has been realized, in which case there is nothing to drag.
            GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
            if (surface == nullptr) return;
            GdkDevice* pointer =
                gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
            if (pointer == nullptr) return;
            GdkModifierType buttons{};
            gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
            // The request travels after the press: a click that is already over moves nothing.
            if ((buttons & GDK_BUTTON1_MASK) == 0) return;
            gint x = 0;
            gint y = 0;
            // The move needs root coordinates, whereas the query above works relative to the
            // surface and serves only for the button state. The 1 passed below is the primary
            // button, matching the mask just tested.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        });
    }

    void toggle_maximize() override {
        on_window([](GtkWindow* window) {
            // The state is read when the request runs, not when the page asked, so changes made in
            // between are taken into account.
            if (gtk_window_is_maximized(window) != FALSE) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
        });
    }

    void set_title(const std::string& title) override {
        // The title is captured by value, since this method can return before the main loop gets
        // to the request.
        on_window([title](GtkWindow* window) { gtk_window_set_title(window, title.c_str()); });
    }

  private:
    template <class F>
    void on_window(F request) {
        // Nothing is reported back: if the window has gone by the time this runs, the request is
        // silently dropped. The captured link stays valid even when this object has been
        // destroyed.
        on_main_thread([link = link_, request] {
            if (GtkWindow* window = link->window()) request(window);
        });
    }

    LinkRef link_;
};

}  // namespace

std::shared_ptr<WindowLink> WindowLink::attach(GtkWindow* window) {
    auto link = std::make_shared<WindowLink>();
    link->window_ = window;
    close_on(window, "destroy", link);
    // A window without an application relies on "destroy" alone.
    if (GtkApplication* application = gtk_window_get_application(window)) {
        close_on(application, "shutdown", link);
    }
    return link;
}

std::shared_ptr<PageShell> make_gtk_page_shell(GtkWindow* window) {
    // One link for all three services, so a single close reaches them together.
    auto link = WindowLink::attach(window);
    return std::make_shared<PageShell>(PageShell{make_gtk_dialogs(link),
                                                 std::make_shared<GtkOpener>(link),
                                                 std::make_shared<GtkPageWindow>(link)});
}

}  // namespace quorvanta::shell::gtk
