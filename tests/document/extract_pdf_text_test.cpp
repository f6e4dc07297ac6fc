/*
 * Calls the PDF extraction command through the fixture's dispatcher on uploads stored in its temp
 * dir, and compares the reply's kind and exact JSON body. A reply of kind "ok" can still say that
 * nothing was extracted, by carrying success false, while other errors arrive as "failed" or
 * "refused". The rate limiter reads the fixture's clock_, so a test moves time by hand instead of
 * sleeping. The time-out test calls the extraction function directly, because it needs a thread
 * pool it can block, and the last test exercises the control-character filter on its own.
 */
#include "commands/document/extract_pdf_text.h"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "bridge/wire_forms.h"
#include "commands/document/pdf_reader.h"
#include "commands/document/pdf_worker.h"
#include "core/json_text.h"
#include "document/document_fixture.h"
#include "document/hostile_pdf.h"
#include "document/pdf_builder.h"

namespace quorvanta::testing {
namespace {

namespace fs = std::filesystem;

std::string args_for(const std::string& path) {
    return core::dump_json(nlohmann::json{{"filePath", path}});
}

// The body of an "ok" reply that extracted nothing. The ordered_json keeps the keys as written
// here, where plain json would sort them and break the byte-for-byte comparison.
std::string refusal(const std::string& error) {
    return core::dump_json(nlohmann::ordered_json{
        {"success", false}, {"text", ""}, {"page_count", nullptr}, {"error", error}});
}

// The brackets are PDF string delimiters, so the builder has to escape them; finding them
// unescaped in the extracted text covers that path too.
const std::vector<PdfPage> kTwoPages = {{{"First page: alpha words", "and (brackets)"}},
                                        {{"Second page: omega words"}}};

class ExtractPdfText : public DocumentCommands {};

TEST_F(ExtractPdfText, TwoPagesGiveBothPagesWordsAndTheirCount) {
    const auto path = upload_path("two.pdf", build_pdf(kTwoPages));
    const auto reply = call("extract_pdf_text", args_for(path));
    ASSERT_EQ(kind_name(reply), "ok") << reply.body;
    // A line ends in one newline and a page adds another, so the first page closes with
    // "(brackets)\n\n".
    EXPECT_EQ(reply.body, R"({"success":true,"text":"First page: alpha words\nand (brackets)\n\n)"
                          R"(Second page: omega words\n\n","page_count":2})");
}

TEST_F(ExtractPdfText, AnUpperCaseExtensionIsExtracted) {
    const auto path = upload_path("SCAN.PDF", build_pdf(kTwoPages));
    const auto reply = call("extract_pdf_text", args_for(path));
    EXPECT_NE(reply.body.find(R"("success":true)"), std::string::npos) << reply.body;
}

TEST_F(ExtractPdfText, ATreeThatPromisesMissingPagesKeepsTheTextButNotTheCount) {
    // Two pages are written but /Count says 3, so the number in the tree cannot be trusted while
    // both pages can still be read.
    const auto path = upload_path("torn.pdf", build_pdf(kTwoPages, 3));
    const auto reply = call("extract_pdf_text", args_for(path));
    ASSERT_EQ(kind_name(reply), "ok") << reply.body;
    const auto answer = nlohmann::ordered_json::parse(reply.body);
    EXPECT_TRUE(answer["success"].get<bool>());
    EXPECT_TRUE(answer["page_count"].is_null());
    EXPECT_NE(answer["text"].get<std::string>().find("omega"), std::string::npos);
    // The three keys read above are all there is: a doubtful count adds no error key.
    EXPECT_EQ(answer.size(), 3u);
}

