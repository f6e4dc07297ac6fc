/*
 * Converts bytes to padded Base64 text and back. Both directions rest on kAlphabet: encoding
 * indexes it, and decoding uses the reverse table built from it at compile time, so the two cannot
 * drift apart. base64_decode validates symbols, padding and length over the whole text before it
 * produces a byte, and checks the leftover bits at the end.
 */
#include "helpers/attachments/base64.h"

#include <array>

#include <fmt/format.h>

namespace quorvanta::attachments {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the symbol values 0 to 63, so it cannot be mistaken for one. "=" maps to it too,
// which is why the decoder tests for padding before the table lookup.
constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotSymbol;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // neighbouring bits where char is signed.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" gives 19, 22, 5, 46, which is
    // "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const auto rest = bytes.size() - i;
    // 8 bits need two symbols, the second filled up with four zero bits: "M" becomes "TQ==".
    if (rest == 1) {
        const auto n = at(i) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const auto n = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

tl::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    const auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Symbols run up to the first "="; only "=" may follow it.
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = byte_at(i);
        if (c == '=') {
            if (symbols == text.size()) symbols = i;
            continue;
        }
        if (kTable[c] == kNotSymbol) {
            return tl::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
        }
        if (symbols != text.size()) {  // a symbol after padding: the padding is misplaced
            // 61 is the byte value of "=". The first one is blamed, not the symbol after it:
            // "TQ=x" reports offset 2.
            return tl::unexpected(fmt::format("Invalid symbol 61, offset {}.", symbols));
        }
    }
    // A lone symbol in the last group carries only 6 bits, too few for a byte.
    if (symbols % 4 == 1)
        return tl::unexpected(fmt::format("Invalid input length: {}", text.size()));
    const std::size_t padding = text.size() - symbols;
    // The outer % 4 turns 4 into 0 for full groups: 4 symbols need no "=", 3 need one and 2 need
    // two.
    if (padding != (4 - symbols % 4) % 4) return tl::unexpected(std::string("Invalid padding"));

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Old bits fall off the top of the unsigned accumulator without harm, since only the
        // lowest `bits` bits are still to be used.
        accumulator = (accumulator << 6) | kTable[byte_at(i)];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    // The bits left over in the last symbol must be zero (one canonical text per byte string).
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
        // "TR==" ends here: R is 17, its low four bits are 0001, and the error names byte 82 at
        // offset 1.
        const auto last = symbols - 1;
        return tl::unexpected(
            fmt::format("Invalid last symbol {}, offset {}.", byte_at(last), last));
    }
    return out;
}

}  // namespace quorvanta::attachments
