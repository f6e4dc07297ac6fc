/*
 * Decides before a model is loaded whether the machine has enough free memory for it. The figures
 * come from /proc/meminfo, pass through the parser as bytes and are compared with the required
 * size. Too little memory is an error, a narrow margin only a logged warning.
 */
#include "commands/llama_server/memory_check.h"

#include <cmath>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/regular_file.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

// Decimal gigabytes: 8589934592 bytes show as 8.6.
double gigabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e9; }
std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

}  // namespace

std::optional<MemoryFigures> parse_meminfo(std::string_view text) {
    std::optional<std::int64_t> available;
    std::optional<std::int64_t> total;
    std::istringstream lines{std::string(text)};
    std::string name;
    std::int64_t kib = 0;
    std::string unit;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // Reads the name and the number and ignores the rest of the line; a line without a number
        // in second place is skipped.
        if (!(fields >> name >> kib)) continue;
        // The file's "kB" means 1024 bytes: 16000000 becomes 16384000000.
        if (name == "MemAvailable:") available = kib * 1024;
        if (name == "MemTotal:") total = kib * 1024;
    }
    // One figure without the other is no answer, so a text lacking either line gives none.
    if (!available || !total) return std::nullopt;
    return MemoryFigures{*available, *total};
}

std::optional<MemoryFigures> read_memory_figures() {
    const auto text = core::read_regular_file("/proc/meminfo");
    if (!text) return std::nullopt;
    return parse_meminfo(*text);
}

core::Result<core::Unit> check_available_memory(std::int64_t required,
                                                const MemoryFigures& figures) {
    const double available_gb = gigabytes(figures.available);
    const double required_gb = gigabytes(required);
    log::write(log::Level::Info, kTarget, "Pre-flight memory check",
               {{"available_gb", one_decimal(available_gb)},
                {"required_gb", one_decimal(required_gb)},
                {"total_gb", one_decimal(gigabytes(figures.total))}});
    // Compares exact bytes, not the rounded texts: 7.96 GB against 8.04 GB fails although both are
    // shown as 8.0.
    if (figures.available < required) {
        log::write(log::Level::Warn, kTarget, "Insufficient memory for model",
                   {{"available_gb", one_decimal(available_gb)},
                    {"required_gb", one_decimal(required_gb)}});
        return core::fail(core::AppError(
            core::ErrorCategory::Resource,
            fmt::format("Insufficient memory: {:.1f} GB available, {:.1f} GB required",
                        available_gb, required_gb),
            core::kSuggestLessMemory));
    }
    const std::int64_t headroom = figures.available - required;
    const double percent = static_cast<double>(headroom) / static_cast<double>(required) * 100.0;
    // The margin is relative to the required size: 11.5 GB for a 10 GB model leaves 15% and warns,
    // 12 GB leaves 20% and does not. A required size of 0 with memory available gives infinity, so
    // no warning either.
    if (percent < 20.0) {  // false for NaN
        log::write(log::Level::Warn, kTarget, "Memory is tight - performance may be degraded",
                   {{"headroom_gb", one_decimal(gigabytes(headroom))},
                    {"headroom_percent", fmt::format("{:.0f}%", percent)}});
    }
    return core::Unit{};
}

core::Result<core::Unit> check_available_memory(std::int64_t required) {
    // Figures that cannot be read are replaced by a default MemoryFigures, so the check still runs
    // and decides on those values.
    return check_available_memory(required, read_memory_figures().value_or(MemoryFigures{}));
}

}  // namespace quorvanta::llama_server
