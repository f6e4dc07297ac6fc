/*
 * Answers a PDF's text by running the reader in a worker process, from a pool thread when there is
 * a pool. extract_pdf_text spends a rate-limit token, then checks existence, location and
 * extension before run_job starts the costly part. Failures come in two layers: run_job's outer
 * error says the job did not complete, the inner one that the extraction failed. Each becomes its
 * own AppError.
 */
#include "commands/document/extract_pdf_text.h"

#include <future>
#include <memory>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "commands/document/pdf_reader.h"
#include "commands/document/pdf_worker.h"
#include "commands/document/upload_names.h"
#include "core/file_system.h"
#include "core/regular_file.h"
#include "core/security.h"

namespace quorvanta::document {
namespace {

using core::AppError;
using core::ErrorCategory;

constexpr std::string_view kSuggestWait = "Please wait before extracting another PDF";

// The job's outcome: the result, or the text of an extraction failure.
using JobOutcome = tl::expected<PdfTextResult, std::string>;

// The worker reads the descriptor opened here rather than the path, so the file that was checked
// at opening is the one parsed. `file` keeps it open until the worker is done.
JobOutcome extraction_job(const std::string& path, const std::filesystem::path& worker) {
    auto file = core::open_regular_file(path, O_RDONLY);
    if (!file) return tl::unexpected("Failed to extract PDF text: " + file.error().text());
    auto content = read_pdf_text_in_worker(worker, file->get());
    if (!content) return tl::unexpected("Failed to extract PDF text: " + content.error());
    PdfTextResult result;
    result.success = true;
    result.text = filter_control_characters(content->text);
    result.page_count = content->page_count;
    return result;
}

bool exists(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    return core::system_file_system().status(std::string(path), true).has_value();
}

// Ignores case, so "A.PDF" passes; a name without an extension does not.
bool has_pdf_extension(const std::filesystem::path& path) {
    const auto extension = file_extension(path.native());
    return extension && ascii_lower(*extension) == "pdf";
}

// Runs the job on the pool, waiting at most `wait`, or inline without a pool. Answers the job's
// outcome, or why the job did not complete.
tl::expected<JobOutcome, std::string> run_job(std::string path, const ExtractionSetup& setup) {
    try {
        if (setup.pool == nullptr) return extraction_job(path, setup.worker_program);
        // A packaged_task cannot be copied, so the submitted lambda shares it by pointer. The task
        // owns copies of the path and program, because it may outlive this call and `setup` when
        // the wait runs out.
        auto task = std::make_shared<std::packaged_task<JobOutcome()>>(
            [path = std::move(path), worker = setup.worker_program] {
                return extraction_job(path, worker);
            });
        auto outcome = task->get_future();
        setup.pool->submit([task] { (*task)(); });
        // Running out of time does not cancel the job: it goes on in the pool and its outcome is
        // dropped.
        if (outcome.wait_for(setup.wait) != std::future_status::ready) {
            return tl::unexpected(
                fmt::format("extraction job did not finish within {} ms", setup.wait.count()));
        }
        // Rethrows what the job threw, which the handler below turns into the outer error.
        return outcome.get();
    } catch (const std::exception& failure) {
        return tl::unexpected(std::string(failure.what()));
    }
}

}  // namespace

core::Result<PdfTextResult> extract_pdf_text(std::string_view file_path,
                                             const ExtractionSetup& setup) {
    if (auto token = setup.limiter.try_acquire(); !token) {
        return core::fail(AppError(ErrorCategory::RateLimit, token.error(), kSuggestWait));
    }
    // Checked ahead of validate_path so that a missing file answers a refusal, not a validation
    // error.
    if (!exists(file_path)) {
        return PdfTextResult::refusal(fmt::format("File not found: {}", file_path));
    }
    auto canonical =
        core::validate_path(file_path, std::vector<std::filesystem::path>{setup.temp_dir});
    if (!canonical) {
        return core::fail(
            AppError(ErrorCategory::Validation, canonical.error(), core::kSuggestCheckInput));
    }
    if (!has_pdf_extension(*canonical)) return PdfTextResult::refusal("Not a PDF file");

    auto job = run_job(canonical->string(), setup);
    if (!job) {
        return core::fail(
            AppError::from_error(job.error(), "extract PDF text", ErrorCategory::Filesystem));
    }
    // The job ran to its end but the document could not be read; the text already says why.
    if (!*job) {
        return core::fail(
            AppError(ErrorCategory::Filesystem, job->error(), core::kSuggestCheckPath));
    }
    return std::move(**job);
}

}  // namespace quorvanta::document
