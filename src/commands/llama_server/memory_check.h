#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace quorvanta::llama_server {

// The system's memory figures in bytes.
struct MemoryFigures {
    std::int64_t available = 0;
    std::int64_t total = 0;
};

// MemAvailable and MemTotal of a /proc/meminfo text; none when either is missing.
std::optional<MemoryFigures> parse_meminfo(std::string_view text);
// Reads /proc/meminfo afresh; none when it cannot be read.
std::optional<MemoryFigures> read_memory_figures();

// Refuses when fewer than `required` bytes are available ("Insufficient memory: ..."), warns
// when the headroom is under 20 %. Logs under "llama_server".
core::Result<core::Unit> check_available_memory(std::int64_t required,
                                                const MemoryFigures& figures);
// The same against the figures read now; unreadable figures count as 0 available.
core::Result<core::Unit> check_available_memory(std::int64_t required);

}  // namespace quorvanta::llama_server
