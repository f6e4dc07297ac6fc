/*
 * Checks which processes the orphan cleanup may kill, using real ones: a stale server, a client
 * connected to it and a decoy. The tests write a record of a process to the PID file, run the
 * cleanup or a new start, then look at who is still alive and what became of the file. A record
 * counts only if pid, start time and executable all fit the running process. The last test covers
 * the record file alone, with disk errors injected.
 */
#include <gtest/gtest.h>

#include "bridge_call.h"
#include "commands/llama_server/orphan_cleanup.h"
#include "commands/llama_server/server_record.h"
#include "commands/llama_server/server_start.h"
#include "server_fixture.h"
#include "support/faulty_file_system.h"

namespace quorvanta::testing {
namespace {

using llama_server::ServerRecord;

constexpr const char* kPython = "/usr/bin/python3";

// Processes around a port: a stale "llama-server" of an earlier run listening on it, a client
// connected to it, and a decoy whose command line merely mentions llama-server.
class OrphanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Python is copied, not linked, to a file called llama-server. A process started through a
        // link would have the real Python binary as its executable, and the record compares
        // executables. canonical() resolves python3 first, as it is often a link itself.
        const auto real_python = fs::canonical(kPython);
        stale_program_ = run_.root.path() / "old-run" / "llama-server";
        fs::create_directories(stale_program_.parent_path());
        fs::copy_file(real_python, stale_program_);
        port_ = free_port();
        // The script accepts one connection and keeps it open while it sleeps, so the client stays
        // connected. The sleep also limits how long a process can linger if the test run is cut
        // off.
        stale_ =
            spawn(stale_program_,
                  {"-c", fmt::format("import socket,time\ns=socket.socket()\n"
                                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                     "s.bind(('127.0.0.1',{}))\ns.listen()\n"
                                     "c=s.accept()\ntime.sleep(60)",
                                     port_)});
        // The client connects just once, so the server has to be listening before it is spawned.
        wait_listening();
        client_ = spawn(kPython, {"-c",
                                  fmt::format("import socket,time\n"
                                              "c=socket.create_connection(('127.0.0.1',{}))\n"
                                              "time.sleep(60)",
                                              port_),
                                  "llama-server"});
        decoy_ = spawn(kPython, {"-c", "import time; time.sleep(60)", "--llama-server"});
        // Gives the client time to connect and the decoy time to start; neither reports when it is
        // ready.
        std::this_thread::sleep_for(200ms);
    }

    void TearDown() override {
        for (auto* child : {&stale_, &client_, &decoy_}) {
            if (*child) {
                // Some children are already dead here, so the results are ignored. The wait
                // collects the exit status, without which a killed child would remain as a zombie.
                static_cast<void>((*child)->kill());
                static_cast<void>((*child)->wait_for(2s));
            }
        }
    }

    static std::optional<core::ChildProcess> spawn(const fs::path& program,
                                                   std::vector<std::string> args) {
        core::SpawnSpec spec;
        spec.program = program;
        spec.args = std::move(args);
        spec.env = {"PATH=/usr/bin:/bin"};
        auto child = core::ChildProcess::spawn(spec);
        // ASSERT cannot be used in a function that returns a value, so a failed spawn is noted
        // here and passed on as an empty result.
        EXPECT_TRUE(child.has_value());
        if (!child) return std::nullopt;
        return std::move(*child);
    }

