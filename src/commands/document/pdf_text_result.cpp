#include "commands/document/pdf_text_result.h"

namespace quorvanta::document {

PdfTextResult PdfTextResult::refusal(std::string why) {
    PdfTextResult result;
    result.error = std::move(why);
    return result;
}

nlohmann::ordered_json PdfTextResult::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["success"] = success;
    out["text"] = text;
    out["page_count"] = page_count ? nlohmann::ordered_json(*page_count) : nullptr;
    if (error) out["error"] = *error;
    return out;
}

}  // namespace quorvanta::document
