#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/panic.h"
#include "app/runtime.h"
#include "app/signals.h"
#include "core/log.h"

namespace quorvanta::app {
namespace {

[[noreturn]] void handle_shutdown(int signal_number) {
    const char* name = signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
    log::info("shutdown", "Received {}, initiating graceful shutdown...", name);
    log::flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log::flush();
    ::_exit(0);
}

}  // namespace

core::Result<core::Unit> initialize_app(AppRuntime& runtime) {
    runtime.state.rate_limiters.set(std::make_shared<core::RateLimiters>());
    start_signal_listener([](int number) { handle_shutdown(number); });
    return core::Unit{};
}

void setup_hook(AppRuntime& runtime) {
    auto result = initialize_app(runtime);
    if (!result) fatal(nullptr, fmt::format("Failed to setup app: {}", result.error().display()));
}

}  // namespace quorvanta::app