    void wait_listening() {
        // Gives up after 200 rounds of 10 ms, about 2 seconds.
        for (int i = 0; i < 200 && llama_server::port_is_free(port_); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }

    // The outer value says whether the query worked, the inner one whether the child has exited.
    // Only a query that worked and found no exit status counts as running.
    static bool running(std::optional<core::ChildProcess>& child) {
        auto status = child->try_wait();
        return status && !*status;
    }

    fs::path record_file() const { return *run_.paths.app_data_dir / "llama-server.pid"; }

    ServerRun run_;
    fs::path stale_program_;
    std::uint16_t port_ = 0;
    std::optional<core::ChildProcess> stale_, client_, decoy_;
};

TEST_F(OrphanTest, CleanupEndsOnlyTheRecordedServer) {
    auto record = llama_server::describe_process(stale_->pid(), port_);
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(llama_server::write_server_record(record_file(), *record));

    llama_server::cleanup_orphaned_servers(run_.paths);

    const auto status = stale_->wait_for(2s);
    // wait_for() can succeed without an exit status when the time runs out, so both levels are
    // checked before the signal is read.
    ASSERT_TRUE(status && *status) << "the recorded server must be ended";
    EXPECT_EQ((*status)->signal, SIGKILL);
    EXPECT_TRUE(running(client_)) << "a connected client is never killed";
    EXPECT_TRUE(running(decoy_)) << "a name match alone is never killed";
    EXPECT_FALSE(fs::exists(record_file()));
}

// Each record is wrong in one respect, and that must be enough to spare the process. The file is
// removed all the same, so a useless record is not examined again at the next start.
TEST_F(OrphanTest, RecordsThatDoNotMatchKillNothing) {
    const auto stale = *llama_server::describe_process(stale_->pid(), port_);
    const auto decoy = *llama_server::describe_process(decoy_->pid(), port_);
    auto restarted = stale;
    restarted.start_time += 1;  // the pid now belongs to another process
    auto elsewhere = stale;
    elsewhere.executable = "/opt/other/llama-server";
    const std::vector<std::pair<const char*, ServerRecord>> cases = {
        {"decoy: executable is not llama-server", decoy},
        {"same pid, other start time", restarted},
        {"another llama-server executable", elsewhere},
    };
    for (const auto& [name, record] : cases) {
        ASSERT_TRUE(llama_server::write_server_record(record_file(), record));
        llama_server::cleanup_orphaned_servers(run_.paths);
        EXPECT_TRUE(running(stale_)) << name;
        EXPECT_TRUE(running(decoy_)) << name;
        EXPECT_TRUE(running(client_)) << name;
        EXPECT_FALSE(fs::exists(record_file())) << name;
    }
    // Text that cannot be read as a record is handled like a mismatch: the file goes.
    write_file(record_file(), "not json");
    llama_server::cleanup_orphaned_servers(run_.paths);
    EXPECT_FALSE(fs::exists(record_file()));
}

// The port is busy, yet the start succeeds because the record shows that the holder is a server of
// an earlier run. Cleanup, spawn and the new record all happen within the one start call.
TEST_F(OrphanTest, StartTakesTheBusyPortBackFromItsRecordedServer) {
    run_.install_fake();
    ASSERT_TRUE(llama_server::write_server_record(
        record_file(), *llama_server::describe_process(stale_->pid(), port_)));
    bridge::AppState state;
    state.paths = run_.paths;
    state.llama = run_.manager();
    BridgeCaller caller(state);
    const auto model = run_.make_model(false);

    const auto started =
        caller.call("llama_server_start",
                    fmt::format(R"({{"modelPath":"{}","port":{}}})", model.string(), port_));
    EXPECT_EQ(started.body, fmt::format("{}", port_));
    const auto status = stale_->wait_for(2s);
    EXPECT_TRUE(status && *status);
    EXPECT_TRUE(running(decoy_));
    const auto record = llama_server::read_server_record(record_file());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->port, port_);
    // The port is the same as before, so the pid is what shows that the file now describes the new
    // server.
    EXPECT_NE(record->pid, stale_->pid());
    EXPECT_TRUE(state.llama->stop());
}

// A record that cannot be replaced (a full disk, a failed flush or rename) keeps the old one
// whole and leaves no temporary file beside it.
TEST(ServerRecordFile, AFailedReplaceKeepsTheOldRecord) {
    using Call = FaultyFileSystem::Call;
    TempDir dir;
    const auto file = dir.path() / "llama-server.pid";
    const ServerRecord old_record{4242, 17, 8080, "/opt/llama/llama-server"};
    ASSERT_TRUE(llama_server::write_server_record(file, old_record));
    FaultyFileSystem file_system;
    for (const auto& [call, error] : std::vector<std::pair<Call, int>>{
             {Call::WriteAll, ENOSPC}, {Call::Fsync, EIO}, {Call::Rename, EACCES}}) {
        // Names the error code in a failure message, as the three rounds share the same
        // assertions.
        SCOPED_TRACE(error);
        file_system.fail(call, error);
        EXPECT_FALSE(llama_server::write_server_record(
            file, ServerRecord{5353, 18, 9090, "/opt/llama/llama-server"}, file_system));
        const auto kept = llama_server::read_server_record(file);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->pid, old_record.pid);
        EXPECT_EQ(kept->port, old_record.port);
        // The record must be the only entry in the folder, which rules out a leftover temporary
        // file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // The same file system must now let the write through, so a fault may not outlast the round
    // that set it.
    ASSERT_TRUE(llama_server::write_server_record(
        file, ServerRecord{5353, 18, 9090, "/opt/llama/llama-server"}, file_system));
    EXPECT_EQ(llama_server::read_server_record(file)->pid, 5353);
    // Only the owner may read or write the file, which is mode 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace quorvanta::testing
