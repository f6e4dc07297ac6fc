#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "core/unique_fd.h"

namespace quorvanta::core {

// How a child ended: `code` after a normal exit, `signal` when a signal ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
};

// Limits the kernel enforces on the child: past `address_space_bytes` its allocations fail,
// past `cpu_seconds` of processor time it is killed; a crash writes at most `core_dump_bytes`.
struct ResourceLimits {
    std::optional<std::uint64_t> address_space_bytes;
    std::optional<std::uint64_t> cpu_seconds;
    std::optional<std::uint64_t> core_dump_bytes;
};

// What to run: the program, its arguments (without argv[0]) and its whole environment.
struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::string> env;  // "NAME=value" entries
    // SIGKILL for the child when this process ends, however it ends (a kill -9 included).
    bool end_with_parent = false;
    ResourceLimits limits;
    std::optional<mode_t> umask;  // the child's file-creation mask, else ours
    int stdin_fd = -1;            // the child's standard input, else ours
};

// A spawned child with its standard output and standard error as pipes. The child gets the
// default signal mask and dispositions and no descriptor of ours beyond 0, 1 and 2; our pipe ends
// are close-on-exec. Dropping the handle neither kills nor waits for the child: stopping is
// always explicit. Only this handle reaps its pid (never waitpid(-1)). Not thread-safe: the
// owner serialises calls.
class ChildProcess {
  public:
    // Spawns the child; the error is the diagnostic text of the OS error (exec failures too).
    static tl::expected<ChildProcess, std::string> spawn(const SpawnSpec& spec);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }

    // Without blocking: none while the child runs, its status once it has ended (reaped here;
    // later calls answer the same status).
    tl::expected<std::optional<ExitStatus>, std::string> try_wait();
    // Sends SIGKILL unless the child was already reaped.
    tl::expected<void, std::string> kill();
    // Waits at most `limit` for the end; none when it is still running then.
    tl::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds limit);

    // The read ends of the child's output pipes; each can be taken once.
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

  private:
    static tl::expected<ChildProcess, std::string> spawn_here(const SpawnSpec& spec);
    ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
        : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

}  // namespace quorvanta::core
