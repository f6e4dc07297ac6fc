#include "shell/gtk/window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/page_server.h"
#include "context/app_config.h"
#include "core/log.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_shell.h"
#include "shell/gtk/scheme_handler.h"

namespace quorvanta::shell::gtk {
namespace {

constexpr std::string_view kOriginPrefix = "qvapp://localhost/";

// The window shell's objects; lives on the stack of run_window_shell for the whole loop.
struct WindowShell {
    app::AppRuntime& runtime;
    std::unique_ptr<app::PageServer> page;
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool set_up = false;
};

// Opens addresses that may leave the app (web, mail, telephone) with the system's handler.
void open_externally(const char* uri) {
    const std::string_view text(uri != nullptr ? uri : "");
    if (text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0 ||
        text.rfind("mailto:", 0) == 0 || text.rfind("tel:", 0) == 0) {
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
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
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view text(uri != nullptr ? uri : "");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && text.rfind(kOriginPrefix, 0) == 0) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_externally(uri);
    }
    return TRUE;
}

// Closing the window hides it; the program keeps running in the tray.
gboolean on_delete(GtkWidget* widget, GdkEvent* /*event*/, gpointer /*user_data*/) noexcept {
    gtk_widget_hide(widget);
    log::debug("tray", "Window hidden to tray");
    return TRUE;
}

void emit_to_page(WebKitWebView* view, std::string name, std::string payload) {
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
    const auto base = shell.runtime.state.paths.app_data_dir.value_or(
        std::filesystem::path(g_get_user_data_dir()) / context::kIdentifier);
    const auto data = (base / "webview").string();
    const auto cache = (std::filesystem::path(g_get_user_cache_dir()) / context::kIdentifier).string();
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

    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, nullptr));
    g_object_unref(web_context);
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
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
    shell.runtime.state.page_shell.set(make_gtk_page_shell(GTK_WINDOW(shell.window)));
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);

    shell.runtime.state.emit = [view = GObjectPtr<WebKitWebView>::ref(shell.view)](
                                   std::string_view name, const std::string& payload) {
        on_main_thread([view, name = std::string(name), payload] {
            emit_to_page(view.get(), name, payload);
        });
    };
    webkit_web_view_load_uri(shell.view, "qvapp://localhost/index.html");
    gtk_widget_show_all(shell.window);
}

void on_activate(GtkApplication* /*application*/, gpointer user_data) noexcept {
    auto& shell = *static_cast<WindowShell*>(user_data);
    if (shell.window == nullptr) {
        create_window(shell);
        g_application_hold(G_APPLICATION(shell.application));
    }
    if (!shell.set_up) {
        shell.set_up = true;
        app::setup_hook(shell.runtime);
        return;
    }
    // A second launch: show and focus the running window.
    gtk_window_present(GTK_WINDOW(shell.window));
}

}  // namespace

int run_window_shell(app::AppRuntime& runtime) {
    WindowShell shell{runtime, nullptr};
    shell.page = std::make_unique<app::PageServer>(*runtime.assets, *runtime.dispatcher, "window",
                                                   std::string(context::kAppOrigin));
    shell.application = gtk_application_new(std::string(context::kIdentifier).c_str(),
                                            G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
    char* argv[] = {const_cast<char*>("quorvanta"), nullptr};
    const int status = g_application_run(G_APPLICATION(shell.application), 1, argv);
    g_object_unref(shell.application);
    return status;
}

}  // namespace quorvanta::shell::gtk
