#pragma once

// Pieces shared by the benchmarks that run the page in the program's window with a shell of
// their own (a main() of their own, built by build_window_bench.sh).
#include <cstdio>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/allocator.h"
#include "app/page_server.h"
#include "app/run.h"
#include "app/signals.h"
#include "context/embedded/embedded_assets.h"
#include "shell/gtk/message_bridge.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/loopback/loopback_shell.h"

namespace quorvanta::bench {

// The text a script run with webkit_web_view_call_async_javascript_function answered, or none
// when it failed: the failure is printed and the main loop ends.
inline std::optional<std::string> script_answer(GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        std::fprintf(stderr, "measuring script failed: %s\n",
                     error != nullptr ? error->message : "?");
        if (error != nullptr) g_error_free(error);
        gtk_main_quit();
        return std::nullopt;
    }
    char* text = jsc_value_to_string(value);
    std::string answer(text);
    g_free(text);
    g_object_unref(value);
    return answer;
}

// A web view on the window's own road (the app scheme and the calls' message bridge to `page`,
// painted on the CPU as the program's window is) in a window of 1200 x 800. The view takes
// `content` (its user scripts and message handlers).
struct BenchWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

inline BenchWindow open_bench_window(const app::PageServer& page,
                                     WebKitUserContentManager* content) {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    shell::gtk::register_app_scheme(context, page);
    BenchWindow out;
    out.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
    g_object_unref(context);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(out.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    shell::gtk::register_message_bridge(content, out.view, page);
    g_object_unref(content);
    out.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(out.window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(out.window), GTK_WIDGET(out.view));
    return out;
}

// Loads `uri` in the window's view with `on_load_changed` (a "load-changed" handler taking
// `data`) connected, shows the window and runs the main loop until the benchmark ends it.
inline void run_bench_window(const BenchWindow& window, const char* uri, GCallback on_load_changed,
                             gpointer data) {
    g_signal_connect(window.view, "load-changed", on_load_changed, data);
    webkit_web_view_load_uri(window.view, uri);
    gtk_widget_show_all(window.window);
    gtk_main();
    gtk_widget_destroy(window.window);
}

// The program's start-up with `window_shell` in place of its window.
inline int bench_main(int argc, char** argv, const app::ShellMain& window_shell) {
    app::tune_allocator();
    app::ignore_sigpipe();
    return app::run(argc, argv, context::embedded_assets, updater::build_update_settings(),
                    window_shell, shell::loopback::run_loopback_shell);
}

}  // namespace quorvanta::bench
