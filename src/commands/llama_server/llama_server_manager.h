#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/llama_server/shared_server.h"
#include "core/paths.h"

namespace quorvanta::llama_server {

// Every wait and pause of the manager; tests shorten them.
struct ServerTimings {
    std::chrono::milliseconds orphan_kill_pause{500};  // after ending a recorded orphan
    std::chrono::milliseconds settle_pause{1000};      // between spawn and the first health check
    int health_attempts = 60;
    std::chrono::milliseconds health_pause{1000};       // after each unsuccessful attempt
    std::chrono::milliseconds health_timeout{2000};     // one readiness request
    std::chrono::milliseconds status_timeout{2000};     // the status command's probe
    std::chrono::milliseconds warmup_timeout{120000};   // the warm-up chat request
    std::chrono::milliseconds slot_timeout{60000};      // one slot request
    std::chrono::milliseconds monitor_interval{500};    // crash-monitor period
    std::chrono::milliseconds monitor_stop_wait{2000};  // a stop's wait for the monitor
    std::chrono::milliseconds exit_wait{5000};          // a stop's wait for the killed child
};

struct ManagerOptions {
    ServerTimings timings;
    // Tried after the resource directory's copy.
    std::vector<std::filesystem::path> system_locations;
    // The child's PID file; default_record_path(paths) when none.
    std::optional<std::filesystem::path> record_file;

    ManagerOptions();
};

// Owns the one LlamaServerState of the run behind a first-come-first-served lock. Start, stop,
// status, the slot commands and the crash monitor all take that lock. Dropping the manager ends
// a crash monitor still running (bounded) but never kills the child: the exit paths call stop()
// first. Thread-safe.
class LlamaServerManager {
  public:
    // `paths` gives the resource dir (the shipped program), the app data dir (slot cache, PID
    // file) and the temp dir; `emit` hears of a crash.
    LlamaServerManager(core::AppPaths paths, CrashSink emit, ManagerOptions options = {});
    LlamaServerManager(const LlamaServerManager&) = delete;
    LlamaServerManager& operator=(const LlamaServerManager&) = delete;
    ~LlamaServerManager();

    // The record under the lock, held until the returned object is dropped.
    class Locked {
      public:
        LlamaServerState& operator*() const { return server_->state; }
        LlamaServerState* operator->() const { return &server_->state; }

      private:
        friend class LlamaServerManager;
        explicit Locked(SharedServer& server) : server_(&server), guard_(server.lock) {}
        SharedServer* server_;
        std::unique_lock<TicketMutex> guard_;
    };
    Locked lock() const { return Locked(*server_); }

    // LlamaServerState::stop under the lock: the exit paths' and the tray's call. True when a
    // running server was killed.
    bool stop();

    const core::AppPaths& paths() const { return paths_; }
    const ManagerOptions& options() const { return options_; }
    const ServerTimings& timings() const { return options_.timings; }
    const CrashSink& emit() const { return emit_; }
    const std::shared_ptr<SharedServer>& shared() const { return server_; }

  private:
    core::AppPaths paths_;
    CrashSink emit_;
    ManagerOptions options_;
    std::shared_ptr<SharedServer> server_;
};

}  // namespace quorvanta::llama_server
