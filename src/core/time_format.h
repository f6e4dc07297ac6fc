#pragma once

#include <chrono>
#include <string>

namespace quorvanta::core {

// RFC 3339 in UTC with "+00:00": a fraction only when non-zero, with 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
std::string rfc3339_now();

// "YYYY-MM-DDTHH:MM:SS" and "YYYY-MM-DD" of the UTC calendar, whatever the local time zone.
std::string utc_date_time(std::chrono::system_clock::time_point time);
std::string utc_date(std::chrono::system_clock::time_point time);

}  // namespace quorvanta::core
