/*
 * Sends uploads to save_temp_file and checks what ends up on disk: the name, the mode, the bytes
 * and the entry in the shared registry, or, for a refused upload, an empty temp dir and a line in
 * the log. Exclusive creation is tested on the writer function itself, with names that are already
 * taken. For errors of the system, a faulty file system is placed in the fixture's state, and the
 * upload then runs through the usual command.
 */
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/document/temp_file_registry.h"
#include "commands/document/temp_upload.h"
#include "core/app_error.h"
#include "core/uuid.h"
#include "document/document_fixture.h"
#include "support/faulty_file_system.h"

namespace quorvanta::testing {
namespace {

namespace fs = std::filesystem;
using bridge::CommandReply;

// The doubled braces are fmt's escape for literal ones. The message is inserted as it is, so it
// must hold no quote or backslash.
std::string invalid_input(std::string_view message) {
    return fmt::format(
        R"({{"category":"validation","message":"{}","recoverable":true,"suggestion":"Please check your input and try again"}})",
        message);
}

// 50 * 1024 * 1024 bytes; a file of exactly this size is still accepted.
constexpr std::size_t kLimit = 52'428'800;

struct UploadCase {
    std::string label;
    std::string file_name;
    std::size_t size;
    std::string stored_as;  // the name after "<uuid>_", or empty when refused
    std::string error_body;
};

class SaveTempFile : public DocumentCommands {};

TEST_F(SaveTempFile, StoresOrRefusesEachUploadByItsSizeAndName) {
    // One byte over the limit still prints as 50.0MB, because the size is rounded to one decimal.
    // "../a.pdf" is stored as a.pdf while "a..b.pdf" is refused, so the dot-dot rule applies to
    // the last component only. The NUL rule covers the whole name: in "x\0/a.pdf" the last
    // component alone would pass. The explicit lengths 9 and 8 keep those NULs in the strings.
    const std::vector<UploadCase> cases = {
        {"exactly the limit", "report.pdf", kLimit, "report.pdf", ""},
        {"one byte over", "report.pdf", kLimit + 1, "",
         invalid_input("File too large (50.0MB). Maximum size is 50MB")},
        {"size is checked before type", "notes.exe", kLimit + 1, "",
         invalid_input("File too large (50.0MB). Maximum size is 50MB")},
        {"upper-case extension kept", "REPORT.PDF", 3, "REPORT.PDF", ""},
        {"no extension", "archive", 3, "", invalid_input("File must have a valid extension")},
        {"a leading dot alone", ".pdf", 3, "", invalid_input("File must have a valid extension")},
        {"ends in a dot", "notes.", 3, "",
         invalid_input("File type '.' not allowed. Allowed types: pdf, jpg, jpeg, png, gif, webp, "
                       "txt, csv, xlsx, xls, md, json, js, ts, py, rs")},
        {"type shown lower-cased", "tool.EXE", 3, "",
         invalid_input("File type '.exe' not allowed. Allowed types: pdf, jpg, jpeg, png, gif, "
                       "webp, txt, csv, xlsx, xls, md, json, js, ts, py, rs")},
        {"dot-dot inside the name", "a..b.pdf", 3, "",
         invalid_input("Invalid filename: path traversal attempt detected")},
        {"backslash", "a\\b.pdf", 3, "",
         invalid_input("Invalid filename: path traversal attempt detected")},
        {"a NUL before an allowed type", std::string("a.sh\0.pdf", 9), 3, "",
         invalid_input("Invalid filename: contains null bytes")},
        {"a NUL in a folder name", std::string("x\0/a.pdf", 8), 3, "",
         invalid_input("Invalid filename: contains null bytes")},
        {"sub-path", "sub/dir/a.pdf", 3, "a.pdf", ""},
        {"parent sub-path", "../a.pdf", 3, "a.pdf", ""},
        {"empty file", "empty.txt", 0, "empty.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bridge::Bytes bytes(c.size);
        // Marks every 4093rd byte, which is cheap even at 50 MiB. As the step is no power of two,
        // the marks fall at shifting offsets within blocks and their values change: 0, 253, 250
        // and so on.
        for (std::size_t i = 0; i < bytes.size(); i += 4093)
            bytes[i] = static_cast<std::uint8_t>(i);
        // The upload takes the bytes by move, so the comparison below needs its own copy.
        const auto expected = bytes;
        const auto reply = upload(c.file_name, std::move(bytes));
        if (c.stored_as.empty()) {
            EXPECT_EQ(kind_name(reply), "failed");
            EXPECT_EQ(reply.body, c.error_body);
            continue;
        }
        ASSERT_EQ(kind_name(reply), "ok") << reply.body;
        const fs::path path = nlohmann::json::parse(reply.body).get<std::string>();
        const auto name = path.filename().string();
        EXPECT_EQ(path.parent_path(), temp());
        // A UUID in text form has 36 characters, so the rest of the name starts at the underscore,
        // as in "_report.pdf".
        EXPECT_TRUE(core::is_lower_uuid(name.substr(0, 36))) << name;
        EXPECT_EQ(name.substr(36), "_" + c.stored_as);
        struct stat info {};
        // lstat does not follow links, so the regular-file check is about the entry itself.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // The mask 07777 takes in the setuid, setgid and sticky bits too, so none of them may be
        // set either.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        const auto stored = read_file(path);
        // A char may be signed, and 253 would then read as -3; the cast makes both sides unsigned.
        // Wrapping it all in one EXPECT_TRUE avoids printing megabytes on failure.
        EXPECT_TRUE(
            stored.size() == expected.size() &&
            std::equal(stored.begin(), stored.end(), expected.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
        const auto listed = document::TEMP_FILE_REGISTRY.snapshot();
        EXPECT_NE(std::find(listed.begin(), listed.end(), path.string()), listed.end());
        // Removed case by case, so whatever is left after the loop can only come from a refused
        // upload.
        fs::remove(path);
    }
    // Refused uploads leave nothing behind.
    EXPECT_TRUE(fs::is_empty(temp()));
    const auto log = log_text();
    EXPECT_NE(
        log.find(R"(WARN security: ⚠️ Path traversal attempt blocked in filename: "a..b.pdf")"),
        std::string::npos);
    // The log escapes the names it quotes: the single backslash is written as two, and the NUL in
    // the next check as \0.
    EXPECT_NE(log.find(R"(⚠️ Path traversal attempt blocked in filename: "a\\b.pdf")"),
              std::string::npos);
    EXPECT_NE(log.find(R"(⚠️ Null byte injection attempt blocked in filename: "a.sh\0.pdf")"),
              std::string::npos);
}

TEST_F(SaveTempFile, ModeIsExactly0600WhateverTheUmask) {
    // Under this mask a file created with 0600 ends up as 0400, so the expected mode has to be set
    // after the creation. The umask belongs to the whole process and is put back before the first
    // assertion, which could leave the test early.
    const auto previous = ::umask(0277);  // would leave read-only for the owner
    const auto path = upload_path("notes.txt", "hello");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(path), "hello");
}

TEST_F(SaveTempFile, JsonFormOfTheBytesIsAcceptedAndRefusalsNameTheKey) {
    // The array holds "hi", a NUL and the byte 255, which no valid UTF-8 text contains: the
    // numbers must reach the file as raw bytes.
    const auto reply = call("save_temp_file", R"({"fileName":"a.txt","fileData":[104,105,0,255]})");
    ASSERT_EQ(kind_name(reply), "ok") << reply.body;
    EXPECT_EQ(read_file(nlohmann::json::parse(reply.body).get<std::string>()),
              std::string("hi\0\xff", 4));

    const auto missing = call("save_temp_file", R"({"fileName":"a.txt"})");
    EXPECT_EQ(kind_name(missing), "refused");
    EXPECT_EQ(missing.body, R"("command save_temp_file missing required key fileData")");
    const auto no_name = call("save_temp_file", R"({"fileData":[1]})");
    EXPECT_EQ(no_name.body, R"("command save_temp_file missing required key fileName")");
}

TEST_F(SaveTempFile, CreationNeverGoesThroughAnExistingNameOrLink) {
    // The random names cannot be predicted, so the exclusive creation is shown on the writer.
    const TempDir elsewhere;
    const auto target = elsewhere.path() / "victim.txt";
    write_file(target, "keep");
    const auto link = temp() / "planted.pdf";
    fs::create_symlink(target, link);
    const auto existing = temp() / "existing.pdf";
    write_file(existing, "old");

    // The link leads to an existing file outside the temp dir, the other path is a plain file.
    // Both must fail at the creation step, before a byte is written.
    for (const auto& path : {link, existing}) {
        SCOPED_TRACE(path.string());
        const auto written = document::write_exclusive_file(path.string(), {'n', 'e', 'w'});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "File operation failed: create temp file");
    }
    // The link must still be a link: deleting it and creating a file in its place would also leave
    // the target untouched.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(read_file(existing), "old");
}

// A creation the system refuses or a full disk while writing: no part of the upload stays, nothing
// is recorded, and the answer and the log name the step and the system's reason.
TEST_F(SaveTempFile, AFailedCreationOrWriteLeavesNoUploadAndSaysWhy) {
    using Call = FaultyFileSystem::Call;
    FaultyFileSystem file_system;
    state_.file_system = &file_system;
    // A refused chmod or write comes after the file has been created, so for those two the empty
    // temp dir shows that the new file was removed again.
    const std::vector<std::tuple<Call, int, std::string>> cases = {
        {Call::CreateExclusive, EACCES, "create temp file"},
        {Call::Chmod, EPERM, "set file permissions"},
        {Call::WriteAll, ENOSPC, "write temp file"},
    };
    for (const auto& [call, error, step] : cases) {
        SCOPED_TRACE(step);
        file_system.fail(call, error);
        const auto reply = upload("notes.txt", bridge::Bytes{'h', 'i'});
        EXPECT_EQ(kind_name(reply), "failed");
        EXPECT_EQ(nlohmann::json::parse(reply.body)["message"], "File operation failed: " + step);
        EXPECT_TRUE(fs::is_empty(temp()));
        // The system's reason is looked for in the log; the reply's message names only the step.
        EXPECT_NE(log_text().find(
                      fmt::format("Filesystem error [{}]: {}", step, core::describe_errno(error))),
                  std::string::npos);
    }
    EXPECT_EQ(document::cleanup_all_temp_files(), 0u) << "a failed upload is never recorded";
    // With the faulty file system still in place and no failure pending, an ordinary upload works
    // again.
    EXPECT_EQ(read_file(upload_path("notes.txt", "hi")), "hi");
}

}  // namespace
}  // namespace quorvanta::testing
