#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <tl/expected.hpp>

// The PDF text extractor (poppler). Stateless; safe to call from several threads at once, each
// call opening the document afresh. Runs to completion on the calling thread.
namespace quorvanta::document {

struct PdfContent {
    // The whole text in reading order, page after page, each page ending in a blank line.
    std::string text;
    // The number of pages, or none when some page of the document could not be read.
    std::optional<std::uint32_t> page_count;
};

// Reads the text of the PDF at `path`; fails with a description when the file cannot be opened
// as a PDF, is locked with a password, or its text grows past `max_text` bytes.
tl::expected<PdfContent, std::string> read_pdf_text(
    const std::string& path, std::size_t max_text = std::numeric_limits<std::size_t>::max());

// Sends the parser's diagnostics to standard error instead of the log (for a worker process).
void report_reader_messages_on_stderr();

// "the document's text is larger than <n> MiB".
std::string text_too_large(std::size_t max_text);

// Drops the control characters U+0000..U+001F (except tab, line feed and carriage return) and
// U+007F..U+009F from UTF-8 text; every other character stays, in order.
std::string filter_control_characters(std::string_view text);

}  // namespace quorvanta::document
