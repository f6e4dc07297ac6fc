/*
 * Runs model downloads against a loopback HTTP server and checks three outcomes: the returned
 * result, the files in the models folder and the progress events. In the fixture, fetch passes
 * sink() to the download; the sink stores events under a mutex and wakes waiters, and a test reads
 * a copy through events(). Failures come from the server's routes, from an injected file system or
 * from an injected clock. The later tests need no fixture: they check URL and name rules, and
 * drive the bridge commands with their own state and temporary folder. Expected bytes are computed
 * by pattern_bytes, so no sample files are needed.
 */
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/statvfs.h>
#include <unistd.h>

#include "bridge/wire_forms.h"
#include "commands/download/download_model.h"
#include "commands/download/model_files.h"
#include "core/json_text.h"
#include "download/http_fixture.h"
#include "llama_server/bridge_call.h"
#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/temp_env.h"

namespace quorvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = bridge::CommandReply::Kind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One progress report as the sink saw it: the arrival time for checking the throttle, the parsed
// value for single fields, and the raw text for exact key order and number spelling, which parsing
// does not keep.
struct Event {
    std::chrono::steady_clock::time_point at;
    nlohmann::json payload;
    std::string text;
};

class DownloadTest : public ::testing::Test {
  protected:
    // The app data folder is only named here, not created, so each test starts without a models
    // folder and the download has to make it.
    DownloadTest() {
        paths_.app_data_dir = dir_.path() / "app.quorvanta";
        paths_.temp_dir = dir_.path();
    }

    // The returned callback holds a pointer to the fixture, so a download must end before its test
    // does. It may run on another thread, as in the test with two downloads, hence the lock around
    // the append.
    download::ProgressSink sink() {
        return [this](const download::DownloadProgress& progress) {
            // Progress goes through the wire conversion, so the tests check the JSON text that
            // conversion yields and not just the struct.
            const auto payload = core::dump_json(bridge::to_wire(progress));
            std::lock_guard lock(mutex_);
            events_.push_back(
                {std::chrono::steady_clock::now(), nlohmann::json::parse(payload), payload});
            changed_.notify_all();
        };
    }

    // Passes the fixture's paths and sink along with a URL on the local server. Without a name,
    // the stored file takes its name from the URL.
    core::Result<std::string> fetch(const std::string& path,
                                    const std::optional<std::string>& name = std::nullopt,
                                    const download::DownloadOptions& options = {}) {
        return download::download_gguf_model(paths_, sink(), http_.url(path), name, options);
    }

    // Returns a copy, so a test can walk the events without holding the lock while a download may
    // still be adding to them.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    fs::path models() const { return *paths_.app_data_dir / "models"; }

    // Nothing under the name, and no part file either.
    void expect_no_file(const std::string& name) {
        EXPECT_FALSE(fs::exists(models() / name)) << name;
        EXPECT_FALSE(fs::exists(models() / (name + ".part"))) << name;
    }

