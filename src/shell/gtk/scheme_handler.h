#pragma once

#include <webkit2/webkit2.h>

#include "app/page_server.h"

namespace quorvanta::shell::gtk {

// Answers every qvapp:// request of the web view through the page server: the bridge only for
// documents on the app origin, assets otherwise. Main thread only.
void register_app_scheme(WebKitWebContext* context, const app::PageServer& server);

}  // namespace quorvanta::shell::gtk
