/*
 * Tests the logging parts one by one, with no logger installed. Instants are passed in as fixed
 * values, so a change of day needs no waiting, and several cases repeat in shifted time zones
 * because both the timestamp in a line and the date in a file name must follow UTC. The DailyFile
 * cases write real files and read them back; the others compare returned values.
 */
#include "core/log.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/daily_file.h"
#include "support/files.h"
#include "support/temp_env.h"

namespace quorvanta::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using quorvanta::testing::ScopedEnv;
using quorvanta::testing::TempDir;

// sys_days is midnight UTC, so the TZ setting has no influence here. The sum has nanosecond
// resolution and converts implicitly only where the system clock is at least that fine, as with
// libstdc++.
system_clock::time_point utc(year_month_day day, nanoseconds time_of_day) {
    return sys_days(day) + time_of_day;
}

// Local time far from UTC, so any local-time formatting shows up as a wrong hour or date.
class FarTimeZone {
  public:
    // TZ has to be set before tzset, which is what makes the C library read it again.
    explicit FarTimeZone(const char* tz) {
        env_.emplace("TZ", tz);
        ::tzset();
    }
    FarTimeZone(const FarTimeZone&) = delete;
    FarTimeZone& operator=(const FarTimeZone&) = delete;
    ~FarTimeZone() {
        // The old TZ must be back before tzset runs. Left to the member's own destructor, it would
        // return after this body, and the C library would stay in the far zone.
        env_.reset();
        ::tzset();
    }

  private:
    // Optional so that the destructor can end the guard early.
    std::optional<ScopedEnv> env_;
};

using quorvanta::testing::read_file;

TEST(LogLine, ShapeIsUtcTimeLevelTargetMessageFields) {
    const auto time = utc(2025y / January / 31, 23h + 59min + 59s + 123456789ns);
    struct Case {
        Level level;
        const char* shown;
    };
    // Names are right-aligned to five characters, so INFO and WARN get a leading space and the
    // targets line up.
    const Case cases[] = {{Level::Trace, "TRACE"},
                          {Level::Debug, "DEBUG"},
                          {Level::Info, " INFO"},
                          {Level::Warn, " WARN"},
                          {Level::Error, "ERROR"}};
    // POSIX offsets count westward: QVT-9 is nine hours ahead of UTC and QVT+5 five behind. For
    // 23:59:59 UTC on 31 January, local time would be 08:59:59 on 1 February or 18:59:59 on 31
    // January.
    for (const char* tz : {"UTC0", "QVT-9", "QVT+5"}) {
        FarTimeZone zone(tz);
        for (const auto& c : cases) {
            // The 123456789 ns are cut to six digits, not rounded, which would give .123457.
            EXPECT_EQ(format_line(time, c.level, "init", "hello", {}, false),
                      fmt::format("2025-01-31T23:59:59.123456Z {} init: hello\n", c.shown))
                << tz;
        }
    }
    // A whole second still gets six zeros, and fields follow the message in the order given.
    EXPECT_EQ(format_line(utc(2024y / February / 29, 5s), Level::Error, "panic",
                          "FATAL: Application panic occurred",
                          {{"location", "src/x.rs:3:7"}, {"payload", "boom"}}, false),
              "2024-02-29T00:00:05.000000Z ERROR panic: FATAL: Application panic occurred "
              "location=src/x.rs:3:7 payload=boom\n");
}

TEST(LogLine, ColourCodesOnlyWhenAsked) {
    const auto time = utc(2025y / January / 1, 0s);
    const auto plain = format_line(time, Level::Warn, "tray", "m", {{"k", "v"}}, false);
    const auto coloured = format_line(time, Level::Warn, "tray", "m", {{"k", "v"}}, true);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("WARN"), std::string::npos);
    // No colour code may fall between the message, its fields and the line end, or this run of
    // text would be broken.
    EXPECT_NE(coloured.find("m k=v\n"), std::string::npos);
}

TEST(LogFileName, FollowsTheUtcDate) {
    for (const char* tz : {"UTC0", "QVT-9", "QVT+5"}) {
        FarTimeZone zone(tz);
        // In QVT-9 the local date is already 1 February at this instant, so a name made from local
        // time would be wrong.
        EXPECT_EQ(daily_file_name(utc(2025y / January / 31, 23h + 59min + 59s)),
                  "quorvanta.log.2025-01-31")
            << tz;
        // The opposite case: in QVT+5 it is still the evening of 31 January.
        EXPECT_EQ(daily_file_name(utc(2025y / February / 1, 1s)), "quorvanta.log.2025-02-01") << tz;
        EXPECT_EQ(daily_file_name(utc(2024y / December / 31, 23h + 59min + 59s + 999999us)),
                  "quorvanta.log.2024-12-31")
            << tz;
    }
}

TEST(DailyFile, RollsOverAtUtcMidnightAndAppendsOnTheSameDay) {
    FarTimeZone zone("QVT+5");
    TempDir temp;
    const auto dir = temp.path() / "Quorvanta" / "logs";  // missing: open creates it
    // The two instants lie two seconds apart across UTC midnight. In QVT+5 they are 18:59:59 and
    // 19:00:01 on the same day, so a rollover by local date would not happen.
    const auto before = utc(2025y / January / 31, 23h + 59min + 59s);
    const auto after = utc(2025y / February / 1, 1s);
    {
        DailyFile file(dir, "quorvanta.log");
        std::string error;
        ASSERT_TRUE(file.open(before, &error)) << error;
        file.write("one\n", before);
        // The time passed with the line picks the file, so this write does the rollover by itself.
        file.write("two\n", after);
        EXPECT_EQ(file.current_path(), dir / "quorvanta.log.2025-02-01");
    }
    {
        // The first object is gone by now and "two" is already in the file; opening it with
        // truncation would lose that line.
        DailyFile file(dir, "quorvanta.log");  // a restart on the same day
        ASSERT_TRUE(file.open(after, nullptr));
        file.write("three\n", after + 1h);
    }
    EXPECT_EQ(read_file(dir / "quorvanta.log.2025-01-31"), "one\n");
    EXPECT_EQ(read_file(dir / "quorvanta.log.2025-02-01"), "two\nthree\n");
}

