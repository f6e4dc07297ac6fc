#include "app/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace quorvanta::app {

void block_shutdown_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void start_signal_listener(std::function<void(int)> on_signal) {
    std::thread([on_signal = std::move(on_signal)] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        for (;;) {
            int number = 0;
            if (sigwait(&set, &number) == 0) on_signal(number);
        }
    }).detach();
}

}  // namespace quorvanta::app
