/*
 * Checks the path and file name guards against real files in a temporary folder and against fixed
 * tables. Path cases go through validate_path, which answers the canonical path or an exact error
 * text; name cases go through sanitize_filename, which answers the cleaned name or one of two
 * errors. The fixture builds its files and symlinks before each of its tests, while the other
 * suites work on text alone. The logging tests capture stdout around the calls, since the log
 * lines are expected there.
 */
#include "core/security.h"

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace quorvanta::core {
namespace {

namespace fs = std::filesystem;
using quorvanta::testing::TempDir;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// <tmp>/a/file, <tmp>/a/link -> <tmp>/ab/x, <tmp>/ab/x, <tmp>/a..b/file
class ValidatePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Canonical, because a temp folder reached through a symlink would otherwise make the
        // expected paths differ from the answers.
        root_ = fs::canonical(temp_.path());
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "ab");
        fs::create_directories(root_ / "a..b");
        touch(root_ / "a" / "file");
        touch(root_ / "ab" / "x");
        touch(root_ / "a..b" / "file");
        fs::create_symlink(root_ / "ab" / "x", root_ / "a" / "link");
        // create_symlink does not need its target to exist, and nothing creates "missing", so this
        // link stays broken.
        fs::create_symlink(root_ / "missing", root_ / "a" / "dangling");
    }
    // Joins without normalizing, so segments like /./ and /.../ reach validate_path as written.
    // The text must not begin with a slash, or the path operator would drop root_.
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    TempDir temp_;
    fs::path root_;
};

// The first case holds both a NUL and ".." and gets the NUL error, so that check comes first. The
// fifth would resolve to the allowed a/file but is still refused: ".." is judged in the text, not
// by where the path ends up.
TEST_F(ValidatePathTest, RefusalsComeInOrderWithTheirTexts) {
    using Allowed = std::optional<std::vector<fs::path>>;
    struct Case {
        std::string path;
        // No list means no restriction, while an empty list allows nothing.
        Allowed allowed;
        std::string error;
    };
    const Allowed only_a = std::vector<fs::path>{root_ / "a"};
    // A string with a NUL needs an explicit length, since building it from a plain literal would
    // stop there: "models/../" is 10 bytes, and the NUL and the x make 12.
    const Case cases[] = {
        {std::string("models/../\0x", 12), std::nullopt, "Invalid path: contains null bytes"},
        {at("a/file") + std::string(1, '\0'), std::nullopt, "Invalid path: contains null bytes"},
        {"models/../secret", std::nullopt, "Invalid path: path traversal detected"},
        {"..", std::nullopt, "Invalid path: path traversal detected"},
        {at("a") + "//../a/file", only_a, "Invalid path: path traversal detected"},
        // a..b and three dots are names, so the path goes on to the existence check.
        {at("a..b/missing"), std::nullopt, "Path does not exist: " + at("a..b/missing")},
        {at("a/.../x"), std::nullopt, "Path does not exist: " + at("a/.../x")},
        {"no//such/./thing", std::nullopt, "Path does not exist: no//such/./thing"},
        {"", std::nullopt, "Path does not exist: "},
        {at("a/dangling"), std::nullopt, "Path does not exist: " + at("a/dangling")},
        // Compared component by component, and the link's target is what counts.
        {at("ab/x"), only_a, "Access denied: path is not in an allowed directory"},
        {at("a/link"), only_a, "Access denied: path is not in an allowed directory"},
        {at("a/file"), std::vector<fs::path>{},
         "Access denied: path is not in an allowed directory"},
        {at("a/file"), std::vector<fs::path>{root_ / "gone"},
         "Access denied: path is not in an allowed directory"},
    };
    for (const auto& c : cases) {
        const auto result = validate_path(c.path, c.allowed);
        // ASSERT leaves the test at once, which matters because error() must not be read from a
        // result that holds a value.
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error(), c.error) << c.path;
    }
}

