/*
 * Covers the three ways uploads are deleted: one given path, everything the registry lists, and a
 * sweep of the directory by name and modification time. Most tests go through the commands; the
 * functions are called directly where a test needs a faulty file system or its own idea of the
 * present time. Files are made either by a real upload, which registers them, or by hand under an
 * upload-like name, which does not.
 */
#include "commands/document/temp_cleanup.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/document/temp_file_registry.h"
#include "commands/document/temp_upload.h"
#include "core/uuid.h"
#include "document/document_fixture.h"
#include "support/faulty_file_system.h"

namespace quorvanta::testing {
namespace {

namespace fs = std::filesystem;

// Frames a validation error as it appears on the wire. The message is not escaped, so it must be
// plain text without quotes.
std::string validation(std::string_view message) {
    return fmt::format(
        R"({{"category":"validation","message":"{}","recoverable":true,"suggestion":"Please check your input and try again"}})",
        message);
}

std::string args_for(const std::string& path) {
    return core::dump_json(nlohmann::json{{"filePath", path}});
}

// Compares path strings exactly, so the path must be spelled as the upload returned it.
bool registered(const std::string& path) {
    const auto listed = document::TEMP_FILE_REGISTRY.snapshot();
    return std::find(listed.begin(), listed.end(), path) != listed.end();
}

class TempCleanup : public DocumentCommands {
  protected:
    // A path named as an upload would be, with nothing created or registered, so a test can put a
    // file, a link or a directory there.
    fs::path upload_named(const std::string& rest) const {
        return temp() / (core::new_uuid_v4() + "_" + rest);
    }
};

TEST_F(TempCleanup, DeletesARegisteredUploadAndForgetsIt) {
    const auto path = upload_path("doc.pdf", "%PDF");
    ASSERT_TRUE(registered(path));
    const auto reply = call("cleanup_temp_file", args_for(path));
    EXPECT_EQ(kind_name(reply), "ok");
    EXPECT_EQ(reply.body, "null");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(registered(path));
}

// A file that is already gone counts as cleaned up: the answer is the same null, and the entry is
// dropped so that it does not linger in the registry.
TEST_F(TempCleanup, AMissingPathAnswersNullAndLeavesTheRegistry) {
    const auto path = upload_path("gone.pdf", "x");
    fs::remove(path);
    const auto reply = call("cleanup_temp_file", args_for(path));
    EXPECT_EQ(reply.body, "null");
    EXPECT_FALSE(registered(path));
}

// A deletion the system refuses: the one-file clean-up says why and the file stays, and the
// bulk clean-ups count only what went.
TEST_F(TempCleanup, AnUploadThatCannotBeDeletedIsReportedAndKept) {
    FaultyFileSystem file_system;
    const auto path = upload_path("kept.pdf", "x");
    // Arms a single refusal. It is used up by the next removal, which is why it is armed again
    // before each clean-up below.
    file_system.fail(FaultyFileSystem::Call::Remove, EACCES);
    const auto removed = document::cleanup_temp_file(temp(), path, file_system);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "File operation failed: remove temp file");
    EXPECT_TRUE(fs::exists(path));

    const auto other = upload_path("other.pdf", "x");
    // Makes sure the kept file is listed after the failed attempt, so that the bulk clean-up has
    // both files to delete.
    document::register_temp_file(path);
    file_system.fail(FaultyFileSystem::Call::Remove, EACCES);
    // Two files and one refusal: whichever comes first is kept and the other goes, so the count is
    // 1 in either order.
    EXPECT_EQ(document::cleanup_all_temp_files(file_system), 1u);
    // Adding the two answers checks that exactly one file is left without assuming which.
    EXPECT_EQ(fs::exists(path) + fs::exists(other), 1);
    fs::remove(path);
    fs::remove(other);

