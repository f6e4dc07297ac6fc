#include "shell/loopback/loopback_shell.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "app/exit_flow.h"
#include "app/page_server.h"
#include "core/log.h"
#include "shell/loopback/call_body.h"
#include "shell/loopback/event_hub.h"
#include "shell/loopback/http_front.h"
#include "shell/loopback/scripted_shell.h"
#include "shell/loopback/token.h"

namespace quorvanta::shell::loopback {
namespace {

// Sent with every answer: the shell's pages are never framed (a page on another port could
// overlay a framed copy and steer the user's clicks).
constexpr std::string_view kNoFraming = "frame-ancestors 'none'";
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kExitTaskWait = std::chrono::seconds(3);
// Each open event stream holds one of the front's workers; the rest stay for page calls.
constexpr std::size_t kMaxEventStreams = 16;
// Longer bodies are refused unread.
constexpr std::size_t kMaxBody = bridge::kMaxJsonBody + 1;
constexpr std::string_view kNotAdmitted =
    "missing or wrong token: open the address this shell printed when it started "
    "(\"Quorvanta loopback shell: http://127.0.0.1:<port>/?token=<token>\")";

app::PageRequest to_page_request(const httplib::Request& req) {
    app::PageRequest out;
    out.method = req.method;
    out.path = req.target.empty() ? req.path : req.target;
    out.content_type = req.get_header_value("Content-Type");
    out.args_header = req.get_header_value("X-Qv-Args");
    out.bytes_key = req.get_header_value("X-Qv-Bytes-Key");
    return out;
}

void write_response(app::PageResponse page, httplib::Response& res) {
    res.status = page.status;
    for (auto& [name, value] : page.headers) {
        // The page's own policy, with framing refused on top (the window keeps its policy).
        if (name == "Content-Security-Policy") value = fmt::format("{}; {}", value, kNoFraming);
        res.set_header(name, value);
    }
    const bool textual = page.mime.rfind("text/", 0) == 0 || page.mime == "application/json" ||
                         page.mime == "image/svg+xml";
    const bool has_params = page.mime.find(';') != std::string::npos;
    const std::string type = textual && !has_params ? page.mime + "; charset=utf-8" : page.mime;
    if (page.body.empty()) {
        res.set_content("", 0, type);
        return;
    }
    // The HTTP library brotli-compresses a body of any text type at its slowest setting, on
    // every answer (over a second for the entry script, seconds for a large list), which
    // loopback never gains from. A body handed over as a provider of known length goes out as
    // it is, with its Content-Length.
    auto body = std::make_shared<const std::string>(std::move(page.body));
    res.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        });
}

// Runs a page request and waits for its one answer (commands answer on a worker thread).
void answer(const app::PageServer& server, app::PageRequest request, httplib::Response& res) {
    std::promise<app::PageResponse> promise;
    auto future = promise.get_future();
    server.handle(std::move(request), [&promise](app::PageResponse response) {
        promise.set_value(std::move(response));
    });
    write_response(future.get(), res);
}

bool is_bridge_call(const httplib::Request& req) { return req.path.rfind("/__ipc/", 0) == 0; }
bool is_event_stream(const httplib::Request& req) { return req.path == "/__events"; }

// Calls and event streams come only from the shell's own page, or from a client outside any
// browser: a page of another origin can neither set the token header without a preflight
// (never granted) nor show this origin, and a fetch of another site says so.
bool from_other_origin(const httplib::Request& req, std::string_view host) {
    const auto origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != fmt::format("http://{}", host)) return true;
    const auto site = req.get_header_value("Sec-Fetch-Site");
    return !site.empty() && site != "same-origin";
}

// The run's token as the request shows it: the X-Qv-Token header of a call or an event stream,
// or, for an event stream only (an EventSource cannot set headers), its "token" query value,
// which only the shell's own page knows. No cookie ever carries it: browsers send a host's
// cookies to every port of it.
bool admitted(const httplib::Request& req, std::string_view token) {
    if (same_token(req.get_header_value("X-Qv-Token"), token)) return true;
    return is_event_stream(req) && req.has_param("token") &&
           same_token(req.get_param_value("token"), token);
}

