#include "commands/llama_server/output_logger.h"

#include <array>
#include <cerrno>
#include <thread>

#include <unistd.h>

#include "core/log.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";
constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kMaxLine = 64 * 1024;

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t valid_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void drain(core::UniqueFd fd, std::string_view field,
           const std::shared_ptr<OutputTail>& tail) noexcept {
    try {
        LineSplitter splitter(kMaxLine);
        const auto log_line = [field, &tail](std::string_view line) {
            auto text = utf8_lossy(line);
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
            splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), log_line);
        }
        splitter.finish(log_line);
    } catch (...) {
        // A reader ends quietly.
    }
    tail->stream_ended();
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = valid_sequence(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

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
    ended_.wait_for(lock, wait, [this] { return open_ <= 0; });
    return {lines_.begin(), lines_.end()};
}

std::shared_ptr<OutputTail> spawn_output_loggers(core::ChildProcess& child,
                                                 std::size_t kept_lines) {
    auto err = child.take_stderr();
    auto out = child.take_stdout();
    auto tail = std::make_shared<OutputTail>(kept_lines, (err ? 1 : 0) + (out ? 1 : 0));
    if (err) std::thread(drain, std::move(err), "stderr", tail).detach();
    if (out) std::thread(drain, std::move(out), "stdout", tail).detach();
    return tail;
}

}  // namespace quorvanta::llama_server