TEST(DailyFile, KeepsThePreviousFileWhenTheNextDayCannotBeOpened) {
    TempDir temp;
    const auto first = utc(2025y / March / 1, 12h);
    const auto next = utc(2025y / March / 2, 12h);
    fs::create_directories(temp.path() / "quorvanta.log.2025-03-02");  // a folder blocks the file
    DailyFile file(temp.path(), "quorvanta.log");
    ASSERT_TRUE(file.open(first, nullptr));
    ::testing::internal::CaptureStderr();
    // Both writes fall on the blocked day, so each has to end up in the file of 1 March, and only
    // the first may report the problem.
    file.write("a\n", next);
    file.write("b\n", next + 1min);
    const auto err = ::testing::internal::GetCapturedStderr();
    // The object is still alive when its file is read below, so buffered text has to be pushed out
    // first.
    file.flush();
    EXPECT_EQ(err.find("Couldn't create writer for logs: "), 0u) << err;
    // Starts at index 1 to step over the message already found at 0.
    EXPECT_EQ(err.find("Couldn't", 1), std::string::npos) << "reported once: " << err;
    EXPECT_EQ(read_file(temp.path() / "quorvanta.log.2025-03-01"), "a\nb\n");
}

TEST(LogFilter, ParsesDirectivesOrRefusesThem) {
    struct Check {
        Level level;
        const char* target;
        bool allowed;
    };
    struct Case {
        const char* spec;
        std::vector<Check> checks;
    };
    // A bare level is the default and target=level overrides it for that target, whichever comes
    // first. With "init=debug,info", debug passes for init but not for tray. Case and surrounding
    // spaces don't matter.
    const Case cases[] = {
        {"debug",
         {{Level::Debug, "init", true},
          {Level::Debug, "llama_server", true},
          {Level::Trace, "init", false}}},
        {"info",
         {{Level::Debug, "init", false},
          {Level::Info, "init", true},
          {Level::Error, "tray", true}}},
        {"init=debug,info",
         {{Level::Debug, "init", true},
          {Level::Debug, "tray", false},
          {Level::Info, "tray", true}}},
        {"warn,security=debug",
         {{Level::Info, "tray", false},
          {Level::Warn, "tray", true},
          {Level::Debug, "security", true}}},
        {"DEBUG", {{Level::Debug, "x", true}}},
        {"off", {{Level::Error, "x", false}}},
        {" init = trace , error ", {{Level::Trace, "init", true}, {Level::Warn, "tray", false}}},
    };
    for (const auto& c : cases) {
        const auto filter = Filter::parse(c.spec);
        ASSERT_TRUE(filter.has_value()) << c.spec;
        for (const auto& check : c.checks) {
            EXPECT_EQ(filter->allows(check.level, check.target), check.allowed)
                << c.spec << " " << check.target << " " << static_cast<int>(check.level);
        }
    }
    // Covers no directive at all, an unknown level, an empty target, an empty level and a second
    // equals sign.
    for (const char* bad : {"", ",", "init=loud", "=debug", "init=", "a=b=c"}) {
        EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
    }
    const Filter fallback;  // unset or invalid: info
    EXPECT_FALSE(fallback.allows(Level::Debug, "init"));
    EXPECT_TRUE(fallback.allows(Level::Info, "init"));
}

TEST(LogOptions, ReadFilterAndNoColorFromTheEnvironment) {
    struct Case {
        std::optional<std::string> spdlog_level;
        std::optional<std::string> no_color;
        bool color;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"debug", "1", false},
        {"init=debug", "", true},  // an empty NO_COLOR keeps the colours
    };
    for (const auto& c : cases) {
        ScopedEnv level("SPDLOG_LEVEL", c.spdlog_level);
        ScopedEnv no_color("NO_COLOR", c.no_color);
        const auto options = options_from_environment("/logs");
        EXPECT_EQ(options.dir, "/logs");
        // The text is passed on as it is: unset stays an empty optional, and parsing is left to
        // Filter.
        EXPECT_EQ(options.filter_spec, c.spdlog_level);
        EXPECT_EQ(options.color, c.color) << c.no_color.value_or("(unset)");
    }
}

TEST(LogQuoted, EscapesLikeTheDebugForm) {
    EXPECT_EQ(log::quoted("/tmp/x"), "\"/tmp/x\"");
    EXPECT_EQ(log::quoted("a\"b\\c\nd\te"), R"("a\"b\\c\nd\te")");
    // The explicit length matters, because a string built from the bare literal would end at the
    // NUL.
    EXPECT_EQ(log::quoted(std::string("a\0b", 3)), R"("a\0b")");
    // A control character with no short escape is written as its hexadecimal code in braces.
    EXPECT_EQ(log::quoted("\x01"), R"("\u{1}")");
}

}  // namespace
}  // namespace quorvanta::log
