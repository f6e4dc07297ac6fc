/*
 * Each subscription has its own queue, filled by publish and drained by next, so a slow stream
 * holds up no other. Publish and close take the hub's lock before a subscription's; next takes
 * only its own, and reversing that order could deadlock.
 */
#include "shell/loopback/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvanta::shell::loopback {

std::optional<std::string> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Queued frames win over closing: with two left at close, two calls still return them and the
    // third returns none at once.
    if (!ready_.wait_for(lock, timeout, [&] { return !frames_.empty() || closed_; }) ||
        frames_.empty()) {
        return std::nullopt;
    }
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto subscription = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscription);
    return subscription;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
    std::lock_guard lock(mutex_);
    // Drops only the hub's reference; an unknown subscription changes nothing.
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription),
                       subscribers_.end());
}

void EventHub::publish(std::string_view name, const std::string& payload_json) {
    const auto frame = fmt::format("event: {}\ndata: {}\n\n", name, payload_json);
    std::lock_guard lock(mutex_);
    for (const auto& subscriber : subscribers_) {
        {
            std::lock_guard inner(subscriber->mutex_);
            subscriber->frames_.push_back(frame);
        }
        subscriber->ready_.notify_one();
    }
}

void EventHub::close() {
    std::lock_guard lock(mutex_);
    for (const auto& subscriber : subscribers_) {
        {
            std::lock_guard inner(subscriber->mutex_);
            // Set under the lock next waits with, so a stream about to sleep cannot miss the
            // wake-up.
            subscriber->closed_ = true;
        }
        subscriber->ready_.notify_one();
    }
}

}  // namespace quorvanta::shell::loopback
