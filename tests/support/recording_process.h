#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "bridge/page_services/page_shell.h"

namespace quorvanta::testing {

// Records the programs it was asked to restart into, and restarts nothing. Thread-safe.
class RecordingProcess : public bridge::page_services::PageProcess {
  public:
    void restart(const std::filesystem::path& program) override {
        std::lock_guard lock(mutex_);
        restarts_.push_back(program);
    }
    std::vector<std::filesystem::path> restarts() const {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

  private:
    mutable std::mutex mutex_;  // guards restarts_
    std::vector<std::filesystem::path> restarts_;
};

}  // namespace quorvanta::testing
