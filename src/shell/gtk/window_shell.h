#pragma once

#include "app/runtime.h"

namespace quorvanta::shell::gtk {

// The desktop window: a single-instance GtkApplication whose window "main" hosts the page in a
// WebKitWebView on qvapp://localhost/. Runs the GTK main loop; answers the exit status.
int run_window_shell(app::AppRuntime& runtime);

}  // namespace quorvanta::shell::gtk
