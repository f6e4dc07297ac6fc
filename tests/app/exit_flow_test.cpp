/*
 * Checks how an exit request, a tray quit and a destroyed window end the app, over fakes that
 * record service calls in a journal. The fixture's spawn only queues jobs, so a test can look at
 * the state before run_all and again after it. The journal shows which calls were made and in what
 * order, while the captured log shows which of them had something to report. The last test uses
 * real threads instead.
 */
#include "app/exit_flow.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lifecycle_fakes.h"
#include "log_capture.h"

namespace quorvanta::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One run's exit paths over fakes: the flag is the test's own, jobs wait for run_one().
struct ExitFixture : ::testing::Test {
    // Declared first because the services and the quit callback refer to it, and members are built
    // in this order.
    testing::Journal journal;
    std::atomic<bool> in_progress{false};
    std::shared_ptr<testing::FakeServices> services =
        std::make_shared<testing::FakeServices>(journal);
    testing::ManualSpawn tasks;
    std::shared_ptr<ExitFlow> flow = std::make_shared<ExitFlow>(
        in_progress, services, tasks.spawn(), [this] { journal.add("quit"); });

    // No server runs; `uploads` files are registered.
    void no_server(std::uint32_t uploads) {
        // The flow was built with the earlier services, so it has to be rebuilt along with them.
        services = std::make_shared<testing::FakeServices>(journal, false, uploads);
        flow = std::make_shared<ExitFlow>(in_progress, services, tasks.spawn(),
                                          [this] { journal.add("quit"); });
    }
};

TEST_F(ExitFixture, FirstRequestIsHeldWhileTheCleanupRunsThenExitsOnce) {
    testing::LogCapture log;
    flow->handle_exit_request();
    EXPECT_TRUE(in_progress);
    EXPECT_TRUE(journal.entries().empty()) << "held back: nothing runs on the caller's thread";
    ASSERT_EQ(tasks.pending(), 1u);

    tasks.run_all();
    EXPECT_THAT(journal.entries(), ElementsAre("stop_server", "cleanup_all_temp_files", "quit"));
    // A zero timeout only asks whether the tasks have finished.
    EXPECT_TRUE(flow->wait_for_tasks(0ms));
    const auto text = log.text();
    EXPECT_THAT(text, HasSubstr(" INFO shutdown: Exit requested (Cmd+Q), performing cleanup\n"));
    EXPECT_THAT(text, HasSubstr(" INFO shutdown: Stopped llama-server on Cmd+Q\n"));
    EXPECT_THAT(text, HasSubstr(" INFO shutdown: Cleaned up 2 temp file(s)\n"));
    EXPECT_LT(text.find("Stopped llama-server on Cmd+Q"), text.find("Cleaned up 2 temp file(s)"));
}

TEST_F(ExitFixture, NothingToStopOrDeleteLogsOnlyTheRequest) {
    no_server(0);
    testing::LogCapture log;
    flow->handle_exit_request();
    tasks.run_all();
    // The journal is the same as with a running server: the calls are still made, only their log
    // lines are missing.
    EXPECT_THAT(journal.entries(), ElementsAre("stop_server", "cleanup_all_temp_files", "quit"));
    const auto text = log.text();
    EXPECT_THAT(text, HasSubstr("Exit requested (Cmd+Q), performing cleanup"));
    EXPECT_THAT(text, Not(HasSubstr("Stopped llama-server")));
    EXPECT_THAT(text, Not(HasSubstr("temp file(s)")));
}

TEST_F(ExitFixture, SecondRequestDuringCleanupKillsTheChildAndQuitsAtOnce) {
    flow->handle_exit_request();
    flow->handle_exit_request();  // the clean-up task has not finished (not even started)
    EXPECT_THAT(journal.entries(), ElementsAre("kill_server_now", "quit"));
    // The long timeout would stall the test if the flow did wait here.
    EXPECT_FALSE(flow->wait_for_tasks(1h)) << "a cut-short clean-up is not waited for";

    // Should the task still get to run, it finds nothing left and only quits again.
    tasks.run_all();
    EXPECT_THAT(journal.entries(), ElementsAre("kill_server_now", "quit", "stop_server",
                                               "cleanup_all_temp_files", "quit"));
}

