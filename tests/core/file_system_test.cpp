/*
 * Drives replace_file over a FaultyFileSystem told to fail one chosen call, and over the real file
 * system under a tight umask. After a failure the target's text and the number of entries in its
 * folder show whether anything changed. After a success the mode and the text are read back from
 * disk.
 */
#include "core/file_system.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/temp_env.h"

namespace quorvanta::testing {
namespace {

using Call = FaultyFileSystem::Call;

// Counts direct children, hidden ones included, so a leftover temporary shows up whatever its name
// is.
std::size_t entries(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator{}));
}

// Every step of replace_file failing once: the step and errno are reported, the old file is
// kept whole and no temporary file is left beside it.
TEST(ReplaceFile, EachFailingStepKeepsTheOldFileAndLeavesNoTemporary) {
    struct Row {
        Call call;
        core::ReplaceFailure::Step step;
    };
    // Creating the temporary and setting its mode are reported as the same step, so five calls map
    // onto four steps.
    const Row rows[] = {
        {Call::CreateTemporary, core::ReplaceFailure::Step::Create},
        {Call::Chmod, core::ReplaceFailure::Step::Create},
        {Call::WriteAll, core::ReplaceFailure::Step::Write},
        {Call::Fsync, core::ReplaceFailure::Step::Flush},
        {Call::Rename, core::ReplaceFailure::Step::Replace},
    };
    for (const auto& row : rows) {
        TempDir dir;
        const auto file = dir.path() / "settings.json";
        write_file(file, "old");
        FaultyFileSystem file_system;
        file_system.fail(row.call, EIO);
        const auto replaced = core::replace_file(file_system, file, "new", 0644);
        // Stops the case on an unexpected success, since there would be no error to read below.
        ASSERT_FALSE(replaced) << static_cast<int>(row.call);
        EXPECT_EQ(replaced.error().step, row.step) << static_cast<int>(row.call);
        EXPECT_EQ(replaced.error().error, EIO);
        EXPECT_EQ(read_file(file), "old");
        // The one entry is settings.json itself; a forgotten temporary would make it two.
        EXPECT_EQ(entries(dir.path()), 1u) << static_cast<int>(row.call);
    }
}

TEST(ReplaceFile, TheNewFileGetsTheAskedModePastTheUmask) {
    TempDir dir;
    const auto file = dir.path() / "icon.png";
    // Under 077 a file created with 0644 ends up as 0600, so the mode has to be set separately.
    // The umask belongs to the whole process and is put back before the first ASSERT, which could
    // otherwise return early and leave it changed for later tests.
    const mode_t old_mask = ::umask(077);
    const auto replaced = core::replace_file(core::system_file_system(), file, "new", 0644);
    ::umask(old_mask);
    ASSERT_TRUE(replaced);
    const auto status = core::system_file_system().status(file, false);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->permissions, 0644u);
    EXPECT_EQ(read_file(file), "new");
}

}  // namespace
}  // namespace quorvanta::testing
