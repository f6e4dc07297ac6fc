#include "shell/gtk/global_shortcut.h"

#include <memory>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <keybinder.h>

#include "app/global_shortcut.h"

namespace quorvanta::shell::gtk {

tl::expected<void, std::string> register_global_shortcut(std::function<void()> on_press) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return tl::unexpected(std::string("global shortcuts need an X11 session"));
    }
    keybinder_init();
    // By key position and modifiers: the "cooked" form would need Shift to produce the "L" and
    // then misses the combination.
    keybinder_set_use_cooked_accelerators(FALSE);
    // Handed to keybinder, which frees it through the notify when it drops the binding (a
    // failed one included).
    auto* handler = std::make_unique<std::function<void()>>(std::move(on_press)).release();
    const std::string keys(app::kGlobalShortcut);
    const gboolean bound = keybinder_bind_full(
        keys.c_str(),
        [](const char* /*keystring*/, void* data) noexcept {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
        },
        handler, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    if (!bound) {
        return tl::unexpected(std::string("Super+Shift+L is taken by another program"));
    }
    return {};
}

}  // namespace quorvanta::shell::gtk
