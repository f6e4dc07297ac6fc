#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/shutdown_services.h"

namespace quorvanta::app {

// Set by the first exit request of the process and never cleared, so that request alone runs
// the exit clean-up and every later one passes.
// NOLINTNEXTLINE(readability-identifier-naming): named in capitals as a process-wide flag
extern std::atomic<bool> EXIT_IN_PROGRESS;

// Starts a job on a thread of its own (the clean-up tasks must not wait behind commands).
using Spawn = std::function<void(std::function<void()>)>;

// Starts detached threads.
Spawn detached_threads();

// The exit paths of the window shell: exit requests (Control+Q, the tray's Quit), the window's
// destruction and their clean-up tasks. Every exit ends the event loop through `quit`, after
// which the process exits with status 0. Thread-safe; create with std::make_shared.
class ExitFlow : public std::enable_shared_from_this<ExitFlow> {
  public:
    // `in_progress` is EXIT_IN_PROGRESS in the program; `quit` ends the event loop and may be
    // called from any thread.
    ExitFlow(std::atomic<bool>& in_progress, std::shared_ptr<ShutdownServices> services,
             Spawn spawn, std::function<void()> quit);
    ExitFlow(const ExitFlow&) = delete;
    ExitFlow& operator=(const ExitFlow&) = delete;

    // An exit request. The first is held back: a task stops the server and deletes this run's
    // uploads, then requests exit again. Every later request passes and quits at once; one that
    // arrives while that clean-up still runs kills the server child first, so it cannot outlive
    // us.
    void handle_exit_request();

    // The tray's Quit item: a task stops the server, then requests exit.
    void quit_from_tray();

    // The window was destroyed (during an exit that is going through): a task stops the server
    // and deletes the uploads.
    void handle_window_destroyed();

    // Waits until every task started here has ended, at most `limit`, or not at all once a
    // second request cut a clean-up short. True when none is left; otherwise the caller must
    // end the process without running destructors (the tasks still use the run's state).
    bool wait_for_tasks(std::chrono::milliseconds limit);

  private:
    void start(std::function<void()> job);
    void exit_cleanup();

    std::atomic<bool>& in_progress_;
    std::shared_ptr<ShutdownServices> services_;
    Spawn spawn_;
    std::function<void()> quit_;
    std::atomic<bool> cleanup_running_{false};
    std::atomic<bool> cut_short_{false};

    std::mutex mutex_;  // guards tasks_
    std::condition_variable idle_;
    int tasks_ = 0;
};

}  // namespace quorvanta::app
