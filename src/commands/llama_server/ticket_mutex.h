#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorvanta::llama_server {

// A mutex that hands itself to waiters in arrival order (first come, first served), so a status
// poll queued behind a minute-long start is not overtaken by later callers. Meets Lockable, for
// use with std::unique_lock / std::lock_guard. Thread-safe; not recursive.
class TicketMutex {
  public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(guard, [&] { return now_serving_ == ticket; });
    }

    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++now_serving_;
        }
        turn_.notify_all();
    }

    // The holder and waiters right now (a snapshot, for diagnostics).
    std::uint64_t queued() const {
        std::lock_guard guard(mutex_);
        return next_ticket_ - now_serving_;
    }

  private:
    mutable std::mutex mutex_;  // guards the two counters
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
};

}  // namespace quorvanta::llama_server
