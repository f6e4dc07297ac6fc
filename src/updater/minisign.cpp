/*
 * Reads minisign key and signature files and verifies data against them. Parsing splits a file
 * into lines, decodes the Base64 ones and cuts the bytes into fields at fixed offsets, after their
 * sizes are checked. Verification then takes the parsed key and signature, compares their ids, and
 * checks two signatures: one over the data or its hash, one over the first signature joined with
 * the trusted comment.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace quorvanta::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: it is cut off with it, and the signed comment starts
// right after.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kLegacy = "Ed";
constexpr std::string_view kPrehashed = "ED";

// The lines of a text file, without their "\n" or "\r\n"; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
    // line in the middle is kept and counts towards the number of lines.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Copies exactly N bytes without looking at the size, so callers check the length first.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
    // Room for the largest result: 56 characters allow 45 bytes, enough for the 42 of a public
    // key.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a foreign character without failing, so the end is
    // compared too: that refuses text with anything after its Base64 part.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return tl::unexpected(std::string("not Base64"));
    }
    out.resize(length);
    return out;
}

// Bytes D4 88 C3 B1 A6 DD 90 A9 give "A990DDA6B1C388D4".
std::string key_id_text(const KeyId& id) {
    std::string out;
    // The last byte first.
    for (const auto byte : id) out.insert(0, fmt::format("{:02X}", byte));
    return out;
}

tl::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) {
        return tl::unexpected(std::string("the public key is not a minisign public-key file"));
    }
    const auto bytes = decode_base64(lines[1]);
    // 42 bytes are the 2 of the algorithm, 8 of the key id and 32 of the key. The tag here is "Ed"
    // even when the key's signatures are of the prehashed form.
    if (!bytes || bytes->size() != 42 || std::string_view(*bytes).substr(0, 2) != kLegacy) {
        return tl::unexpected(std::string("the public key line is not an Ed25519 minisign key"));
    }
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

tl::expected<Signature, std::string> parse_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) ||
        !starts_with(lines[2], kTrusted)) {
        return tl::unexpected(std::string("the signature is not a minisign signature file"));
    }
    const auto bytes = decode_base64(lines[1]);
    // 74 bytes: 2 of the algorithm, 8 of the key id, 64 of the signature.
    if (!bytes || bytes->size() != 74) {
        return tl::unexpected(std::string("the signature line is not a minisign signature"));
    }
    const auto algorithm = std::string_view(*bytes).substr(0, 2);
    if (algorithm != kLegacy && algorithm != kPrehashed) {
        return tl::unexpected(std::string("the signature uses an unknown algorithm"));
    }
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return tl::unexpected(std::string("the global signature line is not a signature"));
    }
    Signature out;
    out.prehashed = algorithm == kPrehashed;
    copy_bytes(out.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(out.signature, std::string_view(*bytes).substr(10, 64));
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_bytes(out.global_signature, *global);
    return out;
}

tl::expected<core::Unit, std::string> verify(const PublicKey& key, const Signature& signature,
                                             std::span<const unsigned char> data) {
    // A repeated call gives 1, which is no failure, so the test is for negative values.
    if (sodium_init() < 0) return tl::unexpected(std::string("libsodium could not start"));
    // Compared first so that a wrong key gets its own message; the id proves nothing by itself,
    // and the checks below still decide.
    if (signature.key_id != key.key_id) {
        return tl::unexpected(fmt::format("the package was signed with another key ({}, not {})",
                                          key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    std::span<const unsigned char> message = data;
    if (signature.prehashed) {
        // An unkeyed 64-byte hash. `message` then points into `hash`, which is declared outside
        // this block so that it lives until the check.
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        message = hash;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return tl::unexpected(std::string("the package's signature does not verify"));
    }
    // The order matters: the 64 signature bytes, then the comment without its prefix. This ties
    // the comment to this signature, so one taken from another signature file fails.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return tl::unexpected(std::string("the signature's trusted comment does not verify"));
    }
    return core::Unit{};
}

}  // namespace quorvanta::updater
