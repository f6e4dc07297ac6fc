#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "commands/document/pdf_text_result.h"
#include "core/rate_limiter.h"
#include "core/result.h"
#include "core/thread_pool.h"

namespace quorvanta::document {

// How long a command waits for its extraction job before giving up on it.
inline constexpr std::chrono::minutes kExtractionWait{5};

struct ExtractionSetup {
    std::filesystem::path temp_dir;    // the only directory documents may be read from
    core::RateLimiter& limiter;        // the pdf_extraction bucket
    core::ThreadPool* pool = nullptr;  // where the parse waits for its worker; inline when null
    std::chrono::milliseconds wait = kExtractionWait;
    // This program's executable, run as the PDF worker (see pdf_worker.h).
    std::filesystem::path worker_program;
};

// Extracts the text and page count of a PDF upload. Takes one token from the limiter first
// (every call that passes spends it); a missing file or a non-PDF extension answers a refusal
// result; a path outside the temp dir, a bucket that is empty, an unreadable document (a FIFO or
// device among them, refused without waiting), a document its worker cannot read within its
// limits, or a job that fails or outlasts `wait` is an AppError. Reads the file only.
// Thread-safe.
core::Result<PdfTextResult> extract_pdf_text(std::string_view file_path,
                                             const ExtractionSetup& setup);

}  // namespace quorvanta::document
