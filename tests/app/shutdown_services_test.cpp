#include "app/shutdown_services.h"

#include <csignal>

#include <gtest/gtest.h>

#include "commands/llama_server/server_start.h"
#include "commands/llama_server/server_status.h"
#include "llama_server/server_fixture.h"

namespace quorvanta::app {
namespace {

using testing::ServerRun;

// Gone, or a zombie waiting for its parent (us) to reap it.
bool ended(pid_t pid) {
    const auto stat = testing::read_file(fmt::format("/proc/{}/stat", pid));
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t start_server(ServerRun& run, llama_server::LlamaServerManager& manager, bool real) {
    const auto started = llama_server::llama_server_start(
        manager, {run.make_model(real).string(), testing::free_port(), 512, 0, std::nullopt,
                  std::nullopt, std::nullopt});
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    auto state = manager.lock();
    return state->process ? state->process->pid() : -1;
}

// A second exit request arrives while the exit clean-up holds the server lock: the child must
// still end before we do. The PID file identifies it (our own, running llama-server).
TEST(ShutdownServices, KillNowEndsTheRealServerWhileTheLockIsHeld) {
    ServerRun run;
    if (!run.install_real()) GTEST_SKIP() << "llama-server is not built";
    auto manager = run.manager(testing::real_timings());
    const pid_t pid = start_server(run, *manager, true);
    ASSERT_GT(pid, 0);
    auto services = make_shutdown_services(manager);
    {
        auto held = manager->lock();
        const auto before = std::chrono::steady_clock::now();
        services->kill_server_now();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_TRUE(ends_within(pid, std::chrono::seconds(2)));
    }
    manager->stop();  // reaps it
}

// Without a matching PID file (the fake runs under python3) the lock, when free, is the way.
TEST(ShutdownServices, KillNowEndsAServerThroughAFreeLock) {
    ServerRun run;
    run.install_fake();
    auto manager = run.manager();
    const pid_t pid = start_server(run, *manager, false);
    ASSERT_GT(pid, 0);
    auto services = make_shutdown_services(manager);
    services->kill_server_now();
    EXPECT_TRUE(ends_within(pid, std::chrono::seconds(2)));
    manager->stop();
}

TEST(ShutdownServices, WithoutAManagerNothingRunsAndStopSaysSo) {
    auto services = make_shutdown_services(nullptr);
    EXPECT_FALSE(services->stop_server());
    const auto stopped = services->llama_server_stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "llama-server is not running");
    services->kill_server_now();
}

}  // namespace
}  // namespace quorvanta::app
