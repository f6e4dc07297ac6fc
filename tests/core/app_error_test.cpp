#include "core/app_error.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "bridge/wire_forms.h"
#include "core/json_text.h"

namespace quorvanta::core {
namespace {

std::string wire(const AppError& error) { return dump_json(bridge::to_wire(error)); }

TEST(AppErrorJson, KeysAreAlphabeticalAndSuggestionIsLeftOutWhenAbsent) {
    struct Case {
        AppError error;
        const char* json;
    };
    const Case cases[] = {
        {AppError(ErrorCategory::Validation, "Invalid URL: cannot extract filename",
                  kSuggestCheckInput),
         R"({"category":"validation","message":"Invalid URL: cannot extract filename",)"
         R"("recoverable":true,"suggestion":"Please check your input and try again"})"},
        {AppError(ErrorCategory::Model, "llama-server is not running"),
         R"({"category":"model","message":"llama-server is not running","recoverable":true})"},
        {AppError(ErrorCategory::Database, "d"),
         R"({"category":"database","message":"d","recoverable":true})"},
        {AppError(ErrorCategory::Filesystem, "f"),
         R"({"category":"filesystem","message":"f","recoverable":true})"},
        {AppError(ErrorCategory::Resource, "r"),
         R"({"category":"resource","message":"r","recoverable":true})"},
        {AppError(ErrorCategory::RateLimit, "l"),
         R"({"category":"ratelimit","message":"l","recoverable":true})"},
        {AppError(ErrorCategory::Permission, "p"),
         R"({"category":"permission","message":"p","recoverable":true})"},
        {AppError(ErrorCategory::Unknown, "u"),
         R"({"category":"unknown","message":"u","recoverable":true})"},
        // Outside text may hold invalid UTF-8: the wire form replaces it instead of throwing.
        {AppError(ErrorCategory::Unknown, "bad \xff byte"),
         "{\"category\":\"unknown\",\"message\":\"bad \xEF\xBF\xBD byte\",\"recoverable\":true}"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire(c.error), c.json);
}

TEST(AppErrorFromError, FirstKnownPhraseDecidesElseGenericText) {
    struct Case {
        std::string diagnostic;
        ErrorCategory expected_category;
        std::string expected_message;
    };
    const std::string generic = "Operation failed: start llama-server";
    const Case cases[] = {
        {"Insufficient memory: need 8 GB", ErrorCategory::Resource,
         "Insufficient memory: need 8 GB"},
        {"Model file not found at /m", ErrorCategory::Model, "Model file not found at /m"},
        {"Invalid GGUF format", ErrorCategory::Model, "Invalid GGUF format"},
        {"Prompt too long", ErrorCategory::Validation, "Prompt too long"},
        {"Conversation too long", ErrorCategory::Validation, "Conversation too long"},
        {"Generation timed out after 60s", ErrorCategory::Model, "Generation timed out after 60s"},
        {"No model loaded", ErrorCategory::Model, "No model loaded"},
        {"exceeds the context size", ErrorCategory::Resource, "exceeds the context size"},
        {"Rate limit exceeded (10)", ErrorCategory::RateLimit, "Rate limit exceeded (10)"},
        // Table order decides when several phrases occur.
        {"context size: Insufficient memory", ErrorCategory::Resource,
         "context size: Insufficient memory"},
        {"Rate limit exceeded; No model loaded", ErrorCategory::Model,
         "Rate limit exceeded; No model loaded"},
        // Case-sensitive: other letter case matches nothing.
        {"insufficient memory", ErrorCategory::Filesystem, generic},
        {"Context size", ErrorCategory::Filesystem, generic},
        // Every outer double quote is trimmed; inner quotes stay.
        {R"("Prompt too long")", ErrorCategory::Validation, "Prompt too long"},
        {R"(""No model loaded"")", ErrorCategory::Model, "No model loaded"},
        {R"("No model "x" loaded: No model loaded")", ErrorCategory::Model,
         "No model \"x\" loaded: No model loaded"},
        // Unknown descriptions never reach the user.
        {"Os { code: 2, message: \"No such file\" }", ErrorCategory::Filesystem, generic},
        {"", ErrorCategory::Filesystem, generic},
    };
    for (const auto& c : cases) {
        const auto error =
            AppError::from_error(c.diagnostic, "start llama-server", ErrorCategory::Filesystem);
        EXPECT_EQ(error.category, c.expected_category) << c.diagnostic;
        EXPECT_EQ(error.message, c.expected_message) << c.diagnostic;
        EXPECT_EQ(error.suggestion, std::nullopt) << c.diagnostic;
        EXPECT_TRUE(error.recoverable) << c.diagnostic;
    }
}

TEST(AppErrorFromError, LogsContextAndDescriptionAtError) {
    ::testing::internal::CaptureStdout();
    (void)AppError::from_error("secret detail", "create HTTP client", ErrorCategory::Model);
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quorvanta_app_lib::error"), std::string::npos) << out;
    EXPECT_NE(out.find("Error [create HTTP client]: secret detail"), std::string::npos) << out;
}

TEST(AppErrorConstructors, DatabaseAndFilesystemForms) {
    const auto db = AppError::from_db_error("constraint failed", "save message");
    EXPECT_EQ(wire(db),
              R"({"category":"database","message":"Database operation failed: save message",)"
              R"("recoverable":false,"suggestion":"Try restarting the application"})");

    const auto fs = AppError::from_fs_error("Os { code: 13 }", "write to model file");
    EXPECT_EQ(wire(fs),
              R"({"category":"filesystem","message":"File operation failed: write to model file",)"
              R"("recoverable":true,"suggestion":"Check the file path and try again"})");

    ::testing::internal::CaptureStdout();
    (void)AppError::from_db_error("disk I/O", "load messages");
    (void)AppError::from_fs_error("denied", "get app data directory");
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Database error [load messages]: disk I/O"), std::string::npos) << out;
    EXPECT_NE(out.find("Filesystem error [get app data directory]: denied"), std::string::npos)
        << out;
}

TEST(AppErrorDisplay, IsTheMessageAlone) {
    const AppError error(ErrorCategory::Model, "llama-server is not running", kSuggestRestart);
    EXPECT_EQ(error.display(), "llama-server is not running");
}

// Known numbers and an unknown one, whose text is made for the call.
TEST(ErrnoMessage, NamesKnownAndUnknownNumbers) {
    EXPECT_EQ(errno_message(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_message(ENOSPC), "No space left on device");
    EXPECT_EQ(errno_message(99999), "Unknown error 99999");
}

}  // namespace
}  // namespace quorvanta::core
