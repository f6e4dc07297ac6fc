#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvanta::context {

// The page's files, each one brotli stream, keyed by URL path ("/index.html"), plus the script
// hashes for the policy. Views into constant data; immutable and thread-safe.
class AssetTable {
  public:
    struct Entry {
        std::string_view key;
        std::span<const std::uint8_t> compressed;
    };
    struct Hash {
        enum class Kind : std::uint8_t { Script = 0, Style = 1 } kind;
        std::string_view text;
    };

    // Reads the packed format written by scripts/pack-assets.mjs. The blob must outlive the table.
    static tl::expected<AssetTable, std::string> parse(std::span<const std::uint8_t> blob);

    // The decompressed file, or none when the key is absent or its stream is corrupt.
    std::optional<std::string> get(std::string_view key) const;
    // The script-hash texts followed by the document's own list (empty when it has none).
    std::vector<std::string> hashes(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;  // sorted by key
    std::vector<Hash> script_hashes_;
    std::vector<std::pair<std::string_view, std::vector<Hash>>> documents_;
};

// Decompresses one brotli stream; none when it is not a valid, complete stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace quorvanta::context
