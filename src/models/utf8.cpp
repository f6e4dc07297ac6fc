/*
 * Walks the text one sequence at a time, taking the length from the lead byte and then checking
 * the bytes that follow.
 */
#include "models/utf8.h"

namespace quorvanta::models {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // A lead of 0x80 gives length 0; a final 0xE2 needs three bytes and fails here, before the
        // loop could read past the end.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace quorvanta::models
