#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "core/clock.h"

namespace quorvanta::core {

// A token bucket of `capacity` requests per minute that refills continuously in whole tokens.
// Thread-safe: the refill is serialised by a mutex, taking a token is a lock-free CAS.
class RateLimiter {
  public:
    explicit RateLimiter(std::uint64_t per_minute, MonotonicClock clock = steady_clock_source());

    // Takes one token, or answers the rate-limit text. Never waits.
    tl::expected<void, std::string> try_acquire();

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t available() const { return tokens_.load(); }

  private:
    void refill();

    std::uint64_t capacity_;
    std::atomic<std::uint64_t> tokens_;
    double refill_rate_;  // tokens per second
    MonotonicClock clock_;
    std::mutex refill_mutex_;  // guards last_refill_
    std::chrono::steady_clock::time_point last_refill_;
};

// The three buckets registered at start-up; only `pdf_extraction` is consulted.
struct RateLimiters {
    RateLimiter spare_strict;
    RateLimiter pdf_extraction;
    RateLimiter spare_standard;

    explicit RateLimiters(const MonotonicClock& clock = steady_clock_source())
        : spare_strict(2, clock), pdf_extraction(10, clock), spare_standard(10, clock) {}
};

}  // namespace quorvanta::core
