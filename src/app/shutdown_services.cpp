#include "app/shutdown_services.h"

#include <chrono>
#include <future>
#include <thread>

#include "commands/document/temp_cleanup.h"
#include "commands/llama_server/llama_server_manager.h"
#include "commands/llama_server/server_record.h"
#include "commands/llama_server/server_status.h"

namespace quorvanta::app {
namespace {

constexpr auto kKillWait = std::chrono::milliseconds(200);

class ManagerShutdown final : public ShutdownServices {
  public:
    explicit ManagerShutdown(std::shared_ptr<llama_server::LlamaServerManager> manager)
        : manager_(std::move(manager)) {}

    bool stop_server() override { return manager_ && manager_->stop(); }

    core::Result<core::Unit> llama_server_stop() override {
        if (!manager_) return core::fail(llama_server::not_running_error());
        return llama_server::llama_server_stop(*manager_);
    }

    void kill_server_now() override {
        if (!manager_) return;
        // The PID file names the child while it runs, and is checked against the live process,
        // so this needs no lock.
        if (const auto& file = manager_->options().record_file) {
            if (auto record = llama_server::read_server_record(*file)) {
                llama_server::kill_recorded_process(*record, kKillWait);
            }
        }
        // A child the PID file does not describe: through the lock, when it is free soon enough.
        // The helper thread may stay blocked; the process is about to end.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread([manager = manager_, done] {
            {
                auto state = manager->lock();
                if (state->process) (void)state->process->kill();
            }
            done->set_value();
        }).detach();
        finished.wait_for(kKillWait);
    }

    std::uint32_t cleanup_all_temp_files() override { return document::cleanup_all_temp_files(); }

  private:
    std::shared_ptr<llama_server::LlamaServerManager> manager_;
};

}  // namespace

std::shared_ptr<ShutdownServices> make_shutdown_services(
    std::shared_ptr<llama_server::LlamaServerManager> manager) {
    return std::make_shared<ManagerShutdown>(std::move(manager));
}

}  // namespace quorvanta::app