    TempDir dir_;
    core::AppPaths paths_;
    HttpFixture http_;
    // Guards events_. The sink signals changed_ after each append, so a test can wait for a
    // transfer to have begun without polling.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The size is 8 MiB plus 123 bytes, so the server sends 128 full chunks and one short one. At 3 ms
// each the body takes about 0.4 s, long enough for several throttled events.
TEST_F(DownloadTest, StreamsTheBytesWithThrottledProgress) {
    constexpr std::uint64_t kSize = 8 * 1024 * 1024 + 123;
    const auto path = fetch(fmt::format("/files/model-Q4_K_M.gguf?size={}&delay_ms=3", kSize));
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(*path, (models() / "model-Q4_K_M.gguf").string());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 8 MiB.
    EXPECT_TRUE(read_file(*path) == pattern_bytes(kSize));
    EXPECT_FALSE(fs::exists(*path + ".part"));

    const auto seen = events();
    ASSERT_GE(seen.size(), 3u);
    // Comparing the text pins the key order and the spelling 0.0, which a comparison of parsed
    // values would let pass as 0.
    EXPECT_EQ(
        seen.front().text,
        fmt::format(
            R"({{"downloaded":0,"total":{},"percentage":0.0,"filename":"model-Q4_K_M.gguf","speed_mbps":0.0}})",
            kSize));
    EXPECT_EQ(seen.back().payload["downloaded"], kSize);
    EXPECT_EQ(seen.back().payload["percentage"], 100.0);
    EXPECT_GT(seen.back().payload["speed_mbps"].get<double>(), 0.0);
    // Throttled: far fewer events than 64 KiB chunks, each after 100 ms or 1 MiB.
    EXPECT_LT(seen.size(), kSize / HttpFixture::kChunk / 2);
    // Each step compares an event with the one before it. Starting at 2 leaves out the gap after
    // the opening event, and stopping before the last leaves out the closing one, so neither has
    // to meet the throttle's limits.
    for (std::size_t i = 2; i + 1 < seen.size(); ++i) {
        const auto bytes = seen[i].payload["downloaded"].get<std::uint64_t>() -
                           seen[i - 1].payload["downloaded"].get<std::uint64_t>();
        const auto gap = seen[i].at - seen[i - 1].at;
        // The time is taken in the sink, a little after the download decided to report, so two
        // stamps can lie slightly closer than 100 ms. The 90 ms bound allows for that.
        EXPECT_TRUE(bytes >= (1u << 20) || gap >= 90ms) << "event " << i;
        EXPECT_EQ(seen[i].payload["total"], kSize);
        EXPECT_EQ(seen[i].payload["filename"], "model-Q4_K_M.gguf");
    }
}

TEST_F(DownloadTest, FileOfTheAnnouncedSizeIsKeptOthersReplaced) {
    // The kept content has the announced length but differs from the server's pattern, so reading
    // it back tells a kept file from a fetched one.
    const std::string kept(5000, 'A');
    write_file(models() / "same.gguf", kept);
    const auto same = fetch("/files/same.gguf?size=5000");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(read_file(*same), kept) << "not fetched again";
    // A kept file still reports once, already complete and with no speed, so a listener sees the
    // download finish.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(
        events()[0].text,
        R"({"downloaded":5000,"total":5000,"percentage":100.0,"filename":"same.gguf","speed_mbps":0.0})");

    // Ten bytes against an announced 5000: the sizes differ, so the file is fetched anew and its
    // old content is gone.
    write_file(models() / "other.gguf", std::string(10, 'B'));
    const auto other = fetch("/files/other.gguf?size=5000");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(read_file(*other), pattern_bytes(5000));
}

TEST_F(DownloadTest, WithoutALengthAnyPresentFileIsReplaced) {
    // The old file is exactly as long as the coming body. With no length announced there is
    // nothing to compare it with, so even a file of the right size must be replaced.
    write_file(models() / "nolen.gguf", std::string(3000, 'C'));
    const auto path = fetch("/chunked/nolen.gguf?size=3000");
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(read_file(*path), pattern_bytes(3000));
    const auto seen = events();
    ASSERT_GE(seen.size(), 2u);
    // Until the body ends the total is unknown and is sent as 0, and the percentage stays at 0
    // rather than being divided by it. The last event, checked after the loop, still says 100.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].payload["total"], 0);
        EXPECT_EQ(seen[i].payload["percentage"], 0.0);
    }
    EXPECT_EQ(seen.back().payload["percentage"], 100.0);
    EXPECT_EQ(seen.back().payload["downloaded"], 3000);
}

TEST_F(DownloadTest, RefusalSaysTheStatusWithItsStandardPhrase) {
    // Each pair is the status the server is asked for and the text expected after the fixed
    // prefix. A code without a phrase must leave no trailing space.
    const std::vector<std::pair<int, std::string>> cases = {
        {402, "402 Payment Required"},
        {406, "406 Not Acceptable"},
        {418, "418 I'm a teapot"},
        {451, "451 Unavailable For Legal Reasons"},
        {511, "511 Network Authentication Required"},
        {599, "599"},  // no standard phrase
    };
    for (const auto& [status, said] : cases) {
        const auto result = fetch(fmt::format("/status/{}/refused.gguf", status));
        // ASSERT leaves the test here, before error() is read from a result that holds a value.
        ASSERT_FALSE(result.has_value()) << status;
        EXPECT_EQ(result.error().message, "Download failed with status: " + said);
        expect_no_file("refused.gguf");
    }
}

