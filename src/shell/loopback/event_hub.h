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
        // The next frame, or none after `timeout` (so the stream can send a keep-alive).
        std::optional<std::string> next(std::chrono::milliseconds timeout);

    private:
        friend class EventHub;
        std::mutex mutex_;  // guards frames_
        std::condition_variable ready_;
        std::deque<std::string> frames_;
    };

    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& subscription);
    // Queues "event: <name>\ndata: <payload>\n\n" for every subscriber.
    void publish(std::string_view name, const std::string& payload_json);

private:
    std::mutex mutex_;  // guards subscribers_
    std::vector<std::shared_ptr<Subscription>> subscribers_;
};

}  // namespace quorvanta::shell::loopback
