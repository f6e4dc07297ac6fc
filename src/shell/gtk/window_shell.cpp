#include "shell/gtk/window_shell.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/exit_flow.h"
#include "app/global_shortcut.h"
#include "app/main_window.h"
#include "app/page_server.h"
#include "app/tray_menu.h"
#include "context/app_config.h"
#include "context/capability.h"
#include "core/log.h"
#include "shell/gtk/global_shortcut.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/message_bridge.h"
#include "shell/gtk/page_shell.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/gtk/tray.h"

namespace quorvanta::shell::gtk {
namespace {

constexpr std::string_view kOriginPrefix = "qvapp://localhost/";
// How long the end of the loop waits for the window-destroyed clean-up.
constexpr auto kExitTaskWait = std::chrono::seconds(3);

// The window "main" for the lifecycle handlers; none once destroyed.
class GtkMainWindow final : public app::MainWindow {
  public:
    explicit GtkMainWindow(GtkWidget* const& window) : window_(window) {}
    std::optional<bool> is_visible() override { return gtk_widget_get_visible(window_) != FALSE; }
    void show() override { gtk_widget_show(window_); }
    void hide() override { gtk_widget_hide(window_); }
    void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
    void set_focus() override { gtk_window_present(GTK_WINDOW(window_)); }

  private:
    GtkWidget* const& window_;
};

// The window shell's objects; lives on the stack of run_window_shell for the whole loop.
struct WindowShell {
    explicit WindowShell(app::ShellSurface& owner) : surface(owner) {}

    app::ShellSurface& surface;
    std::unique_ptr<app::PageServer> page;
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool set_up = false;
    GtkMainWindow main_window{window};
    std::shared_ptr<app::ExitFlow> exit;
    std::unique_ptr<app::TrayHandlers> tray_handlers;
    std::unique_ptr<Tray> tray;
    // The session bus the application registered on (none without a bus), taken at start-up:
    // the application no longer hands it out once its loop has ended.
    GObjectPtr<GDBusConnection> bus;

    app::WindowLookup lookup() {
        return [this]() -> app::MainWindow* { return window != nullptr ? &main_window : nullptr; };
    }
};

// Opens addresses that may leave the app (web, mail, telephone) with the system's handler.
void open_externally(const char* uri) {
    if (uri == nullptr) return;
    for (const auto& pattern : context::opener_allow_list()) {
        if (context::glob_match(pattern, uri)) {
            g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
            return;
        }
    }
}

// Main-frame navigation stays on the app origin; new windows and other links go outside.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*user_data*/) noexcept {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view text(uri != nullptr ? uri : "");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        text.rfind(kOriginPrefix, 0) == 0) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_externally(uri);
    }
    return TRUE;
}

// Closing the window hides it when the tray icon is shown, so the program keeps running in the
// tray; without a tray host it is only minimised, as nothing else could bring it back.
gboolean on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer user_data) noexcept {
    auto& shell = *static_cast<WindowShell*>(user_data);
    const bool tray_shown = shell.tray && status_notifier_host_present(shell.bus.get());
    app::handle_close_requested(shell.main_window, tray_shown);
    return TRUE;
}

void on_destroy(GtkWidget* /*widget*/, gpointer user_data) noexcept {
    auto& shell = *static_cast<WindowShell*>(user_data);
    shell.window = nullptr;
    shell.view = nullptr;
    shell.exit->handle_window_destroyed();
}

// The end of every exit that goes through: the window is destroyed, then the loop ends.
void quit_application(WindowShell& shell) {
    if (shell.window != nullptr) gtk_widget_destroy(shell.window);
    g_application_quit(G_APPLICATION(shell.application));
}

void emit_to_page(WebKitWebView* view, const std::string& name, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    static constexpr const char* kBody =
        "if (typeof window.__qvEvent === 'function') window.__qvEvent(name, payload);";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, args, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

WebKitWebContext* make_web_context(const WindowShell& shell) {
    const auto base = shell.surface.app_data_dir().value_or(
        std::filesystem::path(g_get_user_data_dir()) / context::kIdentifier);
    const auto data = (base / "webview").string();
    const auto cache =
        (std::filesystem::path(g_get_user_cache_dir()) / context::kIdentifier).string();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
#pragma GCC diagnostic pop
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return web_context;
}

void create_window(WindowShell& shell) {
    WebKitWebContext* web_context = make_web_context(shell);
    register_app_scheme(web_context, *shell.page);

    shell.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, nullptr));
    g_object_unref(web_context);
    register_message_bridge(webkit_web_view_get_user_content_manager(shell.view), shell.view,
                            *shell.page);
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page has no WebGL, video or 3D and only small animations, so it is painted on the CPU.
    // Composited, every layer's tiles are GL textures, and without a GPU (Mesa's software
    // renderer in a virtual machine or a remote session) they held about 90 MiB of the web
    // process's memory, and it loads and starts the software renderer.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);

    const auto& config = context::kMainWindow;
    shell.window = gtk_application_window_new(shell.application);
    gtk_widget_set_name(shell.window, std::string(config.label).c_str());
    gtk_window_set_title(GTK_WINDOW(shell.window), std::string(config.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell.window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    shell.surface.set_page_shell(make_gtk_page_shell(GTK_WINDOW(shell.window)), shell.exit);
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), &shell);

    shell.surface.set_event_sink([view = GObjectPtr<WebKitWebView>::ref(shell.view)](
                                     std::string_view name, const std::string& payload) {
        on_main_thread(
            [view, name = std::string(name), payload] { emit_to_page(view.get(), name, payload); });
    });
    webkit_web_view_load_uri(shell.view, "qvapp://localhost/index.html");
    gtk_widget_show_all(shell.window);
}

