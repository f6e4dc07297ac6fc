/*
 * Exposes the HTTP fetch service to the page as four commands. http.fetch builds a request and
 * answers an id; http.fetch_send takes that id and waits for the status and headers;
 * http.fetch_read_body is then repeated until "done" is true, and http.fetch_cancel gives a
 * request up. The handlers share the service through state, and the wrapper structs here give its
 * results their JSON form.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"
#include "helpers/attachments/base64.h"

namespace quorvanta::bridge::page_services {
namespace {

struct HeadAnswer {
    FetchHead head;
    // Repeated in the answer so the page can go on to read the body with the same id.
    std::uint32_t rid = 0;
};

// {"status", "statusText", "url", "headers": [[name, value], ...], "rid"}
Wire to_wire(const HeadAnswer& value) {
    // A list of pairs and not an object, so that a header sent twice, such as set-cookie, keeps
    // both values.
    Wire headers = Wire::array();
    for (const auto& [name, text] : value.head.headers)
        headers.push_back(Wire::array({name, text}));
    return Wire{{"status", value.head.status},
                {"statusText", value.head.status_text},
                {"url", value.head.url},
                {"headers", std::move(headers)},
                {"rid", value.rid}};
}

struct ChunkAnswer {
    BodyChunk chunk;
};

// {"data": Base64 of the bytes, "done"}
Wire to_wire(const ChunkAnswer& value) {
    // Base64 because JSON strings cannot carry arbitrary bytes.
    return Wire{{"data", attachments::base64_encode(value.chunk.data)}, {"done", value.chunk.done}};
}

// Headers as a list of [name, value] pairs or an object of names.
tl::expected<Headers, std::string> read_headers(const nlohmann::json& value) {
    Headers out;
    // The object form can give a name once; the list form below keeps repeated names and their
    // order. A value of another type fails the whole set, so {"x": 1} is refused.
    if (value.is_object()) {
        for (const auto& [name, text] : value.items()) {
            if (!text.is_string())
                return tl::unexpected(fmt::format("header {} is not a text", name));
            out.emplace_back(name, text.get<std::string>());
        }
        return out;
    }
    if (!value.is_array()) return tl::unexpected(std::string("expected a list of header pairs"));
    for (const auto& pair : value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            return tl::unexpected(std::string("expected a header pair [name, value]"));
        }
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

const OptionsArg<Headers> kHeaders{"headers", "Headers", read_headers};

}  // namespace

// The handlers capture state by shared pointer, so the service lives at least as long as the
// commands that use it.
void register_http_commands(CommandRegistry& registry, const std::shared_ptr<ServiceState>& state) {
    // Checks and keeps a request; answers its id. "body" is Base64; "redirect" is "follow"
    // (the default) or "manual" (a 3xx answer is handed back as it is).
    add_service(
        registry, "http.fetch",
        [state](std::string url, std::optional<std::string> method, Headers headers,
                std::optional<std::string> body,
                std::optional<std::string> redirect) -> ServiceResult<std::uint32_t> {
            FetchRequest request;
            request.url = std::move(url);
            // Without a method the request keeps the default of FetchRequest.
            if (method) request.method = std::move(*method);
            request.headers = std::move(headers);
            if (body) {
                // Decoded before the request is created, so bad Base64 takes up no id. An empty
                // body string still counts as a body, which create refuses for GET and HEAD.
                auto bytes = attachments::base64_decode(*body);
                if (!bytes) return tl::unexpected(fmt::format("invalid body: {}", bytes.error()));
                request.body = std::string(bytes->begin(), bytes->end());
            }
            // The match is exact: "Follow" or "error" is refused, not treated as the default.
            if (redirect && *redirect != "follow" && *redirect != "manual") {
                return tl::unexpected(fmt::format("invalid redirect mode: {}", *redirect));
            }
            request.follow_redirects = !redirect || *redirect == "follow";
            return state->http.create(std::move(request));
        },
        Arg<std::string>{"url"}, Arg<std::optional<std::string>>{"method"}, kHeaders,
        Arg<std::optional<std::string>>{"body"}, Arg<std::optional<std::string>>{"redirect"});
    add_service(
        registry, "http.fetch_send",
        [state](std::uint32_t rid) -> ServiceResult<HeadAnswer> {
            // Blocks the calling thread until the head arrives, the request fails or it is
            // cancelled.
            return state->http.send(rid).map([rid](FetchHead head) {
                return HeadAnswer{std::move(head), rid};
            });
        },
        Arg<std::uint32_t>{"rid"});
    add_service(
        registry, "http.fetch_read_body",
        [state](std::uint32_t rid) -> ServiceResult<ChunkAnswer> {
            return state->http.read_body(rid).map(
                [](BodyChunk chunk) { return ChunkAnswer{std::move(chunk)}; });
        },
        Arg<std::uint32_t>{"rid"});
    add_service(
        registry, "http.fetch_cancel",
        [state](std::uint32_t rid) -> ServiceResult<core::Unit> {
            // Succeeds for an unknown or finished id as well, so the page may cancel without
            // knowing how far the request got.
            state->http.cancel(rid);
            return core::Unit{};
        },
        Arg<std::uint32_t>{"rid"});
}

}  // namespace quorvanta::bridge::page_services
