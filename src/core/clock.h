#pragma once

#include <chrono>
#include <functional>

namespace quorvanta::core {

// A monotonic clock seam: production reads steady_clock, tests inject their own readings.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline MonotonicClock steady_clock_source() {
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace quorvanta::core
