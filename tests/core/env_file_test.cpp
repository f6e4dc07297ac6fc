/*
 * Finds and loads .env files in temporary folders, then checks the real process environment for
 * the result. Cases write their file through write_env, call the loader and read variables back
 * with getenv. A ScopedEnv guard is set up before each load, so a variable's starting state is
 * known. The returned count is checked beside the variables, because a count alone doesn't show
 * which value won.
 */
#include "core/env_file.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace quorvanta::core {
namespace {

namespace fs = std::filesystem;
using quorvanta::testing::ScopedEnv;
using quorvanta::testing::TempDir;

// The stream is a temporary, so the text is flushed and closed at the end of its statement, before
// the mode changes. chmod is not subject to the umask, so a case that asks for 0666 really gets
// it.
fs::path write_env(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

// Keeps an unset variable apart from an empty one, and copies the text because getenv's pointer
// may not outlive the next change to the environment.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(EnvFile, FoundInTheNearestParent) {
    TempDir temp;
    fs::create_directories(temp.path() / "a" / "b" / "c");
    write_env(temp.path() / "a" / ".env", "X=1\n");
    EXPECT_EQ(find_env_file(temp.path() / "a" / "b" / "c"), temp.path() / "a" / ".env");
    // Both folders now hold a file, so the search has to stop at b instead of going on up to a.
    write_env(temp.path() / "a" / "b" / ".env", "X=2\n");
    EXPECT_EQ(find_env_file(temp.path() / "a" / "b" / "c"), temp.path() / "a" / "b" / ".env");
}

TEST(EnvFile, SetsNewVariablesKeepsExistingOnesAndStopsAtABadLine) {
    TempDir temp;
    ScopedEnv a("QV_ENV_A", std::nullopt);
    ScopedEnv b("QV_ENV_B", std::nullopt);
    ScopedEnv c("QV_ENV_C", std::nullopt);
    ScopedEnv d("QV_ENV_D", std::nullopt);
    ScopedEnv kept("QV_ENV_KEPT", "old");
    const auto file = write_env(temp.path() / ".env",
                                "# settings\n"
                                "QV_ENV_A=1\n"
                                "\n"
                                "QV_ENV_KEPT=new\n"
                                "export QV_ENV_B=\"two words\" # note\n"
                                "QV_ENV_C='single'\n"
                                "this line does not parse\n"
                                "QV_ENV_D=after\n");
    // A, B and C count. KEPT parses but already has a value, so it isn't counted, and D stands
    // after the bad line.
    EXPECT_EQ(load_env_file(file), 3);
    EXPECT_EQ(env("QV_ENV_A"), "1");
    EXPECT_EQ(env("QV_ENV_KEPT"), "old");
    EXPECT_EQ(env("QV_ENV_B"), "two words");
    EXPECT_EQ(env("QV_ENV_C"), "single");
    EXPECT_EQ(env("QV_ENV_D"), std::nullopt);
}

TEST(EnvFile, IgnoresFilesOthersCouldHaveWritten) {
    struct Case {
        mode_t mode;
        int loaded;
    };
    // Reading by others is accepted, as 0644 shows. A write bit for the group (020) or for others
    // (002) is enough for a refusal.
    const Case cases[] = {{0600, 1}, {0644, 1}, {0620, 0}, {0602, 0}, {0666, 0}};
    for (const auto& c : cases) {
        // Each row needs a new guard: a variable left set by the 0600 row would be kept by the
        // loader and make the 0644 row count 0.
        TempDir temp;
        ScopedEnv var("QV_ENV_MODE", std::nullopt);
        const auto file = write_env(temp.path() / ".env", "QV_ENV_MODE=1\n", c.mode);
        EXPECT_EQ(load_env_file(file), c.loaded) << std::oct << c.mode;
        EXPECT_EQ(env("QV_ENV_MODE").has_value(), c.loaded == 1) << std::oct << c.mode;
    }
    TempDir temp;
    ScopedEnv var("QV_ENV_MODE", std::nullopt);
    fs::create_directories(temp.path() / ".env");
    EXPECT_EQ(load_env_file(temp.path() / ".env"), 0);  // not a regular file
}

TEST(EnvFile, IgnoresAFileOwnedBySomeoneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir temp;
    ScopedEnv var("QV_ENV_OWNER", std::nullopt);
    const auto file = write_env(temp.path() / ".env", "QV_ENV_OWNER=1\n");
    // The mode stays 0600, so the owner alone accounts for the refusal.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(load_env_file(file), 0);
    EXPECT_EQ(env("QV_ENV_OWNER"), std::nullopt);
}

}  // namespace
}  // namespace quorvanta::core
