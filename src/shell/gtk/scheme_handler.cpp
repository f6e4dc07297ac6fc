#include "shell/gtk/scheme_handler.h"

#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "context/app_config.h"
#include "shell/gtk/gobject_ptr.h"

namespace quorvanta::shell::gtk {
namespace {

constexpr std::string_view kOriginPrefix = "qvapp://localhost/";

bridge::Bytes read_body(WebKitURISchemeRequest* request) {
    bridge::Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    // WebKit hands over a reference to the stream; this owner drops it on return.
    GObjectPtr<GInputStream> owned(stream);
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const gssize got =
            g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, nullptr);
        if (got <= 0) break;
        body.insert(body.end(), chunk.begin(), chunk.begin() + got);
    }
    return body;
}

std::string header(SoupMessageHeaders* headers, const char* name) {
    // A missing header map, a missing header and an empty value all come back as an empty string,
    // so callers cannot tell them apart.
    if (headers == nullptr) return {};
    const char* value = soup_message_headers_get_one(headers, name);
    return value != nullptr ? value : "";
}

void finish(WebKitURISchemeRequest* request, const app::PageResponse& page) {
    // g_bytes_new copies the body and the stream holds its own reference to the copy, so the page
    // may be freed while WebKit is still reading.
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), page.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header map replaces the one the content type went into: without it here, the page's
    // fetch sees no Content-Type (it tells a file's raw bytes from JSON).
    soup_message_headers_set_content_type(headers, page.mime.c_str(), nullptr);
    for (const auto& [name, value] : page.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void refuse(WebKitURISchemeRequest* request, int status, std::string text) {
    finish(request, app::PageResponse{status, "text/plain", std::move(text), {}});
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
    try {
        const auto& server = *static_cast<const app::PageServer*>(user_data);
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        // The bare origin has no slash after the host, so the prefix test misses it and it is
        // compared by itself.
        if (uri.rfind(kOriginPrefix, 0) != 0 && uri != "qvapp://localhost") {
            refuse(request, 403, "forbidden origin");
            return;
        }
        app::PageRequest page;
        page.method = webkit_uri_scheme_request_get_http_method(request) != nullptr
                          ? webkit_uri_scheme_request_get_http_method(request)
                          : "GET";
        page.path =
            uri.size() > kOriginPrefix.size() - 1 ? uri.substr(kOriginPrefix.size() - 1) : "/";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        if (page.path.rfind("/__ipc/", 0) == 0) {
            // The bridge answers only documents of the app origin.
            const auto origin = header(headers, "Origin");
            // The document shown must be the app's in every case; the Origin header is compared
            // only when there is one, as a request may come without it.
            if (!shows_app_page(webkit_uri_scheme_request_get_web_view(request)) ||
                (!origin.empty() && origin != context::kAppOrigin)) {
                refuse(request, 403, "forbidden origin");
                return;
            }
        }
        page.content_type = header(headers, "Content-Type");
        page.args_header = header(headers, "X-Qv-Args");
        page.bytes_key = header(headers, "X-Qv-Bytes-Key");
        page.body = read_body(request);
        // The answer comes on a worker; the request is finished and let go on the main thread.
        auto held = shared_on_main_thread(GObjectPtr<WebKitURISchemeRequest>::ref(request));
        // The server may answer after this callback has returned; the captured reference keeps the
        // request alive until then.
        server.handle(std::move(page), [held](app::PageResponse response) {
            on_main_thread(
                [held, response = std::move(response)] { finish(held->get(), response); });
        });
    } catch (...) {
        refuse(request, 500, "internal error");
    }
}

}  // namespace

// A null view, or one that has no address yet, counts as not showing the app.
bool shows_app_page(WebKitWebView* view) {
    const char* page_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return page_uri != nullptr && std::string_view(page_uri).rfind(kOriginPrefix, 0) == 0;
}

void register_app_scheme(WebKitWebContext* context, const app::PageServer& server) {
    // Only the server's address is stored and no destroy callback is given, so the server must
    // outlive the requests of this context.
    webkit_web_context_register_uri_scheme(context, "qvapp", on_request,
                                           const_cast<app::PageServer*>(&server), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "qvapp");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qvapp");
}

}  // namespace quorvanta::shell::gtk
