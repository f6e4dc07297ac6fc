#include "shell/loopback/loopback_shell.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include <fmt/format.h>
#include <httplib.h>

#include "app/exit_flow.h"
#include "app/initialize.h"
#include "app/page_server.h"
#include "bridge/page_services/scripted_shell.h"
#include "core/log.h"
#include "shell/loopback/event_hub.h"
#include "shell/loopback/token.h"

namespace quorvanta::shell::loopback {
namespace {

constexpr std::string_view kTokenCookie = "qv_token";
constexpr std::size_t kHttpThreads = 32;  // SSE streams hold one each
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kExitTaskWait = std::chrono::seconds(3);

app::PageRequest to_page_request(const httplib::Request& req) {
    app::PageRequest out;
    out.method = req.method;
    out.path = req.target.empty() ? req.path : req.target;
    out.content_type = req.get_header_value("Content-Type");
    out.args_header = req.get_header_value("X-Qv-Args");
    out.bytes_key = req.get_header_value("X-Qv-Bytes-Key");
    return out;
}

void write_response(const app::PageResponse& page, httplib::Response& res) {
    res.status = page.status;
    for (const auto& [name, value] : page.headers) res.set_header(name, value);
    // The HTTP library brotli-compresses some exact media types at its slowest setting (seconds
    // for a large list); naming the charset keeps answers on loopback uncompressed.
    const bool textual = page.mime.rfind("text/", 0) == 0 || page.mime == "application/json" ||
                         page.mime == "image/svg+xml";
    const bool has_params = page.mime.find(';') != std::string::npos;
    res.set_content(page.body, textual && !has_params ? page.mime + "; charset=utf-8" : page.mime);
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

std::string without_token_query(const httplib::Request& req) {
    std::string query;
    for (const auto& [name, value] : req.params) {
        if (name == "token") continue;
        query += query.empty() ? "?" : "&";
        query += httplib::detail::encode_query_param(name) + "=" +
                 httplib::detail::encode_query_param(value);
    }
    return req.path + query;
}

}  // namespace

int run_loopback_shell(app::AppRuntime& runtime) {
    const std::string token = random_token();
    auto hub = std::make_shared<EventHub>();
    runtime.state.emit = [hub](std::string_view name, const std::string& payload) {
        hub->publish(name, payload);
    };
    httplib::Server server;
    // A restart ends the run as an exit request does in the window: clean-up, then the server
    // stops listening and its open event streams end.
    auto exit = std::make_shared<app::ExitFlow>(app::EXIT_IN_PROGRESS, runtime.shutdown,
                                                app::detached_threads(), [&server, hub] {
                                                    server.stop();
                                                    hub->close();
                                                });
    auto page_shell = std::make_shared<bridge::page_services::PageShell>(
        bridge::page_services::make_scripted_shell());
    page_shell->process = app::make_restart_process(runtime.restart, exit);
    runtime.state.page_shell.set(std::move(page_shell));

    // No tray and no global shortcut here; the signals end the run.
    app::setup_hook(runtime, {});
    runtime.deep_links.add_from(runtime.options.deep_links);

    server.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    server.set_payload_max_length(bridge::kMaxJsonBody + 1);
    // Answers go out at once instead of waiting on the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    int port = 0;
    if (runtime.options.port && *runtime.options.port != 0) {
        if (!server.bind_to_port("127.0.0.1", *runtime.options.port)) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", *runtime.options.port);
            return 1;
        }
        port = *runtime.options.port;
    } else {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            return 1;
        }
    }
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    app::PageServer page(*runtime.assets, *runtime.dispatcher, "loopback", origin);

    // Every request: a loopback Host, then the run's token (query once, then cookie or header).
    server.set_pre_routing_handler([&, port](const httplib::Request& req, httplib::Response& res) {
        if (!loopback_host(req.get_header_value("Host"), static_cast<unsigned>(port))) {
            res.status = 403;
            res.set_content("forbidden host", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_param("token") && same_token(req.get_param_value("token"), token)) {
            res.status = 303;
            res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                     kTokenCookie, token));
            res.set_header("Location", without_token_query(req));
            return httplib::Server::HandlerResponse::Handled;
        }
        const auto cookie = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
        const auto header = req.get_header_value("X-Qv-Token");
        if (!same_token(cookie, token) && !same_token(header, token)) {
            res.status = 401;
            res.set_content("missing or wrong token", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/__ipc/.*)", [&](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        auto request = to_page_request(req);
        reader([&](const char* data, std::size_t length) {
            request.body.insert(request.body.end(), data, data + length);
            return true;
        });
        answer(page, std::move(request), res);
    });

    server.Get("/__events", [hub](const httplib::Request&, httplib::Response& res) {
        auto subscription = hub->subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription](std::size_t, httplib::DataSink& sink) {
                auto frame = subscription->next(kKeepAlive);
                const std::string text = frame ? *frame : std::string(": keep-alive\n\n");
                return sink.write(text.data(), text.size());
            },
            [hub, subscription](bool) { hub->unsubscribe(subscription); });
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        answer(page, to_page_request(req), res);
    });

    std::printf("Quorvanta loopback shell: %s/?token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);
    log::info("init", "Loopback shell listening on {}", origin);
    server.listen_after_bind();
    if (!exit->wait_for_tasks(kExitTaskWait)) {
        log::flush();
        std::_Exit(0);
    }
    return 0;
}

}  // namespace quorvanta::shell::loopback
