#include "app/page_server.h"

#include <fmt/format.h>

#include "context/asset_resolver.h"
#include "core/log.h"

namespace quorvanta::app {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

}  // namespace

PageResponse reply_to_response(const bridge::CommandReply& reply) {
    PageResponse response;
    response.mime = "application/json";
    response.body = reply.body;
    switch (reply.kind) {
        case bridge::CommandReply::Kind::Ok: response.status = 200; break;
        case bridge::CommandReply::Kind::Refused: response.status = 400; break;
        case bridge::CommandReply::Kind::Failed: response.status = 500; break;
    }
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

void PageServer::handle(PageRequest request, std::function<void(PageResponse)> done) const {
    const auto path = request.path.substr(0, request.path.find_first_of("?#"));
    if (path.rfind(kIpcPrefix, 0) == 0) {
        if (request.method != "POST") {
            done(PageResponse{405, "text/plain", "method not allowed", {}});
            return;
        }
        bridge::BridgeCall call;
        call.command = context::percent_decode(path.substr(kIpcPrefix.size()));
        call.body = std::move(request.body);
        if (request.content_type.rfind("application/octet-stream", 0) == 0) {
            call.binary_args = request.args_header.empty()
                                   ? std::string("{}")
                                   : context::percent_decode(request.args_header);
            call.bytes_key = request.bytes_key;
        }
        auto command = call.command;
        dispatcher_.dispatch(std::move(call), [command = std::move(command),
                                               done = std::move(done)](bridge::CommandReply reply) {
            auto response = reply_to_response(reply);
            log::debug("bridge", "{} answered {}", command, response.status);
            done(std::move(response));
        });
        return;
    }
    if (path == "/__shell.js") {
        PageResponse response;
        response.mime = "text/javascript";
        response.body = fmt::format("window.__QV_SHELL__ = {{\"transport\":\"{}\"}};\n", transport_);
        response.headers.emplace_back("Cache-Control", "no-store");
        done(std::move(response));
        return;
    }
    done(serve_asset(request.path));
}

PageResponse PageServer::serve_asset(const std::string& path) const {
    auto asset = context::resolve_asset(assets_, path);
    PageResponse response;
    response.status = asset.status;
    response.mime = std::move(asset.mime);
    response.body = std::move(asset.body);
    if (asset.csp) response.headers.emplace_back("Content-Security-Policy", *asset.csp);
    response.headers.emplace_back("Access-Control-Allow-Origin", origin_);
    return response;
}

}  // namespace quorvanta::app
