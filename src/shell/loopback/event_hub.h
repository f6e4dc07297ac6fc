#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvanta::shell::loopback {

// Fans events out to every open Server-Sent Events stream. Thread-safe.
class EventHub {
  public:
    class Subscription {
      public:
        // The next frame, or none after `timeout` (so the stream can send a keep-alive), or at
        // once after the hub closed.
        std::optional<std::string> next(std::chrono::milliseconds timeout);

      private:
        friend class EventHub;
        std::mutex mutex_;  // guards frames_ and closed_
        std::condition_variable ready_;
        std::deque<std::string> frames_;
        bool closed_ = false;
    };

    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& subscription);
    // Queues "event: <name>\ndata: <payload>\n\n" for every subscriber.
    void publish(std::string_view name, const std::string& payload_json);
    // Wakes every subscriber for good, so streams notice the server is stopping.
    void close();

  private:
    std::mutex mutex_;  // guards subscribers_
    std::vector<std::shared_ptr<Subscription>> subscribers_;
};

}  // namespace quorvanta::shell::loopback
