#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_services/page_shell.h"

namespace quorvanta::app {

class ExitFlow;
struct Options;

// The program a restart runs, set when the page asks for a restart and read by run() once the
// shell's loop has ended. Thread-safe.
class RestartRequest {
  public:
    void set(std::filesystem::path program);
    std::optional<std::filesystem::path> program() const;

  private:
    mutable std::mutex mutex_;  // guards program_
    std::optional<std::filesystem::path> program_;
};

// The page's restart: records the program, then asks `exit` to end the run as an exit request
// does (server stopped, uploads deleted, the loop ended). Both shells use it.
std::shared_ptr<bridge::page_services::PageProcess> make_restart_process(
    RestartRequest& request, std::shared_ptr<ExitFlow> exit);

// The command line a restarted program gets: this run's shell options, without the deep links
// (they were handed to the page already).
std::vector<std::string> restart_arguments(const Options& options);

// Replaces this process with `program` run with `arguments` (after argv[0]), keeping the
// environment and the standard streams; every other descriptor closes on the way. Returns only
// when that failed, with the reason.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments);

}  // namespace quorvanta::app