TEST_F(DownloadTest, FolderWhereTheFileGoesFailsBeforeTheBody) {
    // The inner folder makes taken.gguf non-empty, which is what blocks the download; the second
    // half shows that an empty folder does not.
    fs::create_directories(models() / "taken.gguf" / "inside");
    const auto result = fetch("/stall/taken.gguf?size=100000");  // its body would take 10 s
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "File operation failed: create model file");
    EXPECT_EQ(result.error().category, core::ErrorCategory::Filesystem);
    // The refusal must leave the folder's content alone.
    EXPECT_TRUE(fs::is_directory(models() / "taken.gguf" / "inside"));
    EXPECT_FALSE(fs::exists(models() / "taken.gguf.part"));
    EXPECT_TRUE(events().empty()) << "no progress for a transfer that never started";

    // An empty folder is replaced like a file.
    fs::remove_all(models() / "taken.gguf");
    fs::create_directories(models() / "empty.gguf");
    const auto replaced = fetch("/files/empty.gguf?size=2000");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
    EXPECT_EQ(read_file(*replaced), pattern_bytes(2000));
}

TEST_F(DownloadTest, FailuresLeaveNoFile) {
    // The stall route stays silent for about 10 s before it drops the connection, so a one-second
    // limit makes the download give up first and keeps the test short.
    download::DownloadOptions quick;
    quick.stall_timeout = 1s;
    quick.connect_timeout = 2s;
    struct Case {
        std::string path;
        std::string name;
        std::string message_start;
        std::string suggestion;
    };
    // In order: a path no route matches, a connection dropped after 40000 of 100000 bytes, and a
    // body that goes silent. The stall message goes on with further detail, so messages are
    // compared by their start only.
    const std::vector<Case> cases = {
        {"/nothing/here.gguf", "here.gguf", "Download failed with status: 404 Not Found",
         "Check the download URL is correct"},
        {"/short/cut.gguf?size=100000&sent=40000", "cut.gguf",
         "Download incomplete: received 40000 bytes, expected 100000 bytes",
         "Download interrupted. Please try again."},
        {"/stall/slow.gguf?size=100000", "slow.gguf",
         "Error downloading chunk: ", "Download interrupted. Please try again."},
    };
    for (const auto& c : cases) {
        const auto result = fetch(c.path, std::nullopt, quick);
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_THAT(result.error().message, StartsWith(c.message_start)) << c.path;
        EXPECT_EQ(result.error().suggestion, c.suggestion);
        EXPECT_EQ(result.error().category, core::ErrorCategory::Model);
        EXPECT_TRUE(result.error().recoverable);
        expect_no_file(c.name);
    }

    TempDir unused;
    // Nothing is expected to listen on port 1, so the connection itself fails. That has its own
    // message and suggestion, apart from a server that answers with an error status.
    const auto refused = download::download_gguf_model(
        paths_, sink(), "http://127.0.0.1:1/none.gguf", std::nullopt, quick);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message, StartsWith("Failed to start download: "));
    EXPECT_EQ(refused.error().suggestion, "Check your internet connection");
    expect_no_file("none.gguf");
}

// A full disk while the body is written, a failed flush or a failed rename at the end: nothing
// is left under the name, and the answer and the log say why.
TEST_F(DownloadTest, FileSystemFailuresLeaveNoFileAndSayWhy) {
    using Call = FaultyFileSystem::Call;
    FaultyFileSystem file_system;
    download::DownloadOptions options;
    options.file_system = &file_system;
    // One fault for each late stage: writing the body, flushing it, and moving the part file to
    // its final name.
    const std::vector<std::pair<Call, int>> faults = {
        {Call::WriteAll, ENOSPC}, {Call::Fsync, EIO}, {Call::Rename, EACCES}};
    for (const auto& [call, error] : faults) {
        SCOPED_TRACE(error);
        file_system.fail(call, error);
        ::testing::internal::CaptureStdout();
        // The captured output is collected before the first ASSERT, so an early return cannot
        // leave stdout redirected.
        const auto result = fetch("/files/full.gguf?size=3000000", std::nullopt, options);
        const auto log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(result.has_value());
        // All three faults give the caller the same message; the errno text that tells them apart
        // is looked for in the log.
        EXPECT_EQ(result.error().message, "File operation failed: write to model file");
        EXPECT_EQ(result.error().category, core::ErrorCategory::Filesystem);
        EXPECT_THAT(log, HasSubstr("[write to model file]: " + core::describe_errno(error)));
        expect_no_file("full.gguf");
    }
    // Nothing is armed for this fetch. It must succeed with the same file system object and name,
    // so the earlier failures may leave nothing behind that blocks a retry.
    EXPECT_TRUE(fetch("/files/full.gguf?size=3000000", std::nullopt, options).has_value());
}

