#pragma once

#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace quorvanta::shell::gtk {

// Grabs app::kGlobalShortcut (Super+Shift+L) on the X11 display for the whole run; `on_press`
// runs on the main thread at each press (the grab reports no releases). Fails on a display that
// is not X11 (Wayland has no global grabs) or when another program holds the combination. Call
// once, after GTK is initialised.
tl::expected<void, std::string> register_global_shortcut(std::function<void()> on_press);

}  // namespace quorvanta::shell::gtk
