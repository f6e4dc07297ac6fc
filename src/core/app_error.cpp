/*
 * Turns low-level failure texts into errors with a category and a message for the user. Each
 * factory logs the full diagnostic with its context first, because the returned error often
 * carries only the context. The general factory keeps the diagnostic as the message when it
 * contains a known phrase. The remaining functions format system error codes as text.
 */
#include "core/app_error.h"

#include <array>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"

namespace quorvanta::core {
namespace {

constexpr std::string_view kErrorTarget = "quorvanta_app_lib::error";

// A phrase is searched for anywhere in the diagnostic, with its case, so it must be spelled
// exactly as the failing code writes it.
struct PhraseRule {
    std::string_view phrase;
    ErrorCategory category;
};

// Checked in order; the first phrase found in the description decides.
constexpr std::array<PhraseRule, 9> kPhraseRules{{
    {"Insufficient memory", ErrorCategory::Resource},
    {"Model file not found", ErrorCategory::Model},
    {"Invalid GGUF format", ErrorCategory::Model},
    {"Prompt too long", ErrorCategory::Validation},
    {"Conversation too long", ErrorCategory::Validation},
    {"Generation timed out", ErrorCategory::Model},
    {"No model loaded", ErrorCategory::Model},
    {"context size", ErrorCategory::Resource},
    {"Rate limit exceeded", ErrorCategory::RateLimit},
}};

// Strips every quote at either end, not just one pair, and leaves quotes inside the text alone.
std::string trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string_view category_name(ErrorCategory category) {
    switch (category) {
        case ErrorCategory::Model:
            return "model";
        case ErrorCategory::Database:
            return "database";
        case ErrorCategory::Filesystem:
            return "filesystem";
        case ErrorCategory::Validation:
            return "validation";
        case ErrorCategory::Resource:
            return "resource";
        case ErrorCategory::RateLimit:
            return "ratelimit";
        case ErrorCategory::Permission:
            return "permission";
        case ErrorCategory::Unknown:
            return "unknown";
    }
    // Reached only by a value outside the named categories. The switch has no default, so
    // compilers can warn when a new category lacks a case.
    return "unknown";
}

AppError::AppError(ErrorCategory kind, std::string text, std::optional<std::string> hint)
    : category(kind), message(std::move(text)), suggestion(std::move(hint)) {}

AppError AppError::from_error(std::string_view diagnostic, std::string_view context,
                              ErrorCategory default_category) {
    log::error(kErrorTarget, "Error [{}]: {}", context, diagnostic);
    for (const auto& rule : kPhraseRules) {
        // Rule order settles overlaps: "Prompt too long for context size 4096" becomes Validation,
        // because that phrase stands before "context size".
        if (diagnostic.find(rule.phrase) != std::string_view::npos) {
            return AppError(rule.category, trim_quotes(diagnostic));
        }
    }
    // With no known phrase the diagnostic stays in the log, and the message names only the
    // operation.
    return AppError(default_category, fmt::format("Operation failed: {}", context));
}

AppError AppError::from_db_error(std::string_view diagnostic, std::string_view context) {
    log::error(kErrorTarget, "Database error [{}]: {}", context, diagnostic);
    AppError error(ErrorCategory::Database, fmt::format("Database operation failed: {}", context),
                   kSuggestRestart);
    // The constructor takes no such flag, so it is cleared afterwards; of the three factories only
    // this one does so.
    error.recoverable = false;
    return error;
}

AppError AppError::from_fs_error(std::string_view diagnostic, std::string_view context) {
    log::error(kErrorTarget, "Filesystem error [{}]: {}", context, diagnostic);
    return AppError(ErrorCategory::Filesystem, fmt::format("File operation failed: {}", context),
                    kSuggestCheckPath);
}

// Gives, for example, "No such file or directory (os error 2)".
std::string system_text(const std::error_code& code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

std::string errno_message(int error_number) {
    return std::generic_category().message(error_number);
}

std::string describe_errno(int error_number) {
    const std::error_code code(error_number, std::generic_category());
    return describe_error_code(code);
}

std::string describe_error_code(const std::error_code& code) {
    // Doubled braces are fmt's escape for literal ones, so code 2 reads: Os { code: 2, message:
    // "No such file or directory" }.
    return fmt::format("Os {{ code: {}, message: \"{}\" }}", code.value(), code.message());
}

}  // namespace quorvanta::core
