#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"

namespace quorvanta::llama_server {
class LlamaServerManager;
}

namespace quorvanta::app {

// What the exit, tray-quit, window-destroyed and signal paths need of the rest of the program:
// stopping the server child and deleting this run's temporary uploads. The real one wraps the
// server manager and the document clean-up; tests pass fakes. Thread-safe.
class ShutdownServices {
  public:
    virtual ~ShutdownServices() = default;
    // LlamaServerState::stop under the server lock; true when a running server was killed.
    virtual bool stop_server() = 0;
    // The llama_server_stop command: "llama-server is not running" when there is none.
    virtual core::Result<core::Unit> llama_server_stop() = 0;
    // Kills a running child without waiting for the server lock (which a clean-up may hold for
    // seconds). Returns within a fraction of a second; never fails.
    virtual void kill_server_now() = 0;
    // Deletes the uploads recorded during this run; answers how many it deleted.
    virtual std::uint32_t cleanup_all_temp_files() = 0;
};

// The real services over the run's server manager (none: nothing runs, nothing to stop).
std::shared_ptr<ShutdownServices> make_shutdown_services(
    std::shared_ptr<llama_server::LlamaServerManager> manager);

}  // namespace quorvanta::app
