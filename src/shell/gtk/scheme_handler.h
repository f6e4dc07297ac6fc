#pragma once

#include <webkit2/webkit2.h>

#include "app/page_server.h"

namespace quorvanta::shell::gtk {

// Answers every qvapp:// request of the web view through the page server: the bridge only for
// documents on the app origin, assets otherwise. Main thread only.
void register_app_scheme(WebKitWebContext* context, const app::PageServer& server);

// Whether `view` shows a document of the app origin, the only pages the bridge answers.
bool shows_app_page(WebKitWebView* view);

}  // namespace quorvanta::shell::gtk