TEST_F(ExitFixture, RequestsAfterTheCleanupPassWithoutKilling) {
    flow->handle_exit_request();
    tasks.run_all();
    flow->handle_exit_request();
    // The last quit belongs to the second request, which causes no further stop, clean-up or kill.
    EXPECT_THAT(journal.entries(),
                ElementsAre("stop_server", "cleanup_all_temp_files", "quit", "quit"));
}

TEST_F(ExitFixture, FlagSetEarlierLetsTheFirstRequestOfThisFlowPass) {
    // The flag is set although this flow has started no task, so the request quits directly and
    // queues nothing.
    in_progress = true;
    flow->handle_exit_request();
    EXPECT_THAT(journal.entries(), ElementsAre("quit"));
    EXPECT_EQ(tasks.pending(), 0u);
}

TEST_F(ExitFixture, TrayQuitStopsTheServerThenRunsTheHeldExit) {
    testing::LogCapture log;
    flow->quit_from_tray();
    EXPECT_TRUE(journal.entries().empty());
    tasks.run_all();
    // The first stop is the tray's own and the second belongs to the exit clean-up that follows
    // it. Only the first finds a server to stop, hence one log line.
    EXPECT_THAT(journal.entries(),
                ElementsAre("stop_server", "stop_server", "cleanup_all_temp_files", "quit"));
    const auto text = log.text();
    EXPECT_THAT(text, HasSubstr(" INFO tray: Stopped llama-server on quit\n"));
    EXPECT_THAT(text, Not(HasSubstr("Stopped llama-server on Cmd+Q")))
        << "the exit clean-up finds the server stopped";
    EXPECT_THAT(text, HasSubstr("Cleaned up 2 temp file(s)"));
}

TEST_F(ExitFixture, TrayQuitWithoutServerStillDeletesUploads) {
    no_server(1);
    testing::LogCapture log;
    flow->quit_from_tray();
    tasks.run_all();
    EXPECT_THAT(journal.entries().back(), "quit");
    const auto text = log.text();
    EXPECT_THAT(text, Not(HasSubstr("Stopped llama-server on quit")));
    EXPECT_THAT(text, HasSubstr("Cleaned up 1 temp file(s)"));
}

TEST_F(ExitFixture, WindowDestroyedStopsAndCleansWithoutQuitting) {
    testing::LogCapture log;
    flow->handle_window_destroyed();
    // The job is queued but has not run, so a zero wait fails now and succeeds after run_all.
    EXPECT_FALSE(flow->wait_for_tasks(0ms));
    tasks.run_all();
    EXPECT_TRUE(flow->wait_for_tasks(0ms));
    // This path makes a different stop call and adds no quit.
    EXPECT_THAT(journal.entries(), ElementsAre("llama_server_stop", "cleanup_all_temp_files"));
    const auto text = log.text();
    EXPECT_THAT(text, HasSubstr(" INFO cleanup: Stopped llama-server on app exit\n"));
    EXPECT_THAT(
        text, HasSubstr(" INFO cleanup: Cleaned up temporary files on app exit cleaned_files=2\n"));

    // Again, with nothing left: no lines.
    testing::LogCapture again;
    // The first run used up the server and the files, so the same request now logs nothing under
    // cleanup.
    flow->handle_window_destroyed();
    tasks.run_all();
    EXPECT_THAT(again.text(), Not(HasSubstr("cleanup:")));
}

// On real threads: a clean-up stuck in the server stop does not keep a second request waiting.
TEST(ExitFlowThreads, SecondRequestEndsWhileTheStopIsStillBlocked) {
    testing::Journal journal;
    std::atomic<bool> in_progress{false};
    auto services = std::make_shared<testing::FakeServices>(journal);
    services->hold();
    std::atomic<int> quits{0};
    auto flow = std::make_shared<ExitFlow>(in_progress, services, detached_threads(),
                                           [&quits] { ++quits; });
    flow->handle_exit_request();
    // Waits until the first task is inside the stop. Without this the second request could record
    // its kill first and the journal order would vary.
    services->wait_entered();
    flow->handle_exit_request();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(flow->wait_for_tasks(1h));
    EXPECT_THAT(journal.entries(), ElementsAre("stop_server", "kill_server_now"));

    services->release();
    // Detached threads cannot be joined, so this polls for about five seconds at most (500 times
    // 10 ms). The task still uses locals of this test, which therefore has to outlast it.
    for (int i = 0; i < 500 && quits < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(quits, 2);
}

}  // namespace
}  // namespace quorvanta::app
