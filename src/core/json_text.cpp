#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace quorvanta::core {
namespace {

// The escape dump_json writes for a byte of well-formed text, or nullptr when it is kept.
const char* escape_of(unsigned char byte) {
    static constexpr const char* kControls[0x20] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    if (byte < 0x20) return kControls[byte];
    if (byte == '"') return "\\\"";
    if (byte == '\\') return "\\\\";
    return nullptr;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii && !is_valid_utf8(text)) {
        // The replacement of ill-formed bytes stays the JSON library's own.
        out += dump_json(nlohmann::json(std::string(text)));
        return;
    }
    out += '"';
    std::size_t kept = 0;  // start of the run of bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escape = escape_of(static_cast<unsigned char>(text[i]));
        if (escape == nullptr) continue;
        out.append(text, kept, i - kept);
        out += escape;
        kept = i + 1;
    }
    out.append(text, kept);
    out += '"';
}

}  // namespace quorvanta::core
