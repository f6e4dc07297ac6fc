/*
 * Holds both ends of reading a PDF in a child process. The parent, read_pdf_text_in_worker, spawns
 * the program with the document as standard input, under memory and processor limits, gathers its
 * output, waits for its end and turns output or signal into an answer. The child, run_pdf_worker,
 * parses standard input and writes a status line, followed by the text on success. parse_answer
 * reads that format, so it and run_pdf_worker must change together.
 */
#include "commands/document/pdf_worker.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <new>

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/child_process.h"
#include "core/file_system.h"
#include "core/log.h"

namespace quorvanta::document {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kOk = "ok ";
constexpr std::string_view kError = "error ";
constexpr std::size_t kMaxDiagnostics = 16u << 10;
constexpr std::size_t kMaxDiagnosticLines = 50;
constexpr std::string_view kTooMuchMemory = "the document needs more memory than allowed";
constexpr std::string_view kTooLong = "the document took too long to read";

bool write_all(int fd, std::string_view text) {
    return core::system_file_system().write_all(fd, text) == 0;
}

// What the child wrote, read until both pipes end, the output passes its bound or time is up.
struct Collected {
    std::string out;
    std::string diagnostics;  // the start of standard error
    bool over_limit = false;
    bool timed_out = false;
};

// The parser's complaints about a broken document, as it logged them in the program itself.
void log_diagnostics(std::string_view text) {
    // Bounds the log per document: lines past the fiftieth are dropped, and empty ones count too.
    std::size_t lines = 0;
    while (!text.empty() && lines++ < kMaxDiagnosticLines) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!line.empty()) log::debug("document", "poppler: {}", log::page_text(line));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

// Polls both pipes together, since a child blocked on a full pipe that nobody reads would never
// finish the other.
Collected collect(core::ChildProcess& child, std::chrono::milliseconds wall_limit) {
    Collected collected;
    core::UniqueFd out = child.take_stdout();
    core::UniqueFd err = child.take_stderr();
    const auto deadline = Clock::now() + wall_limit;
    char buffer[64 * 1024];
    while (out || err) {
        // poll skips a negative descriptor and leaves its revents zero, so a pipe that has ended
        // keeps its slot.
        pollfd entries[2] = {{out ? out.get() : -1, POLLIN, 0}, {err ? err.get() : -1, POLLIN, 0}};
        // Rounded up, so 0.4 ms left becomes 1 and does not count as time up.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            collected.timed_out = true;
            return collected;
        }
        // After an interrupted poll both revents are still zero, so the loop just recomputes the
        // time left.
        if (::poll(entries, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        // Tests for any event, because a closed pipe can report a hang-up without POLLIN; the read
        // then answers 0 and ends it.
        if (entries[0].revents != 0) {
            const auto got = ::read(out.get(), buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                out = core::UniqueFd();
            } else if (got > 0) {
                collected.out.append(buffer, static_cast<std::size_t>(got));
                // The 64 spare bytes leave room for the status line in front of a text of exactly
                // the largest size.
                if (collected.out.size() > kMaxPdfTextBytes + 64) {
                    collected.over_limit = true;
                    return collected;
                }
            }
        }
        if (entries[1].revents != 0) {
            // Read so the reader never blocks on them; only their start is kept.
            const auto got = ::read(err.get(), buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                err = core::UniqueFd();
            } else if (got > 0 && collected.diagnostics.size() < kMaxDiagnostics) {
                collected.diagnostics.append(
                    buffer, std::min(static_cast<std::size_t>(got),
                                     kMaxDiagnostics - collected.diagnostics.size()));
            }
        }
    }
    return collected;
}

tl::expected<PdfContent, std::string> parse_answer(const std::string& out) {
    const auto line_end = out.find('\n');
    // A child that died before finishing its first line ends up here.
    if (line_end == std::string::npos)
        return tl::unexpected(std::string("the PDF reader gave no answer"));
    const std::string_view head(out.data(), line_end);
    if (head.starts_with(kError)) return tl::unexpected(std::string(head.substr(kError.size())));
    if (!head.starts_with(kOk)) return tl::unexpected(std::string("the PDF reader gave no answer"));
    PdfContent content;
    const auto count = head.substr(kOk.size());
    if (count != "-") {
        std::uint32_t pages = 0;
        // The whole field must be a number: "12x" stops at the x and is refused, as is a count
        // beyond 32 bits.
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), pages);
        if (error != std::errc() || end != count.data() + count.size()) {
            return tl::unexpected(std::string("the PDF reader gave no answer"));
        }
        content.page_count = pages;
    }
    // Only the first newline separates, so the text keeps its own and may be empty.
    content.text = out.substr(line_end + 1);
    return content;
}

}  // namespace

