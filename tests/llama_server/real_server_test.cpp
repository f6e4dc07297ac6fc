/*
 * Runs a real llama-server through bridge commands and checks the results over HTTP, in /proc and
 * on disk. SetUp links the binary into a temporary resource folder, makes the tiny model and
 * builds a manager over them; a test then calls start(), which keeps the port that chat() needs.
 * The tests cover a full session with key checks and slot files, a context capped by the model, a
 * server killed from outside, and one left running after its manager has gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_call.h"
#include "commands/llama_server/orphan_cleanup.h"
#include "core/http_client.h"
#include "server_fixture.h"

namespace quorvanta::testing {
namespace {

using Kind = bridge::CommandReply::Kind;
using ::testing::HasSubstr;

// The real llama-server with the tiny model, driven through the page's commands.
class RealServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!run_.install_real()) {
            GTEST_SKIP() << "no real llama-server at '" << real_llama()
                         << "' (scripts/build-llama-server.sh builds it)";
        }
        model_ = run_.make_model(true);
        state_.paths = run_.paths;
        state_.llama = run_.manager(real_timings());
        caller_ = std::make_unique<BridgeCaller>(state_);
    }
    void TearDown() override {
        // Runs after a skipped SetUp too, and after the test that resets the manager; the pointer
        // is null in both cases.
        if (state_.llama) state_.llama->stop();
    }

    std::uint16_t start(std::uint32_t ctx_size = 512) {
        port_ = free_port();
        const auto reply = caller_->call(
            "llama_server_start", fmt::format(R"({{"modelPath":"{}","port":{},"ctxSize":{}}})",
                                              model_.string(), port_, ctx_size));
        EXPECT_EQ(reply.kind, Kind::Ok) << reply.body;
        return port_;
    }

    pid_t child_pid() {
        auto state = state_.llama->lock();
        return state->process ? state->process->pid() : -1;
    }

    // Returns the HTTP status, or 0 when no answer came at all. An empty key sends no
    // Authorization header, which is a different case from a wrong key. A 200 must also carry the
    // closing stream marker, so a reply cut short fails here.
    long chat(const std::string& key) {
        core::HttpRequest request;
        request.method = "POST";
        request.url = fmt::format("http://127.0.0.1:{}/v1/chat/completions", port_);
        request.headers = {{"Content-Type", "application/json"}};
        if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
        request.body =
            R"({"max_tokens":8,"stream":true,"messages":[{"role":"user","content":"Hello"}]})";
        request.timeout = 120s;
        request.read_body = true;
        const auto response = core::send_request(request);
        EXPECT_TRUE(response.has_value());
        if (!response) return 0;
        if (response->status == 200) {
            EXPECT_THAT(response->body, HasSubstr("data: [DONE]"));
        }
        return response->status;
    }

    // Declared first so that it is destroyed last: the manager held by state_ reports crashes into
    // run_.events through a captured pointer.
    ServerRun run_;
    fs::path model_;
    bridge::AppState state_;
    std::unique_ptr<BridgeCaller> caller_;
    std::uint16_t port_ = 0;
};

TEST_F(RealServerTest, StartChatSlotsAndStop) {
    const auto port = start();
    const auto status = nlohmann::json::parse(caller_->call("llama_server_status").body);
    ASSERT_EQ(status["running"], true);
    EXPECT_EQ(status["api_url"], fmt::format("http://127.0.0.1:{}", port));
    EXPECT_EQ(status["ctx_size"], 512);
    const auto key = status["api_key"].get<std::string>();

    EXPECT_EQ(chat(key), 200);
    EXPECT_EQ(chat(""), 401);
    EXPECT_EQ(chat("wrong-key"), 401);

    EXPECT_EQ(caller_->call("llama_server_slot_save", R"({"filename":"chat-1.bin"})").body, "null");
    EXPECT_TRUE(fs::exists(*run_.paths.app_data_dir / "slot-cache" / "chat-1.bin"));
    EXPECT_EQ(caller_->call("llama_server_slot_restore", R"({"filename":"chat-1.bin"})").body,
              "null");
    EXPECT_EQ(caller_->call("llama_server_slot_erase").body, "null");

    const pid_t pid = child_pid();
    // Other local users can read a command line through /proc, so the key must not be in it. This
    // has to run before the stop, as the entry disappears with the process.
    EXPECT_EQ(proc_text(pid, "cmdline").find(key), std::string::npos);

    EXPECT_EQ(caller_->call("llama_server_stop").body, "null");
    EXPECT_TRUE(wait_gone(pid, 2s));
    EXPECT_EQ(caller_->call("llama_server_stop").body,
              R"({"category":"model","message":"llama-server is not running","recoverable":true})");
    EXPECT_EQ(run_.events.size(), 0u);
}

TEST_F(RealServerTest, StatusSaysTheContextTheModelAllows) {
    // The tiny model was trained for 2048 tokens; the server caps a larger context to that.
    start(128000);
    EXPECT_EQ(nlohmann::json::parse(caller_->call("llama_server_status").body)["ctx_size"], 2048);
}

TEST_F(RealServerTest, KilledServerIsReportedAsCrashed) {
    start();
    const pid_t pid = child_pid();
    // A pid of -1 would make the kill below signal every process this user may signal.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(run_.events.wait_first(5s).has_value());
    // Death by a signal leaves no exit code, hence null. wait_first leaves the event in the log,
    // so the helper reads the same one again.
    expect_crash_reported(run_, model_, "null",
                          nlohmann::json::parse(caller_->call("llama_server_status").body));
}

TEST_F(RealServerTest, ServerLeftByAnEndedRunIsCleanedUpAtTheNextStart) {
    start();
    const pid_t pid = child_pid();
    // The run ends without a stop (as when the app is killed): the manager goes, the child stays.
    state_.llama.reset();
    ASSERT_TRUE(process_alive(pid));
    llama_server::cleanup_orphaned_servers(run_.paths);
    EXPECT_TRUE(wait_gone(pid, 2s));
}

}  // namespace
}  // namespace quorvanta::testing