TEST_F(ExtractPdfText, RefusalsAndErrorsForPathsThatAreNoReadablePdfUpload) {
    const TempDir elsewhere;
    const auto outside = elsewhere.path() / "outside.pdf";
    write_file(outside, build_pdf(kTwoPages));
    const auto text_upload = upload_path("notes.txt", "plain");
    const auto garbage = upload_path("garbage.pdf", "this is not a PDF at all");
    // The link's name ends in .pdf but it leads to the text upload, so the expected "Not a PDF
    // file" shows that the link's own name does not decide the type.
    const auto disguised = temp() / "disguised.pdf";
    fs::create_symlink(text_upload, disguised);
    fs::create_directory(temp() / "sub");
    const auto missing_inside = (temp() / "missing.pdf").string();
    // Code that stopped at the NUL would see the path of the text upload, which exists; the
    // expected answer is that the whole string names no file.
    const auto with_nul = text_upload + std::string(1, '\0') + ".pdf";
    // This resolves to the garbage upload inside the temp dir, so the refusal must come from the
    // spelling of the path and not from where it leads.
    const auto dotdot = (temp() / "sub" / ".." / fs::path(garbage).filename()).string();

    struct Case {
        std::string label;
        std::string path;
        std::string kind;
        std::string body;
    };
    // The order of the checks shows in the answers: /nonexistent/x.pdf lies outside the temp dir
    // yet is "File not found", so existence is looked at before the directory is.
    const std::vector<Case> cases = {
        {"missing inside", missing_inside, "ok", refusal("File not found: " + missing_inside)},
        {"missing elsewhere", "/nonexistent/x.pdf", "ok",
         refusal("File not found: /nonexistent/x.pdf")},
        {"NUL before existence", with_nul, "ok", refusal("File not found: " + with_nul)},
        {"a text file", text_upload, "ok", refusal("Not a PDF file")},
        {"a link named like a PDF", disguised.string(), "ok", refusal("Not a PDF file")},
        {"outside the temp dir", outside.string(), "failed",
         R"({"category":"validation","message":"Access denied: path is not in an allowed directory","recoverable":true,"suggestion":"Please check your input and try again"})"},
        {"a '..' component", dotdot, "failed",
         R"({"category":"validation","message":"Invalid path: path traversal detected","recoverable":true,"suggestion":"Please check your input and try again"})"},
        {"garbage bytes", garbage, "failed",
         R"({"category":"filesystem","message":"Failed to extract PDF text: the file is not a readable PDF document","recoverable":true,"suggestion":"Check the file path and try again"})"},
    };
    // The table makes eight calls on one clock that stands still, and the limiter grants ten. With
    // more than two further cases, the later ones could meet the rate limit instead of their own
    // error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reply = call("extract_pdf_text", args_for(c.path));
        EXPECT_EQ(kind_name(reply), c.kind);
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_TRUE(fs::exists(garbage));  // extraction never deletes
}

