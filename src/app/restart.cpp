/*
 * Carries a restart from the page's request to the replacement of the process image.
 * RestartProcess stores the chosen program in the run's RestartRequest and starts the ordinary
 * exit through ExitFlow; nothing is executed at that point. Once the shell's loop has returned,
 * run() reads the request and passes the program to exec_program with the arguments rebuilt from
 * the options.
 */
#include "app/restart.h"

#include <cerrno>

#include <fmt/format.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/exit_flow.h"
#include "app/runtime.h"
#include "core/app_error.h"
#include "core/log.h"

namespace quorvanta::app {
namespace {

class RestartProcess final : public bridge::page_services::PageProcess {
  public:
    RestartProcess(RestartRequest& request, std::shared_ptr<ExitFlow> exit)
        : request_(request), exit_(std::move(exit)) {}

    void restart(const std::filesystem::path& program) override {
        log::info("shutdown", "Restart requested into {}", log::quoted(program.string()));
        // Stored before the exit starts: run() looks at the request once the loop has ended, and
        // an empty one means a plain exit.
        request_.set(program);
        exit_->handle_exit_request();
    }

  private:
    RestartRequest& request_;
    std::shared_ptr<ExitFlow> exit_;
};

}  // namespace

void RestartRequest::set(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
}

std::optional<std::filesystem::path> RestartRequest::program() const {
    std::lock_guard lock(mutex_);
    return program_;
}

std::shared_ptr<bridge::page_services::PageProcess> make_restart_process(
    RestartRequest& request, std::shared_ptr<ExitFlow> exit) {
    return std::make_shared<RestartProcess>(request, std::move(exit));
}

std::vector<std::string> restart_arguments(const Options& options) {
    std::vector<std::string> out;
    if (options.loopback) out.emplace_back("--loopback");
    if (options.port) {
        out.emplace_back("--port");
        // Port 8080 becomes two arguments, `--port` and `8080`.
        out.push_back(std::to_string(*options.port));
    }
    return out;
}

std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    // These pointers lead into `texts`, so it must not change before execv.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // Descriptors opened without O_CLOEXEC (sockets of libraries, the database) must not reach
    // the new program.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv.data());
    // The descriptors were only marked close-on-exec, so after a failed execv they are still open
    // for the caller.
    return fmt::format("cannot run {}: {}", program.string(), core::errno_message(errno));
}

}  // namespace quorvanta::app
