#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvanta::core {

// The character that starts `text`: its code point and length in bytes. The length is 0 when
// `text` is empty or starts with no well-formed sequence.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};
Utf8Char decode_utf8(std::string_view text);

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no UTF-16 surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace quorvanta::core
