#pragma once

#include <string>
#include <string_view>

namespace quorvanta::core {

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no UTF-16 surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace quorvanta::core
