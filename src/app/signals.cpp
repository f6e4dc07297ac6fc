#include "app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quorvanta::app {
namespace {

int g_signal_pipe_write = -1;  // written by the async-signal-safe handler only

void on_signal_raw(int number) noexcept {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto ignored = ::write(g_signal_pipe_write, &byte, 1);
    errno = saved;
}

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void start_signal_listener(std::function<void(int)> on_signal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    g_signal_pipe_write = fds[1];
    struct sigaction action {};
    action.sa_handler = on_signal_raw;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::thread([read_fd = fds[0], on_signal = std::move(on_signal)] {
        for (;;) {
            unsigned char byte = 0;
            const auto got = ::read(read_fd, &byte, 1);
            if (got == 1) {
                on_signal(byte);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }).detach();
}

}  // namespace quorvanta::app
