#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commands/document/pdf_reader.h"

// PDF text is read in a child process of our own program under limits the kernel enforces, so a
// hostile document (a small file whose streams inflate to gigabytes, a page that never ends, a
// crash in the parser) ends as a failed extraction while the program stays well.
namespace quorvanta::document {

// The argument that makes the program a PDF text worker instead of starting up.
inline constexpr std::string_view kPdfWorkerFlag = "--pdf-text-worker";

// What one worker may use: its whole address space (the program's libraries take about half),
// processor time in proportion to the file (a small file that inflates to gigabytes gets
// seconds, a 50 MiB upload close to a minute), wall time, and the text it hands back.
inline constexpr std::uint64_t kWorkerAddressSpace = 1ull << 30;
inline constexpr std::uint64_t kWorkerBaseCpuSeconds = 5;
inline constexpr std::uint64_t kWorkerCpuSecondsPerMiB = 1;
inline constexpr std::chrono::minutes kWorkerWallLimit{3};
inline constexpr std::size_t kMaxPdfTextBytes = 64u << 20;

// The processor seconds a worker gets for a file of `file_bytes`.
std::uint64_t worker_cpu_seconds(std::uint64_t file_bytes);

// The worker's main: reads the PDF given as standard input (a regular file), writes
// "ok <pages or ->\n" and the text, or "error <reason>\n", to standard output. Answers the exit
// status.
int run_pdf_worker();

// Runs `program` with kPdfWorkerFlag on the open regular file `pdf_fd` and answers what it read,
// or why it could not: the reader's own reason, "the document needs more memory than allowed",
// "the document took too long to read", "the document's text is larger than 64 MiB", or the
// signal that ended the reader. Blocks the calling thread (a worker of the blocking pool) until
// the child is gone; the child dies with the program.
tl::expected<PdfContent, std::string> read_pdf_text_in_worker(
    const std::filesystem::path& program, int pdf_fd,
    std::chrono::milliseconds wall_limit = kWorkerWallLimit);

}  // namespace quorvanta::document
