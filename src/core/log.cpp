/*
 * Turns log calls into text lines and sends them to standard output on the calling thread and to a
 * file through a queue that another thread drains. A single process-wide state holds the filter,
 * the output switches and the file writer. Until install has run, write still prints to standard
 * output under the default filter, and flush returns at once. Each accepted event is formatted
 * separately for the two outputs, since the file copy never carries colour codes.
 */
#include "core/log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/daily_file.h"
#include "core/paths.h"
#include "core/private_dir.h"
#include "core/time_format.h"

namespace quorvanta::log {
namespace {

// Counted in lines, not bytes, so memory use also depends on how long the waiting lines are.
constexpr std::size_t kQueueLimit = 128000;
constexpr std::chrono::seconds kFlushLimit{2};

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error") return Level::Error;
    // Level 5 lies above Error (4), so as a threshold it makes Filter::allows refuse each of the
    // five real levels.
    if (lower == "off") return static_cast<Level>(5);
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The four-letter names carry a leading space so that the targets line up in a column.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
    }
    // Reached only by a value outside the enumerators, such as the 5 that "off" parses to.
    return "ERROR";
}

std::string_view level_color(Level level) {
    switch (level) {
        case Level::Trace:
            return "\x1b[35m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Error:
            return "\x1b[31m";
    }
    return "";
}

// The file half of logging: a bounded queue drained by one writer thread.
class FileWriter {
  public:
    explicit FileWriter(DailyFile file) : file_(std::move(file)) {
        thread_ = std::thread([this] { run(); });
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    // The flag is set under the mutex so that the writer cannot miss the wake-up between testing
    // its condition and going to sleep. The join then waits until the lines still queued have been
    // handed to the file.
    ~FileWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= kQueueLimit) return;  // full: drop the new line
            queue_.push_back(std::move(line));
            // Dropped lines are not counted, otherwise flush would wait for lines that can never
            // be written.
            ++pushed_;
        }
        wake_.notify_one();
    }

    void flush() {
        std::unique_lock lock(mutex_);
        // Lines pushed by other threads after this point do not lengthen the wait.
        const auto target = pushed_;
        // Bounded: a writer stuck on a dead disk must not stop the process from exiting.
        drained_.wait_for(lock, kFlushLimit, [&] { return written_ >= target || stopping_; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping alone is not enough to leave: a queue that still holds lines is written out
            // first.
            if (queue_.empty() && stopping_) return;
            std::deque<std::string> batch;
            // Taking the whole queue in one swap lets the file work run without the mutex, so push
            // waits only for short queue operations and never for the disk.
            batch.swap(queue_);
            lock.unlock();
            for (const auto& line : batch) file_.write(line, std::chrono::system_clock::now());
            file_.flush();
            lock.lock();
            // Raised only after file_.flush(), because flush() takes this count as proof that the
            // lines went out. With 10 lines pushed and a batch of 4 done, a waiter whose target is
            // 10 keeps waiting.
            written_ += batch.size();
            drained_.notify_all();
        }
    }

    DailyFile file_;
    std::mutex mutex_;  // guards queue_, pushed_, written_, stopping_
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// The defaults here are what write uses before install has run.
struct LogState {
    std::atomic<bool> installed{false};
    Filter filter{Level::Info};
    bool color = true;
    bool to_stdout = true;
    std::mutex stdout_mutex;
    std::unique_ptr<FileWriter> writer;  // the log guard: lives for the whole process
};

LogState& state() {
    static LogState instance;  // the process-wide log guard
    return instance;
}

}  // namespace

// Splits at commas and skips empty parts, so "info,,net=debug" gives a default of Info and one
// directive. A text with no directive at all, such as "" or ",", yields none.
std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter filter;
    bool any = false;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const auto part = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part)) {
                filter.default_level_ = *level;
            } else {
                // A bare word names a target that gets every level.
                filter.directives_.emplace_back(std::string(part), Level::Trace);
            }
        } else {
            const auto target = trim(part.substr(0, eq));
            auto level = parse_level(trim(part.substr(eq + 1)));
            // One malformed pair rejects the whole text, including the directives already read.
            if (target.empty() || !level) return std::nullopt;
            filter.directives_.emplace_back(std::string(target), *level);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return filter;
}

