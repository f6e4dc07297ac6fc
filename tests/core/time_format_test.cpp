/*
 * Checks that rfc3339_utc writes UTC text with only as many fraction digits as needed, whatever
 * the local zone.
 */
#include "core/time_format.h"

#include <ctime>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace quorvanta::core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Rfc3339Utc, FractionDigitsOnlyAsNeededAndUtcOffset) {
    const auto base = sys_days(2025y / January / 31) + 23h + 59min + 59s;
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    // Digits come in groups of three, so 100ms gives .100 and 1us gives .000001.
    const Case cases[] = {
        {0ns, "2025-01-31T23:59:59+00:00"},
        {123ms, "2025-01-31T23:59:59.123+00:00"},
        {100ms, "2025-01-31T23:59:59.100+00:00"},
        {123456us, "2025-01-31T23:59:59.123456+00:00"},
        {1us, "2025-01-31T23:59:59.000001+00:00"},
        {123456789ns, "2025-01-31T23:59:59.123456789+00:00"},
        {1ns, "2025-01-31T23:59:59.000000001+00:00"},
    };
    // The text must not depend on the local time zone.
    for (const char* tz : {"UTC0", "QVT-9", "QVT+5"}) {
        // POSIX zone signs are reversed: QVT-9 is nine hours ahead of UTC and would show February
        // 1 if local time leaked in. The tzset call makes the C library read the new TZ.
        quorvanta::testing::ScopedEnv zone("TZ", tz);
        ::tzset();
        for (const auto& c : cases) {
            EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + c.fraction)),
                      c.text)
                << tz;
        }
    }
    ::tzset();
}

}  // namespace
}  // namespace quorvanta::core
