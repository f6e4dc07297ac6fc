#include "shell/loopback/call_body.h"

#include <cstdint>

namespace quorvanta::shell::loopback {

bridge::Bytes read_whole_body(const httplib::Request& req, const httplib::ContentReader& reader,
                              std::size_t limit) {
    bridge::Bytes body;
    // A chunked body declares no length; the library then ignores any Content-Length.
    if (!req.has_header("Transfer-Encoding")) {
        const auto declared = req.get_header_value<std::uint64_t>("Content-Length");
        if (declared <= limit) body.reserve(static_cast<std::size_t>(declared));
    }
    reader([&](const char* data, std::size_t length) {
        body.insert(body.end(), data, data + length);
        return true;
    });
    return body;
}

}  // namespace quorvanta::shell::loopback
