#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/store_fixture.h"
#include "helpers/attachments/base64.h"

namespace quorvanta::testing {
namespace {

using attachments::base64_decode;
using attachments::base64_encode;

TEST(Base64, RoundTripsEveryLengthWithPadding) {
    std::string bytes;
    // Lengths 0 to 9 pass through every remainder modulo 3, and so through each amount of padding.
    // The bytes start at 0xF0 because values above 0x7F would expose sign extension where char is
    // signed.
    for (int i = 0; i < 10; ++i) {
        const auto encoded = base64_encode(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
        bytes += static_cast<char>(0xF0 + i);
    }
    // The 16 bits of "hi" split into 011010, 000110 and 1001 filled up to 100100, which are 26, 6
    // and 36: a, G, k, then one pad.
    EXPECT_EQ(base64_encode("hi"), "aGk=");
}

TEST(Base64, StrictDecodingRefusals) {
    // Symbols are reported as decimal character codes with offsets from zero, so 58 is the colon
    // after "data". A last symbol is refused when its unused low bits are set: before one pad the
    // low two must be zero, which holds for k (36, 100100) but not for l (37, 100101). "aR=="
    // fails likewise, as R is 17 and its low four bits are not zero.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"data:image/png;base64,aGk=", "Invalid symbol 58, offset 4."},
        {"aGk=\n", "Invalid symbol 10, offset 4."},
        {"aG k", "Invalid symbol 32, offset 2."},
        {"aGk", "Invalid padding"},
        {"aGk==", "Invalid padding"},
        {"aGlh=", "Invalid padding"},
        {"aG=k", "Invalid symbol 61, offset 2."},
        {"a", "Invalid input length: 1"},
        {"aGl=", "Invalid last symbol 108, offset 2."},
        {"aR==", "Invalid last symbol 82, offset 1."},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}

class AttachmentsTest : public StoreTest {
  protected:
    std::filesystem::path folder(std::string_view id) const {
        return data_dir() / "attachments" / std::string(id);
    }
    // Replies are compared as text. The default nlohmann::json object sorts its keys, so dump
    // gives category, message, recoverable, suggestion however the pairs are listed here.
    static std::string fs_error(std::string_view message) {
        return nlohmann::json{{"category", "filesystem"},
                              {"message", message},
                              {"recoverable", true},
                              {"suggestion", "Check the file path and try again"}}
            .dump();
    }
    // Loading answers this category when the URL or path is refused; the refusals of saving and a
    // failed read use fs_error.
    static std::string validation_error(std::string_view message) {
        return nlohmann::json{{"category", "validation"},
                              {"message", message},
                              {"recoverable", true},
                              {"suggestion", "Please check your input and try again"}}
            .dump();
    }
};

TEST_F(AttachmentsTest, SavesByMediaTypeAndRoundTripsThroughLoad) {
    // The explicit length keeps the NUL and the byte after it, so the round trip covers binary
    // data.
    const auto png = base64_encode(std::string("\x89PNG\r\n\x1a\n\0\1", 10));
    // The third image is given as an array in the order base64, mediaType, filename. Its type and
    // the upper-case IMAGE/PNG have no known extension, so both are stored as .bin rather than
    // refused, and the type is answered as it was sent.
    const auto body = ok(
        "save_attachments",
        fmt::format(
            R"({{"messageId":"user-1700000000000","images":[{{"base64":"{}","mediaType":"image/png","filename":"a.png"}},{{"base64":"aGk=","mediaType":"image/jpeg"}},["aGk=","image/svg+xml",null],{{"base64":"aGk=","mediaType":"IMAGE/PNG"}}]}})",
            png));
    EXPECT_EQ(
        body,
        R"([{"type":"file","url":"file://attachments/user-1700000000000/image_0.png","mediaType":"image/png","filename":"a.png"},)"
        R"({"type":"file","url":"file://attachments/user-1700000000000/image_1.jpg","mediaType":"image/jpeg"},)"
        R"({"type":"file","url":"file://attachments/user-1700000000000/image_2.bin","mediaType":"image/svg+xml"},)"
        R"({"type":"file","url":"file://attachments/user-1700000000000/image_3.bin","mediaType":"IMAGE/PNG"}])");
    EXPECT_EQ(read_file(folder("user-1700000000000") / "image_1.jpg"), "hi");
    // The message's folder is the user's alone, like the folders above it, whatever the umask.
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(folder("user-1700000000000")).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // The filename answered is that of the stored file, image_0.png, not the a.png sent when
    // saving.
    EXPECT_EQ(
        ok("load_file_content",
           R"({"fileUrl":"file://attachments/user-1700000000000/image_0.png"})"),
        fmt::format(R"({{"base64":"{}","mediaType":"image/png","filename":"image_0.png"}})", png));
}

TEST_F(AttachmentsTest, EmptyListWritesNothingWhateverTheId) {
    // With no images the id is not even judged, so "../x" succeeds here although the same kind of
    // id is refused below.
    EXPECT_EQ(ok("save_attachments", R"({"messageId":"../x","images":[]})"), "[]");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "attachments"));
}

TEST_F(AttachmentsTest, TraversalIdsAreRefusedWithASecurityWarning) {
    // The ids are pasted into JSON text, so the last two reach the command as a single backslash
    // and a real NUL. Two dots are refused anywhere in an id, even in x..y, where validate_path
    // would accept such a name.
    const std::string ids[] = {"a/b", "..", "x..y", "a\\\\b", "a\\u0000b"};
    for (const auto& id : ids) {
        ::testing::internal::CaptureStdout();
        const auto body = failed(
            "save_attachments",
            fmt::format(
                R"({{"messageId":"{}","images":[{{"base64":"aGk=","mediaType":"image/png"}}]}})",
                id));
        const auto log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(body, fs_error("Invalid message_id: path traversal detected")) << id;
        EXPECT_NE(log.find("security:"), std::string::npos) << log;
        EXPECT_NE(log.find("⚠️ Path traversal attempt blocked in message_id: \""),
                  std::string::npos)
            << log;
    }
    // The refusal comes before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "attachments"));
}

TEST_F(AttachmentsTest, BadBase64StopsAtThatImageAndKeepsEarlierFiles) {
    // Images are decoded and written one after another with no rollback, so a failed command can
    // still leave files behind.
    EXPECT_EQ(
        failed(
            "save_attachments",
            R"({"messageId":"m","images":[{"base64":"aGk=","mediaType":"image/png"},{"base64":"aGk","mediaType":"image/png"}]})"),
        fs_error("Failed to decode base64 image: Invalid padding"));
    EXPECT_TRUE(std::filesystem::exists(folder("m") / "image_0.png"));
    EXPECT_FALSE(std::filesystem::exists(folder("m") / "image_1.png"));
}

TEST_F(AttachmentsTest, SavingAgainOverwritesAndLeavesHigherNumbers) {
    ok("save_attachments",
       R"({"messageId":"m","images":[{"base64":"aGk=","mediaType":"image/png"},{"base64":"aGk=","mediaType":"image/png"}]})");
    // A second save does not clear the folder: "eW8=" replaces image_0 with "yo", while image_1
    // remains from the first call.
    ok("save_attachments",
       R"({"messageId":"m","images":[{"base64":"eW8=","mediaType":"image/png"}]})");
    EXPECT_EQ(read_file(folder("m") / "image_0.png"), "yo");
    EXPECT_EQ(read_file(folder("m") / "image_1.png"), "hi");
}

TEST_F(AttachmentsTest, LoadMediaTypesFollowTheExactExtension) {
    std::filesystem::create_directories(folder("x"));
    const struct {
        const char* name;
        const char* media_type;
    } cases[] = {{"photo", "image/png"},
                 {"photo.PNG", "application/octet-stream"},
                 {"a.jpeg", "image/jpeg"},
                 {"a.gif", "image/gif"},
                 {"a.webp", "image/webp"},
                 {"doc.pdf", "application/pdf"},
                 {"a.txt", "application/octet-stream"}};
    for (const auto& c : cases) {
        write_file(folder("x") / c.name, "hi");
        EXPECT_EQ(ok("load_file_content",
                     fmt::format(R"({{"fileUrl":"file://attachments/x/{}"}})", c.name)),
                  fmt::format(R"({{"base64":"aGk=","mediaType":"{}","filename":"{}"}})",
                              c.media_type, c.name));
    }
    // Any file of the data dir may be read, the database included; absolute paths inside too.
    const auto db =
        nlohmann::json::parse(ok("load_file_content", R"({"fileUrl":"file://local_llm.db"})"));
    EXPECT_EQ(db["mediaType"], "application/octet-stream");
    // Holds only while nothing writes to the database between the command and this read.
    EXPECT_EQ(db["base64"], base64_encode(read_file(db_file())));
    ok("load_file_content",
       nlohmann::json{{"fileUrl", "file://" + (folder("x") / "a.gif").string()}}.dump());
}

TEST_F(AttachmentsTest, LoadRefusals) {
    // The file has to exist, so that the refusal is about where it lies and not about a missing
    // file.
    write_file(temp_.path() / "outside.png", "hi");
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"attachments/x/image_0.png", "Invalid file URL format"},
        {"file:/", "Invalid file URL format"},
        {"file://attachments/../local_llm.db", "Invalid path: path traversal detected"},
        {"file://attachments/none.png",
         "Path does not exist: " + (data_dir() / "attachments/none.png").string()},
        {"file://" + (temp_.path() / "outside.png").string(),
         "Access denied: path is not in an allowed directory"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(failed("load_file_content", nlohmann::json{{"fileUrl", c.url}}.dump()),
                  validation_error(c.message))
            << c.url;
        ::testing::internal::GetCapturedStdout();
    }
    // The data dir itself resolves, but is no file to read.
    ::testing::internal::CaptureStdout();
    // Nothing follows the scheme, so the path is the data dir. It passes the path checks and fails
    // only when read, hence the filesystem category.
    EXPECT_EQ(failed("load_file_content", R"({"fileUrl":"file://"})"),
              fs_error("File operation failed: read attachment file"));
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace quorvanta::testing