// The stall limit is kept on the options' clock: a minute of silence, here 30 s a reading once
// the body began, ends the transfer long before a real minute passes, and nothing is left.
TEST_F(DownloadTest, AStallIsTimedOnTheInjectedClock) {
    download::DownloadOptions options;  // the one-minute stall limit
    std::chrono::steady_clock::time_point now{};
    // Time stands still until the first progress event, so connecting uses up none of the limit.
    // From then on each reading adds 30 s, and two readings cover the minute.
    options.clock = [this, &now] {
        if (!events().empty()) now += 30s;
        return now;
    };
    // Taken from the real clock, since the injected one leaps ahead and cannot show how long the
    // test took.
    const auto began = std::chrono::steady_clock::now();
    const auto result = fetch("/stall/quiet.gguf?size=100000", std::nullopt, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().message, StartsWith("Error downloading chunk: "));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    expect_no_file("quiet.gguf");
}

// The models folder or the part file that cannot be made, locked or emptied: nothing is
// fetched and nothing is put under the name (a part file nobody holds is taken over next time).
TEST_F(DownloadTest, APartFileThatCannotBeMadeFailsBeforeTheTransfer) {
    using Call = FaultyFileSystem::Call;
    struct Row {
        Call call;
        std::string_view step;
    };
    // Each row is the call that fails and the step the message must name. Opening, locking and
    // emptying the part file share one step text, and only the folder has its own.
    const Row rows[] = {{Call::CreateFolders, "create models directory"},
                        {Call::Open, "create model file"},
                        {Call::Lock, "create model file"},
                        {Call::Truncate, "create model file"}};
    FaultyFileSystem file_system;
    download::DownloadOptions options;
    options.file_system = &file_system;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        file_system.fail(row.call, EIO);
        const auto result = fetch("/files/part.gguf?size=3000", std::nullopt, options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, fmt::format("File operation failed: {}", row.step));
        // No event, not even the opening one at 0 bytes, shows that the failure came before the
        // transfer.
        EXPECT_TRUE(events().empty());
        EXPECT_FALSE(fs::exists(models() / "part.gguf"));
    }
    // With no new fault armed the same name must download, even if a failed lock or truncate left
    // a part file behind.
    EXPECT_TRUE(fetch("/files/part.gguf?size=3000", std::nullopt, options).has_value());
}

TEST_F(DownloadTest, SecondDownloadOfANameInProgressIsRefused) {
    download::DownloadOptions quick;
    quick.stall_timeout = 2s;
    // The first download gets 1000 bytes and then silence, so it holds the name until its 2 s
    // stall limit ends it with an error.
    std::thread first(
        [&] { EXPECT_FALSE(fetch("/stall/busy.gguf?size=100000", std::nullopt, quick)); });
    {
        std::unique_lock lock(mutex_);
        // An event proves that the first transfer has started and so holds the name. The condition
        // looks at events_ itself, so an event that arrived before the wait began is not missed.
        ASSERT_TRUE(changed_.wait_for(lock, 5s, [&] { return !events_.empty(); }));
    }
    // Asks for a file the server would deliver at once, so only the download in progress can be
    // the reason for a refusal.
    const auto second = fetch("/files/busy.gguf?size=10");
    // Joined before the checks: the first download must have ended and removed its part file
    // before expect_no_file looks, and an ASSERT must not return while the thread still runs.
    first.join();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "A download of busy.gguf is already in progress");
    expect_no_file("busy.gguf");
    EXPECT_TRUE(fetch("/files/busy.gguf?size=10").has_value()) << "free again afterwards";
}

