/* The reference for the start-up benchmark: a GtkWindow of the program's size holding one
 * WebKitWebView that loads a blank page, and nothing else. It prints one line,
 * "first-paint-us <wall-clock microseconds>", at the first frame painted after the load
 * finished, and runs until it gets SIGTERM.
 *   minimal_shell [--cpu] [uri]
 * --cpu paints the page on the CPU (hardware acceleration policy "never"), as the program's
 * window does. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gulong after_paint_handler = 0;

static void on_after_paint(GdkFrameClock *clock, gpointer user_data) {
    (void)user_data;
    printf("first-paint-us %" G_GINT64_FORMAT "\n", g_get_real_time());
    fflush(stdout);
    g_signal_handler_disconnect(clock, after_paint_handler);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
    (void)user_data;
    if (event != WEBKIT_LOAD_FINISHED || after_paint_handler != 0) return;
    GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
    after_paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), NULL);
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

static gboolean on_term(gpointer user_data) {
    (void)user_data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    int arg = 1;
    GtkWidget *view = webkit_web_view_new();
    if (argc > arg && g_strcmp0(argv[arg], "--cpu") == 0) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        ++arg;
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > arg ? argv[arg] : "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
