/*
 * Checks the parts around starting llama-server that need no running server: its arguments and
 * environment, the search for its executable, the slot cache folder, the memory check, file name
 * encoding, output splitting and the fair lock. Several tests walk a table of cases, and a failing
 * row is identified by the name or input streamed into the assertion. Tests that touch the disk
 * work below a TempDir of their own. The lock test is the one that starts threads.
 */
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/llama_server/memory_check.h"
#include "commands/llama_server/output_logger.h"
#include "commands/llama_server/server_command.h"
#include "commands/llama_server/server_lookup.h"
#include "commands/llama_server/slot_commands.h"
#include "commands/llama_server/ticket_mutex.h"
#include "server_fixture.h"

namespace quorvanta::llama_server {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The model path holds a space so that the tests show it stays one argument. Context size and
// vision file are left unset, and the minimal cases rely on that to see neither flag.
ServerStartConfig base_config() {
    ServerStartConfig config;
    config.model_path = "/models/my model.gguf";
    config.port = 18099;
    config.n_gpu_layers = 999;
    config.slot_save_path = "/data/slot-cache";
    config.api_key = "key-1";
    return config;
}

// Compares the whole argument list in order, so an added, missing or moved flag fails the test.
// Optional flags come after the fixed head: context size, then vision file, then slot folder.
TEST(ServerCommand, ArgumentTable) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> ctx;
        std::int32_t ngl;
        std::optional<std::string> mmproj;
        std::vector<std::string> tail;  // after "--reasoning-budget 0"
    };
    const std::vector<std::string> head = {"--model",
                                           "/models/my model.gguf",
                                           "--port",
                                           "18099",
                                           "--host",
                                           "127.0.0.1",
                                           "--parallel",
                                           "1",
                                           "--n-gpu-layers",
                                           "NGL",
                                           "--flash-attn",
                                           "on",
                                           "--reasoning-budget",
                                           "0"};
    // An unset context size leaves the flag out, while an explicit 0 is still passed on as
    // "--ctx-size 0". Zero must therefore not be treated as "not given".
    const std::vector<Case> cases = {
        {"minimal", std::nullopt, 999, std::nullopt, {"--slot-save-path", "/data/slot-cache"}},
        {"ctx zero and ngl -1",
         0u,
         -1,
         std::nullopt,
         {"--ctx-size", "0", "--slot-save-path", "/data/slot-cache"}},
        {"vision",
         4096u,
         0,
         "/m/mmproj F16.gguf",
         {"--ctx-size", "4096", "--mmproj", "/m/mmproj F16.gguf", "--slot-save-path",
          "/data/slot-cache"}},
    };
    for (const auto& c : cases) {
        auto config = base_config();
        config.ctx_size = c.ctx;
        config.n_gpu_layers = c.ngl;
        config.mmproj_path = c.mmproj;
        const auto spec = build_server_command("/opt/llama-server", config, {});
        auto expected = head;
        // Index 9 is the "NGL" placeholder in head, the value after "--n-gpu-layers". Adding an
        // argument before it in head means moving this index too.
        expected[9] = fmt::format("{}", c.ngl);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(spec.program, fs::path("/opt/llama-server")) << c.name;
        EXPECT_THAT(spec.args, ElementsAreArray(expected)) << c.name;
    }
    // The key never appears on the command line: 16 arguments in the minimal form.
    const auto minimal = build_server_command("/opt/llama-server", base_config(), {});
    // The head has 14 entries and the slot folder flag with its value adds 2, which gives 16.
    EXPECT_EQ(minimal.args.size(), 16u);
    for (const auto& arg : minimal.args) EXPECT_EQ(arg.find("key-1"), std::string::npos);
}

// Inherited entries are dropped when the name is exactly LLAMA_API_KEY or begins with LLAMA_ARG_.
// The near misses LLAMA_ARGS and LLAMA_API_KEY_EXTRA must survive, so a plain prefix test on
// LLAMA_API_KEY or LLAMA_ARG would be too broad. The kept entries stay in order and the new key
// goes last.
TEST(ServerCommand, EnvironmentCarriesOnlyTheNewKey) {
    const std::vector<std::string> inherited = {
        "PATH=/usr/bin",           "LLAMA_API_KEY=stale", "LLAMA_ARG_API_KEY_FILE=/tmp/k",
        "LLAMA_ARG_CTX_SIZE=1",    "LLAMA_ARGS=kept",     "HOME=/root",
        "LLAMA_API_KEY_EXTRA=kept"};
    const auto spec = build_server_command("/opt/llama-server", base_config(), inherited);
    EXPECT_THAT(spec.env, ElementsAre("PATH=/usr/bin", "LLAMA_ARGS=kept", "HOME=/root",
                                      "LLAMA_API_KEY_EXTRA=kept", "LLAMA_API_KEY=key-1"));
}