TEST_F(ValidatePathTest, AcceptedPathsAnswerTheCanonicalForm) {
    using Allowed = std::optional<std::vector<fs::path>>;
    struct Case {
        std::string path;
        Allowed allowed;
        fs::path canonical;
    };
    // An allowed folder that does not exist is passed over rather than failing the call, a
    // trailing separator on one makes no difference, and the folder itself counts as inside. The
    // last case is allowed through ab, where the link's target lies.
    const Case cases[] = {
        {at("a/file"), std::nullopt, root_ / "a" / "file"},
        {at("a/link"), std::nullopt, root_ / "ab" / "x"},
        {at("a..b/./file"), std::nullopt, root_ / "a..b" / "file"},
        {at("a/file"), std::vector<fs::path>{root_ / "gone", root_ / "a"}, root_ / "a" / "file"},
        {at("a"), std::vector<fs::path>{root_ / "a"}, root_ / "a"},
        {at("a/file"), std::vector<fs::path>{root_ / "a" / ""}, root_ / "a" / "file"},
        {at("a/link"), std::vector<fs::path>{root_ / "ab"}, root_ / "ab" / "x"},
    };
    for (const auto& c : cases) {
        const auto result = validate_path(c.path, c.allowed);
        ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
        EXPECT_EQ(*result, c.canonical) << c.path;
    }
}

TEST_F(ValidatePathTest, WarnsForNulTraversalAndDenialOnly) {
    ::testing::internal::CaptureStdout();
    (void)validate_path(std::string("a\0b/..", 6), std::nullopt);
    (void)validate_path("x/../y", std::nullopt);
    (void)validate_path(at("ab/x"), std::vector<fs::path>{root_ / "a"});
    const auto warned = ::testing::internal::GetCapturedStdout();
    // The NUL is shown as backslash-zero, and quoting doubles that backslash.
    EXPECT_NE(warned.find(R"(⚠️ Null byte injection attempt blocked in path: "a\\0b/..")"),
              std::string::npos)
        << warned;
    EXPECT_NE(warned.find(R"(⚠️ Path traversal attempt blocked: "x/../y")"), std::string::npos)
        << warned;
    EXPECT_NE(
        warned.find("Path access denied - not in allowed directories: \"" + at("ab/x") + "\""),
        std::string::npos)
        << warned;

    ::testing::internal::CaptureStdout();
    (void)validate_path(at("missing"), std::nullopt);
    // A path that merely does not exist is an ordinary failure and leaves the log empty.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(PathStartsWith, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* dir;
        bool expected;
    };
    // /tmp/ab begins with the characters of /tmp/a but is another component, so it is not inside.
    // A trailing slash on dir gives an empty last component when a std::filesystem path is walked,
    // and that must not count as one to match.
    const Case cases[] = {
        {"/tmp/a/x", "/tmp/a", true},
        {"/tmp/a", "/tmp/a", true},
        {"/tmp/ab/x", "/tmp/a", false},
        {"/tmp/ab", "/tmp/a", false},
        {"/tmp", "/tmp/a", false},
        {"/tmp/a", "/tmp/a/", true},
        {"/tmp/a/x", "/tmp/a/", true},
        {"/tmp/ab", "/tmp/a/", false},
        {"/x", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_starts_with(c.path, c.dir), c.expected) << c.path << " under " << c.dir;
    }
}

