#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/child_process.h"

namespace quorvanta::llama_server {

// The last lines a child wrote on both streams, in arrival order, so that a failed start can say
// what the server said. Thread-safe.
class OutputTail {
  public:
    // One line: the stream ("stderr" or "stdout") and its text.
    using Line = std::pair<std::string, std::string>;

    OutputTail(std::size_t max_lines, int streams) : max_lines_(max_lines), open_(streams) {}

    void add(std::string_view stream, std::string text);
    void stream_ended();
    // The kept lines, once every stream has ended or `wait` has passed.
    std::vector<Line> lines(std::chrono::milliseconds wait);

  private:
    const std::size_t max_lines_;
    std::mutex mutex_;  // guards lines_ and open_
    std::condition_variable ended_;
    std::deque<Line> lines_;
    int open_;
};

// Starts one detached reader per output pipe of the child (standard error first, then standard
// output). Each drains its pipe to the end, logging every line at DEBUG under "llama_server"
// with the field `stderr` or `stdout`; a read error ends it quietly. Invalid UTF-8 is replaced
// with U+FFFD; a line longer than 64 KiB is logged in pieces. Answers the tail of the last
// `kept_lines` lines the readers saw.
std::shared_ptr<OutputTail> spawn_output_loggers(core::ChildProcess& child,
                                                 std::size_t kept_lines = 20);

// Splits a byte stream into lines ("\n", with a "\r" before it removed), keeping at most
// `max_line` bytes pending. Not thread-safe.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

    template <class OnLine>
    void feed(std::string_view data, OnLine&& on_line) {
        for (const char c : data) {
            if (c == '\n') {
                emit(on_line);
            } else {
                pending_ += c;
                if (pending_.size() >= max_line_) emit(on_line);
            }
        }
    }
    template <class OnLine>
    void finish(OnLine&& on_line) {
        if (!pending_.empty()) emit(on_line);
    }

  private:
    template <class OnLine>
    void emit(OnLine& on_line) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        on_line(std::string_view(pending_));
        pending_.clear();
    }

    std::size_t max_line_;
    std::string pending_;
};

}  // namespace quorvanta::llama_server
