/*
 * Checks what installing the logger does to a whole process, both when it works and when the log
 * file can't be opened. Each case passes a lambda to EXPECT_EXIT, which runs it in the child, and
 * the child's exit code tells the parent how it went. In the working case the parent then reads
 * the log file the child left behind.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/files.h"
#include "support/temp_env.h"

// Installing logging is once per process, so each case runs in a forked child of its own (the
// default death-test style, which keeps the parent's temporary folder).
namespace quorvanta::log {
namespace {

namespace fs = std::filesystem;

using quorvanta::testing::read_file;

class LogInstallTest : public ::testing::Test {
  protected:
    // Created in the parent before the fork, so both processes use the same path. The child leaves
    // through _Exit, which runs no destructors, so the folder is still there for the parent.
    quorvanta::testing::TempDir temp_;
};

TEST_F(LogInstallTest, FileGetsFilteredLinesWithoutColour) {
    const auto dir = temp_.path() / "Quorvanta" / "logs";
    const auto child = [&] {
        InstallOptions options;
        options.dir = dir;
        options.filter_spec = "init=debug,info";
        options.color = true;  // standard output only; the file never has colour codes
        options.to_stdout = false;
        install(options);
        debug("init", "shown {}", 1);
        debug("tray", "hidden");
        write(Level::Info, "shutdown", "with fields", {{"cleaned_files", "3"}});
        // _Exit doesn't flush anything, so lines still in a buffer would be lost without this
        // call.
        flush();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const auto file = dir / daily_file_name(std::chrono::system_clock::now());
    const auto text = read_file(file);
    EXPECT_NE(text.find("Z DEBUG init: shown 1\n"), std::string::npos) << text;
    // Two spaces, because level names are padded to five characters.
    EXPECT_NE(text.find("Z  INFO shutdown: with fields cleaned_files=3\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST_F(LogInstallTest, UnopenableFileStopsStartUp) {
    // A regular file in the middle of the path blocks creating the folder even for root, whom
    // permission bits would not stop.
    std::ofstream(temp_.path() / "blocker") << "a file where the folder should be";
    const auto child = [&] {
        InstallOptions options;
        options.dir = temp_.path() / "blocker" / "logs";
        options.to_stdout = false;
        try {
            install(options);
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "%s\n", error.what());
            // Tells the caught failure apart from 0, the code used when install returns normally.
            // The text printed to standard error is what EXPECT_EXIT matches.
            std::_Exit(101);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(101),
                "failed to initialize daily log file writer");
}

}  // namespace
}  // namespace quorvanta::log
