/*
 * Sends the page's service commands through a real dispatcher and checks the kind and the exact
 * body of each reply. The fixture puts the command table, a scripted shell and an app data dir
 * under one temporary directory, so a test can issue a command and then look at the disk, the
 * recorded shell requests or the log. The tests rely on the dispatcher seeing later changes to the
 * fixture's registry and state, which is how a restart or another shell is played out. Two further
 * tests build the settings store directly, because they need a fixed clock or a failing file
 * system.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "app/command_table.h"
#include "app/page_server.h"
#include "bridge/dispatcher.h"
#include "bridge/page_services/page_asked_dialogs.h"
#include "bridge/page_services/page_shell.h"
#include "bridge/page_services/settings_store.h"
#include "context/capability.h"
#include "core/app_error.h"
#include "core/json_text.h"
#include "document/document_fixture.h"
#include "download/http_fixture.h"
#include "helpers/attachments/base64.h"
#include "shell/loopback/scripted_shell.h"
#include "support/faulty_file_system.h"
#include "support/temp_env.h"

namespace quorvanta::bridge {
namespace {

namespace fs = std::filesystem;
using Kind = CommandReply::Kind;
using shell::loopback::RecordingOpener;
using shell::loopback::RecordingWindow;
using shell::loopback::ScriptedDialogs;
using testing::read_file;
using testing::write_file;

// Gives the body expected when a command answers with plain text, which travels as a JSON string:
// quotes are added and control characters escaped, so a reply can be compared byte for byte.
std::string text(std::string_view value) {
    return core::dump_json(nlohmann::json(std::string(value)));
}

// Matches the prefix at the start of the name only, so "settings.json" also finds
// "settings.json.tmp" and anything set aside under that name. The order of a directory listing is
// unspecified, so a caller that compares names must sort them. The directory has to exist,
// otherwise the iterator throws.
std::vector<std::string> entries_named(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
}

// The real command table over an app data dir of the test's own, with a scripted shell whose
// dialog answers a test writes with `script`.
class PageServices : public ::testing::Test {
  protected:
    PageServices() {
        testing::log_text();  // logging installed before any command logs
        state_.paths.app_data_dir = app_dir_;
        state_.paths.temp_dir = temp_.path();
        // The recording opener and window are shared with the fixture, so a test can ask
        // afterwards what reached them. Tests that swap in another shell replace this whole
        // object.
        state_.page_shell.set(std::make_shared<page_services::PageShell>(page_services::PageShell{
            std::make_shared<ScriptedDialogs>(script_path_), opener_, window_}));
    }

    // Takes an array with one element per dialog, used in order: null cancels, a string is one
    // path, an array is several paths. Write it before the first dialog opens, because that is
    // when the file is read.
    void script(const nlohmann::json& answers) { write_file(script_path_, answers.dump()); }

    // Returns the reply as it is, refusals and failures included, so this is the one to use when a
    // command is expected not to succeed. The arguments default to an empty object, which is still
    // a valid body.
    CommandReply call(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
        const auto body = args.dump();
        return dispatcher_.run_now(
            BridgeCall{command, Bytes(body.begin(), body.end()), std::nullopt, {}});
    }
    // The answer of a call that must succeed, as JSON.
    nlohmann::json ok(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
        const auto reply = call(command, args);
        EXPECT_EQ(reply.kind, Kind::Ok) << command << " " << args.dump() << " -> " << reply.body;
        // With exceptions turned off, a body that is not JSON becomes a discarded value instead of
        // a throw, so the test goes on to report its own comparison as well.
        return nlohmann::json::parse(reply.body, nullptr, false);
    }
    // A fresh registry over the same dir, as after a restart of the program.
    void restart() { registry_ = app::build_command_registry(); }

    fs::path settings() const { return app_dir_ / "settings.json"; }

    // Declaration order matters from here on: the two paths are built from temp_, and dispatcher_
    // is built from registry_, state_ and pool_. Destruction runs the other way, so the dispatcher
    // and the pool are gone before the directory is.
    testing::TempDir temp_;
    fs::path app_dir_ = temp_.path() / "app.quorvanta";
    fs::path script_path_ = temp_.path() / "dialogs.json";
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
    CommandRegistry registry_ = app::build_command_registry();
    AppState state_;
    core::ThreadPool pool_{4};
    Dispatcher dispatcher_{registry_, state_, pool_};
};

// Two different refusals are told apart: a command without a grant is "not allowed by ACL", while
// one that is granted but not registered is "not found". The calls carry no arguments, and no
// complaint about arguments comes first.
TEST_F(PageServices, CapabilityDecidesBeforeAnyService) {
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"global_shortcut.register", "Command global_shortcut.register not allowed by ACL"},
        {"window_state.save_window_state",
         "Command window_state.save_window_state not allowed by ACL"},
        {"store.drop_everything", "Command store.drop_everything not allowed by ACL"},
        {"dialog.ask", "Command dialog.ask not found"},  // granted, but the page never asks
        {"os.platform", "Command os.platform not found"},
    };
    for (const auto& [command, refusal] : refusals) {
        const auto reply = call(command);
        EXPECT_EQ(reply.kind, Kind::Refused) << command;
        EXPECT_EQ(reply.body, text(refusal)) << command;
    }
    // Every service operation registered here holds a grant, and is marked for the check.
    for (const auto& entry : registry_.entries()) {
        // Service operations are recognised by the dot in their name; commands without one are
        // outside this check.
        if (entry.name.find('.') == std::string::npos) continue;
        EXPECT_TRUE(entry.service) << entry.name;
        EXPECT_EQ(context::service_access(entry.name), context::Access::Granted) << entry.name;
    }
}

// Follows one store through its life: empty, filled, changed, restarted, reloaded, cleared and
// reset. The steps build on each other, so a key added early on shows up in every later count and
// listing.
TEST_F(PageServices, StoreKeepsValuesInOrderAndAcrossRestarts) {
    EXPECT_EQ(ok("store.load", {{"path", "settings.json"}}), nullptr);
    EXPECT_FALSE(fs::exists(settings()));  // nothing written until something changes
    // A missing key answers null and is not an error.
    EXPECT_EQ(ok("store.get", {{"path", "settings.json"}, {"key", "model-storage"}}), nullptr);

    ok("store.set",
       {{"path", "settings.json"}, {"key", "setup-storage"}, {"value", R"({"state":{}})"}});
    ok("store.set", {{"key", "model-storage"}, {"value", "m1"}});  // path defaults to settings.json
    ok("store.set", {{"key", "numbers"}, {"value", {3, 1.5, nullptr}}});
    ok("store.set", {{"key", "setup-storage"}, {"value", "s2"}});  // replaced in place

    EXPECT_EQ(ok("store.get", {{"key", "setup-storage"}}), "s2");
    EXPECT_EQ(ok("store.has", {{"key", "numbers"}}), true);
    EXPECT_EQ(ok("store.keys"), nlohmann::json({"setup-storage", "model-storage", "numbers"}));
    EXPECT_EQ(ok("store.length"), 3);
    EXPECT_EQ(ok("store.values"), nlohmann::json({"s2", "m1", {3, 1.5, nullptr}}));
    // Compares the raw body rather than parsed JSON, which pins the exact text the page receives:
    // an array of key and value pairs in insertion order.
    EXPECT_EQ(call("store.entries").body,
              R"([["setup-storage","s2"],["model-storage","m1"],["numbers",[3,1.5,null]]])");
    EXPECT_EQ(ok("store.delete", {{"key", "numbers"}}), true);
    // Deleting a key that is already gone succeeds and answers false; only the first delete, which
    // removed something, answers true.
    EXPECT_EQ(ok("store.delete", {{"key", "numbers"}}), false);
    EXPECT_EQ(ok("store.has", {{"key", "numbers"}}), false);

    // Every change is on disk at once, in insertion order.
    EXPECT_EQ(nlohmann::ordered_json::parse(read_file(settings())).dump(),
              R"({"setup-storage":"s2","model-storage":"m1"})");
    // The new registry holds nothing in memory, so these entries can only come from the file. The
    // check before this parses with ordered_json because plain nlohmann::json sorts object keys:
    // it would put model-storage first and hide a lost order.
    restart();
    EXPECT_EQ(ok("store.entries"),
              nlohmann::json::parse(R"([["setup-storage","s2"],["model-storage","m1"]])"));

    // A file changed behind the store's back is seen after a reload only.
    write_file(settings(), R"({"other":"x"})");
    EXPECT_EQ(ok("store.keys"), nlohmann::json({"setup-storage", "model-storage"}));
    ok("store.reload");
    EXPECT_EQ(ok("store.keys"), nlohmann::json({"other"}));
    ok("store.clear");
    EXPECT_EQ(read_file(settings()), "{}");
    ok("store.set", {{"key", "a"}, {"value", "1"}});
    // With no defaults in play, reset ends where clear does: no entries, and an empty object on
    // disk.
    ok("store.reset");
    EXPECT_EQ(ok("store.length"), 0);
    EXPECT_EQ(read_file(settings()), "{}");
    EXPECT_TRUE(entries_named(app_dir_, "settings.json.tmp").empty());
}

// Separates the two ways of saying no. Missing or mistyped arguments are Refused, while a path the
// store does not serve is Failed. The path is judged as written, so "../settings.json" is turned
// down although its last part is the right name.
TEST_F(PageServices, StoreRefusesOtherFilesAndBadArguments) {
    const std::vector<std::tuple<std::string, nlohmann::json, Kind, std::string>> cases = {
        {"store.get",
         {{"path", "other.json"}, {"key", "k"}},
         Kind::Failed,
         "store path not allowed: other.json"},
        {"store.set",
         {{"path", "../settings.json"}, {"key", "k"}, {"value", 1}},
         Kind::Failed,
         "store path not allowed: ../settings.json"},
        {"store.get", nlohmann::json::object(), Kind::Refused,
         "command store.get missing required key key"},
        {"store.set",
         {{"key", "k"}},
         Kind::Refused,
         "command store.set missing required key value"},
        {"store.get",
         {{"key", 7}},
         Kind::Refused,
         "invalid args `key` for command `store.get`: invalid type: integer `7`, expected a "
         "string"},
    };
    for (const auto& [command, args, kind, answer] : cases) {
        const auto reply = call(command, args);
        EXPECT_EQ(reply.kind, kind) << command << args.dump();
        EXPECT_EQ(reply.body, text(answer)) << command << args.dump();
    }
    // null is a value like any other.
    ok("store.set", {{"key", "k"}, {"value", nullptr}});
    // get answers null for a missing key, so has is what tells a stored null from no entry at all.
    EXPECT_EQ(ok("store.has", {{"key", "k"}}), true);

    // The store has already been used at this point, and load must fail all the same: an earlier
    // successful open does not cover for a directory that is no longer known.
    state_.paths.app_data_dir.reset();
    const auto reply = call("store.load");
    EXPECT_EQ(reply.kind, Kind::Failed);
    EXPECT_EQ(reply.body, text("the app data dir is unknown: settings.json cannot be kept"));
}

TEST_F(PageServices, FileThatDoesNotParseIsKeptAsideAndTheStoreStartsEmpty) {
    // The five contents fail in different ways: a truncated object, an array, a bare string, an
    // empty file, and an object holding a byte that is not valid UTF-8. The array and the string
    // are valid JSON, but a store needs an object at the top.
    const std::vector<std::string> unreadable = {R"({"model-storage": "cut off)", "[1, 2]",
                                                 "\"text\"", "", "{\"a\": \"\xff\"}"};
    for (const auto& content : unreadable) {
        SCOPED_TRACE(content);
        // Each round starts from an empty directory and a fresh registry. Otherwise files set
        // aside in earlier rounds would break the count of one below, and the store could answer
        // from memory without reading the new content.
        fs::remove_all(app_dir_);
        fs::create_directories(app_dir_);
        write_file(settings(), content);
        restart();

        EXPECT_EQ(ok("store.load"), nullptr);
        EXPECT_EQ(ok("store.keys"), nlohmann::json::array());
        const auto aside = entries_named(app_dir_, "settings.json.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(app_dir_ / aside[0]), content);
        // The bad file was moved and not copied, so nothing stands under the original name until
        // the next change is saved.
        EXPECT_FALSE(fs::exists(settings()));

        ok("store.set", {{"key", "settings-storage"}, {"value", "fresh"}});
        // A store with entries is written with an indent of two spaces, and no newline follows the
        // closing brace.
        EXPECT_EQ(read_file(settings()), "{\n  \"settings-storage\": \"fresh\"\n}");
    }
    const auto log = testing::log_text();
    EXPECT_NE(
        log.find("WARN store: " + settings().string() + " does not parse (not JSON); kept as "),
        std::string::npos);
    EXPECT_NE(log.find("does not parse (not a JSON object)"), std::string::npos);

    // A second bad file in the same second does not replace the first one kept aside.
    write_file(settings(), "{");
    ok("store.reload");
    write_file(settings(), "}");
    ok("store.reload");
    // Three files: one left by the last round of the loop, since each round wiped the directory
    // first, then one for "{" and one for "}". A clash of names would have made it fewer.
    EXPECT_EQ(entries_named(app_dir_, "settings.json.corrupt-").size(), 3u);
}

TEST_F(PageServices, FileThatCannotBeReadFailsWithoutLosingIt) {
    // A directory under the file's name makes the read fail for a reason other than absence or bad
    // content. Unlike removed permissions, this also works when the tests run as root.
    fs::create_directories(settings());  // a folder where the file should be
    // set is in the list because it has to read the existing entries first. If it went ahead after
    // a failed read, it would replace content it had never seen.
    for (const char* command : {"store.load", "store.get", "store.set"}) {
        const auto reply = call(command, {{"key", "k"}, {"value", "v"}});
        EXPECT_EQ(reply.kind, Kind::Failed) << command;
        EXPECT_NE(reply.body.find("failed to read"), std::string::npos) << reply.body;
    }
    EXPECT_TRUE(fs::is_directory(settings()));
    EXPECT_TRUE(entries_named(app_dir_, "settings.json.corrupt-").empty());
}

// Eight writers share one store and one file, each with a key of its own. Every save writes the
// entries of all writers, so a change lost between two of them, or a half-written file, would show
// in the counts at the end.
TEST_F(PageServices, ConcurrentChangesAreAppliedWholeAndTheFileIsNeverTorn) {
    constexpr int kWriters = 8;
    constexpr int kChanges = 40;
    ok("store.load");
    std::atomic<bool> writing{true};
    // Counted in the reader thread and checked after the join, so a torn read does not stop the
    // reader from watching further writes.
    std::atomic<int> torn{0};
    // Reads the file as another process would while the writers run.
    std::thread reader([&] {
        while (writing) {
            const auto bytes = read_file(settings());
            if (bytes.empty()) continue;  // not written yet
            // Parsing without exceptions turns a partial file into a discarded value, which is not
            // an object and so counts as torn.
            if (!nlohmann::json::parse(bytes, nullptr, false).is_object()) ++torn;
        }
    });
    // Each writer sends its changes one after the other, through the pool as the shells do.
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kChanges; ++i) {
                const auto body =
                    nlohmann::json{{"key", fmt::format("writer-{}", w)}, {"value", i}}.dump();
                // One promise per change. The callback holds it by reference, and the wait on its
                // future keeps it in scope until the answer arrives. That wait also puts this
                // writer's changes in order: without it an earlier value could be stored last.
                // There is no timeout, so an answer that never came would hang the test.
                std::promise<CommandReply> answered;
                dispatcher_.dispatch(
                    BridgeCall{"store.set", Bytes(body.begin(), body.end()), std::nullopt, {}},
                    [&answered](CommandReply reply) { answered.set_value(std::move(reply)); });
                EXPECT_EQ(answered.get_future().get().kind, Kind::Ok);
            }
        });
    }
    // The writers are joined before the flag is cleared, so the reader keeps watching through the
    // last write. Clearing it first would end the watch early, and joining the reader first would
    // never return.
    for (auto& writer : writers) writer.join();
    writing = false;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    const auto on_disk = nlohmann::json::parse(read_file(settings()));
    // Eight keys must survive, each with its writer's last value: i runs from 0 to 39, so that
    // value is kChanges - 1, or 39.
    ASSERT_EQ(on_disk.size(), static_cast<std::size_t>(kWriters));
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(on_disk[fmt::format("writer-{}", w)], kChanges - 1);
    EXPECT_EQ(ok("store.length"), kWriters);
    EXPECT_TRUE(entries_named(app_dir_, "settings.json.tmp").empty());
}

// Bad files set aside at one reading of the clock each keep a name of their own.
TEST(SettingsStoreFaults, BadFilesSetAsideInOneSecondKeepTheirOwnNames) {
    testing::TempDir dir;
    const auto file = dir.path() / "settings.json";
    // The instant is 2025-03-07 10:15:02, which appears in the file names as 2025-03-07T10-15-02Z,
    // with hyphens in place of the colons.
    const auto at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} +
                    std::chrono::hours{10} + std::chrono::minutes{15} + std::chrono::seconds{2};
    // The clock passed in returns the same instant every time, so the clash of names happens on
    // each run and does not depend on how fast the test is.
    page_services::SettingsStore store(file, core::system_file_system(), [at] { return at; });
    for (const char* content : {"{", "[1]"}) {
        write_file(file, content);
        // A file that does not parse is not an error for reload: it is set aside and the call
        // succeeds.
        ASSERT_TRUE(store.reload().has_value());
    }
    // The prefix would match settings.json as well, so a list of exactly two names also shows that
    // no file is left under the plain name. Sorting puts the name without a suffix before the one
    // ending in ".1".
    auto names = entries_named(dir.path(), "settings.json");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json.corrupt-2025-03-07T10-15-02Z",
                                               "settings.json.corrupt-2025-03-07T10-15-02Z.1"}));
    EXPECT_EQ(read_file(dir.path() / "settings.json.corrupt-2025-03-07T10-15-02Z"), "{");
    EXPECT_EQ(read_file(dir.path() / "settings.json.corrupt-2025-03-07T10-15-02Z.1"), "[1]");
}

// A write that fails at any step (a full disk, a failed flush, a failed rename) keeps the old
// file, leaves no temporary file, answers why, and keeps the change in memory for the next save.
TEST(SettingsStoreFaults, FailedWriteKeepsTheOldFileAndSaysWhy) {
    using Call = testing::FaultyFileSystem::Call;
    struct Case {
        Call call;
        int error;
        std::string said;  // the start of the answer, up to the path
    };
    // One case for each step of replacing a file: writing the temporary file, flushing it, and
    // renaming it over the old one. The start of the message tells which step failed.
    const std::vector<Case> cases = {
        {Call::WriteAll, ENOSPC, "failed to write "},
        {Call::Fsync, EIO, "failed to flush "},
        {Call::Rename, EACCES, "failed to replace "},
    };
    for (const auto& [call, error, said] : cases) {
        SCOPED_TRACE(said);
        testing::TempDir dir;
        const auto file = dir.path() / "settings.json";
        // The spacing here differs from what the store writes, so finding the same bytes after the
        // failure shows that the file was left alone and not rewritten with equal content.
        write_file(file, R"({"theme": "dark"})");
        testing::FaultyFileSystem file_system;
        page_services::SettingsStore store(file, file_system);

        // The fault covers a single call: the save further down uses the same file system without
        // clearing anything, and succeeds.
        file_system.fail(call, error);
        const auto failed = store.set("theme", "light");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().rfind(said, 0), 0u) << failed.error();
        EXPECT_NE(failed.error().find(core::describe_errno(error)), std::string::npos)
            << failed.error();
        EXPECT_EQ(read_file(file), "{\"theme\": \"dark\"}");
        EXPECT_TRUE(entries_named(dir.path(), "settings.json.tmp").empty());

        // A failed set is not rolled back. The error concerns the disk only, and memory already
        // holds "light", which this save writes out.
        ASSERT_TRUE(store.save().has_value());
        EXPECT_EQ(read_file(file), "{\n  \"theme\": \"light\"\n}");
    }
}

// Access grows only through dialog answers. The test walks from nothing admitted, through a
// cancelled dialog and one picked file, to a picked folder, and tries neighbouring paths at each
// stage.
TEST_F(PageServices, FileAccessReachesOnlyWhatTheUserPicked) {
    const auto picked = (temp_.path() / "Trip-2025-03-07.json").string();
    const auto sibling = (temp_.path() / "other.json").string();
    const auto forbidden = [&](const std::string& path) { return text("forbidden path: " + path); };

    // Before any dialog nothing is reachable.
    EXPECT_EQ(call("fs.write_text_file", {{"path", picked}, {"contents", "[]"}}).body,
              forbidden(picked));
    EXPECT_EQ(call("fs.exists", {{"path", picked}}).body, forbidden(picked));

    // Three answers for the first three dialogs: a cancel, a file to save, and a folder. The
    // fourth dialog at the end finds none left.
    script({nullptr, picked, fmt::format("{}/sub", temp_.path().string())});
    const nlohmann::json options = {
        {"options",
         {{"defaultPath", "Trip-2025-03-07.json"},
          {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}}}};
    // A cancelled dialog answers null and admits nothing.
    EXPECT_EQ(ok("dialog.save", options), nullptr);
    EXPECT_EQ(call("fs.exists", {{"path", picked}}).body, forbidden(picked));

    EXPECT_EQ(ok("dialog.save", options), picked);
    // False and not forbidden: the picked path is admitted although no file is there yet, as is
    // usual for a save dialog.
    EXPECT_EQ(ok("fs.exists", {{"path", picked}}), false);
    EXPECT_EQ(ok("fs.write_text_file", {{"path", picked}, {"contents", "[\n  {\"id\": \"é\"}\n]"}}),
              nullptr);
    EXPECT_EQ(read_file(picked), "[\n  {\"id\": \"é\"}\n]");
    ok("fs.write_text_file", {{"path", picked}, {"contents", "[]"}});  // replaces the content
    EXPECT_EQ(ok("fs.read_text_file", {{"path", picked}}), "[]");
    // Paths are compared after normalising, so a "/./" in the middle still leads to the picked
    // file.
    EXPECT_EQ(ok("fs.exists", {{"path", temp_.path().string() + "/./Trip-2025-03-07.json"}}), true);

    // None of these was picked: a neighbour, the parent folder, the bare file name, a path that
    // climbs from the picked file to the neighbour, and an empty path. The refusal repeats each
    // path as it was sent, not in its normalised form.
    for (const auto& path : {sibling, temp_.path().string(), std::string("Trip-2025-03-07.json"),
                             picked + "/../other.json", std::string("")}) {
        EXPECT_EQ(call("fs.write_text_file", {{"path", path}, {"contents", "x"}}).body,
                  forbidden(path));
    }
    // The reply alone would not prove that nothing was written, so the disk is checked as well.
    EXPECT_FALSE(fs::exists(sibling));

    // A picked folder admits what lies below it, but not a link inside it that leads out.
    const auto folder = temp_.path() / "sub";
    fs::create_directories(folder);
    EXPECT_EQ(ok("dialog.open", {{"options", {{"directory", true}}}}), folder.string());
    EXPECT_EQ(ok("fs.write_text_file", {{"path", (folder / "a.txt").string()}, {"contents", "a"}}),
              nullptr);
    // The link points back to the temporary directory, so sub/out/other.json looks as if it lay
    // below the picked folder but resolves to the unpicked neighbour. A comparison of path text
    // alone would admit it.
    fs::create_directory_symlink(temp_.path(), folder / "out");
    const auto escape = (folder / "out" / "other.json").string();
    EXPECT_EQ(call("fs.write_text_file", {{"path", escape}, {"contents", "x"}}).body,
              forbidden(escape));
    EXPECT_FALSE(fs::exists(sibling));

    // A FIFO inside the folder is refused at once, not waited on.
    const auto fifo = (folder / "pipe.json").string();
    // A plain open of a FIFO blocks until the other end is opened, which would hang the command.
    // Opening it for writing without blocking fails with ENXIO while nobody reads, and that is the
    // error expected below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(call("fs.read_text_file", {{"path", fifo}}).body,
              text("failed to read " + fifo + ": not a regular file"));
    EXPECT_EQ(call("fs.write_text_file", {{"path", fifo}, {"contents", "x"}}).body,
              text("failed to write " + fifo + ": " + core::describe_errno(ENXIO)));

    // With the script used up every dialog is cancelled.
    EXPECT_EQ(ok("dialog.save", options), nullptr);
}

TEST_F(PageServices, OpenDialogAnswersOnePathOrAListAndChecksItsOptions) {
    const auto a = (temp_.path() / "a.gguf").string();
    const auto b = (temp_.path() / "b.gguf").string();
    write_file(a, "A");
    // Entries two and three are both lists, so the same answer is seen once through an open dialog
    // for several files and once through a save dialog, which takes the first path.
    script({a, nlohmann::json{a, b}, nlohmann::json{a, b}});
    EXPECT_EQ(ok("dialog.open",
                 {{"options", {{"filters", {{{"name", "GGUF"}, {"extensions", {"gguf"}}}}}}}}),
              a);
    EXPECT_EQ(ok("dialog.open", {{"options", {{"multiple", true}}}}), nlohmann::json({a, b}));
    EXPECT_EQ(ok("dialog.save"), a);  // a save dialog answers one path whatever the script says
    EXPECT_EQ(ok("fs.read_text_file", {{"path", a}}), "A");
    // Only the first file was created. The second answers false and not "forbidden path", which
    // shows that every path of a multiple pick is admitted.
    EXPECT_EQ(ok("fs.exists", {{"path", b}}), false);

    // The refusal names the place of the fault from the outside in: the argument, then the field,
    // then the field inside a filter. The three cases go one level deeper each time.
    const std::vector<std::pair<nlohmann::json, std::string>> bad = {
        {"yes",
         "invalid args `options` for command `dialog.open`: invalid type: string \"yes\", expected "
         "struct DialogOptions"},
        {{{"multiple", "yes"}},
         "invalid args `options` for command `dialog.open`: field `multiple`: invalid type: string "
         "\"yes\", expected a boolean"},
        {{{"filters", {{{"name", "JSON"}, {"extensions", "json"}}}}},
         "invalid args `options` for command `dialog.open`: field `filters`: field `extensions`: "
         "invalid type: string \"json\", expected a sequence"},
    };
    for (const auto& [options, refusal] : bad) {
        const auto reply = call("dialog.open", {{"options", options}});
        EXPECT_EQ(reply.kind, Kind::Refused);
        EXPECT_EQ(reply.body, text(refusal));
    }
}

TEST_F(PageServices, ReadFileAnswersRawBytesOrOnlyTheSizeOfAFileOverTheLimit) {
    const auto picked = (temp_.path() / "scan.pdf").string();
    // The length is given because the text holds a zero byte: without it the string would end
    // after "%PDF". The count is 4 letters, 3 raw bytes and 4 for " end", 11 in all.
    const std::string bytes("%PDF\0\xff\x01 end", 11);
    write_file(picked, bytes);
    EXPECT_EQ(call("fs.read_file", {{"path", picked}}).body, text("forbidden path: " + picked));

    script({picked});
    ok("dialog.open");
    // No limit and a limit equal to the size both deliver the content, so the limit is inclusive.
    for (const nlohmann::json& limit : {nlohmann::json(nullptr), nlohmann::json(11)}) {
        const auto reply = call("fs.read_file", {{"path", picked}, {"maxBytes", limit}});
        EXPECT_EQ(reply.kind, Kind::Ok);
        EXPECT_TRUE(reply.binary);
        EXPECT_EQ(reply.body, bytes);
        EXPECT_EQ(app::reply_to_response(reply).mime, "application/octet-stream");
    }
    // One byte below the size: the reply is now JSON with the size alone, so the page must look at
    // the type of the reply before using it as content.
    const auto over = call("fs.read_file", {{"path", picked}, {"maxBytes", 10}});
    EXPECT_FALSE(over.binary);
    EXPECT_EQ(over.body, R"({"size":11})");
    EXPECT_EQ(app::reply_to_response(over).mime, "application/json");

    // The pick outlives the file. The path stays admitted, and the answer is the system's error
    // and not a refusal.
    fs::remove(picked);
    EXPECT_EQ(call("fs.read_file", {{"path", picked}}).body,
              text("failed to read " + picked + ": " + core::describe_errno(ENOENT)));
}

TEST_F(PageServices, DialogScriptComesFromTheEnvironment) {
    const auto picked = (temp_.path() / "from-env.json").string();
    {
        // The variable is set only while the shell is being made. The dialog opens after this
        // scope has ended, so the path must have been taken from the environment at creation.
        testing::ScopedEnv env(shell::loopback::kDialogScriptEnv, script_path_.string());
        state_.page_shell.set(
            std::make_shared<page_services::PageShell>(shell::loopback::make_scripted_shell()));
    }
    script({picked});  // read when the first dialog opens, not before
    EXPECT_EQ(ok("dialog.save"), picked);

    // Without a script the page is asked for the path.
    testing::ScopedEnv unset(shell::loopback::kDialogScriptEnv, std::nullopt);
    state_.page_shell.set(
        std::make_shared<page_services::PageShell>(shell::loopback::make_scripted_shell()));
    EXPECT_EQ(call("dialog.save").body, text(std::string(page_services::kAskInPage)));
    // A script that cannot be parsed counts as having no answers, so the dialog is cancelled.
    // Asking in the page is kept for the case where no script is named at all.
    write_file(script_path_, "not json");
    state_.page_shell.set(std::make_shared<page_services::PageShell>(page_services::PageShell{
        std::make_shared<ScriptedDialogs>(script_path_), opener_, window_}));
    EXPECT_EQ(ok("dialog.open"), nullptr);
}

// Here a dialog takes two calls: the first, without an answer, tells the page to ask, and the
// second carries what the user typed. The table checks how that text is resolved and judged, and
// the end checks that it grants access like a pick.
TEST_F(PageServices, DialogAskedInThePageTakesTheTypedPathAsAPick) {
    state_.page_shell.set(std::make_shared<page_services::PageShell>(page_services::PageShell{
        std::make_shared<page_services::PageAskedDialogs>(temp_.path()), opener_, window_}));
    const auto dir = temp_.path().string();
    write_file(temp_.path() / "own.GGUF", "G");
    write_file(temp_.path() / "notes.txt", "N");
    fs::create_directories(temp_.path() / "models");
    const nlohmann::json gguf = {{{"name", "GGUF Models"}, {"extensions", {"gguf"}}}};
    // Chooses the command by the "save" key of the case. The key is sent along with the other
    // options and does not disturb them.
    const auto asked = [&](const nlohmann::json& options) {
        return call(options.value("save", false) ? "dialog.save" : "dialog.open",
                    {{"options", options}});
    };
    struct Case {
        nlohmann::json options;
        std::string answer;  // the JSON answer, or the refusal text
    };
    // Relative paths start from the directory given to the dialogs, and ".." is resolved before
    // answering. The extension check ignores case, so own.GGUF passes a gguf filter. Opening needs
    // an existing entry of the right sort, saving only an existing parent folder, and an empty
    // list counts as a cancel.
    const std::vector<Case> cases = {
        {{{"filters", gguf}}, text(std::string(page_services::kAskInPage))},
        {{{"filters", gguf}, {"answer", dir + "/own.GGUF"}}, text(dir + "/own.GGUF")},
        {{{"filters", gguf}, {"answer", "own.GGUF"}}, text(dir + "/own.GGUF")},  // from home
        {{{"filters", gguf}, {"answer", dir + "/models/../own.GGUF"}}, text(dir + "/own.GGUF")},
        {{{"filters", gguf}, {"answer", dir + "/notes.txt"}},
         text("not a file of the kind asked for (GGUF Models (*.gguf)): " + dir + "/notes.txt")},
        {{{"answer", dir + "/none.gguf"}}, text("no such file: " + dir + "/none.gguf")},
        {{{"answer", dir + "/models"}}, text("no such file: " + dir + "/models")},
        {{{"directory", true}, {"answer", dir + "/models"}}, text(dir + "/models")},
        {{{"directory", true}, {"answer", dir + "/notes.txt"}},
         text("no such folder: " + dir + "/notes.txt")},
        {{{"multiple", true}, {"answer", {dir + "/own.GGUF", dir + "/notes.txt"}}},
         nlohmann::json({dir + "/own.GGUF", dir + "/notes.txt"}).dump()},
        {{{"answer", {dir + "/own.GGUF", dir + "/notes.txt"}}}, text("this dialog takes one path")},
        {{{"answer", nlohmann::json::array()}}, "null"},
        {{{"save", true}, {"answer", dir + "/out.json"}}, text(dir + "/out.json")},
        {{{"save", true}, {"answer", dir + "/models"}},
         text("a folder, not a file: " + dir + "/models")},
        {{{"save", true}, {"answer", dir + "/gone/out.json"}},
         text("no such folder: " + dir + "/gone")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asked(c.options).body, c.answer) << c.options.dump();
    }
    // A typed path is page text in the log: quoted, and short whatever its length.
    const auto forged = dir + "/x\n2025-01-01T00:00:00.000000Z  INFO init: forged " +
                        std::string(200, 'a') + ".json";
    // Remembers where the log ends now, so that the checks below see only what this one dialog
    // adds.
    const auto before = testing::log_text().size();
    EXPECT_EQ(asked({{"save", true}, {"answer", forged}}).body, text(forged));
    const auto logged = testing::log_text().substr(before);
    EXPECT_NE(logged.find(R"(Save dialog answered in the page: ")"), std::string::npos) << logged;
    EXPECT_NE(logged.find(R"(\n2025-01-01T00:00:00.000000Z  INFO init: forged)"), std::string::npos)
        << logged;
    // A real newline before the date would begin a log line of its own. The check before this one
    // expects the escaped form, a backslash and an n, inside the quotes.
    EXPECT_EQ(logged.find("\n2025"), std::string::npos) << logged;
    EXPECT_LT(logged.size(), 1024u);
    // What the user typed is admitted like a pick: the saved file can be written, nothing else.
    EXPECT_EQ(ok("fs.write_text_file", {{"path", dir + "/out.json"}, {"contents", "[]"}}), nullptr);
    // This path was never typed in any case above, unlike out.json, which the first save case
    // admitted.
    EXPECT_EQ(call("fs.write_text_file", {{"path", dir + "/other.json"}, {"contents", "x"}}).body,
              text("forbidden path: " + dir + "/other.json"));
}

TEST_F(PageServices, OpenerAdmitsWebMailAndTelephoneAddressesOnly) {
    // The web schemes need both slashes, so "https:/one-slash" is turned down, while mailto and
    // tel are admitted without any.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://quorvanta.app/support", true},
        {"http://localhost:8080/x?y=1", true},
        {"mailto:help@quorvanta.app", true},
        {"tel:+15551234", true},
        {"ftp://files.example.org/a", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"quorvanta://open", false},
        {"https:/one-slash", false},
        {"", false},
    };
    std::vector<std::string> expected_opened;
    for (const auto& [url, admitted] : cases) {
        const auto reply = call("opener.open_url", {{"url", url}});
        if (admitted) {
            EXPECT_EQ(reply.kind, Kind::Ok) << url;
            expected_opened.push_back(url);
        } else {
            EXPECT_EQ(reply.kind, Kind::Failed) << url;
            EXPECT_EQ(reply.body, text("Not allowed to open url " + url));
        }
    }
    // Only admitted addresses may have reached the opener, once each and in order. A refusal that
    // still opened the address would show up here as an extra entry.
    EXPECT_EQ(opener_->opened(), expected_opened);
}

TEST_F(PageServices, NotificationAndWindowOperations) {
    EXPECT_EQ(ok("notification.is_permission_granted"), true);
    EXPECT_EQ(ok("notification.request_permission"), "granted");
    EXPECT_EQ(ok("notification.permission_state"), "granted");

    EXPECT_EQ(ok("window.start_dragging"), nullptr);
    EXPECT_EQ(ok("window.toggle_maximize"), nullptr);
    EXPECT_EQ(ok("window.set_title", {{"title", "Settings"}}), nullptr);
    EXPECT_EQ(window_->requests(), (std::vector<std::string>{"start_dragging", "toggle_maximize",
                                                             "set_title:Settings"}));

    // Before a shell has set its part, the operations that need it are refused.
    AppState bare;
    // Shares the registry and the pool and differs only in its state, which has no page shell. The
    // body is an empty object without the title, yet the refusal speaks of the missing state, so
    // that is checked before the arguments.
    Dispatcher without_shell(registry_, bare, pool_);
    const auto reply =
        without_shell.run_now(BridgeCall{"window.set_title", Bytes{'{', '}'}, std::nullopt, {}});
    EXPECT_EQ(reply.kind, Kind::Refused);
    EXPECT_EQ(reply.body,
              text("state not managed for field `page_shell` on command `window.set_title`"));
}

// Plays the page's three steps: fetch registers the request and answers its id, fetch_send
// delivers status and headers, and fetch_read_body is repeated until it reports the end.
TEST_F(PageServices, HttpFetchStreamsAnAllowedAnswerAndRefusesOtherHosts) {
    testing::HttpFixture hub;
    const auto url = fmt::format("http://localhost:{}/files/model.gguf?size=200000", hub.port());
    const auto rid =
        ok("http.fetch",
           {{"url", url}, {"method", "GET"}, {"headers", {{"Accept", "*/*"}}}, {"body", nullptr}});
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    const auto head = ok("http.fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_EQ(head["url"], url);
    EXPECT_EQ(head["rid"], rid);
    // Headers arrive as an array of name and value pairs with the names in lower case, and the
    // length must appear exactly once.
    EXPECT_TRUE(std::count(head["headers"].begin(), head["headers"].end(),
                           nlohmann::json({"content-length", "200000"})) == 1)
        << head["headers"];
    std::string body;
    int pieces = 0;
    for (;;) {
        const auto chunk = ok("http.fetch_read_body", {{"rid", rid}});
        const auto bytes = attachments::base64_decode(chunk["data"].get<std::string>());
        ASSERT_TRUE(bytes);
        // The data is appended before the end flag is looked at, so a last piece that still
        // carries bytes is not lost.
        body.append(bytes->begin(), bytes->end());
        ++pieces;
        if (chunk["done"] == true) break;
    }
    EXPECT_EQ(body, testing::pattern_bytes(200000));
    // More than one piece shows that the body was streamed and not gathered into a single answer.
    EXPECT_GT(pieces, 1);

    // The second address reaches the same server as the successful request but is written
    // differently, so the scope goes by the address and not by who answers. The last two pass the
    // scope and fail on later checks: in "not base64!" the space, character 32, stands at offset 3
    // counted from zero.
    const std::vector<std::pair<nlohmann::json, std::string>> refusals = {
        {{{"url", "https://hub.test/api/models/a/b"}},
         "url not allowed on the configured scope: https://hub.test/api/models/a/b"},
        {{{"url", hub.url("/files/a?size=1")}},
         "url not allowed on the configured scope: " + hub.url("/files/a?size=1")},
        {{{"url", "http://localhost:1/"}, {"body", "not base64!"}},
         "invalid body: Invalid symbol 32, offset 3."},
        {{{"url", "http://localhost:1/"}, {"redirect", "error"}}, "invalid redirect mode: error"},
    };
    for (const auto& [args, refusal] : refusals) {
        const auto reply = call("http.fetch", args);
        EXPECT_EQ(reply.kind, Kind::Failed) << args;
        EXPECT_EQ(reply.body, text(refusal)) << args;
    }
    EXPECT_EQ(call("http.fetch_send", {{"rid", 4000}}).body, text("unknown request 4000"));
    // Cancelling an unknown id succeeds, unlike sending one, so a page may cancel without knowing
    // whether the request still exists.
    EXPECT_EQ(ok("http.fetch_cancel", {{"rid", 4000}}), nullptr);
}

TEST_F(PageServices, DeepLinkServiceAnswersTheLaunchLinksOnceThenSendsEvents) {
    std::vector<std::string> events;
    state_.emit = [&events](std::string_view name, const std::string& payload) {
        events.push_back(std::string(name) + " " + payload);
    };
    // Nobody has asked for links yet, so this one is held back for get_current and no event is
    // sent. The other argument is not a link and is dropped.
    state_.deep_links.add_from({"quorvanta://models/hf/llm/org/repo", "--other"}, state_.emit);
    EXPECT_EQ(ok("deep_link.get_current"), nlohmann::json({"quorvanta://models/hf/llm/org/repo"}));
    EXPECT_EQ(ok("deep_link.get_current"), nlohmann::json::array()) << "handed over once";
    // Once get_current has been called, a new link goes out as an event at once. The list below
    // holds that single event, which also shows that the launch link was not sent a second time.
    state_.deep_links.add_from({"quorvanta://models/hf/llm/a/b"}, state_.emit);
    EXPECT_EQ(events,
              std::vector<std::string>{R"(deep-link://new-url ["quorvanta://models/hf/llm/a/b"])"});
}

}  // namespace
}  // namespace quorvanta::bridge
