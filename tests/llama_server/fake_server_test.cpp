/*
 * Runs the llama-server commands from call to reply against a fake server program, covering start,
 * status, slot requests, stop and the ways a start can fail. SetUp installs the fake,
 * use_manager() then builds the manager and the caller, and every command in a test needs that
 * call first. Results are checked from several sides: the reply's JSON text, the requests the fake
 * has logged, the child process itself and the PID file in the app data directory. A test that
 * needs other behaviour from the fake installs it again with options before starting the server.
 */
#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/log_capture.h"
#include "bridge_call.h"
#include "commands/llama_server/server_record.h"
#include "commands/llama_server/server_start.h"
#include "commands/llama_server/server_status.h"
#include "core/uuid.h"
#include "server_fixture.h"

namespace quorvanta::testing {
namespace {

using Kind = bridge::CommandReply::Kind;
using ::testing::HasSubstr;

// The order of the members matters: model_ is created through run_, and caller_ refers to state_.
// Destruction runs the other way, so the caller goes first and the run's folder last.
class FakeServerTest : public ::testing::Test {
  protected:
    void SetUp() override { run_.install_fake(); }

    // A manager wired into an AppState the way the shell does it.
    void use_manager(llama_server::ServerTimings timings = fast_timings()) {
        // The state is filled before the caller is built on it. Timings are fixed when the manager
        // is made, so a test that wants others passes them here.
        state_.paths = run_.paths;
        state_.llama = run_.manager(timings);
        caller_ = std::make_unique<BridgeCaller>(state_);
    }

    // The extra text is pasted in after the port and has to begin with a comma: ,"ctxSize":512
    // gives {"modelPath":"...","port":8080,"ctxSize":512}. The port is 32 bits wide so that a test
    // can pass 65536, which no real port can be. The model path is not escaped for JSON.
    std::string start_args(std::uint32_t port, const std::string& extra = "") {
        return fmt::format(R"({{"modelPath":"{}","port":{}{}}})", model_.string(), port, extra);
    }

    // Reads the process under the manager's lock and gives -1 when the manager holds none, as
    // after a stop or a failed start.
    pid_t child_pid() {
        auto state = state_.llama->lock();
        return state->process ? state->process->pid() : -1;
    }

    void TearDown() override {
        // Ends a child that a failed assertion left behind. The result is ignored because many
        // tests have stopped the server already, and the manager is null if use_manager() was
        // never called.
        if (state_.llama) state_.llama->stop();
    }

