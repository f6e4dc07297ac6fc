// Document intake benchmarks: extract_pdf_text against pdftotext on the same generated 100-page
// PDF, and a 50 MiB save_temp_file through the real dispatcher in both argument forms, with the
// peak extra memory of each upload.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "app/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/document/extract_pdf_text.h"
#include "commands/document/temp_cleanup.h"
#include "document/pdf_builder.h"
#include "support/temp_env.h"

// Handed to posix_spawn by BM_Pdftotext, so the child runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvanta;

constexpr std::size_t kFiftyMiB = 50u * 1024u * 1024u;

// Created on the first call and kept until the process exits, so the generated PDF and the uploads
// of every benchmark share one directory.
const testing::TempDir& bench_dir() {
    static const testing::TempDir dir;
    return dir;
}

// Both text benchmarks read this one file, written by whichever asks first. The ofstream is a
// temporary, closed at the end of its statement, so the contents are flushed before the path is
// returned.
const fs::path& hundred_page_pdf() {
    static const fs::path path = [] {
        auto file = bench_dir().path() / "hundred.pdf";
        std::ofstream(file, std::ios::binary) << testing::build_pdf(testing::prose_pages(100));
        return file;
    }();
    return path;
}

void BM_ExtractPdfText(benchmark::State& state) {
    // The highest limit the type can hold, so that repeated iterations are not turned away by the
    // rate limiter.
    core::RateLimiter unlimited(std::numeric_limits<std::uint32_t>::max());
    core::ThreadPool blocking(2);
    const document::ExtractionSetup setup{.temp_dir = bench_dir().path(),
                                          .limiter = unlimited,
                                          .pool = &blocking,
                                          .wait = document::kExtractionWait,
                                          .worker_program = QUORVANTA_PROGRAM};
    std::size_t chars = 0;
    for (auto _ : state) {
        auto result = document::extract_pdf_text(hundred_page_pdf().string(), setup);
        // Two failures are told apart: no result at all, and a result that reports no success.
        // Either ends the run, so a failed extraction is never counted as a fast one.
        if (!result || !result->success) {
            state.SkipWithError("extraction failed");
            break;
        }
        chars = result->text.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["text_bytes"] = static_cast<double>(chars);
}
BENCHMARK(BM_ExtractPdfText)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

#ifdef QUORVANTA_PDFTOTEXT
// The reference: the poppler-utils tool on the same file, text thrown away.
void BM_Pdftotext(benchmark::State& state) {
    // argv borrows this string's buffer, so it has to outlive the loop.
    const std::string input = hundred_page_pdf().string();
    // RUSAGE_CHILDREN adds up all children waited for since the process began, including those of
    // earlier benchmarks; only the difference between two readings belongs to this run.
    rusage start{};
    ::getrusage(RUSAGE_CHILDREN, &start);
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>(QUORVANTA_PDFTOTEXT), const_cast<char*>(input.c_str()),
                        const_cast<char*>("/dev/null"), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, QUORVANTA_PDFTOTEXT, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("pdftotext could not start");
            break;
        }
        // The wait also makes the child's CPU time count: RUSAGE_CHILDREN leaves out children not
        // yet waited for.
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("pdftotext failed");
            break;
        }
    }
    rusage end{};
    ::getrusage(RUSAGE_CHILDREN, &end);
    // User plus system time in milliseconds: 1 s and 250000 us give 1000 + 250 = 1250.
    const auto cpu_ms = [](const rusage& r) {
        return (static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3) +
               (static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3);
    };
    // The child's own CPU time: comparable with the extraction's process CPU time under load.
    state.counters["child_cpu_ms"] =
        (cpu_ms(end) - cpu_ms(start)) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
#endif

// The colon makes the whole field name match. stod skips the padding and stops at the unit, so
// "VmHWM:  204800 kB" gives 204800 / 1024 = 200 MiB. None when the field is absent.
std::optional<double> status_mib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return std::nullopt;
}

// One 50 MiB upload per iteration through the dispatcher; `json` picks the array-of-numbers
// form, else the packed form the page's bridge module sends.
void run_upload(benchmark::State& state, bool json) {
    const auto registry = app::build_command_registry();
    bridge::AppState app_state;
    app_state.paths.temp_dir = bench_dir().path();
    core::ThreadPool pool(1);
    bridge::Dispatcher dispatcher(registry, app_state, pool);

    bridge::Bytes bytes(kFiftyMiB);
    // The cast wraps at 256 (i = 37 gives 259, stored as 3). As 7 is odd, each run of 256 bytes
    // holds every value once, so the JSON form gets a fixed mix of one-, two- and three-digit
    // numbers.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::string json_body;
    if (json) {
        json_body = R"({"fileName":"big.txt","fileData":[)";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i != 0) json_body += ',';
            json_body += std::to_string(bytes[i]);
        }
        json_body += "]}";
    }
    double peak_extra = 0;
    for (auto _ : state) {
        // Building the call copies the whole body, which must stay out of the measured time.
        state.PauseTiming();
        bridge::BridgeCall call{"save_temp_file", {}, {}, {}};
        if (json) {
            call.body.assign(json_body.begin(), json_body.end());
        } else {
            call.body = bytes;
            call.binary_args = R"({"fileName":"big.txt"})";
            call.bytes_key = "fileData";
        }
        // Sets VmHWM back to the current resident size; without it the peak of an earlier
        // iteration would remain. It comes after the body is built, so `before` already includes
        // that copy and the difference shows only what the dispatcher adds.
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto before = status_mib("VmRSS").value_or(0);
        state.ResumeTiming();

        const auto reply = dispatcher.run_now(std::move(call));

        state.PauseTiming();
        // Keeps the worst iteration, not the mean.
        peak_extra = std::max(peak_extra, status_mib("VmHWM").value_or(0) - before);
        if (reply.kind != bridge::CommandReply::Kind::Ok) state.SkipWithError("upload failed");
        // Untimed, and done in each iteration so that the 50 MiB files do not pile up.
        document::cleanup_all_temp_files();
        state.ResumeTiming();
    }
    state.counters["peak_extra_MiB"] = peak_extra;
    // The packed body is 50 MiB. In JSON, 256 bytes take 658 digits and 256 commas, about 3.57
    // characters a byte, so that body is about 178.5 MiB.
    state.counters["body_MiB"] =
        static_cast<double>(json ? json_body.size() : bytes.size()) / (1024.0 * 1024.0);
}

void BM_SaveTempFilePacked(benchmark::State& state) { run_upload(state, false); }
void BM_SaveTempFileJson(benchmark::State& state) { run_upload(state, true); }
// A fixed iteration count spares the trial runs that search for one, each of which would build the
// bodies again.
BENCHMARK(BM_SaveTempFilePacked)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SaveTempFileJson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
