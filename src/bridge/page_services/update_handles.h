#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "updater/updater.h"

namespace quorvanta::bridge::page_services {

// The releases the updater offered the page, by handle number; the newest few are kept.
// Thread-safe.
class UpdateHandles {
  public:
    std::uint32_t add(updater::Release release) {
        std::lock_guard lock(mutex_);
        const auto rid = next_++;
        releases_.emplace_back(rid, std::move(release));
        if (releases_.size() > kKept) releases_.pop_front();
        return rid;
    }

    std::optional<updater::Release> find(std::uint32_t rid) const {
        std::lock_guard lock(mutex_);
        for (const auto& [id, release] : releases_) {
            if (id == rid) return release;
        }
        return std::nullopt;
    }

  private:
    static constexpr std::size_t kKept = 8;

    mutable std::mutex mutex_;  // guards next_ and releases_
    std::uint32_t next_ = 1;
    std::deque<std::pair<std::uint32_t, updater::Release>> releases_;
};

}  // namespace quorvanta::bridge::page_services
