#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/result.h"

// minisign public keys and signatures (Ed25519 over the file, or over its BLAKE2b-512 hash in
// the prehashed form), read from their text files line by line.
namespace quorvanta::updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed; "Ed": the file
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;                       // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

// A public-key file: an "untrusted comment:" line, then the Base64 key line.
tl::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// A signature file: "untrusted comment:", the signature line, "trusted comment: ...", the
// global signature line.
tl::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Standard Base64 with padding, the whole text; none when it is not.
tl::expected<std::string, std::string> decode_base64(std::string_view text);

// Checks that `signature` was made by `key` over `data` and that its trusted comment is the
// signed one. Fails with a text saying which check failed.
tl::expected<core::Unit, std::string> verify(const PublicKey& key, const Signature& signature,
                                             std::span<const unsigned char> data);

// The key id as minisign prints it ("A990DDA6B1C388D4").
std::string key_id_text(const KeyId& id);

}  // namespace quorvanta::updater
