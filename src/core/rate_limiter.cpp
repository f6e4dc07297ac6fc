#include "core/rate_limiter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvanta::core {

RateLimiter::RateLimiter(std::uint64_t per_minute, MonotonicClock clock)
    : capacity_(per_minute),
      tokens_(per_minute),
      refill_rate_(static_cast<double>(per_minute) / 60.0),
      clock_(std::move(clock)),
      last_refill_(clock_()) {}

void RateLimiter::refill() {
    std::lock_guard lock(refill_mutex_);
    const auto now = clock_();
    // A full bucket earns nothing: its time counts from when a token could first be earned,
    // else an idle bucket would grant more than its capacity in one burst.
    if (tokens_.load() >= capacity_) {
        last_refill_ = now;
        return;
    }
    const auto elapsed = now - last_refill_;
    if (elapsed < std::chrono::milliseconds(100)) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto earned = static_cast<std::uint64_t>(std::trunc(seconds * refill_rate_));
    if (earned == 0) return;
    // Add without overwriting a token taken concurrently, capped at the capacity.
    auto current = tokens_.load();
    while (!tokens_.compare_exchange_weak(current, std::min(capacity_, current + earned))) {
    }
    last_refill_ = now;
}

tl::expected<void, std::string> RateLimiter::try_acquire() {
    refill();
    auto current = tokens_.load();
    while (current > 0) {
        if (tokens_.compare_exchange_weak(current, current - 1)) return {};
    }
    const auto wait = static_cast<std::uint64_t>(std::ceil(1.0 / refill_rate_));
    return tl::unexpected(fmt::format(
        "Rate limit exceeded ({} requests/minute). Please wait ~{} seconds before retrying.",
        capacity_, wait));
}

}  // namespace quorvanta::core
