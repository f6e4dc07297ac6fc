#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "shell/gtk/gobject_ptr.h"

namespace quorvanta::shell::gtk {
namespace {

// Runs the default main context until nothing is pending.
void drain_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
}

// Records the thread it is destroyed on.
struct Witness {
    std::atomic<bool>* destroyed_on_worker;
    explicit Witness(std::atomic<bool>* flag) : destroyed_on_worker(flag) {}
    Witness(Witness&& other) noexcept
        : destroyed_on_worker(std::exchange(other.destroyed_on_worker, nullptr)) {}
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;
    Witness& operator=(Witness&&) = delete;
    ~Witness() {
        if (destroyed_on_worker != nullptr && !is_main_thread()) *destroyed_on_worker = true;
    }
};

TEST(OnMainThread, AWorkerQueuesTheCallEvenWhileTheLoopIsIdle) {
    // Nothing runs the main loop while the worker posts, so the worker could take the context
    // and run the call itself; it must leave it to the main thread.
    std::atomic<bool> ran_on_worker{false};
    std::atomic<int> runs{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            on_main_thread([&] {
                if (!is_main_thread()) ran_on_worker = true;
                ++runs;
            });
        }
    });
    worker.join();
    EXPECT_EQ(runs, 0);
    drain_main_loop();
    EXPECT_EQ(runs, 100);
    EXPECT_FALSE(ran_on_worker);
}

TEST(OnMainThread, RunsAtOnceOnTheMainThread) {
    bool ran = false;
    on_main_thread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SharedOnMainThread, TheLastReferenceDroppedOnAWorkerIsDestroyedOnTheMainThread) {
    std::atomic<bool> destroyed_on_worker{false};
    auto shared = shared_on_main_thread(Witness(&destroyed_on_worker));
    std::weak_ptr<Witness> watch = shared;
    std::thread worker([held = std::move(shared)]() mutable { held.reset(); });
    worker.join();
    drain_main_loop();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(destroyed_on_worker);
}

}  // namespace
}  // namespace quorvanta::shell::gtk
