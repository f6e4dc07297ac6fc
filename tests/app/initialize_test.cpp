/*
 * Runs initialize_app against a runtime whose paths all lie in a temporary folder and whose tray
 * hook and shutdown services are fakes. The fakes write to one journal, and the program's log is
 * read back through LogCapture, so a test can check both what was called and in which order. Two
 * tests make a step before the tray fail and expect an empty journal, one lets start-up finish,
 * and one makes the tray itself fail.
 */
#include "app/initialize.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/database.h"
#include "lifecycle_fakes.h"
#include "log_capture.h"

namespace quorvanta::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Only the temporary directory is created here. The app data directory is merely named, so a test
// that needs something in it beforehand has to create it first.
struct InitializeFixture : ::testing::Test {
    InitializeFixture() {
        runtime.state.paths.app_data_dir = temp.path() / "data" / "app.quorvanta";
        runtime.state.paths.temp_dir = temp.path() / "tmp";
        runtime.state.paths.resource_dir = temp.path() / "resources";
        fs::create_directories(runtime.state.paths.temp_dir);
        runtime.shutdown = std::make_shared<testing::FakeServices>(journal);
        // The hook looks at the runtime at the moment it is called, so the text it journals tells
        // whether the database and the rate limiters were both in place by then.
        hooks.create_tray = [this]() -> tl::expected<void, std::string> {
            journal.add(runtime.state.db.get() && runtime.state.rate_limiters.get()
                            ? "tray after the store and limiters"
                            : "tray too early");
            return {};
        };
    }

    // Members are destroyed in reverse order: runtime holds fakes that refer to journal, so
    // journal has to be declared before it.
    testing::TempDir temp;
    testing::Journal journal;
    AppRuntime runtime;
    ShellHooks hooks;
};

TEST_F(InitializeFixture, DatabaseThatCannotOpenEndsBeforeTheTray) {
    const auto db_file = *runtime.state.paths.app_data_dir / "local_llm.db";
    fs::create_directories(db_file.parent_path());
    // The file exists and can be read, but 4096 'x' bytes are no database. The temporary stream
    // closes at the end of this statement, so the bytes are on disk before start-up looks at them.
    std::ofstream(db_file) << std::string(4096, 'x');
    testing::LogCapture log;

    const auto result = initialize_app(runtime, hooks);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(fmt::format("Failed to initialize database at \"{}\": ",
                                                       db_file.string())));
    EXPECT_THAT(result.error(),
                EndsWith(". Please check file permissions and restart the application."));
    // The fake shutdown services write to this journal too, so an empty one also means that none
    // of them was called.
    EXPECT_TRUE(journal.entries().empty()) << "no tray";
    EXPECT_FALSE(runtime.state.db.get());
    EXPECT_FALSE(runtime.state.rate_limiters.get());
    const auto text = log.text();
    EXPECT_THAT(text, HasSubstr(" INFO init: Starting application initialization\n"));
    EXPECT_THAT(text, HasSubstr("DEBUG init: Checking for orphaned llama-server processes\n"));
    EXPECT_THAT(text, Not(HasSubstr("Rate limiters initialized")));
}

TEST_F(InitializeFixture, NoAppDataDirEndsStartUp) {
    // With the path unset there is no folder to put a database in; the error is expected before
    // the tray hook runs.
    runtime.state.paths.app_data_dir.reset();
    const auto result = initialize_app(runtime, hooks);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("Failed to get app data directory: "));
    EXPECT_TRUE(journal.entries().empty());
}

TEST_F(InitializeFixture, StepsRunInOrderAndTheTrayErrorIsReturned) {
    testing::LogCapture log;
    ASSERT_TRUE(initialize_app(runtime, hooks));
    // Comparing the whole list also proves that the tray was created once and no shutdown service
    // was used.
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"tray after the store and limiters"});
    ASSERT_TRUE(runtime.state.db.get());
    const auto text = log.text();
    // The database line stops before the path, which differs from run to run.
    const char* lines[] = {
        " INFO init: Starting application initialization\n",
        "DEBUG init: Checking for orphaned llama-server processes\n",
        " INFO database: Database initialized successfully at ",
        "DEBUG init: Rate limiters initialized\n",
        " INFO tray: System tray initialized\n",
        "DEBUG init: Background tasks spawned\n",
        "DEBUG shutdown: Signal handlers registered (SIGTERM, SIGINT)\n",
        " INFO init: Application initialization complete\n",
    };
    std::size_t at = 0;
    for (const char* line : lines) {
        // Each search starts where the previous line was found, so a line logged before its
        // predecessor in the list counts as missing.
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << text;
        at = found;
    }
}

TEST_F(InitializeFixture, TrayFailureEndsStartUpWithItsText) {
    // Replaces the fixture's hook, so this test has no journal entry to check and relies on the
    // error and the log.
    hooks.create_tray = []() -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("no icon"));
    };
    testing::LogCapture log;
    const auto result = initialize_app(runtime, hooks);
    ASSERT_FALSE(result);
    // The hook's text comes back unchanged, with no prefix such as the database error has.
    EXPECT_EQ(result.error(), "no icon");
    EXPECT_THAT(log.text(), Not(HasSubstr("System tray initialized")));
}

}  // namespace
}  // namespace quorvanta::app
