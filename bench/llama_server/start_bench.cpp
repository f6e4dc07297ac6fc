// Start-to-ready of the tiny model through llama_server_start (default timings: 1 s settle pause,
// 1 s between health polls, then the warm-up) against the same server started by hand and polled
// every 10 ms, and against one warm-up request alone. Prints medians of several rounds.
//
// Usage: llama_server_bench PATH_TO_LLAMA_SERVER [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands/llama_server/llama_server_manager.h"
#include "commands/llama_server/server_command.h"
#include "commands/llama_server/server_start.h"
#include "commands/llama_server/server_status.h"
#include "core/child_process.h"
#include "core/http_client.h"
#include "llama_server/free_port.h"

namespace {

namespace fs = std::filesystem;
namespace core = quorvanta::core;
namespace ls = quorvanta::llama_server;
using quorvanta::testing::free_port;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy so that sorting leaves the caller's order alone. Five values give index 2, the
// middle one; four also give index 2, the upper of the two middle ones. Needs at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The context size matches the one main() puts in its StartRequest, so both ways of starting load
// the model with the same setting.
ls::ServerStartConfig config_for(const fs::path& model, const fs::path& slots, std::uint16_t port) {
    ls::ServerStartConfig config;
    config.model_path = model.string();
    config.port = port;
    config.ctx_size = 512;
    config.slot_save_path = slots;
    config.api_key = "bench-key";
    return config;
}

// The server's own time to healthy: spawn by hand, poll /health every 10 ms.
double time_to_healthy(const fs::path& program, const fs::path& model, const fs::path& slots) {
    const auto port = free_port();
    const auto spec = ls::build_server_command(program, config_for(model, slots, port),
                                               ls::current_environment());
    // The clock starts before the spawn, so creating the process counts towards the time.
    const auto start = Clock::now();
    auto child = core::ChildProcess::spawn(spec);
    if (!child) return -1;
    auto err = child->take_stderr();  // drained by the kernel buffer; the tiny model logs little
    auto out = child->take_stdout();
    // One thread per stream reads and discards the output, since a full pipe would block the
    // server in its write. The threads hold bare descriptors, so err and out must stay in scope
    // until both joins are done.
    std::thread drain_err([fd = err.get()] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof(buffer)) > 0) {
        }
    });
    std::thread drain_out([fd = out.get()] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof(buffer)) > 0) {
        }
    });
    // Stays -1 if the server is not healthy within 120 s, the same value a failed spawn returns.
    double took = -1;
    while (Clock::now() - start < 120s) {
        if (ls::health_ok(port, 500ms)) {
            took = seconds(Clock::now() - start);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The kill must come before the joins: the readers leave their loops only when read() reports
    // the end of the stream, which a running server does not give them.
    static_cast<void>(child->kill());
    static_cast<void>(child->wait_for(5s));
    drain_err.join();
    drain_out.join();
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !fs::exists(argv[1])) {
        std::fprintf(stderr, "usage: llama_server_bench PATH_TO_LLAMA_SERVER [ROUNDS]\n");
        return 2;
    }
    // The symlink below stores this path as text, and a relative target would be resolved from the
    // link's own directory, not from the working directory.
    const fs::path program = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const auto root = fs::temp_directory_path() / fmt::format("qv-start-bench-{}", ::getpid());
    fs::create_directories(root / "resources" / "llama-server");
    fs::create_directories(root / "slots");
    fs::create_symlink(program, root / "resources" / "llama-server" / "llama-server");
    const auto model = root / "tiny.gguf";
    // Only standard output is dropped, so the script's errors still reach the terminal. The fixed
    // seed is the same for every run.
    const auto make = fmt::format("python3 '{}' '{}' --seed 7 >/dev/null",
                                  QUORVANTA_TINY_GGUF_SCRIPT, model.string());
    if (std::system(make.c_str()) != 0) return 1;

    quorvanta::core::AppPaths paths;
    // These directories all lie under root, so the remove_all at the end clears them too.
    paths.app_data_dir = root / "app";
    paths.temp_dir = root;
    paths.resource_dir = root / "resources";
    ls::ManagerOptions options;
    options.system_locations = {};
    ls::LlamaServerManager manager(paths, {}, options);

    std::vector<double> healthy, started, warmups;
    for (int round = 0; round < rounds; ++round) {
        // The hand-started server is killed before the managed one starts, and manager.stop() ends
        // that one before the next round, so the two do not compete for the machine. Alternating
        // them also spreads any slow drift of the machine over both medians.
        healthy.push_back(time_to_healthy(program, model, root / "slots"));

        ls::StartRequest request;
        request.model_path = model.string();
        request.port = free_port();
        request.ctx_size = 512;
        const auto start = Clock::now();
        const auto port = ls::llama_server_start(manager, request);
        started.push_back(seconds(Clock::now() - start));
        if (!port) {
            std::fprintf(stderr, "start failed: %s\n", port.error().message.c_str());
            return 1;
        }
        quorvanta::core::HttpRequest warmup;
        warmup.method = "POST";
        warmup.url = fmt::format("http://127.0.0.1:{}/v1/chat/completions", *port);
        // The request needs the key of the running server, which is read from the manager's state.
        // What lock() returns is a temporary that ends with this statement, so it is not held
        // while the request runs.
        warmup.headers = {{"Content-Type", "application/json"},
                          {"Authorization", "Bearer " + *manager.lock()->api_key}};
        warmup.body = R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}]})";
        warmup.timeout = 120s;
        const auto warm_start = Clock::now();
        static_cast<void>(quorvanta::core::send_request(warmup));
        warmups.push_back(seconds(Clock::now() - warm_start));
        manager.stop();
    }
    const double h = median(healthy), s = median(started), w = median(warmups);
    std::printf("rounds: %d\n", rounds);
    std::printf("server's own time to healthy (10 ms polls): %.3f s\n", h);
    std::printf("llama_server_start to ready (incl. warm-up): %.3f s\n", s);
    std::printf("one warm-up request on a ready server:       %.3f s\n", w);
    // The start includes the server's own time to healthy and one warm-up, so both are subtracted.
    // With s = 3.1, h = 0.4 and w = 0.7 the overhead is 2.0 s, just on the budget. Each median is
    // taken on its own, so the three may come from different rounds.
    std::printf(
        "overhead of the start beyond healthy + warm-up: %.3f s (budget 2.0 s: 1 s settle + 1 s "
        "poll)\n",
        s - h - w);
    // The error code overload keeps a failed clean-up from throwing after the results are printed.
    // remove_all deletes the symlink itself, not the server binary it points to.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
