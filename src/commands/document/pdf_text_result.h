#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvanta::document {

// The answer of extract_pdf_text: the filtered text and page count on success, or a refusal
// ("File not found: ...", "Not a PDF file") with empty text. Plain data.
struct PdfTextResult {
    bool success = false;
    std::string text;
    std::optional<std::uint32_t> page_count;
    std::optional<std::string> error;

    static PdfTextResult refusal(std::string why);
};

}  // namespace quorvanta::document
