#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/asset_table.h"

namespace quorvanta::context {

struct AssetResponse {
    int status = 200;
    std::string mime;
    std::string body;
    std::optional<std::string> csp;  // the Content-Security-Policy value, HTML documents only
};

// Answers one request path of the page's origin ("/chat/1?x#y"): the file itself, else
// path + ".html", path + "/index.html", then the index document, so client routes reload.
AssetResponse resolve_asset(const AssetTable& table, std::string_view request_path);

// The media type of served bytes: known signatures first (unless the path ends in ".svg"),
// else the path's extension. The resolver passes the key it actually served.
std::string media_type(std::string_view path, std::string_view bytes);

// Percent-decodes a path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);
// Percent-decodes a text into its bytes as they are, well-formed UTF-8 or not.
std::string percent_decode_bytes(std::string_view text);

}  // namespace quorvanta::context
