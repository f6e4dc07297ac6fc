#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Structured logging: every event has a level, a target naming its area, a message and optional
// named fields. Events go to standard output and, through one background writer thread, to a
// daily file "quorvanta.log.YYYY-MM-DD" (UTC). Any thread may log; logging never blocks on I/O.
//
// Why our own writer and not spdlog (the packaged 1.10): its daily file sink names and rolls the
// file by local time, where ours must be UTC; its async queue either blocks the caller or drops
// the oldest line when full, where ours drops the new one and keeps what was queued; and its
// SPDLOG_LEVEL loader matches whole logger names, where our filter takes the most specific
// target prefix ("quorvanta_app_lib=debug" covers "quorvanta_app_lib::assets"). Each would need
// a custom sink, queue or loader, which leaves little of spdlog beyond fmt, used here directly.
namespace quorvanta::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
    std::string_view name;
    std::string value;
};

// A level filter of comma-separated directives: "debug", or "target=level" pairs. The most
// specific matching target prefix decides; without one the default level applies.
class Filter {
  public:
    Filter() = default;
    explicit Filter(Level default_level) : default_level_(default_level) {}
    // None when the text is not a valid directive list.
    static std::optional<Filter> parse(std::string_view spec);
    bool allows(Level level, std::string_view target) const;

  private:
    Level default_level_ = Level::Info;
    std::vector<std::pair<std::string, Level>> directives_;
};

// Formats one line: "<UTC time with microseconds>Z <LEVEL> <target>: <message> name=value...".
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool color);

// "quorvanta.log.YYYY-MM-DD" for the UTC date of the given time.
std::string daily_file_name(std::chrono::system_clock::time_point time);

// The log directory: <user data dir>/Quorvanta/logs, or ./Quorvanta/logs without a data dir.
std::filesystem::path default_log_dir();

struct InstallOptions {
    std::filesystem::path dir;
    std::optional<std::string> filter_spec;  // the SPDLOG_LEVEL value, if any
    bool color = true;
    bool to_stdout = true;
};

// Installs logging for the process (once; later calls do nothing) and starts the file writer.
// Throws std::runtime_error when the day's file cannot be opened.
void install(const InstallOptions& options);
// Options read from the environment: SPDLOG_LEVEL and NO_COLOR.
InstallOptions options_from_environment(std::filesystem::path dir);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});
// Blocks until every queued line has reached the file, at most about 2 s. Called before every
// orderly exit.
void flush();

template <typename... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target))
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::Debug, target, format, std::forward<Args>(args)...);
}

// The quoted, escaped form of a text, as "{:?}" shows it in log lines.
std::string quoted(std::string_view text);

// How a text the page (or any other caller) sent appears in a log line: quoted like `quoted`,
// and cut after its first kPageTextLimit bytes with the whole length noted, so that a call can
// neither forge lines nor write megabytes.
inline constexpr std::size_t kPageTextLimit = 256;
std::string page_text(std::string_view text);

}  // namespace quorvanta::log