    ServerRun run_;
    fs::path model_ = run_.make_model(false);
    bridge::AppState state_;
    std::unique_ptr<BridgeCaller> caller_;
};

// None of these calls may start the server. The replies come in two kinds: Failed carries the
// command's own error, while Refused is for arguments that do not fit the command, such as a
// missing modelPath or a port of 65536.
TEST_F(FakeServerTest, StatusAndRefusalsBeforeAnyStart) {
    use_manager();
    auto status = caller_->call("llama_server_status");
    EXPECT_EQ(status.kind, Kind::Ok);
    EXPECT_EQ(
        status.body,
        R"({"running":false,"port":null,"model_path":null,"api_url":null,)"
        R"("slot_cache_enabled":false,"slot_save_path":null,"api_key":null,"ctx_size":null})");
    EXPECT_EQ(caller_->call("llama_server_get_api_url").body,
              R"({"category":"model","message":"llama-server is not running",)"
              R"("recoverable":true,"suggestion":"Start the server first"})");
    // Stop and the slot commands share this error, without the suggestion that the API URL command
    // adds to the same message.
    const std::string not_running =
        R"({"category":"model","message":"llama-server is not running","recoverable":true})";
    EXPECT_EQ(caller_->call("llama_server_stop").body, not_running);
    EXPECT_EQ(caller_->call("llama_server_slot_save", R"({"filename":"a.bin"})").body, not_running);
    EXPECT_EQ(caller_->call("llama_server_slot_erase").body, not_running);
    EXPECT_EQ(caller_->call("llama_server_check_installed").body, "true");
    EXPECT_TRUE(run_.requests().empty());  // no probe without a process

    const auto missing = caller_->call("llama_server_start", R"({"modelPath":"/nope/x.gguf"})");
    EXPECT_EQ(missing.kind, Kind::Failed);
    EXPECT_EQ(
        missing.body,
        R"({"category":"model","message":"Model file not found","recoverable":true,)"
        R"("suggestion":"The model may have been deleted. Please select or download a model in Settings."})");
    // A file that is not a model (no GGUF magic) is refused before anything is spawned.
    const auto text_file = run_.root.path() / "notes.gguf";
    write_file(text_file, "These are my notes, not a model.\n");
    const auto not_model = caller_->call(
        "llama_server_start", fmt::format(R"({{"modelPath":"{}"}})", text_file.string()));
    EXPECT_EQ(not_model.kind, Kind::Failed);
    EXPECT_EQ(not_model.body,
              R"({"category":"model","message":"The file is not a GGUF model","recoverable":true,)"
              R"("suggestion":"Choose a model file in the GGUF format (.gguf); this file may be )"
              R"(damaged or of another kind."})");
    EXPECT_EQ(caller_->call("llama_server_start", R"({"port":1})").kind, Kind::Refused);
    // Port 0 (and any port the type cannot hold) is refused at once, not after the health wait.
    EXPECT_EQ(caller_->call("llama_server_start", start_args(0)).body,
              R"({"category":"validation","message":"Invalid port 0: use a port from 1 to 65535",)"
              R"("recoverable":true,"suggestion":"Please check your input and try again"})");
    EXPECT_EQ(caller_->call("llama_server_start", start_args(65536)).kind, Kind::Refused);

    // More memory than any machine has: refused before anything is spawned.
    const auto greedy = nlohmann::json::parse(
        caller_
            ->call("llama_server_start", start_args(free_port(), R"(,"requiredRamMb":2147483647)"))
            .body);
    EXPECT_EQ(greedy["category"], "resource");
    // The available figure differs between machines, so only its form is checked. The required one
    // is fixed: 2147483647 MB of a million bytes each are 2147483.6 GB.
    EXPECT_THAT(greedy["message"].get<std::string>(),
                ::testing::MatchesRegex("Insufficient memory: [0-9]+\\.[0-9] GB available, "
                                        "2147483\\.6 GB required"));
    EXPECT_TRUE(run_.requests().empty());
}