// With "net=warn,net::tls=debug", the target "net::tls::read" matches both prefixes, and the
// longer one sets the threshold to Debug. Prefixes are compared as plain text, so "net" also
// matches "network".
bool Filter::allows(Level level, std::string_view target) const {
    std::size_t best = 0;
    Level threshold = default_level_;
    for (const auto& [prefix, directive_level] : directives_) {
        // The >= lets the later of two equally long matches win, so a repeated target takes its
        // last level.
        if (target.substr(0, prefix.size()) == prefix && prefix.size() >= best) {
            best = prefix.size();
            threshold = directive_level;
        }
    }
    return static_cast<int>(level) >= static_cast<int>(threshold);
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool color) {
    // floor rounds towards the past, which keeps the fraction within 0 to 999999 even for times
    // before the epoch.
    const auto micros = std::chrono::floor<std::chrono::microseconds>(time);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
    const auto fraction = (micros - seconds).count();
    std::string line = fmt::format("{}.{:06}Z ", core::utc_date_time(seconds), fraction);
    if (color) {
        line += fmt::format("{}{}\x1b[0m \x1b[2m{}:\x1b[0m ", level_color(level), level_text(level),
                            target);
    } else {
        line += fmt::format("{} {}: ", level_text(level), target);
    }
    line += message;
    for (const auto& field : fields) {
        line += fmt::format(" {}={}", field.name, field.value);
    }
    line += '\n';
    return line;
}

std::string daily_file_name(std::chrono::system_clock::time_point time) {
    return "quorvanta.log." + core::utc_date(time);
}

std::filesystem::path default_log_dir() {
    const auto data = core::user_data_dir();
    return (data ? *data : std::filesystem::path(".")) / "Quorvanta" / "logs";
}

InstallOptions options_from_environment(std::filesystem::path dir) {
    InstallOptions options;
    options.dir = std::move(dir);
    if (const char* spec = std::getenv("SPDLOG_LEVEL")) options.filter_spec = spec;
    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset and leaves colour on.
    options.color = no_color == nullptr || *no_color == '\0';
    return options;
}

// The state changes only after the file has opened, so a call that throws leaves logging
// uninstalled and a later call can try again.
void install(const InstallOptions& options) {
    auto& s = state();
    if (s.installed.load()) return;
    // The result is dropped on purpose: whether the log file opens decides if installation
    // succeeds.
    static_cast<void>(core::make_private_dir(options.dir));
    DailyFile file(options.dir, "quorvanta.log");
    std::string reason;
    if (!file.open(std::chrono::system_clock::now(), &reason)) {
        throw std::runtime_error("failed to initialize daily log file writer: " + reason);
    }
    if (options.filter_spec) {
        // A filter text that does not parse leaves the filter as it was instead of failing the
        // installation.
        if (auto filter = Filter::parse(*options.filter_spec)) s.filter = *filter;
    }
    s.color = options.color;
    s.to_stdout = options.to_stdout;
    s.writer = std::make_unique<FileWriter>(std::move(file));
    // Set last, because write and flush use the writer pointer as soon as they see this flag.
    s.installed.store(true);
}

bool enabled(Level level, std::string_view target) { return state().filter.allows(level, target); }

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    auto& s = state();
    if (!s.filter.allows(level, target)) return;
    // Taken once so that both copies of the event show the same time.
    const auto now = std::chrono::system_clock::now();
    if (s.to_stdout) {
        const auto line = format_line(now, level, target, message, fields, s.color);
        // Keeps lines from different threads from mixing; formatting is done before the lock is
        // taken.
        std::lock_guard lock(s.stdout_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (s.installed.load()) s.writer->push(format_line(now, level, target, message, fields, false));
}

void flush() {
    auto& s = state();
    if (s.installed.load()) s.writer->flush();
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// The limit applies to the raw bytes, before escaping lengthens them. For 300 bytes of three-byte
// characters, index 256 falls inside a character, so the cut steps back to 255 and the note says
// 300 bytes.
std::string page_text(std::string_view text) {
    if (text.size() <= kPageTextLimit) return quoted(text);
    // Cut on a character boundary so the kept part stays valid UTF-8.
    std::size_t cut = kPageTextLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", quoted(text.substr(0, cut)), text.size());
}

}  // namespace quorvanta::log
