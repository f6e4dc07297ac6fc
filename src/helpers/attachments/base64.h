#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// Standard Base64 (RFC 4648 alphabet, "=" padding). Stateless and thread-safe.
namespace quorvanta::attachments {

// Always padded.
std::string base64_encode(std::string_view bytes);

// Strict decoding: only alphabet symbols, the "=" padding exactly where RFC 4648 puts it, and
// zero trailing bits. Fails with "Invalid symbol <byte>, offset <i>.", "Invalid last symbol
// <byte>, offset <i>.", "Invalid input length: <n>" or "Invalid padding".
tl::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace quorvanta::attachments
