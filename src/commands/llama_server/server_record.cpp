/*
 * Keeps a small JSON file that identifies the server process, and uses it to find and kill that
 * same process later. A pid can be reused, so describe_process stores it with the start time and
 * executable path from /proc, and record_matches_live_process compares these with what /proc shows
 * now. kill_recorded_process runs that match before it signals. Nothing is cached between calls;
 * each one reads /proc or the file anew.
 */
#include "commands/llama_server/server_record.h"

#include <csignal>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_fields.h"
#include "core/regular_file.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kProgramName = "llama-server";
// Linux appends this to the target of /proc/<pid>/exe once the program file has been unlinked, as
// when an update replaces it.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::filesystem::path proc_path(pid_t pid) { return fmt::format("/proc/{}", pid); }

struct ProcStat {
    char state = '?';
    std::uint64_t start_time = 0;  // clock ticks after boot
};

// Parsing starts after the last ')' because the name may hold parentheses itself: for "42 (a (b)
// c) S 1 ..." the rest is " S 1 ...", so the first field read is the state S. Any missing or
// malformed part gives none.
std::optional<ProcStat> read_proc_stat(pid_t pid) {
    const auto contents = core::read_regular_file(proc_path(pid) / "stat");
    if (!contents || contents->empty()) return std::nullopt;
    const std::string text = contents->substr(0, contents->find('\n'));
    // The command name in parentheses may hold blanks; the fields after the last ')' do not.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcStat stat;
    std::string field;
    // Field 3 (state) comes first here; the start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        // A line that ends before field 22 is refused instead of taking an earlier field for the
        // start time.
        if (!(fields >> field)) return std::nullopt;
        if (index == 3) stat.state = field.front();
    }
    try {
        // The last pass of the loop leaves field 22 in `field`; stoull throws when it is not a
        // number or does not fit.
        stat.start_time = std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return stat;
}

std::optional<std::string> process_executable(pid_t pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(proc_path(pid) / "exe", error);
    if (error) return std::nullopt;
    std::string text = target.string();
    // "/opt/llama-server (deleted)" becomes "/opt/llama-server", so a record written before the
    // file was replaced still matches the running process.
    if (text.size() > kDeletedSuffix.size() &&
        text.compare(text.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
            0) {
        text.resize(text.size() - kDeletedSuffix.size());
    }
    return text;
}

bool owned_by_us(pid_t pid) {
    struct stat info {};
    if (::stat(proc_path(pid).c_str(), &info) != 0) return false;
    // A /proc/<pid> directory normally belongs to the effective user of the process, hence the
    // comparison with geteuid().
    return info.st_uid == ::geteuid();
}

}  // namespace

std::filesystem::path default_record_path(const core::AppPaths& paths) {
    if (paths.app_data_dir) return *paths.app_data_dir / "llama-server.pid";
    return paths.temp_dir / "quorvanta-llama-server.pid";
}

std::optional<ServerRecord> describe_process(pid_t pid, std::uint16_t port) {
    const auto stat = read_proc_stat(pid);
    auto executable = process_executable(pid);
    // The process may end between the two reads, so a record is made only when both succeeded.
    if (!stat || !executable) return std::nullopt;
    return ServerRecord{pid, stat->start_time, port, std::move(*executable)};
}

bool write_server_record(const std::filesystem::path& file, const ServerRecord& record,
                         core::FileSystem& file_system) {
    const std::string text = core::json_object_text({{"pid", std::int64_t{record.pid}},
                                                     {"start_time", record.start_time},
                                                     {"port", std::uint64_t{record.port}},
                                                     {"executable", record.executable}}) +
                             "\n";
    // The result can be ignored: if the folder is still missing, the write below fails and is
    // reported.
    static_cast<void>(file_system.create_folders(file.parent_path()));
    return core::replace_file(file_system, file, text).has_value();
}

std::optional<ServerRecord> read_server_record(const std::filesystem::path& file) {
    const auto text = core::read_regular_file(file);
    if (!text) return std::nullopt;
    const auto value = core::JsonDocument::parse(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto pid = value->integer_at("/pid");
    const auto start_time = value->unsigned_at("/start_time");
    const auto port = value->unsigned_at("/port");
    auto executable = value->text_at("/executable");
    if (!pid || !start_time || !port || !executable) return std::nullopt;
    // Ranges are checked before the casts, which would otherwise turn a bad number into a
    // plausible one: port 65616 would become 80.
    if (*pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    if (*port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return ServerRecord{static_cast<pid_t>(*pid), *start_time, static_cast<std::uint16_t>(*port),
                        std::move(*executable)};
}

void remove_server_record(const std::filesystem::path& file, core::FileSystem& file_system) {
    static_cast<void>(file_system.remove(file));
}

bool record_matches_live_process(const ServerRecord& record) {
    // Pid 1 is the init process, and kill() takes 0 or a negative number as a group of processes
    // rather than one.
    if (record.pid <= 1) return false;
    const auto stat = read_proc_stat(record.pid);
    // A zombie keeps its pid and start time in /proc though it has already ended, so state 'Z'
    // counts as no longer running.
    if (!stat || stat->start_time != record.start_time || stat->state == 'Z') return false;
    if (!owned_by_us(record.pid)) return false;
    const auto executable = process_executable(record.pid);
    if (!executable || *executable != record.executable) return false;
    // Even a record that agrees with the live process is refused when the file name is not the
    // server's, so a record naming another program cannot lead to a kill.
    return std::filesystem::path(*executable).filename() == kProgramName;
}

bool kill_recorded_process(const ServerRecord& record, std::chrono::milliseconds limit,
                           const core::MonotonicClock& clock) {
    if (!record_matches_live_process(record)) return false;
    // Fails when the process ended since the match or may not be signalled; there is then nothing
    // to wait for.
    if (::kill(record.pid, SIGKILL) != 0) return false;
    const auto deadline = clock() + limit;
    // Not our child: it is gone once /proc no longer shows it running with the recorded start.
    while (clock() < deadline) {
        const auto stat = read_proc_stat(record.pid);
        // A different start time under the same pid means that the old process is gone and the
        // number was given out again.
        if (!stat || stat->start_time != record.start_time || stat->state == 'Z') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Also reached when the limit runs out, so true stands for a signal that was sent.
    return true;
}

}  // namespace quorvanta::llama_server
