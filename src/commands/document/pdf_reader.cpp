#include "commands/document/pdf_reader.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <unistd.h>

#include "core/log.h"

namespace quorvanta::document {
namespace {

std::atomic<bool> messages_on_stderr{false};

// Poppler reports broken documents through a process-wide callback that prints to stderr by
// default; its diagnostics belong in our log instead (or, in a worker, on standard error for
// the program to log).
void log_poppler_message(const std::string& message, void* /*closure*/) noexcept {
    try {
        if (messages_on_stderr) {
            const auto line = message + "\n";
            static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
            return;
        }
        log::debug("document", "poppler: {}", log::page_text(message));
    } catch (...) {
        // Nothing may escape into the library.
    }
}

void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(&log_poppler_message, nullptr); });
}

}  // namespace

void report_reader_messages_on_stderr() { messages_on_stderr = true; }

std::string text_too_large(std::size_t max_text) {
    return fmt::format("the document's text is larger than {} MiB", max_text >> 20);
}

tl::expected<PdfContent, std::string> read_pdf_text(const std::string& path, std::size_t max_text) {
    route_poppler_messages();
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document) return tl::unexpected(std::string("the file is not a readable PDF document"));
    if (document->is_locked()) return tl::unexpected(std::string("the document is encrypted"));

    // One pass gives both the whole text and the per-page count: a page the page tree promises
    // but cannot deliver is left out of the text and leaves the count unknown.
    PdfContent content;
    const int pages = document->pages();
    bool every_page_read = pages >= 0;
    for (int index = 0; index < pages; ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            every_page_read = false;
            continue;
        }
        const auto utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        content.text.append(utf8.begin(), utf8.end());
        if (content.text.size() > max_text) return tl::unexpected(text_too_large(max_text));
    }
    if (every_page_read) content.page_count = static_cast<std::uint32_t>(pages);
    return content;
}

std::string filter_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') continue;
        if (byte == 0x7F) continue;
        // U+0080..U+009F are the two-byte sequences C2 80 .. C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
    return out;
}

}  // namespace quorvanta::document
