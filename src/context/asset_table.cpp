/*
 * Reads a packed blob of compressed files and policy hashes and answers lookups by key. Parsing
 * walks the blob once from front to back with a bounds-checked cursor and stops at the first
 * malformed field. The resulting table holds views into the blob, not copies, so the blob has to
 * stay alive and unchanged. Files remain compressed in the table and are unpacked anew on each
 * lookup.
 */
#include "context/asset_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <brotli/decode.h>

namespace quorvanta::context {
namespace {

// A forward-only cursor over the blob. Each read returns false when too few bytes remain. A failed
// compound read may already have moved past its length prefix, so the caller must give up and not
// retry.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool u8(std::uint8_t& out) {
        if (pos_ + 1 > data_.size()) return false;
        out = data_[pos_++];
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (pos_ + 4 > data_.size()) return false;
        // Assembles the number least significant byte first, whatever the host's byte order: 05 01
        // 00 00 gives 5 + 256 = 261.
        out = static_cast<std::uint32_t>(data_[pos_]) |
              static_cast<std::uint32_t>(data_[pos_ + 1]) << 8 |
              static_cast<std::uint32_t>(data_[pos_ + 2]) << 16 |
              static_cast<std::uint32_t>(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    // A field is a 32-bit length followed by that many bytes. A length of zero is valid and gives
    // an empty span.
    bool bytes(std::span<const std::uint8_t>& out) {
        std::uint32_t length = 0;
        if (!u32(length) || pos_ + length > data_.size()) return false;
        out = data_.subspan(pos_, length);
        pos_ += length;
        return true;
    }
    bool text(std::string_view& out) {
        std::span<const std::uint8_t> raw;
        if (!bytes(raw)) return false;
        out = std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
        return true;
    }
    bool hash(AssetTable::Hash& out) {
        std::uint8_t kind = 0;
        // The kind is checked before the cast below, so the enum only ever holds one of its two
        // named values.
        if (!u8(kind) || kind > 1 || !text(out.text)) return false;
        out.kind = static_cast<AssetTable::Hash::Kind>(kind);
        return true;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace

// The order of reads is the format itself: magic, version, three counts, then entries, shared
// hashes and per-document lists. The fields have no tags, so reading one out of turn would misread
// everything after it.
tl::expected<AssetTable, std::string> AssetTable::parse(std::span<const std::uint8_t> blob) {
    if (blob.size() < 4 || std::memcmp(blob.data(), "QVAS", 4) != 0) {
        return tl::unexpected(std::string("asset table: bad magic"));
    }
    Reader in(blob.subspan(4));
    std::uint32_t version = 0, entries = 0, hashes = 0, documents = 0;
    if (!in.u32(version) || version != 1 || !in.u32(entries) || !in.u32(hashes) ||
        !in.u32(documents)) {
        return tl::unexpected(std::string("asset table: bad header"));
    }
    AssetTable table;
    table.entries_.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        Entry entry;
        if (!in.text(entry.key) || !in.bytes(entry.compressed)) {
            return tl::unexpected(std::string("asset table: truncated entry"));
        }
        table.entries_.push_back(entry);
    }
    // get() searches by bisection, which would silently miss files in an unsorted table, so such a
    // blob is refused here.
    if (!std::is_sorted(table.entries_.begin(), table.entries_.end(),
                        [](const Entry& a, const Entry& b) { return a.key < b.key; })) {
        return tl::unexpected(std::string("asset table: keys not sorted"));
    }
    for (std::uint32_t i = 0; i < hashes; ++i) {
        Hash hash{};
        if (!in.hash(hash)) return tl::unexpected(std::string("asset table: truncated hash"));
        table.script_hashes_.push_back(hash);
    }
    for (std::uint32_t i = 0; i < documents; ++i) {
        std::string_view key;
        std::uint32_t count = 0;
        if (!in.text(key) || !in.u32(count)) {
            return tl::unexpected(std::string("asset table: truncated document"));
        }
        std::vector<Hash> list;
        for (std::uint32_t j = 0; j < count; ++j) {
            Hash hash{};
            if (!in.hash(hash)) return tl::unexpected(std::string("asset table: truncated hash"));
            list.push_back(hash);
        }
        table.documents_.emplace_back(key, std::move(list));
    }
    return table;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, std::string_view k) { return e.key < k; });
    // lower_bound returns the first key not less than the one sought, which may be a different key
    // or the end, so both are ruled out before use.
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return brotli_decompress(it->compressed);
}

std::vector<std::string> AssetTable::hashes(std::string_view key) const {
    std::vector<std::string> out;
    out.reserve(script_hashes_.size());
    for (const auto& hash : script_hashes_) out.emplace_back(hash.text);
    // Documents carry no ordering rule, so the whole list is scanned; records that share a key
    // would all contribute.
    for (const auto& [doc, list] : documents_) {
        if (doc != key) continue;
        for (const auto& hash : list) out.emplace_back(hash.text);
    }
    return out;
}

// Unpacks through a fixed 64 KiB buffer, since the stream's final size is not known beforehand. An
// output of 150000 bytes, for example, takes two full buffers of 65536 and a last one of 18928.
// The reserve is only a starting guess, and the string grows past it when needed.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    struct Deleter {
        void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
    };
    std::unique_ptr<BrotliDecoderState, Deleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(compressed.size() * 4);
    std::array<std::uint8_t, 65536> buffer{};
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Appended before the result is examined, because the call that reports success can also
        // deliver the last bytes. The decoder advances the input pointer and count itself, so the
        // next round resumes where this one stopped.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or the input ended before the stream did
    }
}

}  // namespace quorvanta::context
