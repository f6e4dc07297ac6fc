#pragma once

#include "app/shell_surface.h"

namespace quorvanta::shell::gtk {

// The desktop window: a single-instance GtkApplication whose window "main" hosts the page in a
// WebKitWebView on qvapp://localhost/. Runs the GTK main loop; answers the exit status.
int run_window_shell(app::ShellSurface& surface);

}  // namespace quorvanta::shell::gtk