// "/x?y" only: an absolute-form ("http://other/x"), authority-form or "*" target names no
// path of this shell.
bool origin_form(const httplib::Request& req) {
    return !req.target.empty() && req.target.front() == '/';
}

// Answers with a refusal and ends the connection (its unread body is no next request).
void refuse(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content(std::string(text), "text/plain");
    close_after_answer();
}

}  // namespace

int run_loopback_shell(app::ShellSurface& surface) {
    const std::string token = random_token();
    auto hub = std::make_shared<EventHub>();
    surface.set_event_sink(
        [hub](std::string_view name, const std::string& payload) { hub->publish(name, payload); });
    auto front = HttpFront::bind(surface.port().value_or(0));
    if (!front) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", surface.port().value_or(0),
                     front.error().c_str());
        return 1;
    }
    // A restart ends the run as an exit request does in the window: clean-up, then the server
    // stops listening and its open event streams end.
    auto exit = surface.make_exit_flow([front = front->get(), hub] {
        front->stop();
        hub->close();
    });
    surface.set_page_shell(
        std::make_shared<bridge::page_services::PageShell>(make_scripted_shell()), exit);

    // No tray and no global shortcut here; the signals end the run.
    surface.start_up({});
    surface.take_deep_links(surface.launch_links());

    const unsigned port = (*front)->port();
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    app::PageServer page(surface.assets(), surface.dispatcher(), "loopback", origin);

    RoutedServer server;
    server.set_payload_max_length(kMaxBody);

    // Every answer refuses framing, errors and refusals included, and sends no referrer (the
    // first address of the page holds the token).
    server.set_default_headers({{"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy", std::string(kNoFraming)},
                                {"Referrer-Policy", "no-referrer"}});

    // Every request: an origin-form target and a loopback Host. The page's own files are public
    // (the same for every install) and served to any such request, so a reload or a second tab
    // loads the page, which holds or asks for the token itself; calls and event streams then
    // need the shell's own origin and the run's token.
    server.set_pre_routing_handler([&, port](const httplib::Request& req, httplib::Response& res) {
        if (!origin_form(req)) {
            refuse(res, 400, "bad request target");
            return httplib::Server::HandlerResponse::Handled;
        }
        const auto host = req.get_header_value("Host");
        if (!loopback_host(host, port)) {
            refuse(res, 403, "forbidden host");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!is_bridge_call(req) && !is_event_stream(req)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // A browser's request from another origin is refused (and noted) whatever it carries.
        if (from_other_origin(req, host)) {
            log::warn("loopback", "Refused {} from another origin: {}", log::page_text(req.path),
                      log::page_text(req.get_header_value("Origin")));
            refuse(res, 403, "forbidden origin");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!admitted(req, token)) {
            refuse(res, 401, kNotAdmitted);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/__ipc/.*)", [&](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        auto request = to_page_request(req);
        request.body = read_whole_body(req, reader, kMaxBody);
        answer(page, std::move(request), res);
    });

    auto open_streams = std::make_shared<std::atomic<std::size_t>>(0);
    server.Get("/__events", [hub, open_streams](const httplib::Request&, httplib::Response& res) {
        if (open_streams->fetch_add(1) >= kMaxEventStreams) {
            open_streams->fetch_sub(1);
            refuse(res, 503, "too many event streams");
            return;
        }
        auto subscription = hub->subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription](std::size_t, httplib::DataSink& sink) {
                auto frame = subscription->next(kKeepAlive);
                const std::string text = frame ? *frame : std::string(": keep-alive\n\n");
                return sink.write(text.data(), text.size());
            },
            [hub, subscription, open_streams](bool) {
                hub->unsubscribe(subscription);
                open_streams->fetch_sub(1);
            });
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        answer(page, to_page_request(req), res);
    });

    log::info("init", "Loopback shell listening on {}", origin);
    log::flush();
    // The address comes last, on its own line with a blank line around it, so the user finds
    // it under the start-up lines at a glance.
    std::printf("\nQuorvanta loopback shell: %s/?token=%s\n\n", origin.c_str(), token.c_str());
    std::fflush(stdout);
    (*front)->serve(server);
    if (!exit->wait_for_tasks(kExitTaskWait)) {
        log::flush();
        std::_Exit(0);
    }
    return 0;
}

}  // namespace quorvanta::shell::loopback
