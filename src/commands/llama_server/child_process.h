#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <tl/expected.hpp>

namespace quorvanta::llama_server {

// An owned file descriptor, closed on destruction. Move-only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// How a child ended: `code` after a normal exit, `signal` when a signal ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
};

// What to run: the program, its arguments (without argv[0]) and its whole environment.
struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::string> env;  // "NAME=value" entries
};

// A spawned child with its standard output and standard error as pipes. The child gets the
// default signal mask and dispositions and no descriptor of ours beyond 0, 1 and 2; our pipe ends
// are close-on-exec. Dropping the handle neither kills nor waits for the child: stopping is
// always explicit. Only this handle reaps its pid (never waitpid(-1)). Not thread-safe: the
// owner serialises calls.
class ChildProcess {
  public:
    // Spawns the child; the error is the diagnostic text of the OS error.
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
    ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
        : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

}  // namespace quorvanta::llama_server
