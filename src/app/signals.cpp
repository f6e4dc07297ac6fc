/*
 * Moves signals out of handler context with a self-pipe. The handler writes the signal's number as
 * one byte; a detached thread blocks on the other end and passes each byte to `on_signal`, which
 * may therefore lock, allocate and log. The pipe must exist before the handlers do, since they
 * write to its global descriptor.
 */
#include "app/signals.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/app_error.h"

namespace quorvanta::app {
namespace {

int g_signal_pipe_write = -1;  // written by the async-signal-safe handler only

void on_signal_raw(int number) noexcept {
    // write can change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    // One byte is enough: SIGTERM, 15 on Linux, reaches `on_signal` as 15.
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto ignored = ::write(g_signal_pipe_write, &byte, 1);
    errno = saved;
}

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

tl::expected<void, std::string> start_signal_listener(std::function<void(int)> on_signal) {
    const auto failure = [](const char* what) {
        // Reads errno, so it must be called straight after the call that failed.
        return tl::unexpected(fmt::format("{}: {}", what, core::errno_message(errno)));
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failure("Failed to setup SIGTERM handler");
    g_signal_pipe_write = fds[1];
    try {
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
    } catch (const std::system_error& ex) {
        return tl::unexpected(fmt::format("Failed to setup SIGTERM handler: {}", ex.what()));
    }
    // The handlers go in last, once the listener thread exists.
    struct sigaction action {};
    action.sa_handler = on_signal_raw;
    sigemptyset(&action.sa_mask);
    // Lets many system calls that the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        return failure("Failed to setup SIGTERM handler");
    if (::sigaction(SIGINT, &action, nullptr) != 0)
        return failure("Failed to setup SIGINT handler");
    return {};
}

}  // namespace quorvanta::app
