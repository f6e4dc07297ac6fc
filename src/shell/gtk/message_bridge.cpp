/*
 * Carries script calls from the page to the page server and brings the answers back. For each
 * message on_call checks the page shown, builds a POST from the message's path and body, and
 * passes it to the server. The server's callback returns to the main thread, where answer turns
 * the response into a JavaScript object. A PendingCall keeps the script context and the reply
 * alive in between, while the signal handler owns the MessageBridge.
 */
#include "shell/gtk/message_bridge.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/scheme_handler.h"

namespace quorvanta::shell::gtk {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

// The handler's state: the server and a weak reference to the view whose page may call.
struct MessageBridge {
    // Borrowed, so the server must outlive the signal connection.
    const app::PageServer* server = nullptr;
    // GObject tracks a weak reference by its address, so this struct must not be moved or copied
    // once the reference is set.
    GWeakRef view{};
};

// A call waiting for its answer: the page's script context and the reply, one reference each.
struct PendingCall {
    GObjectPtr<JSCContext> context;
    WebKitScriptMessageReply* reply;
    PendingCall(JSCContext* borrowed_context, WebKitScriptMessageReply* borrowed_reply)
        : context(GObjectPtr<JSCContext>::ref(borrowed_context)),
          reply(webkit_script_message_reply_ref(borrowed_reply)) {}
    // Lets the call move into shared storage; the source is left with a null reply, so its
    // destructor releases nothing.
    PendingCall(PendingCall&& other) noexcept
        : context(std::move(other.context)), reply(std::exchange(other.reply, nullptr)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    PendingCall& operator=(PendingCall&&) = delete;
    ~PendingCall() {
        if (reply != nullptr) webkit_script_message_reply_unref(reply);
    }
};

// A missing or non-string property reads as an empty string. Going through bytes with a length
// keeps text that contains zero characters whole.
std::string string_property(JSCValue* object, const char* name) {
    // The property arrives as a new reference, which the pointer adopts without adding another.
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    GBytes* bytes = jsc_value_to_string_as_bytes(value.get());
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // GLib may return a null pointer for empty bytes, and a std::string cannot be built from null.
    std::string out(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return out;
}

void answer(JSCContext* context, WebKitScriptMessageReply* reply, const app::PageResponse& page) {
    GObjectPtr<JSCValue> object(jsc_value_new_object(context, nullptr, nullptr));
    GObjectPtr<JSCValue> status(jsc_value_new_number(context, page.status));
    jsc_value_object_set_property(object.get(), "status", status.get());
    // A prefix test, so a type with parameters after it still counts as raw bytes.
    if (page.mime.rfind("application/octet-stream", 0) == 0) {
        // Raw bytes (a file's content) travel as base64 text; the page decodes them.
        gchar* encoded =
            g_base64_encode(reinterpret_cast<const guchar*>(page.body.data()), page.body.size());
        GObjectPtr<JSCValue> base64(jsc_value_new_string(context, encoded));
        g_free(encoded);
        jsc_value_object_set_property(object.get(), "base64", base64.get());
    } else {
        GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
        GObjectPtr<JSCValue> body(jsc_value_new_string_from_bytes(context, bytes));
        g_bytes_unref(bytes);
        jsc_value_object_set_property(object.get(), "body", body.get());
    }
    webkit_script_message_reply_return_value(reply, object.get());
}

// Returning TRUE tells WebKit that the call is taken and that the reply is given here or later,
// through the reference a PendingCall holds.
gboolean on_call(WebKitUserContentManager* /*content*/, JSCValue* message,
                 WebKitScriptMessageReply* reply, gpointer data) noexcept {
    JSCContext* context = jsc_value_get_context(message);
    try {
        auto& bridge = *static_cast<MessageBridge*>(data);
        // The weak reference yields a new strong one, or null once the view is gone; holding it
        // keeps the view alive during the check.
        GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&bridge.view)));
        // Checked at every call, because the view may have navigated since the handler was
        // registered.
        if (!shows_app_page(view.get())) {
            answer(context, reply, app::PageResponse{403, "text/plain", "forbidden origin", {}});
            return TRUE;
        }
        app::PageRequest request;
        request.method = "POST";
        request.content_type = "application/json";
        // A message that is not an object leaves the path empty, and the prefix test below then
        // answers 400.
        if (jsc_value_is_object(message)) {
            request.path = string_property(message, "path");
            const auto body = string_property(message, "body");
            request.body.assign(body.begin(), body.end());
        }
        if (request.path.rfind(kIpcPrefix, 0) != 0) {
            answer(context, reply, app::PageResponse{400, "text/plain", "not a bridge call", {}});
            return TRUE;
        }
        // The answer comes on a worker; the call is answered and let go on the main thread.
        auto pending = shared_on_main_thread(PendingCall(context, reply));
        // The callback captures only the pending call, not the bridge, so a late answer does not
        // depend on the signal handler still existing.
        bridge.server->handle(std::move(request), [pending](app::PageResponse response) {
            on_main_thread([pending, response = std::move(response)] {
                answer(pending->context.get(), pending->reply, response);
            });
        });
    } catch (...) {
        // Exceptions must not cross WebKit's C frames, so the page's call fails with a fixed text
        // instead.
        webkit_script_message_reply_return_error_message(reply, "internal error");
    }
    return TRUE;
}

}  // namespace

void register_message_bridge(WebKitUserContentManager* content, WebKitWebView* view,
                             const app::PageServer& server) {
    auto bridge = std::make_unique<MessageBridge>();
    bridge->server = &server;
    g_weak_ref_init(&bridge->view, view);
    // This name must equal the detail after "::" in the signal below, or the calls would not reach
    // on_call. The null world means the page's default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "qvIpc",
                                                                           nullptr);
    g_signal_connect_data(
        content, "script-message-with-reply-received::qvIpc", G_CALLBACK(on_call), bridge.release(),
        [](gpointer data, GClosure*) {
            auto* owned = static_cast<MessageBridge*>(data);
            // Must come before the delete, as GObject would otherwise still hold the address of
            // freed memory.
            g_weak_ref_clear(&owned->view);
            delete owned;
        },
        GConnectFlags{});
}

}  // namespace quorvanta::shell::gtk