std::uint64_t worker_cpu_seconds(std::uint64_t file_bytes) {
    constexpr std::uint64_t kMiB = 1u << 20;
    // Started MiB count in full: 0 bytes give 5 seconds, 1 byte gives 6, and 2.5 MiB count as 3
    // and give 8.
    return kWorkerBaseCpuSeconds + (file_bytes + kMiB - 1) / kMiB * kWorkerCpuSecondsPerMiB;
}

int run_pdf_worker() {
    // The answer goes where standard output was; whatever a library prints goes to standard
    // error instead, so it can never mix with the answer.
    const int answer = ::dup(STDOUT_FILENO);
    // The duplicate must exist first, as dup2 closes the old standard output.
    if (answer < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    report_reader_messages_on_stderr();
    try {
        const auto content = read_pdf_text("/proc/self/fd/0", kMaxPdfTextBytes);
        // Exit status 1 means the reason was delivered, 2 that the answer could not be written.
        if (!content)
            return write_all(answer, fmt::format("{}{}\n", kError, content.error())) ? 1 : 2;
        const auto pages =
            content->page_count ? fmt::format("{}", *content->page_count) : std::string("-");
        if (!write_all(answer, fmt::format("{}{}\n", kOk, pages))) return 2;
        return write_all(answer, content->text) ? 0 : 2;
    } catch (const std::bad_alloc&) {
        // Covers allocation failures that arrive as exceptions; those that end the process are
        // told from its signal by the parent.
        return write_all(answer, fmt::format("{}{}\n", kError, kTooMuchMemory)) ? 1 : 2;
    } catch (const std::exception& failure) {
        return write_all(answer, fmt::format("{}{}\n", kError, failure.what())) ? 1 : 2;
    }
}

tl::expected<PdfContent, std::string> read_pdf_text_in_worker(
    const std::filesystem::path& program, int pdf_fd, std::chrono::milliseconds wall_limit) {
    if (program.empty()) return tl::unexpected(std::string("no PDF reader program is set"));
    struct stat info {};
    if (::fstat(pdf_fd, &info) != 0) return tl::unexpected(core::describe_errno(errno));
    core::SpawnSpec spec;
    spec.program = program;
    spec.args = {std::string(kPdfWorkerFlag)};
    spec.env = {"LC_ALL=C.UTF-8"};
    spec.end_with_parent = true;
    spec.limits.address_space_bytes = kWorkerAddressSpace;
    // The size comes from the same descriptor the child will read.
    spec.limits.cpu_seconds = worker_cpu_seconds(static_cast<std::uint64_t>(info.st_size));
    spec.limits.core_dump_bytes = 0;  // a dump would hold the document
    spec.stdin_fd = pdf_fd;
    auto child = core::ChildProcess::spawn(spec);
    if (!child) return tl::unexpected("the PDF reader could not start: " + child.error());

    const auto collected = collect(*child, wall_limit);
    log_diagnostics(collected.diagnostics);
    // Reading stopped early, so the child may still be running or blocked on a full pipe.
    if (collected.over_limit || collected.timed_out) static_cast<void>(child->kill());
    // Closed pipes do not prove that the child has ended; one still there after five seconds is
    // killed and waited for again.
    auto status = child->wait_for(std::chrono::seconds(5));
    if (!status || !*status) {
        static_cast<void>(child->kill());
        status = child->wait_for(std::chrono::seconds(5));
    }
    // These two come before the signal check: a child killed above for too much text would
    // otherwise be reported as too slow.
    if (collected.over_limit) return tl::unexpected(text_too_large(kMaxPdfTextBytes));
    if (collected.timed_out) return tl::unexpected(std::string(kTooLong));
    if (status && *status && (*status)->signal) {
        const int signal_number = *(*status)->signal;
        // The kernel sends SIGXCPU at the soft processor limit and SIGKILL at the hard one.
        if (signal_number == SIGXCPU || signal_number == SIGKILL) {
            return tl::unexpected(std::string(kTooLong));
        }
        if (signal_number == SIGABRT || signal_number == SIGSEGV) {
            // Allocations past the address-space limit fail; the parser aborts or faults.
            return tl::unexpected(std::string(kTooMuchMemory));
        }
        return tl::unexpected(fmt::format("the PDF reader ended with signal {}", signal_number));
    }
    // The exit status is not consulted: the status line alone decides between text and reason.
    return parse_answer(collected.out);
}

}  // namespace quorvanta::document
