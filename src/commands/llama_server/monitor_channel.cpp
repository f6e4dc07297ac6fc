/*
 * Three flags under one mutex and one condition variable let a stop and the monitor task signal
 * each other: a message or the closing ends wait_shutdown, and mark_finished ends wait_finished.
 * The flags are set and never cleared, so a signal that comes before the wait is not lost. Sender
 * and handle share the channel, so it outlives whichever of them goes first.
 */
#include "commands/llama_server/monitor_channel.h"

namespace quorvanta::llama_server {

void MonitorChannel::send() {
    {
        std::lock_guard lock(mutex_);
        message_ = true;
    }
    // Both kinds of waiters sleep on changed_, so waking just one could pick the one whose flag
    // did not change.
    changed_.notify_all();
}

void MonitorChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool MonitorChannel::wait_shutdown(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return message_ || closed_; });
}

void MonitorChannel::mark_finished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool MonitorChannel::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return finished_; });
}

MonitorSender& MonitorSender::operator=(MonitorSender&& other) noexcept {
    if (this != &other) {
        if (channel_) channel_->close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

MonitorSender::~MonitorSender() {
    if (channel_) channel_->close();
}

MonitorHandle& MonitorHandle::operator=(MonitorHandle&& other) noexcept {
    if (this != &other) {
        // Assigning to a std::thread that is still joinable calls std::terminate, so the old
        // thread is let go first.
        detach();
        thread_ = std::move(other.thread_);
        channel_ = std::move(other.channel_);
    }
    return *this;
}

MonitorHandle::~MonitorHandle() { detach(); }

void MonitorHandle::detach() {
    if (thread_.joinable()) thread_.detach();
}

bool MonitorHandle::wait_for(std::chrono::milliseconds limit) {
    if (!channel_ || !channel_->wait_finished(limit)) return false;
    // Finished means the task has left its body; the join only collects the thread.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return true;
}

}  // namespace quorvanta::llama_server