TEST_F(FakeServerTest, StartStatusWarmupAndStop) {
    use_manager();
    // Both variables are set in this process, from which the child's environment is derived. They
    // stay set until the test ends, so the checks below can show that neither value reached the
    // child.
    const testing::ScopedEnv api_key("LLAMA_API_KEY", "inherited-key");
    const testing::ScopedEnv context_size("LLAMA_ARG_CTX_SIZE", "7");
    const auto port = free_port();
    const auto started = caller_->call("llama_server_start",
                                       start_args(port, R"(,"ctxSize":512,"requiredRamMb":0)"));
    ASSERT_EQ(started.kind, Kind::Ok) << started.body;
    EXPECT_EQ(started.body, fmt::format("{}", port));

    const auto status = nlohmann::json::parse(caller_->call("llama_server_status").body);
    // The caller never supplies a key; the start makes one in the form of a lowercase UUID, and
    // the status reply is where the test learns it.
    const auto key = status["api_key"].get<std::string>();
    EXPECT_TRUE(core::is_lower_uuid(key));
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["port"], port);
    EXPECT_EQ(status["model_path"], model_.string());
    EXPECT_EQ(status["api_url"], fmt::format("http://127.0.0.1:{}", port));
    EXPECT_EQ(status["slot_cache_enabled"], true);
    EXPECT_EQ(status["slot_save_path"], (*run_.paths.app_data_dir / "slot-cache").string());
    EXPECT_EQ(status["ctx_size"], 512);  // as the server reports it
    EXPECT_EQ(caller_->call("llama_server_get_api_url").body,
              fmt::format(R"("http://127.0.0.1:{}/v1")", port));

    // The key is in the child's environment only; inherited key settings are gone.
    const pid_t pid = child_pid();
    const auto cmdline = proc_text(pid, "cmdline");
    const auto environ = proc_text(pid, "environ");
    EXPECT_EQ(cmdline.find(key), std::string::npos);
    // Entries in /proc/<pid>/environ end with a null byte. Including it in the search means the
    // value must be the key exactly, with nothing after it.
    EXPECT_THAT(environ, HasSubstr("LLAMA_API_KEY=" + key + '\0'));
    EXPECT_EQ(environ.find("inherited-key"), std::string::npos);
    EXPECT_EQ(environ.find("LLAMA_ARG_"), std::string::npos);

    // The one warm-up request, exactly as sent.
    std::vector<nlohmann::json> chats;
    for (const auto& entry : run_.requests()) {
        if (entry["event"] == "request" && entry["path"] == "/v1/chat/completions") {
            chats.push_back(entry);
        }
    }
    // Health probes are logged too, which is why the list was filtered by path. Exactly one chat
    // request may remain.
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["method"], "POST");
    // The body is compared as text, so key order counts; the keys are in alphabetical order at
    // both levels.
    EXPECT_EQ(chats[0]["body"], R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}]})");
    EXPECT_EQ(chats[0]["headers"]["Authorization"], "Bearer " + key);
    EXPECT_EQ(chats[0]["headers"]["Content-Type"], "application/json");

    const auto again = caller_->call("llama_server_start", start_args(port));
    EXPECT_EQ(
        again.body,
        R"({"category":"model","message":"llama-server is already running","recoverable":true})");

    EXPECT_EQ(caller_->call("llama_server_stop").body, "null");
    // The stop must end the process itself, not just forget it, and it must remove the PID file so
    // that a later run finds no record.
    EXPECT_TRUE(wait_gone(pid, 2s));
    EXPECT_FALSE(fs::exists(*run_.paths.app_data_dir / "llama-server.pid"));
    EXPECT_EQ(caller_->call("llama_server_stop").kind, Kind::Failed);
    const auto after = nlohmann::json::parse(caller_->call("llama_server_status").body);
    EXPECT_EQ(after["running"], false);
    EXPECT_TRUE(after["model_path"].is_null());
    EXPECT_TRUE(after["api_key"].is_null());
    EXPECT_TRUE(after["port"].is_null());
    EXPECT_TRUE(after["ctx_size"].is_null());
    // The slot cache settings outlive the stop, while port, model, key and context size are
    // cleared. Before the first start they were false and null.
    EXPECT_EQ(after["slot_cache_enabled"], true);
    EXPECT_FALSE(after["slot_save_path"].is_null());
    EXPECT_TRUE(run_.events.size() == 0);  // a stop is not a crash
}

