#include "core/time_format.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quorvanta::core {

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    const auto nanos = std::chrono::floor<std::chrono::nanoseconds>(time);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(nanos);
    const auto fraction = (nanos - seconds).count();
    std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", seconds);
    if (fraction != 0) {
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
