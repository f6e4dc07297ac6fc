#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvanta::llama_server {

// The one-slot shutdown channel between a stop and the crash monitor, plus the monitor's
// "finished" mark that a stop waits on. Thread-safe.
class MonitorChannel {
  public:
    // Sends the one message (a second send does nothing).
    void send();
    // Marks the channel closed: the last sender is gone.
    void close();
    // Waits at most `limit` for a message or the closing; true when either came.
    bool wait_shutdown(std::chrono::milliseconds limit);

    void mark_finished();
    // Waits at most `limit` for the monitor to finish; true when it has.
    bool wait_finished(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;  // guards the three flags
    std::condition_variable changed_;
    bool message_ = false;
    bool closed_ = false;
    bool finished_ = false;
};

// The sending end kept in the server record; dropping it closes the channel.
class MonitorSender {
  public:
    explicit MonitorSender(std::shared_ptr<MonitorChannel> channel)
        : channel_(std::move(channel)) {}
    MonitorSender(MonitorSender&&) noexcept = default;
    MonitorSender& operator=(MonitorSender&& other) noexcept;
    MonitorSender(const MonitorSender&) = delete;
    MonitorSender& operator=(const MonitorSender&) = delete;
    ~MonitorSender();

    void send() { channel_->send(); }

  private:
    std::shared_ptr<MonitorChannel> channel_;
};

// The monitor task's handle: can be waited on with a time limit; dropping it detaches the task.
class MonitorHandle {
  public:
    MonitorHandle(std::thread thread, std::shared_ptr<MonitorChannel> channel)
        : thread_(std::move(thread)), channel_(std::move(channel)) {}
    MonitorHandle(MonitorHandle&&) noexcept = default;
    MonitorHandle& operator=(MonitorHandle&& other) noexcept;
    MonitorHandle(const MonitorHandle&) = delete;
    MonitorHandle& operator=(const MonitorHandle&) = delete;
    ~MonitorHandle();

    // True when the task finished within `limit` (then it has been joined).
    bool wait_for(std::chrono::milliseconds limit);

  private:
    void detach();

    std::thread thread_;
    std::shared_ptr<MonitorChannel> channel_;
};

}  // namespace quorvanta::llama_server
