/*
 * Turns the output pipes of a child into log lines and a short shared tail. Each pipe gets a
 * detached thread running drain, which splits the bytes into lines, adds them to the OutputTail
 * and at last reports its stream as ended. The readers hold the tail by shared_ptr, so it stays
 * valid after the caller drops its own.
 */
#include "commands/llama_server/output_logger.h"

#include <array>
#include <cerrno>
#include <thread>

#include <unistd.h>

#include "core/log.h"
#include "core/utf8.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";
constexpr std::size_t kReadBuffer = std::size_t{8} * 1024;
constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

void drain(core::UniqueFd fd, std::string_view field,
           const std::shared_ptr<OutputTail>& tail) noexcept {
    // An exception leaving this noexcept function would end the whole program.
    try {
        LineSplitter splitter(kMaxLine);
        const auto log_line = [field, &tail](std::string_view line) {
            auto text = core::utf8_lossy(line);
            if (log::enabled(log::Level::Debug, kTarget)) {
                log::write(log::Level::Debug, kTarget, "", {{field, text}});
            }
            tail->add(field, std::move(text));
        };
        std::array<char, kReadBuffer> buffer{};
        while (true) {
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // A line may span reads: "ab" followed by "c\n" gives the one line "abc".
            splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), log_line);
        }
        splitter.finish(log_line);
    } catch (...) {
        // A reader ends quietly.
    }
    // Placed after the try block so that it also runs when a reader failed; otherwise lines()
    // would wait out its full limit.
    tail->stream_ended();
}

}  // namespace

void OutputTail::add(std::string_view stream, std::string text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string(stream), std::move(text));
    if (lines_.size() > max_lines_) lines_.pop_front();
}

void OutputTail::stream_ended() {
    std::lock_guard lock(mutex_);
    --open_;
    ended_.notify_all();
}

std::vector<OutputTail::Line> OutputTail::lines(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // With no streams at all the count starts at 0 and this returns at once.
    ended_.wait_for(lock, wait, [this] { return open_ <= 0; });
    return {lines_.begin(), lines_.end()};
}

std::shared_ptr<OutputTail> spawn_output_loggers(core::ChildProcess& child,
                                                 std::size_t kept_lines) {
    auto err = child.take_stderr();
    auto out = child.take_stdout();
    // Both streams are counted before the first reader starts, so an early end of one cannot bring
    // the count to 0 while the other is still open.
    auto tail = std::make_shared<OutputTail>(kept_lines, (err ? 1 : 0) + (out ? 1 : 0));
    if (err) std::thread(drain, std::move(err), "stderr", tail).detach();
    if (out) std::thread(drain, std::move(out), "stdout", tail).detach();
    return tail;
}

}  // namespace quorvanta::llama_server
