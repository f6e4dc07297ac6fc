/*
 * Builds a refusal: success stays false, text empty, page count unset.
 */
#include "commands/document/pdf_text_result.h"

namespace quorvanta::document {

PdfTextResult PdfTextResult::refusal(std::string why) {
    PdfTextResult result;
    result.error = std::move(why);
    return result;
}

}  // namespace quorvanta::document
