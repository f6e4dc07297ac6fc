/*
 * Turns exit requests into clean-up tasks on threads of their own and ends with the quit call. The
 * first handle_exit_request sets in_progress_ and starts exit_cleanup, which calls
 * handle_exit_request again; that pass finds the flag set and quits. All tasks go through start,
 * which counts them under mutex_ so that wait_for_tasks can tell when the last has ended.
 */
#include "app/exit_flow.h"

#include <exception>
#include <thread>

#include "core/log.h"

namespace quorvanta::app {

std::atomic<bool> EXIT_IN_PROGRESS{false};

Spawn detached_threads() {
    return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

ExitFlow::ExitFlow(std::atomic<bool>& in_progress, std::shared_ptr<ShutdownServices> services,
                   Spawn spawn, std::function<void()> quit)
    : in_progress_(in_progress),
      services_(std::move(services)),
      spawn_(std::move(spawn)),
      quit_(std::move(quit)) {}

void ExitFlow::handle_exit_request() {
    // The exchange tests and sets in one step, so of two simultaneous requests only one becomes
    // the first.
    if (in_progress_.exchange(true)) {
        if (cleanup_running_.load()) {
            cut_short_ = true;
            log::warn("shutdown", "Exit requested again during cleanup, stopping llama-server now");
            services_->kill_server_now();
        }
        log::flush();
        quit_();
        return;
    }
    // Set before the task starts; set afterwards, it could overwrite the false that a quick
    // clean-up has already stored.
    cleanup_running_ = true;
    log::info("shutdown", "Exit requested (Cmd+Q), performing cleanup");
    start([this] { exit_cleanup(); });
}

void ExitFlow::exit_cleanup() {
    if (services_->stop_server()) log::info("shutdown", "Stopped llama-server on Cmd+Q");
    if (const auto count = services_->cleanup_all_temp_files(); count > 0) {
        log::info("shutdown", "Cleaned up {} temp file(s)", count);
    }
    // Cleared before asking again, or this request would count as an impatient second one and cut
    // the clean-up short.
    cleanup_running_ = false;
    handle_exit_request();
}

void ExitFlow::quit_from_tray() {
    start([this] {
        if (services_->stop_server()) log::info("tray", "Stopped llama-server on quit");
        handle_exit_request();
    });
}

void ExitFlow::handle_window_destroyed() {
    start([this] {
        if (services_->llama_server_stop()) {
            log::info("cleanup", "Stopped llama-server on app exit");
        }
        if (const auto count = services_->cleanup_all_temp_files(); count > 0) {
            log::write(log::Level::Info, "cleanup", "Cleaned up temporary files on app exit",
                       {{"cleaned_files", std::to_string(count)}});
        }
    });
}

bool ExitFlow::wait_for_tasks(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (cut_short_) return tasks_ == 0;
    return idle_.wait_for(lock, limit, [this] { return tasks_ == 0; });
}

void ExitFlow::start(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread exists, so a waiter cannot see zero while a task is about to
        // start.
        ++tasks_;
    }
    // The jobs capture a bare this; self keeps the object alive until the task has ended.
    auto task = [self = shared_from_this(), job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& ex) {
            log::error("shutdown", "Exit task failed: {}", ex.what());
        } catch (...) {
            log::error("shutdown", "Exit task failed");
        }
        {
            std::lock_guard lock(self->mutex_);
            --self->tasks_;
        }
        self->idle_.notify_all();
    };
    try {
        // Passes a copy, so the catch below still has a task to run.
        spawn_(task);
    } catch (...) {
        task();  // no thread to be had: run it here rather than lose the clean-up
    }
}

}  // namespace quorvanta::app
