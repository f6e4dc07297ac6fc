#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvanta::core {

// What kind of failure an AppError reports; the page decides how to present it by this.
enum class ErrorCategory {
    Model,
    Database,
    Filesystem,
    Validation,
    Resource,
    RateLimit,
    Permission,
    Unknown,
};

// The lower-case wire name ("model", "ratelimit", ...).
std::string_view category_name(ErrorCategory category);

// Standard suggestion texts used where a command builds an error directly.
inline constexpr std::string_view kSuggestCheckInput = "Please check your input and try again";
inline constexpr std::string_view kSuggestCheckPath = "Check the file path and try again";
inline constexpr std::string_view kSuggestRestart = "Try restarting the application";
inline constexpr std::string_view kSuggestLessMemory =
    "Try closing other applications or using a smaller model";

// The structured, user-facing error of every native command. Plain owned data; thread-compatible.
struct AppError {
    ErrorCategory category = ErrorCategory::Unknown;
    std::string message;
    std::optional<std::string> suggestion;
    bool recoverable = true;

    // A recoverable error with the given texts. Logs nothing.
    AppError(ErrorCategory kind, std::string text, std::optional<std::string> hint = std::nullopt);
    AppError(ErrorCategory kind, std::string text, std::string_view hint)
        : AppError(kind, std::move(text), std::optional<std::string>(hint)) {}

    // Classifies an underlying error by its diagnostic description: one of nine known phrases
    // passes the description through (outer double quotes trimmed), anything else becomes
    // "Operation failed: <context>". Logs the description at ERROR.
    static AppError from_error(std::string_view diagnostic, std::string_view context,
                               ErrorCategory default_category);
    // "Database operation failed: <context>", not recoverable. Logs the description.
    static AppError from_db_error(std::string_view diagnostic, std::string_view context);
    // "File operation failed: <context>". Logs the description.
    static AppError from_fs_error(std::string_view diagnostic, std::string_view context);

    // The display form: the message alone.
    const std::string& display() const { return message; }

    friend bool operator==(const AppError&, const AppError&) = default;
};

// The system's error text as the page is shown it: "<message> (os error <number>)".
std::string system_text(const std::error_code& code);

// The system's text for an error number ("No such file or directory"), as strerror gives it but
// safe from any thread (the standard library's generic category reads it with strerror_r).
std::string errno_message(int error_number);

// Diagnostic description of an OS error number, in the form the logs show.
std::string describe_errno(int error_number);
// Diagnostic description of a std::error_code.
std::string describe_error_code(const std::error_code& code);

}  // namespace quorvanta::core