    const auto stale = upload_named("stale.pdf");
    write_file(stale, "x");
    file_system.fail(FaultyFileSystem::Call::Remove, EACCES);
    // Passing a time two days ahead makes the new file old enough for the sweep, so only the
    // refused removal can keep it.
    EXPECT_EQ(document::cleanup_old_temp_files(temp(), std::time(nullptr) + std::time_t{2} * 86'400,
                                               file_system),
              0u);
    EXPECT_TRUE(fs::exists(stale));
}

struct RefusalCase {
    std::string label;
    // Called when its case is reached, so it can create the files it needs in the temp dir before
    // returning their path.
    std::function<std::string(const fs::path& temp, const fs::path& outside)> make;  // the path
    std::string body;
    std::string warning;  // a "security" line that must be logged, if any
};

TEST_F(TempCleanup, RefusesEverythingButAnUploadInTheTempDirAndDeletesNothing) {
    const TempDir home;
    const auto outside_file = home.path() / "secret.pdf";
    write_file(outside_file, "secret");
    const std::vector<RefusalCase> cases = {
        {"a file outside the temp dir",
         [&](const fs::path&, const fs::path&) { return outside_file.string(); },
         validation("Access denied: path is not in temp directory"), ""},
        {"an upload-named link that escapes",
         [&](const fs::path&, const fs::path&) {
             // The name and the place of the link would pass, so the refusal shows that the place
             // it leads to is what counts.
             const auto link = upload_named("link.pdf");
             fs::create_symlink(outside_file, link);
             return link.string();
         },
         validation("Access denied: path is not in temp directory"), ""},
        {"a '..' component that resolves inside",
         [&](const fs::path& dir, const fs::path&) {
             // "sub" has to exist for the path to resolve. It then leads to a proper upload name
             // directly in the temp dir, so nothing but the ".." is wrong with it.
             fs::create_directory(dir / "sub");
             const auto file = upload_named("inside.pdf");
             write_file(file, "x");
             return (dir / "sub" / ".." / file.filename()).string();
         },
         validation("Invalid path: path traversal detected"),
         "⚠️ Path traversal attempt blocked in cleanup: "},
        {"a NUL character",
         [&](const fs::path& dir, const fs::path&) {
             return (dir / "a").string() + std::string(1, '\0') + "b.pdf";
         },
         validation("Invalid path: contains null bytes"),
         "⚠️ Null byte injection attempt blocked in cleanup path: "},
        {"a file of the temp dir that is no upload",
         [&](const fs::path& dir, const fs::path&) {
             // In the right directory but without a UUID prefix: being in the temp dir is not
             // enough to be deleted.
             write_file(dir / "notes.txt", "mine");
             return (dir / "notes.txt").string();
         },
         validation("Access denied: path is not a temporary upload"), ""},
        {"an upload-named file below the temp dir",
         [&](const fs::path& dir, const fs::path&) {
             // The right kind of name one level too deep; an upload lies directly in the temp dir.
             fs::create_directories(dir / "nested");
             const auto file = dir / "nested" / (core::new_uuid_v4() + "_a.pdf");
             write_file(file, "x");
             return file.string();
         },
         validation("Access denied: path is not a temporary upload"), ""},
        {"an upload-named directory",
         [&](const fs::path&, const fs::path&) {
             // Passes the checks on place and name and fails only at the removal, which is why
             // this answer is a filesystem error and not a validation one.
             const auto dir = upload_named("folder.pdf");
             fs::create_directory(dir);
             return dir.string();
         },
         R"({"category":"filesystem","message":"File operation failed: remove temp file","recoverable":true,"suggestion":"Check the file path and try again"})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = c.make(temp(), home.path());
        // Listed after make has run, so it includes this case's own files as well as those left by
        // earlier cases.
        std::vector<fs::path> before;
        for (const auto& entry : fs::recursive_directory_iterator(temp())) before.push_back(entry);
        const auto reply = call("cleanup_temp_file", args_for(path));
        EXPECT_EQ(kind_name(reply), "failed");
        EXPECT_EQ(reply.body, c.body);
        // symlink_status looks at the entry itself, so a deleted link is noticed even though its
        // target still exists.
        for (const auto& entry : before) EXPECT_TRUE(fs::exists(fs::symlink_status(entry)));
        if (!c.warning.empty()) {
            EXPECT_NE(log_text().find(c.warning), std::string::npos);
        }
    }
    EXPECT_EQ(read_file(outside_file), "secret");
    // In this line the NUL is written as two backslashes and a zero.
    EXPECT_NE(log_text().find(R"(cleanup path: ")" + (temp() / "a").string() + R"(\\0b.pdf")"),
              std::string::npos);
}

TEST_F(TempCleanup, CleanupAllDeletesWhatStillExistsAndEmptiesTheRegistry) {
    const auto kept = upload_path("a.pdf", "a");
    const auto removed_early = upload_path("b.pdf", "b");
    const auto now_a_directory = upload_path("c.pdf", "c");
    const auto last = upload_path("d.txt", "d");
    // Of the four registered paths, one no longer exists and one has become a directory, so two
    // deletions are counted. The registry is emptied all the same, and the second call finds
    // nothing to do.
    fs::remove(removed_early);
    fs::remove(now_a_directory);
    fs::create_directory(now_a_directory);

    const auto first = call("cleanup_all_temp_files", "{}");
    EXPECT_EQ(kind_name(first), "ok");
    EXPECT_EQ(first.body, "2");
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(last));
    EXPECT_TRUE(fs::is_directory(now_a_directory));  // only regular files are deleted
    EXPECT_TRUE(document::TEMP_FILE_REGISTRY.snapshot().empty());
    EXPECT_EQ(call("cleanup_all_temp_files", "{}").body, "0");
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
    // The two entries are the access and the modification time. AT_SYMLINK_NOFOLLOW dates the link
    // itself and leaves its target alone.
    const timespec times[2] = {{static_cast<std::time_t>(seconds), 0},
                               {static_cast<std::time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(TempCleanup, SweepDeletesOnlyUploadFilesOlderThanADay) {
    // The sweep is handed this fixed time, so the ages below are exact to the second however long
    // the test runs.
    constexpr std::int64_t kNow = 1'750'000'000;
    const TempDir elsewhere;
    const auto link_target = elsewhere.path() / "target.pdf";
    write_file(link_target, "t");
    // The target is old as well: a sweep that followed the link would find a regular file past the
    // limit and count it as stale.
    set_mtime(link_target, kNow - std::time_t{10} * 86'400);

    struct Entry {
        std::string name;
        std::int64_t age;
        enum { File, Directory, Link } kind = File;
        bool deleted = false;
    };
    // Used below as a whole file name: a UUID with no underscore and name after it is not taken
    // for an upload.
    const auto id = core::new_uuid_v4();
    auto upper = core::new_uuid_v4();
    // toupper is undefined for negative values, hence the cast to unsigned char. The upper-case
    // UUID must not be recognised as an upload's prefix.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A file must be older than 86,400 seconds to go: 86,401 is deleted and 86,400 stays. The
    // negative age gives a modification time an hour after kNow, which must not count as old. The
    // ten-day entries are old enough and are kept for their name or their kind alone.
    const std::vector<Entry> entries = {
        {core::new_uuid_v4() + "_old.pdf", 86'401, Entry::File, true},
        {core::new_uuid_v4() + "_edge.pdf", 86'400},
        {core::new_uuid_v4() + "_recent.pdf", 60},
        {core::new_uuid_v4() + "_future.pdf", -3'600},
        {"12345678-report.txt", std::time_t{10} * 86'400},
        {upper + "_shouted.pdf", std::time_t{10} * 86'400},
        {id, std::time_t{10} * 86'400},
        {core::new_uuid_v4() + "_folder", std::time_t{10} * 86'400, Entry::Directory},
        {core::new_uuid_v4() + "_link.pdf", std::time_t{10} * 86'400, Entry::Link},
    };
    for (const auto& e : entries) {
        const auto path = temp() / e.name;
        if (e.kind == Entry::Directory) fs::create_directory(path);
        if (e.kind == Entry::Link) fs::create_symlink(link_target, path);
        if (e.kind == Entry::File) write_file(path, "x");
        // Set last, because creating or writing an entry gives it the present time.
        set_mtime(path, kNow - e.age);
    }

    EXPECT_EQ(document::cleanup_old_temp_files(temp(), kNow), 1u);
    for (const auto& e : entries) {
        EXPECT_EQ(fs::exists(fs::symlink_status(temp() / e.name)), !e.deleted) << e.name;
    }
    EXPECT_TRUE(fs::exists(link_target));
    // A directory that does not exist is no error; there is simply nothing to delete.
    EXPECT_EQ(document::cleanup_old_temp_files(temp() / "missing", kNow), 0u);
}

TEST_F(TempCleanup, SweepCommandUsesTheClockAndLeavesTheRegistry) {
    const auto registered_upload = upload_path("fresh.pdf", "x");
    const auto stale = temp() / (core::new_uuid_v4() + "_stale.pdf");
    write_file(stale, "x");
    // The command takes no time from its caller, so the age is set against the real clock here and
    // not against a fixed value.
    set_mtime(stale, std::time(nullptr) - std::time_t{2} * 86'400);
    EXPECT_EQ(call("cleanup_old_temp_files", "{}").body, "1");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(registered_upload));
    // The sweep goes by the files in the directory; an upload that is too young stays both on disk
    // and in the registry.
    EXPECT_TRUE(registered(registered_upload));
}

}  // namespace
}  // namespace quorvanta::testing
