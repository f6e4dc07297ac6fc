/*
 * Tests the token bucket on a clock moved by hand, so limits down to a millisecond are checked
 * without sleeping. The limiter reads the time through the callable from FakeClock::source, so a
 * move of the clock shows at the next try_acquire. Several cases empty the bucket with drain
 * first, which makes later grants come from refills alone. The concurrent case uses real threads
 * but keeps the same artificial time.
 */
#include "core/rate_limiter.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvanta::core {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when the test says so; safe to read from many threads.
class FakeClock {
  public:
    // The callable holds its own share of the counter, so it sees later moves of the clock and
    // stays valid even if the FakeClock is destroyed first.
    MonotonicClock source() const {
        return [now = now_] {
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load()));
        };
    }
    void advance(std::chrono::nanoseconds by) { now_->fetch_add(by.count()); }
    // Measured from the fixed start, not from the present value: set(6s) after set(5900ms) moves
    // the clock by 100 ms.
    void set(std::chrono::nanoseconds since_start) { now_->store(kStart + since_start.count()); }

  private:
    static constexpr std::int64_t kStart = 1'000'000'000'000;
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(kStart);
};

// Takes tokens until the first refusal and returns how many were granted. The clock should stand
// still meanwhile, or tokens earned on the way are counted too.
std::size_t drain(RateLimiter& limiter) {
    std::size_t taken = 0;
    while (limiter.try_acquire()) ++taken;
    return taken;
}

TEST(RateLimiter, GrantsCapacityAtOnceThenRefusesWithItsNumbers) {
    struct Case {
        std::uint64_t per_minute;
        const char* text;
    };
    // The wait is the time for one token, rounded up: 60 / 7 is about 8.6 seconds and is shown as
    // 9.
    const Case cases[] = {
        {10, "Rate limit exceeded (10 requests/minute). Please wait ~6 seconds before retrying."},
        {2, "Rate limit exceeded (2 requests/minute). Please wait ~30 seconds before retrying."},
        {7, "Rate limit exceeded (7 requests/minute). Please wait ~9 seconds before retrying."},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        RateLimiter limiter(c.per_minute, clock.source());
        for (std::uint64_t i = 0; i < c.per_minute; ++i) ASSERT_TRUE(limiter.try_acquire()) << i;
        const auto refused = limiter.try_acquire();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), c.text);
    }
}

TEST(RateLimiter, EarnsWholeTokensOnlyFromTheLastRefill) {
    struct Case {
        std::chrono::nanoseconds after;
        bool granted;
    };
    // Ten a minute is one token every 6 s. The refused call at 5.9 s must not restart that period,
    // or the one at 6 s would find only 0.1 s elapsed. After the grant at 6 s, the next token is
    // due at 12 s.
    const Case cases[] = {{5900ms, false}, {6s, true}, {11900ms, false}, {12s, true}};
    FakeClock clock;
    RateLimiter limiter(10, clock.source());
    ASSERT_EQ(drain(limiter), 10u);
    for (const auto& c : cases) {
        clock.set(c.after);
        EXPECT_EQ(limiter.try_acquire().has_value(), c.granted) << c.after.count();
        // A second try in the same instant fails, so no more than one token was earned.
        EXPECT_FALSE(limiter.try_acquire().has_value()) << c.after.count();
    }
    // The 2-per-minute bucket earns one token every 30 seconds.
    FakeClock slow_clock;
    RateLimiter slow(2, slow_clock.source());
    ASSERT_EQ(drain(slow), 2u);
    slow_clock.set(29900ms);
    EXPECT_FALSE(slow.try_acquire().has_value());
    slow_clock.set(30s);
    EXPECT_TRUE(slow.try_acquire().has_value());
}

TEST(RateLimiter, TimeSpentFullEarnsNothing) {
    // Full and untouched for 5.9 s, then drained: the next token is 6 s after the drain began,
    // not 0.1 s after it.
    FakeClock clock;
    RateLimiter limiter(10, clock.source());
    clock.set(5900ms);
    ASSERT_EQ(drain(limiter), 10u);
    clock.set(6s);
    EXPECT_FALSE(limiter.try_acquire().has_value());
    clock.set(11800ms);
    EXPECT_FALSE(limiter.try_acquire().has_value());
    // The drain was at 5.9 s, so 11.8 s is still 0.1 s short and 11.9 s completes the 6 s.
    clock.set(11900ms);
    EXPECT_TRUE(limiter.try_acquire().has_value());
}

TEST(RateLimiter, NeverRefillsWithinOneHundredMilliseconds) {
    FakeClock clock;
    RateLimiter limiter(60'000, clock.source());  // 1000 tokens a second
    ASSERT_EQ(drain(limiter), 60'000u);
    // At this rate 99 ms would be worth 99 tokens, yet none is granted. One millisecond later all
    // 100 arrive, so the time spent waiting is not lost.
    clock.advance(99ms);
    EXPECT_FALSE(limiter.try_acquire().has_value());
    clock.advance(1ms);
    EXPECT_EQ(drain(limiter), 100u);
}

TEST(RateLimiter, NeverHoldsMoreThanItsCapacity) {
    FakeClock clock;
    RateLimiter limiter(10, clock.source());
    // Takes one token so that the bucket has room for a refill. A day at this rate would earn
    // 14400, but only the capacity of 10 may be there.
    ASSERT_TRUE(limiter.try_acquire());
    clock.advance(24h);
    EXPECT_EQ(drain(limiter), 10u);
    EXPECT_LE(limiter.available(), limiter.capacity());
}

TEST(RateLimiter, ConcurrentCallersNeverTakeMoreTokensThanThereAre) {
    constexpr int kThreads = 8;
    // Eight threads with 400 calls make 3200 tries for the 1000 tokens below, so the bucket is
    // certain to run out and the total can be checked exactly.
    constexpr int kCallsEach = 400;
    // First with a still clock: exactly the capacity is granted.
    {
        FakeClock clock;
        RateLimiter limiter(1000, clock.source());
        std::atomic<int> granted{0};
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kCallsEach; ++i) {
                    if (limiter.try_acquire()) granted.fetch_add(1);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(granted.load(), 1000);
    }
    // Then with refills racing the takers: never more than the capacity plus what was earned.
    {
        FakeClock clock;
        RateLimiter limiter(600, clock.source());  // 10 a second, one per 100 ms step
        std::atomic<int> granted{0};
        std::atomic<bool> stop{false};
        constexpr int kSteps = 200;
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!stop.load()) {
                    if (limiter.try_acquire()) granted.fetch_add(1);
                }
            });
        }
        for (int step = 0; step < kSteps; ++step) {
            clock.advance(100ms);
            std::this_thread::yield();
        }
        // Has to come before the joins, since the threads loop until they see it.
        stop.store(true);
        for (auto& thread : threads) thread.join();
        // The 200 steps earn at most one token each, so 800 is the ceiling. The total may be
        // lower, because time that passes while the bucket is full earns nothing.
        EXPECT_LE(granted.load(), 600 + kSteps);
        EXPECT_GE(granted.load(), 600);
        EXPECT_LE(limiter.available(), limiter.capacity());
    }
}

TEST(RateLimiters, ThreeBucketsInOrder) {
    FakeClock clock;
    // The three limiters are built from a single clock source, and each keeps its own capacity.
    RateLimiters limiters(clock.source());
    EXPECT_EQ(limiters.spare_strict.capacity(), 2u);
    EXPECT_EQ(limiters.pdf_extraction.capacity(), 10u);
    EXPECT_EQ(limiters.spare_standard.capacity(), 10u);
}

}  // namespace
}  // namespace quorvanta::core
