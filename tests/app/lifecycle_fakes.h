#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_flow.h"
#include "app/main_window.h"
#include "app/shutdown_services.h"
#include "commands/llama_server/server_status.h"

namespace quorvanta::testing {

// The order in which fakes were called, shared by the fakes of one test. Thread-safe.
class Journal {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A window whose visibility query answers `visible` (none: the query fails).
class FakeWindow final : public app::MainWindow {
  public:
    explicit FakeWindow(Journal& journal, std::optional<bool> visible)
        : journal_(journal), visible_(visible) {}
    std::optional<bool> is_visible() override { return visible_; }
    void show() override {
        journal_.add("show");
        visible_ = true;
    }
    void hide() override {
        journal_.add("hide");
        visible_ = false;
    }
    void minimize() override { journal_.add("minimize"); }
    void set_focus() override { journal_.add("focus"); }

  private:
    Journal& journal_;
    std::optional<bool> visible_;
};

// A server that runs until stopped once, and a registry holding `uploads` files. stop_server()
// can be held at its start until release() (a clean-up still running).
class FakeServices final : public app::ShutdownServices {
  public:
    explicit FakeServices(Journal& journal, bool running = true, std::uint32_t uploads = 2)
        : journal_(journal), running_(running), uploads_(uploads) {}

    bool stop_server() override {
        journal_.add("stop_server");
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        return std::exchange(running_, false);
    }
    core::Result<core::Unit> llama_server_stop() override {
        journal_.add("llama_server_stop");
        std::lock_guard lock(mutex_);
        if (!std::exchange(running_, false)) return core::fail(llama_server::not_running_error());
        return core::Unit{};
    }
    void kill_server_now() override {
        journal_.add("kill_server_now");
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    std::uint32_t cleanup_all_temp_files() override {
        journal_.add("cleanup_all_temp_files");
        std::lock_guard lock(mutex_);
        return std::exchange(uploads_, 0);
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until stop_server() has been entered.
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }

  private:
    Journal& journal_;
    std::mutex mutex_;  // guards the fields below
    std::condition_variable changed_;
    bool running_;
    std::uint32_t uploads_;
    bool held_ = false;
    bool entered_ = false;
};

// Keeps spawned jobs until the test runs them, one at a time, in order.
class ManualSpawn {
  public:
    app::Spawn spawn() {
        return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
    }
    std::size_t pending() const { return jobs_.size(); }
    // Runs the oldest job; false when there is none.
    bool run_one() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
        return true;
    }
    void run_all() {
        while (run_one()) {
        }
    }

  private:
    std::deque<std::function<void()>> jobs_;
};

}  // namespace quorvanta::testing
