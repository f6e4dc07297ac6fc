/*
 * Routes each page request to a command, the shell script or an asset. handle decides by the path
 * without query and fragment: a command path becomes a BridgeCall for the dispatcher, and its
 * reply returns through a callback and reply_to_response. The script is built on the spot, and
 * every other path goes to serve_asset. Each route ends in one call to done, made before handle
 * returns except for commands, where the callback makes it.
 */
#include "app/page_server.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "context/asset_resolver.h"
#include "core/log.h"

namespace quorvanta::app {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

// "Application/JSON; charset=utf-8" -> "application/json".
std::string media_type_of(std::string_view content_type) {
    // Without a semicolon find answers npos, and substr then takes the whole text.
    auto type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    std::string lower(type);
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A command name as the log shows it: a name like ours ("store.get") bare, as readers look for
// it, anything else the page sent as page text.
std::string shown_command(std::string_view name) {
    constexpr std::size_t kLongestName = 64;
    // The empty name needs its own test, since all_of is true for an empty range. "Store.get"
    // fails on its capital letter.
    const bool plain =
        !name.empty() && name.size() <= kLongestName &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        });
    return plain ? std::string(name) : log::page_text(name);
}

}  // namespace

PageResponse reply_to_response(bridge::CommandReply reply) {
    PageResponse response;
    response.mime = reply.binary ? "application/octet-stream" : "application/json";
    response.body = std::move(reply.body);
    switch (reply.kind) {
        case bridge::CommandReply::Kind::Ok:
            response.status = 200;
            break;
        case bridge::CommandReply::Kind::Refused:
            response.status = 400;
            break;
        case bridge::CommandReply::Kind::Failed:
            response.status = 500;
            break;
    }
    // Set on errors as well, so no command answer is kept in a cache.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

void PageServer::handle(PageRequest request, std::function<void(PageResponse)> done) const {
    // Cuts at the first mark, so "/__ipc/store.get?x" names the command "store.get"; a path
    // without one stays whole.
    const auto path = request.path.substr(0, request.path.find_first_of("?#"));
    if (path.rfind(kIpcPrefix, 0) == 0) {
        if (request.method != "POST") {
            done(PageResponse{405, "text/plain", "method not allowed", {}});
            return;
        }
        // Only the two types a page can send to another origin solely after a preflight: a
        // form or a no-cors request (text/plain and the like) never reaches a command.
        const auto type = media_type_of(request.content_type);
        if (type != "application/json" && type != "application/octet-stream") {
            done(PageResponse{415, "text/plain", "unsupported content type", {}});
            return;
        }
        bridge::BridgeCall call;
        // Decoded only after the cut, so an encoded question mark stays part of the name.
        call.command = context::percent_decode(path.substr(kIpcPrefix.size()));
        call.body = std::move(request.body);
        // The body is raw bytes here, so the arguments come in a header, and a missing one counts
        // as an empty object. JSON calls ignore both the header and the key.
        if (type == "application/octet-stream") {
            // The bytes as sent: text that is not UTF-8 is refused like in the JSON form.
            call.binary_args = request.args_header.empty()
                                   ? std::string("{}")
                                   : context::percent_decode_bytes(request.args_header);
            call.bytes_key = request.bytes_key;
        }
        // Copied before the call is moved away, for the log line in the callback.
        auto command = call.command;
        // The callback holds its own copies and not this, so it does not depend on the PageServer
        // when it runs later.
        dispatcher_.dispatch(std::move(call), [command = std::move(command),
                                               done = std::move(done)](bridge::CommandReply reply) {
            auto response = reply_to_response(std::move(reply));
            log::debug("bridge", "{} answered {}", shown_command(command), response.status);
            done(std::move(response));
        });
        return;
    }
    if (path == "/__shell.js") {
        PageResponse response;
        response.mime = "text/javascript";
        // Doubled braces are fmt's escape for single ones: the transport "x" gives
        // {"transport":"x"}.
        response.body =
            fmt::format("window.__QV_SHELL__ = {{\"transport\":\"{}\"}};\n", transport_);
        response.headers.emplace_back("Cache-Control", "no-store");
        done(std::move(response));
        return;
    }
    // Takes the full path, with query and fragment still on it.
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