app::ShellHooks shell_hooks(WindowShell& shell) {
    app::ShellHooks hooks;
    hooks.create_tray = [&shell]() -> tl::expected<void, std::string> {
        auto tray = Tray::create(*shell.tray_handlers);
        if (!tray) return tl::unexpected(tray.error());
        shell.tray = std::move(*tray);
        return {};
    };
    hooks.register_shortcut = [&shell] {
        return register_global_shortcut([lookup = shell.lookup()] {
            app::handle_global_shortcut(lookup, app::ShortcutState::Pressed);
        });
    };
    return hooks;
}

// The first activation creates the window and runs start-up; every later one is a second
// launch handing over its arguments.
void start_or_present(WindowShell& shell, const std::vector<std::string>& arguments) {
    if (!shell.set_up) {
        shell.set_up = true;
        create_window(shell);
        g_application_hold(G_APPLICATION(shell.application));
        shell.surface.start_up(shell_hooks(shell));
        shell.surface.take_deep_links(arguments);
        return;
    }
    shell.surface.second_launch(shell.lookup(), arguments);
}

void on_activate(GApplication* /*application*/, gpointer user_data) noexcept {
    start_or_present(*static_cast<WindowShell*>(user_data), {});
}

// A launch with "quorvanta:" URLs (this one's own or a later one's).
void on_open(GApplication* /*application*/, GFile** files, gint count, gchar* /*hint*/,
             gpointer user_data) noexcept {
    std::vector<std::string> uris;
    for (gint i = 0; i < count; ++i) {
        char* uri = g_file_get_uri(files[i]);
        if (uri != nullptr) uris.emplace_back(uri);
        g_free(uri);
    }
    start_or_present(*static_cast<WindowShell*>(user_data), uris);
}

// Keeps the session bus for the end of the run, and makes Control+Q the exit request.
void on_startup(GApplication* application, gpointer user_data) noexcept {
    static_cast<WindowShell*>(user_data)->bus =
        GObjectPtr<GDBusConnection>::ref(g_application_get_dbus_connection(application));
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) noexcept {
                         static_cast<WindowShell*>(data)->exit->handle_exit_request();
                     }),
                     user_data);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
    g_object_unref(quit);
    const char* accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accels);
}

}  // namespace

int run_window_shell(app::ShellSurface& surface) {
    WindowShell shell(surface);
    shell.page = std::make_unique<app::PageServer>(surface.assets(), surface.dispatcher(), "window",
                                                   std::string(context::kAppOrigin));
    shell.exit =
        surface.make_exit_flow([&shell] { on_main_thread([&shell] { quit_application(shell); }); });
    shell.tray_handlers = std::make_unique<app::TrayHandlers>(
        shell.lookup(),
        [&surface](std::string_view name, const std::string& payload) {
            surface.emit(name, payload);
        },
        [exit = shell.exit] { exit->quit_from_tray(); });

    shell.application =
        gtk_application_new(std::string(context::kIdentifier).c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(shell.application, "startup", G_CALLBACK(on_startup), &shell);
    g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
    g_signal_connect(shell.application, "open", G_CALLBACK(on_open), &shell);
    // Only the deep links reach the application: a second launch hands them to the first.
    std::vector<std::string> links = surface.launch_links();
    std::vector<char*> argv{const_cast<char*>("quorvanta")};
    for (auto& link : links) argv.push_back(link.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(shell.application),
                                         static_cast<int>(argv.size() - 1), argv.data());
    if (!shell.exit->wait_for_tasks(kExitTaskWait)) {
        // A clean-up still holds the run's state; end here rather than destroy it under it.
        log::flush();
        std::_Exit(0);
    }
    shell.tray.reset();
    // The application gave up its single-instance name on the session bus as its loop ended;
    // the flush sends that out before a restart replaces this process.
    g_object_unref(shell.application);
    if (shell.bus) g_dbus_connection_flush_sync(shell.bus.get(), nullptr, nullptr);
    shell.bus = {};
    return status;
}

}  // namespace quorvanta::shell::gtk