// A child that never reports healthy must be killed once the attempts run out, and the manager
// must end up without a model. Five attempts with pauses of 250 ms make about 1.25 seconds, well
// below the 5 second limit checked later.
TEST_F(FakeServerTest, NeverHealthyTimesOutAndKillsTheChild) {
    run_.install_fake(R"({"never_ready": true})");
    auto timings = fast_timings();
    timings.health_attempts = 5;
    timings.health_pause = 250ms;
    use_manager(timings);
    // The child's pid, taken from its PID file while the start runs.
    std::atomic<pid_t> pid{-1};
    std::atomic<bool> done{false};
    // The start call blocks this thread until it has failed, so a second thread has to catch the
    // pid while the child is alive. It stops at the first record it can read, or when done is set.
    std::thread watch([&] {
        const auto file = *run_.paths.app_data_dir / "llama-server.pid";
        while (!done && pid < 0) {
            if (auto record = llama_server::read_server_record(file)) pid = record->pid;
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto started_at = std::chrono::steady_clock::now();
    const auto result = caller_->call("llama_server_start", start_args(free_port()));
    const auto took = std::chrono::steady_clock::now() - started_at;
    // Lets the watcher end even if no PID file ever appeared. It is joined before the first
    // ASSERT, since returning with a joinable thread would terminate the program.
    done = true;
    watch.join();
    EXPECT_EQ(
        result.body,
        R"({"category":"resource","message":"llama-server failed to start within timeout",)"
        R"("recoverable":true,"suggestion":"Try closing other applications or using a smaller model"})");
    EXPECT_LT(took, 5s);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_gone(pid, 1s)) << "the timed-out child must be killed";
    int health_requests = 0;
    // Each comparison adds 0 or 1, which counts the health probes.
    for (const auto& entry : run_.requests()) health_requests += entry["path"] == "/health";
    EXPECT_LE(health_requests, 5);  // the first attempts may come before the fake listens
    const auto status = nlohmann::json::parse(caller_->call("llama_server_status").body);
    EXPECT_TRUE(status["model_path"].is_null());
    EXPECT_EQ(status["slot_cache_enabled"], true);
}

TEST_F(FakeServerTest, ExitDuringLoadingIsReported) {
    run_.install_fake(R"({"exit_during_load": 100, "exit_code": 3})");
    use_manager();
    // Must exist before the start call, whose log lines it is there to collect.
    const LogCapture log;
    const auto result = caller_->call("llama_server_start", start_args(free_port()));
    // The log says why: the server's last lines, at warning level, after the failure.
    const auto logged = log.text();
    const auto said = logged.find("WARN llama_server: llama-server's last output lines");
    EXPECT_NE(said, std::string::npos) << logged;
    // Searching from the heading onward proves that the server's own line comes after it. If the
    // heading is missing, the whole log is searched instead, because substr() would throw for npos
    // and hide the failure reported above.
    EXPECT_THAT(logged.substr(said == std::string::npos ? 0 : said),
                HasSubstr("WARN llama_server:  stderr=srv    llama_server: exiting due to model "
                          "loading error"));
    EXPECT_EQ(
        result.body,
        R"({"category":"model","message":"llama-server exited unexpectedly","recoverable":true,)"
        R"("suggestion":"Check if the model path is valid and you have enough memory"})");
    // The manager has let go of the dead child, so a stop finds nothing to end.
    EXPECT_EQ(child_pid(), -1);
    EXPECT_EQ(caller_->call("llama_server_stop").kind, Kind::Failed);
}

// The fake serves first and exits later, so the start succeeds and the exit has to be noticed
// without a command asking for it.
TEST_F(FakeServerTest, CrashWhileServingEmitsTheEventOnce) {
    run_.install_fake(R"({"exit_after_ms": 300, "exit_code": 1})");
    use_manager();
    ASSERT_EQ(caller_->call("llama_server_start", start_args(free_port())).kind, Kind::Ok);
    ASSERT_TRUE(run_.events.wait_first(5s).has_value());
    expect_crash_reported(run_, model_, "1",
                          nlohmann::json::parse(caller_->call("llama_server_status").body));
    // Leaves time for a second event to arrive. Checking the count at once could miss a duplicate.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run_.events.size(), 1u);
    // After a crash a new start is allowed.
    run_.install_fake();
    EXPECT_EQ(caller_->call("llama_server_start", start_args(free_port())).kind, Kind::Ok);
}

// A file name with a space travels in two forms: encoded as "chat%201.bin" in the query and
// unchanged in the JSON body. Erase names no file and sends an empty body.
TEST_F(FakeServerTest, SlotRequestsCarryKeyNameAndBody) {
    use_manager();
    const auto port = free_port();
    ASSERT_EQ(caller_->call("llama_server_start", start_args(port)).kind, Kind::Ok);
    const auto key = nlohmann::json::parse(caller_->call("llama_server_status").body)["api_key"];

    EXPECT_EQ(caller_->call("llama_server_slot_save", R"({"filename":"chat 1.bin"})").body, "null");
    EXPECT_TRUE(fs::exists(*run_.paths.app_data_dir / "slot-cache" / "chat 1.bin"));
    EXPECT_EQ(caller_->call("llama_server_slot_restore", R"({"filename":"chat 1.bin"})").body,
              "null");
    EXPECT_EQ(caller_->call("llama_server_slot_erase").body, "null");
    // No slot was saved under this name, so the server answers with an error. Its response text
    // becomes part of the message, and no suggestion is added.
    const auto refused = caller_->call("llama_server_slot_restore", R"({"filename":"none.bin"})");
    EXPECT_EQ(refused.kind, Kind::Failed);
    const auto error = nlohmann::json::parse(refused.body);
    EXPECT_THAT(error["message"].get<std::string>(),
                HasSubstr("Failed to restore slot: {\"error\":{\"code\":400"));
    EXPECT_FALSE(error.contains("suggestion"));

    std::vector<nlohmann::json> slots;
    for (const auto& entry : run_.requests()) {
        // rfind with position 0 matches only at the start of the path, so it works as a prefix
        // test.
        if (entry["event"] == "request" &&
            entry["path"].get<std::string>().rfind("/slots/", 0) == 0) {
            slots.push_back(entry);
        }
    }
    // Save, restore, erase and the failed restore make four. The last one is covered by the count
    // and by the check of the key below.
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0]["path"], "/slots/0?action=save&filename=chat%201.bin");
    EXPECT_EQ(slots[0]["body"], R"({"filename":"chat 1.bin"})");
    EXPECT_EQ(slots[1]["path"], "/slots/0?action=restore&filename=chat%201.bin");
    EXPECT_EQ(slots[2]["path"], "/slots/0?action=erase");
    EXPECT_EQ(slots[2]["body"], "");
    for (const auto& entry : slots)
        EXPECT_EQ(entry["headers"]["Authorization"], "Bearer " + key.get<std::string>());
}

