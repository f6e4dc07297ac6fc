/*
 * Puts the application's icon and menu into the desktop's tray through an AppIndicator. Creation
 * builds the menu first, then decodes the embedded PNG and writes it to a file, since the
 * indicator is given a directory and an icon name instead of pixels; the first step to fail ends
 * it with a message. Menu clicks reach the handlers through entries stored in the tray object, so
 * these must stay in place as long as the menu lives. A separate D-Bus query tells whether a panel
 * is there to show the icon.
 */
#include "shell/gtk/tray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>

#include "context/app_config.h"
#include "core/file_system.h"

// The assembler file names the embedded bytes.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
extern const std::uint8_t quorvanta_tray_icon_begin[];
extern const std::uint8_t quorvanta_tray_icon_end[];
}
// NOLINTEND(readability-identifier-naming)

namespace quorvanta::shell::gtk {
namespace {

// Serves both as the file name without .png and as the name the indicator looks up, so the two
// must stay equal.
constexpr const char* kIconName = "quorvanta-tray";

std::span<const std::uint8_t> icon_png() {
    // The end symbol lies one past the last byte, so the difference is the size; the span views
    // the embedded data without copying it.
    return {quorvanta_tray_icon_begin,
            static_cast<std::size_t>(quorvanta_tray_icon_end - quorvanta_tray_icon_begin)};
}

// Takes over the error: the text is copied before the error is freed, so the caller must not use
// the pointer afterwards. Null gives a general text.
std::string take_message(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

tl::expected<GObjectPtr<GdkPixbuf>, std::string> decode_icon() {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return tl::unexpected(std::string("no PNG loader"));
    const auto bytes = icon_png();
    GError* error = nullptr;
    // Closing tells the loader that no more data follows, so an incomplete image can fail here
    // even though the write succeeded.
    if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        return tl::unexpected(fmt::format("cannot decode the tray icon: {}", take_message(error)));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) return tl::unexpected(std::string("cannot decode the tray icon"));
    // The loader owns the pixbuf and is released on return; the extra reference lets the image
    // outlive it.
    return GObjectPtr<GdkPixbuf>::ref(pixbuf);
}

// Indicator hosts read the icon from a file: <runtime dir>/app.quorvanta/quorvanta-tray.png,
// replaced atomically on every start, mode 0644.
tl::expected<std::filesystem::path, std::string> write_icon(GdkPixbuf* pixbuf) {
    // GLib falls back to the user's cache directory when the session sets no runtime directory.
    const auto dir = std::filesystem::path(g_get_user_runtime_dir()) / context::kIdentifier;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
        return tl::unexpected(fmt::format("cannot write the tray icon: {}", take_message(error)));
    }
    // GLib allocated the buffer, so g_free must release it on both the success and the failure
    // path. It holds binary data, hence the explicit size below.
    const std::unique_ptr<gchar, decltype(&g_free)> png(buffer, &g_free);
    const auto replaced =
        core::replace_file(core::system_file_system(), dir / fmt::format("{}.png", kIconName),
                           std::string_view(png.get(), size), 0644);
    if (!replaced) {
        return tl::unexpected(fmt::format("cannot write the tray icon: {}",
                                          std::generic_category().message(replaced.error().error)));
    }
    return dir;
}

}  // namespace

tl::expected<std::unique_ptr<Tray>, std::string> Tray::create(const app::TrayHandlers& handlers) {
    auto tray = std::make_unique<Tray>(Key{});
    // A new menu has a floating reference; sinking it makes the tray a real owner, so the menu
    // does not depend on being attached to the indicator.
    tray->menu_ = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    GtkWidget* toggle_item = nullptr;
    for (std::size_t i = 0; i < app::kTrayMenu.size(); ++i) {
        const auto& entry = app::kTrayMenu[i];
        GtkWidget* widget = nullptr;
        if (entry.id.empty()) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
            // Entries keep the index they have in the menu table, and separators leave theirs
            // unused. The signal below gets the entry's address, which stays valid because the
            // tray lives on the heap and cannot be copied.
            tray->items_[i] = Item{&handlers, entry.id};
            g_signal_connect(widget, "activate",
                             G_CALLBACK(+[](GtkMenuItem*, gpointer data) noexcept {
                                 const auto* item = static_cast<const Item*>(data);
                                 // The callback is noexcept and called from C code, so an
                                 // exception leaving it would end the program; it is dropped here
                                 // instead.
                                 try {
                                     item->handlers->handle_menu_event(item->id);
                                 } catch (...) {
                                 }
                             }),
                             &tray->items_[i]);
            if (entry.id == "show_hide") toggle_item = widget;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), widget);
    }
    gtk_widget_show_all(tray->menu_.get());

    auto pixbuf = decode_icon();
    if (!pixbuf) return tl::unexpected(pixbuf.error());
    auto icon_dir = write_icon(pixbuf->get());
    if (!icon_dir) return tl::unexpected(icon_dir.error());

    AppIndicator* indicator =
        app_indicator_new_with_path(std::string(context::kIdentifier).c_str(), kIconName,
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
    if (indicator == nullptr) return tl::unexpected(std::string("cannot create the tray icon"));
    // Set only once the indicator exists: after an earlier failure the destructor finds it empty
    // and skips the status change.
    tray->indicator_ = GObjectPtr<AppIndicator>(indicator);
    app_indicator_set_title(indicator, std::string(app::kTrayTooltip).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_.get()));
    // The target has to be an item of the indicator's own menu, so it follows the menu; activating
    // it runs the same handler as a click on that item.
    if (toggle_item != nullptr) app_indicator_set_secondary_activate_target(indicator, toggle_item);
    // A new indicator starts passive, so the icon appears only now that its title and menu are in
    // place.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

bool status_notifier_host_present(GDBusConnection* bus) {
    constexpr int kTimeoutMs = 500;
    if (bus == nullptr) return false;
    GError* error = nullptr;
    // Blocks the calling thread until the reply or the timeout. The no-auto-start flag keeps the
    // question from launching a watcher that is not running.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The reply is known to be a variant, but not what is inside it; the type is checked before
    // the boolean is read, and another type counts as no host.
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

Tray::~Tray() {
    // Runs before the members are released, so the icon is hidden while the indicator still
    // exists. The indicator then goes first, the menu next and the entries its signals point to
    // last.
    if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace quorvanta::shell::gtk