TEST_F(DownloadTest, FileNameArgumentNamesTheStoredFile) {
    // The given name wins over the one in the URL, for the stored file and in the progress events
    // alike.
    const auto path =
        fetch("/files/mmproj-F16.gguf?size=100", std::string("gemma-mmproj-F16.gguf"));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (models() / "gemma-mmproj-F16.gguf").string());
    EXPECT_FALSE(fs::exists(models() / "mmproj-F16.gguf"));
    EXPECT_EQ(events().back().payload["filename"], "gemma-mmproj-F16.gguf");

    // The folder part of a given name is dropped, so ../up.gguf lands inside the models folder and
    // not beside it.
    const auto cleaned = fetch("/files/x.gguf?size=10", std::string("../up.gguf"));
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(*cleaned, (models() / "up.gguf").string());

    // The extension is checked on the given name, so a URL that ends in .gguf does not help.
    const auto refused = fetch("/files/x.gguf?size=10", std::string("notes.txt"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Invalid file type. Only .gguf files are supported.");
    EXPECT_EQ(refused.error().category, core::ErrorCategory::Validation);
}

TEST(DownloadUrl, FileNameTable) {
    // An empty name marks a URL from which no file name can be taken.
    struct Case {
        std::string url;
        std::optional<std::string> name;
    };
    // The rows pin these rules: the query is cut off, percent escapes and a fragment stay as
    // written, a trailing slash or dot segment is skipped, and a path ending in two dots gives no
    // name.
    const std::vector<Case> cases = {
        {"https://h/org/repo/resolve/main/model-Q4_K_M.gguf?download=true", "model-Q4_K_M.gguf"},
        {"https://h/org/repo/resolve/main/model-Q4_K_M.gguf", "model-Q4_K_M.gguf"},
        {"https://h/my%20model.gguf", "my%20model.gguf"},
        {"https://h/a/model.gguf/", "model.gguf"},
        {"https://h/a/model.gguf/./", "model.gguf"},
        {"https://h/a/..", std::nullopt},
        {"https://h/a.gguf#frag", "a.gguf#frag"},
        {"", std::nullopt},
        {"?x=1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto name = download::file_name_from_url(c.url);
        if (c.name) {
            ASSERT_TRUE(name.has_value()) << c.url;
            EXPECT_EQ(*name, *c.name) << c.url;
        } else {
            ASSERT_FALSE(name.has_value()) << c.url;
            EXPECT_EQ(name.error().message, "Invalid URL: cannot extract filename");
            EXPECT_EQ(name.error().suggestion, "Please check your input and try again");
        }
    }
}

TEST(DownloadUrl, RefusalsBeforeAnyRequest) {
    TempDir dir;
    core::AppPaths paths;
    paths.app_data_dir = dir.path() / "app.quorvanta";
    int events = 0;
    const download::ProgressSink sink = [&](const download::DownloadProgress&) { ++events; };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/m.bin", "Invalid file type. Only .gguf files are supported."},
        {"https://h/m.GGUF", "Invalid file type. Only .gguf files are supported."},
        {"https://h/.gguf", "Invalid filename. Cannot be empty or start with a dot."},
        {"http://example.com/m.gguf", "Invalid URL: only https downloads are allowed"},
        {"ftp://127.0.0.1/m.gguf", "Invalid URL: only https downloads are allowed"},
        {"file:///tmp/m.gguf", "Invalid URL: only https downloads are allowed"},
        {"not a url/m.gguf", "Invalid URL: only https downloads are allowed"},
    };
    for (const auto& [url, message] : cases) {
        const auto result = download::download_gguf_model(paths, sink, url, std::nullopt);
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_EQ(result.error().message, message) << url;
        EXPECT_EQ(result.error().category, core::ErrorCategory::Validation) << url;
    }
    EXPECT_EQ(events, 0);
    // A refused URL must not even create the models folder.
    EXPECT_FALSE(fs::exists(*paths.app_data_dir / "models"));
}

TEST(ModelFiles, ListAndLocateThroughTheBridge) {
    TempDir dir;
    bridge::AppState state;
    state.paths.app_data_dir = dir.path() / "app.quorvanta";
    BridgeCaller caller(state);
    const auto models = *state.paths.app_data_dir / "models";

    // A missing folder is an empty list and not an error.
    EXPECT_EQ(caller.call("list_downloaded_models").body, "[]");
    EXPECT_FALSE(fs::exists(models)) << "listing never creates the folder";

    // Only names ending in lower-case .gguf with something before the ending are listed, so
    // b.GGUF, the part file and the bare .gguf drop out.
    for (const char* name : {"a.gguf", "b.GGUF", "c.gguf.part", "mmproj-x.gguf", ".gguf"}) {
        write_file(models / name, "x");
    }
    // A folder with a matching name is listed and located too: the name decides, not the kind of
    // entry.
    fs::create_directories(models / "d.gguf");
    auto listed = nlohmann::json::parse(caller.call("list_downloaded_models").body)
                      .get<std::vector<std::string>>();
    // Sorted because directory order is not fixed.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a.gguf", "d.gguf", "mmproj-x.gguf"}));

    // The folder part is dropped here as in a download, so the answer is a.gguf inside the models
    // folder. The expected body is built as JSON, since the path comes back as a quoted string.
    EXPECT_EQ(caller.call("get_model_path", R"({"filename":"../a.gguf"})").body,
              nlohmann::json((models / "a.gguf").string()).dump());
    EXPECT_EQ(caller.call("get_model_path", R"({"filename":"d.gguf"})").kind, Kind::Ok);
    EXPECT_EQ(
        caller.call("get_model_path", R"({"filename":"model.bin"})").body,
        R"({"category":"validation","message":"Invalid file type. Only .gguf files are supported.",)"
        R"("recoverable":true,"suggestion":"Please check your input and try again"})");
    EXPECT_EQ(caller.call("get_model_path", R"({"filename":"gone.gguf"})").body,
              R"({"category":"model","message":"Model not found","recoverable":true,)"
              R"("suggestion":"Download the model first"})");
    // Without its argument the command is refused, which is a different reply kind from the Ok
    // checked above.
    EXPECT_EQ(caller.call("get_model_path").kind, Kind::Refused);
}

TEST(ModelFiles, DownloadThroughTheBridgeTakesFileName) {
    TempDir dir;
    HttpFixture http;
    bridge::AppState state;
    state.paths.app_data_dir = dir.path() / "app.quorvanta";
    int events = 0;
    state.emit = [&](std::string_view, const std::string&) { ++events; };
    BridgeCaller caller(state);
    const auto reply = caller.call(
        "download_gguf_model",
        nlohmann::json{{"url", http.url("/files/m.gguf?size=10")}, {"fileName", "n.gguf"}}.dump());
    EXPECT_EQ(reply.body,
              nlohmann::json((*state.paths.app_data_dir / "models" / "n.gguf").string()).dump());
    // Ten bytes are too few for a throttled event in between, so there is just the opening event
    // and the closing one.
    EXPECT_EQ(events, 2);
    // A missing key is answered with a plain JSON string, not with the error object used for
    // failed downloads.
    EXPECT_EQ(caller.call("download_gguf_model", R"({"fileName":"n.gguf"})").body,
              R"("command download_gguf_model missing required key url")");
}

TEST(SystemResources, ReportsTheMachinesMemoryAndTheModelDisksFreeSpace) {
    TempDir dir;
    bridge::AppState state;
    // The models folder is not made yet: its nearest existing parent's disk counts.
    state.paths.app_data_dir = dir.path() / "app.quorvanta";
    BridgeCaller caller(state);
    const auto reply = caller.call("get_system_resources");
    ASSERT_EQ(reply.kind, Kind::Ok) << reply.body;
    const auto figures = nlohmann::json::parse(reply.body);
    // The struct keyword is needed because a function of the same name hides the type.
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so their
    // product is the free space in bytes.
    const auto free = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    // Other writers on the disk move the figure a little between the two reads.
    EXPECT_NEAR(figures["models_free_bytes"].get<double>(), free, 512.0 * 1024 * 1024);
    const auto pages = static_cast<double>(::sysconf(_SC_PHYS_PAGES));
    const auto total = pages * static_cast<double>(::sysconf(_SC_PAGESIZE));
    EXPECT_NEAR(figures["total_memory_bytes"].get<double>(), total, total * 0.01);
    EXPECT_GT(figures["available_memory_bytes"].get<double>(), 0);
    EXPECT_LE(figures["available_memory_bytes"].get<double>(),
              figures["total_memory_bytes"].get<double>());

    // Without an app data folder there is no disk to ask about, so the free space is null while
    // the command still answers.
    state.paths.app_data_dir.reset();
    EXPECT_EQ(nlohmann::json::parse(caller.call("get_system_resources").body)["models_free_bytes"],
              nullptr);
}

// The commands must stand next to each other in this order, but the block may start anywhere in
// the registry and others may follow it.
TEST(CommandTable, LocalModelCommandsInPageOrder) {
    const auto registry = app::build_command_registry();
    std::vector<std::string> names;
    for (const auto& entry : registry.entries()) names.push_back(entry.name);
    const std::vector<std::string> expected = {
        "download_gguf_model",          "list_downloaded_models",   "get_model_path",
        "llama_server_check_installed", "llama_server_start",       "llama_server_stop",
        "llama_server_status",          "llama_server_get_api_url", "llama_server_slot_save",
        "llama_server_slot_restore",    "llama_server_slot_erase",  "get_system_resources"};
    const auto first = std::find(names.begin(), names.end(), expected.front());
    ASSERT_NE(first, names.end());
    // Checked first, because building the range below would otherwise run past the end of names.
    ASSERT_GE(static_cast<std::size_t>(names.end() - first), expected.size());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())),
              expected);
}

}  // namespace
}  // namespace quorvanta::testing