TEST(SanitizeFilename, CleansOrRefuses) {
    const std::string invalid = "Invalid filename. Cannot be empty or start with a dot.";
    const std::string not_gguf = "Invalid file type. Only .gguf files are supported.";
    struct Case {
        std::string name;
        tl::expected<std::string, std::string> expected;
    };
    // Separators and ".." are deleted, not used to cut out a base name. Empty and leading-dot
    // results are refused before the suffix counts: "..." shrinks to "." and gets the invalid-name
    // error, not the file-type one. Some literals are split in two because a hex escape takes in
    // every hex digit that follows and would swallow the e of "el".
    const Case cases[] = {
        {"model.gguf", "model.gguf"},
        {"../model.gguf", "model.gguf"},
        {"  model.gguf  ", "model.gguf"},
        {"\xE3\x80\x80model.gguf\xC2\xA0", "model.gguf"},  // Unicode white space at both ends
        {"sub/dir/model.gguf", "subdirmodel.gguf"},
        {"sub\\dir\\model.gguf", "subdirmodel.gguf"},
        {"mo..del.gguf", "model.gguf"},
        {"a...gguf", "a.gguf"},  // ".." removed once, the third dot stays
        {"x.gguf", "x.gguf"},
        {"model.GGUF", tl::unexpected(not_gguf)},
        {"model.gguf.part", tl::unexpected(not_gguf)},
        {"model", tl::unexpected(not_gguf)},
        {".gguf", tl::unexpected(invalid)},
        {"...", tl::unexpected(invalid)},
        {"....", tl::unexpected(invalid)},
        {"", tl::unexpected(invalid)},
        {"   ", tl::unexpected(invalid)},
        {"/.hidden.gguf", tl::unexpected(invalid)},
        // NUL and control characters are refused as invalid names.
        {std::string("model\0.gguf", 11), tl::unexpected(invalid)},
        {"mod\x01"
         "el.gguf",
         tl::unexpected(invalid)},
        {"mod\x1b[31mel.gguf", tl::unexpected(invalid)},
        {"mod\x7f"
         "el.gguf",
         tl::unexpected(invalid)},
        {"mod\xC2\x9B"
         "el.gguf",
         tl::unexpected(invalid)},                        // C1 control U+009B
        {"\xFF\x01model.gguf", tl::unexpected(invalid)},  // after a byte that is not UTF-8
    };
    for (const auto& c : cases) {
        // Comparing two expected objects checks which side is held as well as its content.
        EXPECT_EQ(sanitize_filename(c.name), c.expected) << "name: " << c.name;
    }
}

TEST(SanitizeFilename, LogsOnlyWhenTheNameChangedOrWasRefused) {
    ::testing::internal::CaptureStdout();
    (void)sanitize_filename("model.gguf");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    ::testing::internal::CaptureStdout();
    (void)sanitize_filename("../model.gguf");
    (void)sanitize_filename("...");
    (void)sanitize_filename("model.bin");
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(R"(Filename was sanitized: "../model.gguf" -> "model.gguf")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"(Rejected invalid filename: "...")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(Rejected non-gguf filename: "model.bin")"), std::string::npos) << out;

    // A name of megabytes (a request body's worth) writes one short line that gives its length.
    ::testing::internal::CaptureStdout();
    (void)sanitize_filename(std::string(8u << 20, 'a') + ".bin");
    const auto long_name = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(long_name.size(), 512u) << long_name.substr(0, 512);
    // 8u << 20 is 8388608 and ".bin" adds 4, so the line must say 8388612 bytes.
    EXPECT_NE(long_name.find(fmt::format("... ({} bytes)", (8u << 20) + 4)), std::string::npos);

    // Control characters in a refused name are escaped, so it cannot forge a log line.
    ::testing::internal::CaptureStdout();
    (void)sanitize_filename("x.gguf\n2025-01-01T00:00:00.000000Z  INFO init: forged\x1b[2J.gguf");
    const auto escaped = ::testing::internal::GetCapturedStdout();
    // In a raw string \n is a backslash and an n, so this looks for the escaped form; the check
    // after it looks for a real line break before the date.
    EXPECT_NE(
        escaped.find(R"(x.gguf\n2025-01-01T00:00:00.000000Z  INFO init: forged\u{1b}[2J.gguf)"),
        std::string::npos)
        << escaped;
    EXPECT_EQ(escaped.find("\n2025"), std::string::npos) << escaped;
}

}  // namespace
}  // namespace quorvanta::core
