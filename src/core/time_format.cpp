/*
 * Writes system_clock times as UTC text, each longer form built on the shorter one: the date, then
 * date and time, then RFC 3339 with fraction and offset.
 */
#include "core/time_format.h"

#include <fmt/format.h>

namespace quorvanta::core {

// fmt's time_point formatting goes through the local time zone, so the UTC calendar is built
// from std::chrono's own civil-date arithmetic instead.
std::string utc_date(std::chrono::system_clock::time_point time) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

std::string utc_date_time(std::chrono::system_clock::time_point time) {
    // floor rounds towards the past, which keeps the time of day non-negative before 1970: one
    // second before the epoch gives 1969-12-31T23:59:59, where truncation would pick the wrong
    // day.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::seconds>(time - day)};
    return fmt::format("{}T{:02}:{:02}:{:02}", utc_date(time), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    const auto nanos = std::chrono::floor<std::chrono::nanoseconds>(time);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(nanos);
    const auto fraction = (nanos - seconds).count();
    std::string out = utc_date_time(seconds);
    if (fraction != 0) {
        // Picks the shortest of three widths that loses nothing: 250'000'000 ns gives ".250",
        // 1'500'000 ns gives ".001500", and 1 ns gives ".000000001".
        if (fraction % 1'000'000 == 0) {
            out += fmt::format(".{:03}", fraction / 1'000'000);
        } else if (fraction % 1'000 == 0) {
            out += fmt::format(".{:06}", fraction / 1'000);
        } else {
            out += fmt::format(".{:09}", fraction);
        }
    }
    out += "+00:00";
    return out;
}

std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace quorvanta::core
