#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "core/thread_pool.h"

namespace quorvanta::db_commands {

inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";
// The longest a command waits for one blocking job (a copy of a very large database).
inline constexpr std::chrono::minutes kBlockingJobLimit{30};

// Runs `job` (which must own everything it touches) on `pool` and waits for it, at most
// kBlockingJobLimit; inline when `pool` is null. `job` answers tl::expected<T, std::string>;
// a job that throws or does not finish in time answers "background task failed".
template <class Job>
auto run_blocking(core::ThreadPool* pool, Job job) -> decltype(job()) {
    using Answer = decltype(job());
    const auto failed = [] { return Answer(tl::unexpected(std::string(kBackgroundTaskFailed))); };
    if (pool == nullptr) {
        try {
            return job();
        } catch (...) {
            return failed();
        }
    }
    struct Shared {
        std::mutex mutex;  // guards answer and done
        std::condition_variable finished;
        std::optional<Answer> answer;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    pool->submit([shared, job = std::move(job)]() mutable {
        std::optional<Answer> answer;
        try {
            answer.emplace(job());
        } catch (...) {
        }
        std::lock_guard lock(shared->mutex);
        shared->answer = std::move(answer);
        shared->done = true;
        shared->finished.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    if (!shared->finished.wait_for(lock, kBlockingJobLimit, [&] { return shared->done; }) ||
        !shared->answer) {
        return failed();
    }
    return std::move(*shared->answer);
}

}  // namespace quorvanta::db_commands