TEST_F(ExtractPdfText, TheEleventhCallInAMinuteIsLimitedUntilATokenIsEarned) {
    // A call that ends in "File not found" still spends a token, so the limit can be reached
    // without building a PDF.
    const auto missing = args_for((temp() / "none.pdf").string());
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(call("extract_pdf_text", missing).body.find("File not found"), std::string::npos);
    }
    const std::string limited =
        R"({"category":"ratelimit","message":"Rate limit exceeded (10 requests/minute). Please wait ~6 seconds before retrying.","recoverable":true,"suggestion":"Please wait before extracting another PDF"})";
    EXPECT_EQ(call("extract_pdf_text", missing).body, limited);
    // Ten tokens a minute is one every 6 seconds. At 5.9 s none has been earned; the next 100 ms
    // complete it, one call gets through and the one after is limited again. The limited calls in
    // between do not push the moment back.
    clock_.advance(std::chrono::milliseconds(5'900));
    EXPECT_EQ(call("extract_pdf_text", missing).body, limited);
    clock_.advance(std::chrono::milliseconds(100));
    EXPECT_NE(call("extract_pdf_text", missing).body.find("File not found"), std::string::npos);
    EXPECT_EQ(call("extract_pdf_text", missing).body, limited);
}

TEST_F(ExtractPdfText, RefusedWithoutTheRateLimitersAndWithoutAPath) {
    EXPECT_EQ(call("extract_pdf_text", "{}").body,
              R"("command extract_pdf_text missing required key filePath")");
    // With the limiters gone the call is refused before the path is looked at: /x.pdf would
    // otherwise be reported as not found.
    state_.rate_limiters.set(nullptr);
    const auto reply = call("extract_pdf_text", args_for("/x.pdf"));
    EXPECT_EQ(kind_name(reply), "refused");
    EXPECT_EQ(reply.body,
              R"("state not managed for field `rate_limiters` on command `extract_pdf_text`")");
}

TEST_F(ExtractPdfText, AJobThatDoesNotFinishInTimeFailsTheCall) {
    const auto path = upload_path("slow.pdf", build_pdf(kTwoPages));
    // The pool's single thread waits at the gate, so the extraction job can only queue and the 50
    // ms wait runs out. The outcome does not depend on how fast the PDF could be read.
    core::ThreadPool busy(1);
    std::promise<void> release;
    busy.submit([gate = release.get_future().share()] { gate.wait(); });
    core::RateLimiter limiter(10, clock_.source());
    const auto result = document::extract_pdf_text(path, {.temp_dir = temp(),
                                                          .limiter = limiter,
                                                          .pool = &busy,
                                                          .wait = std::chrono::milliseconds(50),
                                                          .worker_program = worker_program()});
    // The gate opens only once the result is in; opened earlier, the job could finish in time.
    release.set_value();
    ASSERT_FALSE(result);
    // This error has no suggestion, and the wire form leaves the key out instead of sending null.
    EXPECT_EQ(
        core::dump_json(bridge::to_wire(result.error())),
        R"({"category":"filesystem","message":"Operation failed: extract PDF text","recoverable":true})");
}

TEST_F(ExtractPdfText, ADocumentThatInflatesToHundredsOfMegabytesFailsWithinItsLimits) {
    // 300 MiB of page content from a file that must stay below 32 KiB, so a check on the file's
    // size would not stop it.
    const auto bomb = inflating_pdf(300);
    ASSERT_LT(bomb.size(), 32u << 10);
    const auto path = upload_path("bomb.pdf", bomb);
    const auto reply = call("extract_pdf_text", args_for(path));
    ASSERT_EQ(kind_name(reply), "failed") << reply.body;
    const auto message = nlohmann::json::parse(reply.body)["message"].get<std::string>();
    // Which limit is reached first depends on the speed of the machine, so either message is
    // accepted.
    EXPECT_TRUE(message == "Failed to extract PDF text: the document took too long to read" ||
                message ==
                    "Failed to extract PDF text: the document needs more memory than allowed")
        << message;
    // The reader was a child of ours and never held more than its address space.
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    // Linux gives ru_maxrss in KiB, hence the factor 1024. For RUSAGE_CHILDREN it is the largest
    // child that has ended and been waited for, not a sum.
    EXPECT_LT(static_cast<std::uint64_t>(children.ru_maxrss) * 1024, document::kWorkerAddressSpace);
    // The program reads the next document as before.
    const auto next =
        call("extract_pdf_text", args_for(upload_path("two.pdf", build_pdf(kTwoPages))));
    EXPECT_NE(next.body.find(R"("success":true)"), std::string::npos) << next.body;
}

TEST(ControlCharacterFilter, DropsC0AndC1ControlsButKeepsTabsAndLineBreaks) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 8 keeps the NUL, at which a plain literal would end. U+0085 and U+009F
    // take two bytes each in UTF-8 and both must go, while U+00A0, the first character after the
    // C1 range, stays. Of an escape sequence only the ESC itself is dropped: "[0m" remains.
    const std::vector<Case> cases = {
        {"page\fbreak", "pagebreak"},
        {std::string("nul\0here", 8), "nulhere"},
        {"esc\x1b[0m", "esc[0m"},
        {"next\u0085line", "nextline"},
        {"del\x7f and \u009f end", "del and  end"},
        {"tab\there\r\nline", "tab\there\r\nline"},
        {"nbsp\u00a0 \u00e9t\u00e9 \u20ac \U0001F600",
         "nbsp\u00a0 \u00e9t\u00e9 \u20ac \U0001F600"},
    };
    for (const auto& c : cases) EXPECT_EQ(document::filter_control_characters(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvanta::testing
