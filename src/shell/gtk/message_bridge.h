#pragma once

#include <webkit2/webkit2.h>

#include "app/page_server.h"

namespace quorvanta::shell::gtk {

// The page's JSON bridge calls as script messages with a reply, a shorter road than the scheme:
// the page posts {path: "/__ipc/<command>", body: "<JSON arguments>"} to the "qvIpc" handler
// and gets {status, body}, the same answer the scheme gives that POST ({status, base64} for an
// answer of raw bytes). Calls carrying bytes stay on the scheme. Answers only while `view` shows
// a page of the app origin. Register before the page loads; main thread only.
void register_message_bridge(WebKitUserContentManager* content, WebKitWebView* view,
                             const app::PageServer& server);

}  // namespace quorvanta::shell::gtk
