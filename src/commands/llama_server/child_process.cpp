/*
 * Starts a program with posix_spawn, its output going into two pipes, and follows it by pid until
 * it is reaped. Reaping happens in try_wait, which stores the status; kill and wait_for rely on
 * that stored status to know that the pid is no longer theirs. Failures come back as text.
 */
#include "commands/llama_server/child_process.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app_error.h"

namespace quorvanta::llama_server {
namespace {

constexpr auto kWaitPollInterval = std::chrono::milliseconds(5);

// An ended child sets one of the two fields: exit(3) gives code 3, a SIGKILL gives signal 9 and no
// code.
ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

// posix_spawn attributes and file actions, destroyed on scope exit.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

tl::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnSpec& spec) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return tl::unexpected(core::describe_errno(errno));
    // Each end is wrapped at once, so that a failure of the second pipe2 or of the spawn closes
    // what was already opened.
    UniqueFd out_read(out_pipe[0]);
    UniqueFd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return tl::unexpected(core::describe_errno(errno));
    UniqueFd err_read(err_pipe[0]);
    UniqueFd err_write(err_pipe[1]);

    SpawnSetup setup;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    // Blocked and ignored signals survive an exec, so both are reset for the child. The two
    // attributes take effect only through the flags set below.
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The copy made by dup2 is not close-on-exec, so it outlives the exec. File actions run in the
    // order they were added: the closefrom below must stay after both dup2 calls, or it would
    // close the write ends before they are copied.
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
    // Nothing of ours beyond the standard three reaches the child, close-on-exec or not.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    const std::string program = spec.program.string();
    // The arrays borrow the characters of `program` and `spec`, which must stay alive and
    // unchanged until posix_spawn returns. Both end with a null pointer, which the reserved sizes
    // count.
    std::vector<char*> argv;
    argv.reserve(spec.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(spec.env.size() + 1);
    for (const auto& entry : spec.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted. Leaving the function
    // closes our write ends; if they stayed open, a reader of the pipes would never see the end of
    // the output.
    if (rc != 0) return tl::unexpected(core::describe_errno(rc));
    return ChildProcess(pid, std::move(out_read), std::move(err_read));
}

tl::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    // Once reaped, the pid may belong to another process, so waitpid must not be called on it
    // again.
    if (status_) return status_;
    int raw = 0;
    const pid_t rc = ::waitpid(pid_, &raw, WNOHANG);
    if (rc < 0) return tl::unexpected(core::describe_errno(errno));
    if (rc == 0) return std::optional<ExitStatus>{};
    status_ = decode_status(raw);
    return status_;
}

tl::expected<void, std::string> ChildProcess::kill() {
    // An ended child not yet reaped still holds its pid, so the signal cannot hit a stranger.
    // Killing does not reap: a later try_wait or wait_for must do that.
    if (status_) return {};
    if (::kill(pid_, SIGKILL) != 0) return tl::unexpected(core::describe_errno(errno));
    return {};
}

tl::expected<std::optional<ExitStatus>, std::string> ChildProcess::wait_for(
    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto status = try_wait();
        // The status is looked at before the deadline, so a limit of 0 still checks once. The
        // sleep is not trimmed to the deadline: a limit of 12 ms ends at about 15 ms.
        if (!status || *status) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>{};
        std::this_thread::sleep_for(kWaitPollInterval);
    }
}

}  // namespace quorvanta::llama_server
