/*
 * Turns a request path into a response from the packed asset table. The path is cut at the query,
 * percent-decoded and tried as a series of keys, and the first key that yields bytes is served.
 * The media type then comes from the bytes or, failing that, from the key's extension. HTML
 * documents also get a policy header built from the hashes stored under the same key. Nothing is
 * kept between calls.
 */
#include "context/asset_resolver.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "context/app_config.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quorvanta::context {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only `text` is lowered, so `prefix` must already be lower case or its capitals never match.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Compares the leading bytes with each signature in turn. Input shorter than a signature is
// harmless, since substr clamps and the comparison then fails. Signatures that contain a zero byte
// carry an explicit length, because a plain literal would end at the first zero.
std::optional<std::string_view> sniff(std::string_view bytes) {
    struct Signature {
        std::string_view magic;
        std::string_view type;
    };
    static constexpr std::array<Signature, 11> kSignatures{{
        {"wOFF", "application/font-woff"},
        {"wOF2", "application/font-woff"},
        {std::string_view("\x00\x01\x00\x00", 4), "application/font-sfnt"},
        {"OTTO", "application/font-sfnt"},
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xff\xd8\xff", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {"%PDF-", "application/pdf"},
        {std::string_view("\x00"
                          "asm",
                          4),
         "application/wasm"},
        {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    }};
    for (const auto& sig : kSignatures) {
        if (bytes.substr(0, sig.magic.size()) == sig.magic) return sig.type;
    }
    // Bytes 4 to 7 of a RIFF file hold its size, so the two tags are compared separately around
    // them.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
        return "image/webp";
    }
    auto text = bytes;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    if (starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html")) return "text/html";
    return std::nullopt;
}

// Matches what follows the last dot exactly, in lower case only. A path with no dot and an
// unlisted extension both come out as HTML.
std::string_view by_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    const auto ext = path.substr(dot + 1);
    if (ext == "bin") return "application/octet-stream";
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
    if (ext == "csv") return "text/csv";
    if (ext == "html") return "text/html";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "jsonld") return "application/ld+json";
    if (ext == "mp4") return "video/mp4";
    if (ext == "rtf") return "application/rtf";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
    if (ext == "wasm") return "application/wasm";
    return "text/html";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The escapes are decoded to bytes before UTF-8 is checked, because one character may span
// several: "%C3%A9" is a single "é".
std::string percent_decode(std::string_view text) {
    return core::utf8_lossy(percent_decode_bytes(text));
}

std::string percent_decode_bytes(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%'. A cut-off or non-hex one, such as "%4" or
        // "%zz", is copied through unchanged instead of failing.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                raw += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        raw += text[i];
    }
    return raw;
}

std::string media_type(std::string_view requested_path, std::string_view bytes) {
    // There is no SVG signature, so an ".svg" path is typed by its extension whatever its bytes
    // look like.
    if (!ends_with(requested_path, ".svg")) {
        if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") {
            return std::string(*sniffed);
        }
    }
    return std::string(by_extension(requested_path));
}

AssetResponse resolve_asset(const AssetTable& table, std::string_view request_path) {
    // The query is cut off before decoding, so an escaped "%3F" stays part of the file name
    // instead of starting a query.
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    if (ends_with(path, "/")) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    // For "/chat/1?x#y" the keys tried are "/chat/1", "/chat/1.html", "/chat/1/index.html" and
    // "/index.html". The order matters: an exact file must win over the index document.
    const std::array<std::string, 4> candidates{decoded, decoded + ".html", decoded + "/index.html",
                                                "index.html"};
    for (const auto& candidate : candidates) {
        const std::string key = candidate.front() == '/' ? candidate : "/" + candidate;
        auto bytes = table.get(key);
        // An absent key and a corrupt stream look the same here; both move on to the next
        // candidate.
        if (!bytes) continue;
        AssetResponse response;
        // Typed by the key served, not the one asked for: a fallback to the index document
        // is HTML whatever the requested path's extension says.
        response.mime = media_type(key, *bytes);
        if (ends_with(key, ".html")) {
            response.body = core::utf8_lossy(*bytes);
            // The hashes are looked up by the key served, so a client route that falls back to the
            // index document gets that document's hashes.
            response.csp = policy_header(table.hashes(key));
        } else {
            response.body = std::move(*bytes);
        }
        return response;
    }
    // Reached only when the index document could not be served either, hence a 500 and not a 404.
    log::error("quorvanta_app_lib::assets", "asset not found: {}", log::page_text(decoded));
    return AssetResponse{500, "text/plain", fmt::format("asset not found: {}", decoded),
                         std::nullopt};
}

}  // namespace quorvanta::context
