/*
 * Checks how the data, log and temporary folders are chosen from XDG_DATA_HOME, HOME and TMPDIR.
 * Each row fixes all three variables, so the machine's own settings can't leak in, and then asks
 * the path functions about that one state.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/temp_env.h"

namespace quorvanta::core {
namespace {

using quorvanta::testing::ScopedEnv;
using Env = std::optional<std::string>;

TEST(Paths, DataLogAndTempDirsFromTheEnvironment) {
    struct Case {
        Env xdg;
        Env home;
        Env tmpdir;
        std::optional<std::filesystem::path> data;
        std::filesystem::path logs;
        std::filesystem::path temp;
    };
    // The second row ignores a relative XDG path and builds on HOME, and its empty TMPDIR counts
    // as unset. With neither variable usable there is no data folder, and logs go to a path
    // relative to the working directory.
    const Case cases[] = {
        {"/xdg", "/home/u", "/var/tmp", "/xdg", "/xdg/Quorvanta/logs", "/var/tmp"},
        {"relative/xdg", "/home/u", "", "/home/u/.local/share",
         "/home/u/.local/share/Quorvanta/logs", "/tmp"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "./Quorvanta/logs", "/tmp"},
        {"", "", std::nullopt, std::nullopt, "./Quorvanta/logs", "/tmp"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        ScopedEnv tmp("TMPDIR", c.tmpdir);
        EXPECT_EQ(user_data_dir(), c.data) << c.xdg.value_or("(unset)");
        EXPECT_EQ(log::default_log_dir(), c.logs) << c.xdg.value_or("(unset)");
        EXPECT_EQ(temp_dir(), c.temp);
        const auto paths = AppPaths::from_environment("/res");
        // Unlike the logs, application data gets no substitute folder: without a data folder this
        // stays empty.
        EXPECT_EQ(paths.app_data_dir,
                  c.data ? std::optional(*c.data / "app.quorvanta") : std::nullopt);
        EXPECT_EQ(paths.resource_dir, "/res");
    }
}

}  // namespace
}  // namespace quorvanta::core
