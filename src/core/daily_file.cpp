/*
 * Keeps one log file per UTC day open for appending and moves to the next when a line's time
 * reaches the stored midnight. The first write opens a file by itself if open was not called,
 * because that midnight starts at the epoch. A failed switch leaves the previous file in use.
 */
#include "core/daily_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/log.h"
#include "core/private_dir.h"

namespace quorvanta::log {
namespace {

// Strictly later than the given time: 13:00 gives the coming midnight, and midnight itself gives
// the one 24 hours on.
std::chrono::system_clock::time_point next_utc_midnight(std::chrono::system_clock::time_point now) {
    const auto day = std::chrono::floor<std::chrono::days>(now);
    return day + std::chrono::days(1);
}

// The log for appending, created 0600: its lines quote the user's conversations' ids and titles.
std::FILE* open_private(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        // Closing may change errno, which the caller reads to explain the failure.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

}  // namespace

DailyFile::DailyFile(std::filesystem::path dir, std::string prefix)
    : dir_(std::move(dir)), prefix_(std::move(prefix)) {}

bool DailyFile::open(std::chrono::system_clock::time_point now, std::string* error) {
    std::string name = daily_file_name(now);
    // Swaps the 13 characters of the standard name for this file's prefix, keeping the date after
    // them.
    name.replace(0, std::string_view("quorvanta.log").size(), prefix_);
    const auto path = dir_ / name;
    std::FILE* file = open_private(path);
    if (file == nullptr && errno == ENOENT) {
        static_cast<void>(core::make_private_dir(dir_));
        file = open_private(path);
    }
    if (file == nullptr) {
        if (error != nullptr)
            *error = fmt::format("{}: {}", path.string(), core::errno_message(errno));
        return false;
    }
    // Reached only with a file in hand; the old one is closed here and not before.
    file_.reset(file);
    path_ = path;
    next_midnight_ = next_utc_midnight(now);
    return true;
}

void DailyFile::write(std::string_view line, std::chrono::system_clock::time_point now) {
    if (now >= next_midnight_) {
        std::string reason;
        if (!open(now, &reason)) {
            std::fprintf(stderr, "Couldn't create writer for logs: %s\n", reason.c_str());
            // Without this, each further line that day would retry the open and print the message
            // again.
            next_midnight_ = next_utc_midnight(now);  // keep the previous file until tomorrow
        }
    }
    if (file_) std::fwrite(line.data(), 1, line.size(), file_.get());
}

void DailyFile::flush() {
    if (file_) std::fflush(file_.get());
}

}  // namespace quorvanta::log
