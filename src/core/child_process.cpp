/*
 * Starts a program by fork and exec, with its two output streams piped back, and later collects
 * how it ended. All memory the child needs is prepared before the fork; the child then only makes
 * system calls until the exec replaces it. A third pipe tells the parent whether the exec worked:
 * an errno value arrives on failure, end of file on success. Children tied to the parent's life
 * take the same path, but on one lasting thread. Once a child is reaped, its stored status answers
 * later calls, so its pid is not used again.
 */
#include "core/child_process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app_error.h"

namespace quorvanta::core {
namespace {

constexpr auto kWaitPollInterval = std::chrono::milliseconds(5);
constexpr int kExecFailed = 127;

// At most one field is set: an exit with 3 gives code 3, an end by SIGKILL gives signal 9 and no
// code.
ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

// A limit the kernel refuses is ignored: the child then runs with the one it inherited.
void set_limit(int resource, std::uint64_t soft, std::uint64_t hard) {
    const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    static_cast<void>(::setrlimit(resource, &limit));
}

// Everything the child does between fork and exec; only async-signal-safe calls, no memory
// allocated. Never returns: execs, or reports errno on `status_fd` and exits.
[[noreturn]] void become_child(const SpawnSpec& spec, pid_t parent, int out, int err, int status_fd,
                               int max_fd, char* const* argv, char* const* envp) {
    // Fork clears this setting, so the child has to make it for itself; making it in the parent
    // would have no effect here.
    if (spec.end_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(kExecFailed);  // the parent ended before the prctl
    }
    // Exec resets caught signals by itself but keeps ignored ones ignored, so each is set back to
    // default. SIGKILL and SIGSTOP refuse the change, hence the dropped result.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        static_cast<void>(::sigaction(signal_number, &defaults, nullptr));
    }
    // The signal mask survives exec too. It is cleared after the dispositions, so that a signal
    // let through here meets the default action and not a handler inherited from the parent.
    sigset_t empty;
    sigemptyset(&empty);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the forked child has one thread
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (spec.limits.address_space_bytes) {
        const auto bytes = *spec.limits.address_space_bytes;
        set_limit(RLIMIT_AS, bytes, bytes);
    }
    if (spec.limits.cpu_seconds) {
        // SIGXCPU at the soft limit ends the child; the hard one a second later kills it.
        const auto seconds = *spec.limits.cpu_seconds;
        set_limit(RLIMIT_CPU, seconds, seconds + 1);
    }
    if (spec.limits.core_dump_bytes) {
        const auto bytes = *spec.limits.core_dump_bytes;
        set_limit(RLIMIT_CORE, bytes, bytes);
    }
    if (spec.umask) ::umask(*spec.umask);
    if (spec.stdin_fd >= 0 && ::dup2(spec.stdin_fd, STDIN_FILENO) < 0) {
        const int error = errno;
        static_cast<void>(::write(status_fd, &error, sizeof error));
        ::_exit(kExecFailed);
    }
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Nothing of ours beyond the standard three reaches the program; the status pipe stays open
    // until the exec succeeds.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Used when close_range is refused. The descriptors are marked rather than closed, because
        // a failed exec must still be reported through one of them.
        for (int fd = STDERR_FILENO + 1; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(argv[0], argv, envp);
    const int error = errno;
    static_cast<void>(::write(status_fd, &error, sizeof error));
    ::_exit(kExecFailed);
}

// Linux sends the parent-death signal when the thread that forked ends, not the process: such
// children are forked on this one thread, which lives as long as the process (never destroyed).
class LastingSpawner {
  public:
    static LastingSpawner& instance() {
        static auto* spawner = new LastingSpawner();
        return *spawner;
    }

    // Queues the job and blocks until the lasting thread has run it; an exception from the job is
    // rethrown here. A job must not call run itself, since the only thread would then wait for
    // itself.
    template <typename Job>
    auto run(Job job) -> decltype(job()) {
        std::packaged_task<decltype(job())()> task(std::move(job));
        auto outcome = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            // std::function needs a copyable callable and a packaged_task can only be moved, so
            // the queue holds a reference to it.
            jobs_.emplace_back([&task] { task(); });
        }
        wake_.notify_one();
        return outcome.get();
    }

  private:
    LastingSpawner() {
        std::thread([this] {
            while (true) {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                // Unlocked before the job runs, so that other threads can queue theirs meanwhile;
                // the jobs still run one at a time, in order.
                lock.unlock();
                job();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace

tl::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnSpec& spec) {
    if (!spec.end_with_parent) return spawn_here(spec);
    return LastingSpawner::instance().run([&spec] { return spawn_here(spec); });
}

tl::expected<ChildProcess, std::string> ChildProcess::spawn_here(const SpawnSpec& spec) {
    int out_pipe[2];
    int err_pipe[2];
    int status_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return tl::unexpected(describe_errno(errno));
    UniqueFd out_read(out_pipe[0]);
    UniqueFd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return tl::unexpected(describe_errno(errno));
    UniqueFd err_read(err_pipe[0]);
    UniqueFd err_write(err_pipe[1]);
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return tl::unexpected(describe_errno(errno));
    UniqueFd status_read(status_pipe[0]);
    UniqueFd status_write(status_pipe[1]);

    // The arrays point into this string and into the strings of spec, which must stay unchanged
    // until the exec. Arguments {"-v"} give {program, "-v", nullptr}, hence the reserve of two
    // extra. The program is run by this path, with no search through PATH.
    const std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.reserve(spec.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(spec.env.size() + 1);
    for (const auto& entry : spec.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    // Bounds the child's fallback loop: 1024 stays 1024, while 1048576 or an unknown limit (-1)
    // becomes 65536.
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return tl::unexpected(describe_errno(errno));
    if (pid == 0) {
        become_child(spec, parent, out_write.get(), err_write.get(), status_write.get(), max_fd,
                     argv.data(), envp.data());
    }
    // The parent has to give up its write end first, or the read below would never reach end of
    // file.
    status_write = UniqueFd();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(status_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    // A whole int means that the child failed before its program ran, for example with ENOENT for
    // a missing file. It is reaped here, as no handle is returned that could do so.
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return tl::unexpected(describe_errno(child_error));
    }
    return ChildProcess(pid, std::move(out_read), std::move(err_read));
}

tl::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (status_) return status_;
    int raw = 0;
    const pid_t rc = ::waitpid(pid_, &raw, WNOHANG);
    if (rc < 0) return tl::unexpected(describe_errno(errno));
    if (rc == 0) return std::optional<ExitStatus>{};
    status_ = decode_status(raw);
    return status_;
}

// Only sends the signal; the child still has to be reaped through try_wait or wait_for. After
// reaping, the pid may belong to another process, so nothing is sent.
tl::expected<void, std::string> ChildProcess::kill() {
    if (status_) return {};
    if (::kill(pid_, SIGKILL) != 0) return tl::unexpected(describe_errno(errno));
    return {};
}

tl::expected<std::optional<ExitStatus>, std::string> ChildProcess::wait_for(
    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Polled before the deadline is checked, so a limit of zero still looks once. With a limit
        // of 12 ms, the looks come at about 0, 5, 10 and 15 ms.
        auto status = try_wait();
        if (!status || *status) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>{};
        std::this_thread::sleep_for(kWaitPollInterval);
    }
}

}  // namespace quorvanta::core
