#pragma once

#include <chrono>
#include <functional>

namespace quorvanta::core {

// A monotonic clock seam: production reads steady_clock, tests inject their own readings.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline MonotonicClock steady_clock_source() {
    return [] { return std::chrono::steady_clock::now(); };
}

// The wall clock, for what is dated (file names, stored times): production reads system_clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline WallClock system_clock_source() {
    return [] { return std::chrono::system_clock::now(); };
}

}  // namespace quorvanta::core
