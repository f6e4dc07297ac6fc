#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

// Writes small, valid PDF files by hand: one text page per entry, each line shown in Helvetica
// (a standard font, so nothing is embedded). Used by the tests and the benchmarks.
namespace quorvanta::testing {

struct PdfPage {
    std::vector<std::string> lines;  // Latin-1 text
};

namespace pdf_detail {

inline std::string escape_pdf_string(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

inline std::string page_content(const PdfPage& page) {
    std::string content = "BT /F1 11 Tf 14 TL 56 770 Td\n";
    for (const auto& line : page.lines) {
        content += fmt::format("({}) Tj T*\n", escape_pdf_string(line));
    }
    content += "ET\n";
    return content;
}

// The file for numbered objects (1, 2, ...; object 1 the catalog): header, bodies, table, trailer.
inline std::string serialize(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const auto xref_at = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref_at);
    return out;
}

}  // namespace pdf_detail

// The bytes of a PDF with the given pages. `claimed_pages` overrides the page tree's /Count, so
// a test can make a document whose tree promises pages it does not have.
inline std::string build_pdf(const std::vector<PdfPage>& pages,
                             std::optional<std::size_t> claimed_pages = std::nullopt) {
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
    std::vector<std::string> objects;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kids += fmt::format("{} 0 R ", 4 + 2 * i);
    }
    objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids,
                                  claimed_pages.value_or(pages.size())));
    objects.emplace_back(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 "
            "R >> >> /Contents {} 0 R >>",
            5 + 2 * i));
        const auto content = pdf_detail::page_content(pages[i]);
        objects.push_back(
            fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    }

    return pdf_detail::serialize(objects);
}

// A document of `count` pages of prose, `lines` lines each, every page naming its number.
inline std::vector<PdfPage> prose_pages(std::size_t count, std::size_t lines = 50) {
    std::vector<PdfPage> pages(count);
    for (std::size_t p = 0; p < count; ++p) {
        pages[p].lines.push_back(fmt::format("Page {} of the generated report", p + 1));
        for (std::size_t l = 1; l < lines; ++l) {
            pages[p].lines.push_back(fmt::format(
                "Line {} holds ordinary words about local models, budgets and quiet rooms.", l));
        }
    }
    return pages;
}

}  // namespace quorvanta::testing
