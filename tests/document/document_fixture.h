#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/document/temp_cleanup.h"
#include "core/log.h"
#include "support/files.h"
#include "support/temp_env.h"

namespace quorvanta::testing {

// The log lines written so far in this test program (logging goes to a folder of its own).
inline std::string log_text() {
    static const TempDir kDir;
    log::InstallOptions options;
    options.dir = kDir.path();
    options.to_stdout = false;
    log::install(options);
    log::flush();
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(kDir.path())) {
        all += read_file(entry.path());
    }
    return all;
}

// The built program, which reads PDFs in a child process of itself (folders whose tests read
// none leave it unset).
inline std::filesystem::path worker_program() {
#ifdef QUORVANTA_PROGRAM
    return QUORVANTA_PROGRAM;
#else
    return {};
#endif
}

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    core::MonotonicClock source() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::milliseconds by) const { *now += by; }
};

// The real command table and dispatcher over a temp dir of the test's own; the registry of
// uploads starts empty.
class DocumentCommands : public ::testing::Test {
  protected:
    DocumentCommands() : registry_(app::build_command_registry()) {
        log_text();  // logging installed before any command logs
        state_.paths.temp_dir = temp_.path();
        state_.paths.self_program = worker_program();
        state_.rate_limiters.set(std::make_shared<core::RateLimiters>(clock_.source()));
        state_.blocking_pool = std::make_shared<core::ThreadPool>(2);
        dispatcher_ = std::make_unique<bridge::Dispatcher>(registry_, state_, pool_);
        document::cleanup_all_temp_files();
    }
    ~DocumentCommands() override { document::cleanup_all_temp_files(); }

    // Runs one call with a JSON argument object.
    bridge::CommandReply call(const std::string& command, const std::string& args_json) {
        return dispatcher_->run_now(
            bridge::BridgeCall{command, bridge::Bytes(args_json.begin(), args_json.end()), {}, {}});
    }

    // Runs one upload in the packed form: raw bytes plus the other arguments as JSON.
    bridge::CommandReply upload(const std::string& file_name, bridge::Bytes bytes) {
        return dispatcher_->run_now(bridge::BridgeCall{
            "save_temp_file", std::move(bytes),
            core::dump_json(nlohmann::json{{"fileName", file_name}}), "fileData"});
    }

    // The stored path of a successful upload (a test failure otherwise).
    std::string upload_path(const std::string& file_name, const std::string& bytes) {
        const auto reply = upload(file_name, bridge::Bytes(bytes.begin(), bytes.end()));
        EXPECT_EQ(reply.kind, bridge::CommandReply::Kind::Ok) << reply.body;
        return nlohmann::json::parse(reply.body).get<std::string>();
    }

    const std::filesystem::path& temp() const { return temp_.path(); }

    TempDir temp_;
    ManualClock clock_;
    bridge::CommandRegistry registry_;
    bridge::AppState state_;
    core::ThreadPool pool_{1};
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
};

inline std::string kind_name(const bridge::CommandReply& reply) {
    switch (reply.kind) {
        case bridge::CommandReply::Kind::Ok:
            return "ok";
        case bridge::CommandReply::Kind::Failed:
            return "failed";
        case bridge::CommandReply::Kind::Refused:
            return "refused";
    }
    return "?";
}

}  // namespace quorvanta::testing
