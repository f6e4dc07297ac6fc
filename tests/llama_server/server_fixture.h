#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge/wire_forms.h"
#include "commands/llama_server/llama_server_manager.h"
#include "core/child_process.h"
#include "core/json_text.h"
#include "free_port.h"
#include "support/files.h"
#include "support/temp_env.h"

// Shared pieces of the server-manager tests: free ports, a captured event sink, a resource dir
// whose llama-server is the scripted fake, the tiny real model, and short timings.
namespace quorvanta::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A test input path: the environment's value, else the one the build compiled in.
inline std::string input_path(const char* name, const char* built_in) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : built_in;
}
inline std::string fake_llama() {
    return input_path("QUORVANTA_FAKE_LLAMA", QUORVANTA_DEFAULT_FAKE_LLAMA);
}
inline std::string tiny_gguf_script() {
    return input_path("QUORVANTA_TINY_GGUF", QUORVANTA_DEFAULT_TINY_GGUF);
}
inline std::string real_llama() {
    return input_path("QUORVANTA_REAL_LLAMA", QUORVANTA_DEFAULT_REAL_LLAMA);
}

// Events as the page would get them, with a bounded wait for the next one.
class EventLog {
  public:
    llama_server::CrashSink sink() {
        return [this](const llama_server::LlamaServerCrashEvent& event) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(bridge::kCrashEvent),
                                 core::dump_json(bridge::to_wire(event)));
            changed_.notify_all();
        };
    }
    std::optional<std::pair<std::string, std::string>> wait_first(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
        return events_.front();
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

inline llama_server::ServerTimings fast_timings() {
    llama_server::ServerTimings t;
    t.orphan_kill_pause = 50ms;
    t.settle_pause = 50ms;
    t.health_attempts = 100;
    t.health_pause = 50ms;
    t.health_timeout = 1000ms;
    t.status_timeout = 1000ms;
    t.warmup_timeout = 30s;
    t.slot_timeout = 30s;
    t.monitor_interval = 50ms;
    t.monitor_stop_wait = 1000ms;
    t.exit_wait = 5000ms;
    return t;
}

// The real server shares the machine with the rest of the suite: give its loading and its
// answers room.
inline llama_server::ServerTimings real_timings() {
    auto timings = fast_timings();
    timings.settle_pause = 200ms;
    timings.health_pause = 100ms;
    timings.health_attempts = 600;
    timings.health_timeout = 2s;
    timings.status_timeout = 10s;
    timings.warmup_timeout = 120s;
    timings.slot_timeout = 120s;
    return timings;
}

// A temporary run: data dir, resource dir, and a manager over them.
struct ServerRun {
    TempDir root;
    core::AppPaths paths;
    EventLog events;
    fs::path request_log;

    ServerRun() {
        paths.app_data_dir = root.path() / "data" / "app.quorvanta";
        paths.temp_dir = root.path() / "tmp";
        paths.resource_dir = root.path() / "resources";
        fs::create_directories(*paths.app_data_dir);
        fs::create_directories(paths.temp_dir);
        request_log = root.path() / "requests.jsonl";
    }

    // Makes resources/llama-server/llama-server run the fake with the given script.
    void install_fake(const std::string& script_json = "{}") {
        const auto fake = fake_llama();
        ASSERT_FALSE(fake.empty()) << "QUORVANTA_FAKE_LLAMA is not set";
        const auto program = paths.resource_dir / "llama-server" / "llama-server";
        write_file(root.path() / "script.json", script_json);
        write_file(program,
                   fmt::format("#!/bin/sh\nFAKE_LLAMA_SCRIPT='{}' FAKE_LLAMA_LOG='{}' "
                               "exec /usr/bin/python3 '{}' \"$@\"\n",
                               (root.path() / "script.json").string(), request_log.string(), fake));
        fs::permissions(program, fs::perms::owner_all);
    }

    // Links the real server into the resource dir; false when it is not built.
    bool install_real() {
        const auto real = real_llama();
        if (real.empty() || !fs::exists(real)) return false;
        fs::create_directories(paths.resource_dir / "llama-server");
        fs::create_symlink(real, paths.resource_dir / "llama-server" / "llama-server");
        return true;
    }

    // A model file: the tiny real model, or any file for the fake.
    fs::path make_model(bool real) {
        auto path = root.path() / "tiny.gguf";
        if (!real) {
            write_file(path, "GGUF");
            return path;
        }
        const auto script = tiny_gguf_script();
        const auto command =
            fmt::format("/usr/bin/python3 '{}' '{}' --seed 7 >/dev/null", script, path.string());
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }

    std::shared_ptr<llama_server::LlamaServerManager> manager(
        llama_server::ServerTimings timings = fast_timings()) {
        llama_server::ManagerOptions options;
        options.timings = timings;
        options.system_locations = {};
        return std::make_shared<llama_server::LlamaServerManager>(paths, events.sink(), options);
    }

    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(request_log);
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

// The one crash event and the status after it: not running, model and key gone, slot dir kept.
inline void expect_crash_reported(ServerRun& run, const fs::path& model, std::string_view exit_code,
                                  const nlohmann::json& status) {
    const auto event = run.events.wait_first(5s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->first, "llama-server-crashed");
    EXPECT_EQ(event->second,
              fmt::format(R"({{"exit_code":{},"model_path":"{}","was_intentional":false}})",
                          exit_code, model.string()));
    EXPECT_EQ(status["running"], false);
    EXPECT_TRUE(status["model_path"].is_null());
    EXPECT_TRUE(status["api_key"].is_null());
    EXPECT_TRUE(status["ctx_size"].is_null());
    EXPECT_EQ(status["slot_cache_enabled"], true);
    EXPECT_EQ(status["slot_save_path"], (*run.paths.app_data_dir / "slot-cache").string());
}

inline bool process_alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || text.size() < close + 3 || text[close + 2] != 'Z';
}

// Waits until `pid` is gone (or a zombie), at most `limit`.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return !process_alive(pid);
}

inline std::string proc_text(pid_t pid, const char* entry) {
    return read_file(fmt::format("/proc/{}/{}", pid, entry));
}

}  // namespace quorvanta::testing