// There is no PID file for this listener, so the start must report the port as taken and leave its
// holder alone.
TEST_F(FakeServerTest, PortHeldByAnotherProgramFailsNamingIt) {
    use_manager();
    // Unlike free_port(), this keeps the socket open, so the port stays busy during the call. The
    // zeroed address asks the kernel for a port, and getsockname() tells which one it gave.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const auto port = ntohs(address.sin_port);

    const auto result = caller_->call("llama_server_start", start_args(port));
    EXPECT_EQ(result.body,
              fmt::format(R"({{"category":"resource","message":"Port {0} is already in )"
                          R"(use by another program","recoverable":true,"suggestion":)"
                          R"("Close the program that uses port {0} or choose another port"}})",
                          port));
    EXPECT_TRUE(run_.requests().empty()) << "nothing may be spawned";
    ::close(listener);
}

TEST_F(FakeServerTest, StatusQueuedBehindAStartAnswersFromItsOutcome) {
    // The slow load keeps the start busy long enough for the status call to arrive in the middle
    // of it.
    run_.install_fake(R"({"load_ms": 400})");
    use_manager();
    const auto port = free_port();
    std::thread start([&] { caller_->call("llama_server_start", start_args(port)); });
    // The start holds the manager from before the spawn until the child is healthy: once the
    // child's PID file is written, a status call queues behind it.
    const auto record_file = *run_.paths.app_data_dir / "llama-server.pid";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The deadline ends the wait if the child is never spawned.
    while (!llama_server::read_server_record(record_file) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    // EXPECT is used because an ASSERT would leave the test while the start thread is still
    // joinable.
    EXPECT_TRUE(llama_server::read_server_record(record_file)) << "the start never spawned";
    // A second caller with its own dispatcher and pool, as the first is busy with the start. Both
    // share state_, so they meet at the same manager.
    BridgeCaller second(state_);
    const auto status = nlohmann::json::parse(second.call("llama_server_status").body);
    start.join();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["port"], port);
}

}  // namespace
}  // namespace quorvanta::testing