TEST(ServerCommand, LogsThePathsItIsGivenAsQuotedText) {
    auto config = base_config();
    config.slot_save_path = "/data/slot\n2025-01-01T00:00:00.000000Z  INFO init: forged";
    config.mmproj_path = "/models/p\rroj.gguf";
    ::testing::internal::CaptureStdout();
    static_cast<void>(build_server_command("/opt/llama-server", config, {}));
    const auto out = ::testing::internal::GetCapturedStdout();
    // The raw string expects a backslash followed by the letter n, not a line break. A path with a
    // real line break in it must not be able to begin a log line of its own, which the last check
    // confirms by looking for a break before "2025".
    EXPECT_NE(out.find(R"(path="/data/slot\n2025-01-01T00:00:00.000000Z  INFO init: forged")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("/models/p\rroj.gguf")"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n2025"), std::string::npos) << out;
}

// The bundled copy under the resource folder is tried first, then the system locations in the
// order given. The locations are passed in, so the result does not depend on what the machine has
// installed.
TEST(ServerLookup, SearchOrderTable) {
    testing::TempDir dir;
    const auto resources = dir.path() / "res";
    const auto bundled = resources / "llama-server" / "llama-server";
    const auto system_a = dir.path() / "a" / "llama-server";
    const auto system_b = dir.path() / "b" / "llama-server";
    struct Case {
        const char* name;
        std::vector<fs::path> present;  // files to create
        bool as_directory;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {"bundled wins over system", {bundled, system_a}, false, bundled},
        {"first system location", {system_a, system_b}, false, system_a},
        {"second system location", {system_b}, false, system_b},
        {"a directory counts", {system_b}, true, system_b},
        {"nothing found", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clear what the previous case created, or its files would be found in this one.
        fs::remove_all(resources);
        fs::remove_all(system_a.parent_path());
        fs::remove_all(system_b.parent_path());
        for (const auto& path : c.present) {
            if (c.as_directory) {
                fs::create_directories(path);
            } else {
                testing::write_file(path, "");
            }
        }
        core::AppPaths paths;
        paths.resource_dir = resources;
        const auto result = find_llama_server(paths, {system_a, system_b});
        if (c.found) {
            // ASSERT stops the test here, since reading the value of a failed result on the next
            // line would not be valid.
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(*result, *c.found) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().message, "AI engine not found");
            EXPECT_EQ(result.error().suggestion,
                      "Please restart the app or reinstall to fix this issue.");
            EXPECT_EQ(result.error().category, core::ErrorCategory::Model);
        }
    }
}

TEST(ServerLookup, DefaultSystemLocations) {
    EXPECT_THAT(default_system_locations(), ElementsAre(fs::path("/opt/homebrew/bin/llama-server"),
                                                        fs::path("/usr/local/bin/llama-server")));
}

// Without a requested path the folder is "slot-cache" under the app data directory, and parents
// that do not exist yet are created as well. A requested path is used as given.
TEST(SlotCachePath, CreatesMissingDirectoriesAndKeepsExistingPaths) {
    testing::TempDir dir;
    core::AppPaths paths;
    paths.app_data_dir = dir.path() / "app";

    const auto by_default = prepare_slot_cache_path(paths, std::nullopt);
    ASSERT_TRUE(by_default.has_value());
    EXPECT_EQ(*by_default, dir.path() / "app" / "slot-cache");
    EXPECT_TRUE(fs::is_directory(*by_default));

    // Every folder created is the user's alone; one that exists keeps the mode it has.
    fs::create_directory(dir.path() / "x");
    // The mode is set explicitly because the one create_directory leaves depends on the umask of
    // the test run. 0755 also differs from the 0700 expected of new folders, so a changed mode
    // would show.
    fs::permissions(dir.path() / "x", fs::perms(0755));
    const auto nested = (dir.path() / "x" / "y" / "z").string();
    const auto requested = prepare_slot_cache_path(paths, nested);
    ASSERT_TRUE(requested.has_value());
    EXPECT_TRUE(fs::is_directory(nested));
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
    EXPECT_EQ(mode(dir.path() / "x"), fs::perms(0755));
    EXPECT_EQ(mode(dir.path() / "x" / "y"), fs::perms(0700));
    EXPECT_EQ(mode(nested), fs::perms(0700));
    EXPECT_EQ(mode(*by_default), fs::perms(0700));

    const auto file = dir.path() / "plain-file";
    testing::write_file(file, "x");
    // A path that exists is returned even if it is a plain file; this step does not check that it
    // is a directory.
    const auto existing = prepare_slot_cache_path(paths, file.string());
    ASSERT_TRUE(existing.has_value());
    EXPECT_EQ(*existing, file);

    core::AppPaths no_data;
    // The app data directory matters only for the default path, so its absence is an error just
    // when no path is requested.
    const auto missing = prepare_slot_cache_path(no_data, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "File operation failed: get app data directory");
}

// The figures are in kB of 1024 bytes, so 24000000 kB becomes 24576000000 bytes. The available
// figure comes from MemAvailable, not from the much smaller MemFree, and text without MemAvailable
// gives no result at all. The last check reads the figures of the machine running the test.
TEST(MemoryCheck, ParsesMeminfo) {
    const auto figures = parse_meminfo(
        "MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   20000000 kB\n");
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->total, 24000000LL * 1024);
    EXPECT_EQ(figures->available, 20000000LL * 1024);
    EXPECT_FALSE(parse_meminfo("MemTotal: 1 kB\n").has_value());
    EXPECT_TRUE(read_memory_figures().has_value());
}

// The check fails only when less is available than required; equality passes, and so does a need
// of zero or below. Sizes in the message are decimal gigabytes with one digit: 7460000000 bytes
// are shown as 7.5 GB, where units of 1024 would give 6.9.
TEST(MemoryCheck, DecisionTable) {
    constexpr std::int64_t kGb = 1'000'000'000;
    struct Case {
        std::int64_t available;
        std::int64_t required;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {10 * kGb, 0, std::nullopt},
        {0, 0, std::nullopt},
        {10 * kGb, 8 * kGb, std::nullopt},
        {9 * kGb, 8 * kGb, std::nullopt},  // tight, still passes
        {8 * kGb, 8 * kGb, std::nullopt},  // equal passes
        {7'460'000'000, 8 * kGb, "Insufficient memory: 7.5 GB available, 8.0 GB required"},
        {1 * kGb, -5 * kGb, std::nullopt},  // a negative need always passes
    };
    for (const auto& c : cases) {
        // The total stays at 16 GB throughout, so the outcome of each row depends on the available
        // and required amounts.
        const auto result = check_available_memory(c.required, {c.available, 16 * kGb});
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << c.available << " vs " << c.required;
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, *c.error);
        EXPECT_EQ(result.error().category, core::ErrorCategory::Resource);
        EXPECT_EQ(result.error().suggestion,
                  "Try closing other applications or using a smaller model");
        EXPECT_TRUE(result.error().recoverable);
    }
}

// Works on bytes, not characters: the two UTF-8 bytes C3 A9 become %C3%A9. Letters, digits and
// "-._~" pass through. The slash is encoded too, so a file name stays a single query value.
TEST(SlotCommands, PercentEncodingTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"chat 1.bin", "chat%201.bin"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {"a/b", "a%2Fb"},
        {"Az09-._~", "Az09-._~"},
        {"", ""},
        {"x?&=#", "x%3F%26%3D%23"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

// With a limit of 8, the 14 characters of "long-line-here" come out as "long-lin" and "e-here".
// "tw" waits for the next feed to be completed as "two", a carriage return before the line break
// is dropped, and an empty line is still reported. "end" has no line break, so it is delivered
// only by finish().
TEST(OutputLogger, SplitsLines) {
    LineSplitter splitter(8);
    std::vector<std::string> lines;
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    splitter.feed("one\r\ntw", collect);
    splitter.feed("o\n\nlong-line-here\nend", collect);
    splitter.finish(collect);
    EXPECT_THAT(lines, ElementsAre("one", "two", "", "long-lin", "e-here", "end"));
}

// The main thread holds the lock until all five threads have queued, so the recorded order shows
// how waiters are served and not how fast they started.
TEST(TicketMutex, ServesWaitersInArrivalOrder) {
    TicketMutex mutex;
    std::vector<int> order;
    std::mutex order_mutex;
    mutex.lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard guard(mutex);
            // The vector has its own lock, so it stays intact even if the mutex under test let two
            // threads in at once.
            std::lock_guard record(order_mutex);
            order.push_back(i);
        });
        // Queue them one by one: the next thread starts once this one holds its ticket.
        while (mutex.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
    }
    mutex.unlock();
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
}

}  // namespace
}  // namespace quorvanta::llama_server
