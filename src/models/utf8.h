#pragma once

#include <string_view>

namespace quorvanta::models {

// True when every byte sequence of `text` has the UTF-8 shape (lead byte, then its continuation
// bytes); stray continuation bytes and truncated sequences fail.
bool is_valid_utf8(std::string_view text);

}  // namespace quorvanta::models
