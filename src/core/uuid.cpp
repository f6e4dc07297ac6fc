/*
 * Makes random UUIDs through libuuid and checks the text form of given ones.
 */
#include "core/uuid.h"

#include <array>

#include <uuid/uuid.h>

namespace quorvanta::core {

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    // Holds the 36 characters plus the NUL that uuid_unparse_lower writes.
    std::array<char, 37> text{};
    uuid_unparse_lower(raw, text.data());
    return std::string(text.data(), 36);
}

// Checks the layout only, so a UUID of another version passes too.
bool is_lower_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace quorvanta::core
