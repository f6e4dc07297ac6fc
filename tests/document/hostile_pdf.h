/*
 * Deflates one block of text-drawing operators and names that same stream over and over in the
 * page's /Contents, so the file grows by six bytes for each further mebibyte of content. The
 * finished objects go to pdf_detail::serialize, which numbers them by their position.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "document/pdf_builder.h"

// A small PDF whose one page draws a mebibyte of compressed text again and again: a few
// kilobytes on disk, `mebibytes` of content to lay out, every word over the ones before it.
namespace quorvanta::testing {

inline std::string inflating_pdf(std::size_t mebibytes) {
    std::string grid;
    // The size is tested after a whole grid of 240 words, so the block ends slightly above 1 MiB.
    // Tm sets an absolute position, which is why repeats land on the same spots.
    while (grid.size() < (std::size_t{1} << 20)) {
        for (int row = 0; row < 60; ++row) {
            for (int column = 0; column < 4; ++column) {
                grid += fmt::format("1 0 0 1 {} {} Tm (Words at one place) Tj\n", 30 + column * 140,
                                    800 - row * 13);
            }
        }
    }
    // compressBound gives the worst case, so the output fits. packed_size goes in as the capacity
    // and comes out as the real length, which /Length needs.
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(grid.size())));
    auto packed_size = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(grid.data()),
              static_cast<uLong>(grid.size()), Z_BEST_COMPRESSION);
    // Object 6 opens the text object and sets the font, 7 closes it; the repeats of 5 stand
    // between them.
    std::string contents = "[6 0 R";
    for (std::size_t i = 0; i < mebibytes; ++i) contents += " 5 0 R";
    contents += " 7 0 R]";

    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents " +
            contents + " >>",
        fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", packed_size,
                    std::string(reinterpret_cast<const char*>(packed.data()), packed_size)),
        "<< /Length 13 >>\nstream\nBT /F1 11 Tf\n\nendstream",
        "<< /Length 3 >>\nstream\nET\n\nendstream",
    };
    return pdf_detail::serialize(objects);
}

}  // namespace quorvanta::testing
