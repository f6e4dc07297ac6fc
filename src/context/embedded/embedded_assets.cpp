/*
 * Exposes the bytes linked into the program as one asset table, parsed on the first call and
 * shared from then on.
 */
#include "context/embedded/embedded_assets.h"

// The assembler file names the embedded bytes.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
// Declared as arrays, so each name is itself an address and their difference is the blob's length.
extern const std::uint8_t quorvanta_assets_begin[];
extern const std::uint8_t quorvanta_assets_end[];
}
// NOLINTEND(readability-identifier-naming)

namespace quorvanta::context {

const AssetTable& embedded_assets() {
    static const AssetTable kTable = [] {
        const std::span<const std::uint8_t> blob(
            quorvanta_assets_begin,
            static_cast<std::size_t>(quorvanta_assets_end - quorvanta_assets_begin));
        auto parsed = AssetTable::parse(blob);
        return parsed ? std::move(*parsed) : AssetTable{};
    }();
    return kTable;
}

}  // namespace quorvanta::context
