#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "app/shell_hooks.h"
#include "bridge/event_sink.h"

namespace quorvanta::bridge {
class Dispatcher;
}
namespace quorvanta::bridge::page_services {
struct PageShell;
}
namespace quorvanta::context {
class AssetTable;
}

namespace quorvanta::app {

class ExitFlow;
struct AppRuntime;

// What a shell reaches of the run: what it serves the page from, what the command line chose
// for it, and what it sets and starts. run() builds it over the run's own objects, which outlive
// the shell's loop. Main thread, except emit().
class ShellSurface {
  public:
    explicit ShellSurface(AppRuntime& runtime) : runtime_(runtime) {}

    // The embedded page and the command dispatcher, for the shell's page server.
    const context::AssetTable& assets() const;
    bridge::Dispatcher& dispatcher() const;
    // The loopback port the command line named; none for a random one.
    std::optional<std::uint16_t> port() const;
    // The "quorvanta:" URLs among this launch's arguments.
    const std::vector<std::string>& launch_links() const;
    // Where the user's data lives; none when no home is known.
    const std::optional<std::filesystem::path>& app_data_dir() const;

    // Installs the sink that carries events to the page; until then events go nowhere.
    void set_event_sink(bridge::EventSink sink);
    // Sends one event through the sink installed at the time of the call.
    void emit(std::string_view name, const std::string& payload) const;

    // The exit paths over the run's server and uploads; `quit` ends the shell's loop.
    std::shared_ptr<ExitFlow> make_exit_flow(std::function<void()> quit) const;
    // Hands the page the shell's dialogs, opener and window, with a restart that records the
    // program for run() and ends the run through `exit`.
    void set_page_shell(std::shared_ptr<bridge::page_services::PageShell> shell,
                        std::shared_ptr<ExitFlow> exit);

    // The start-up sequence with the shell's hooks; a failure ends the process.
    void start_up(const ShellHooks& hooks);
    // Keeps the deep links among `arguments` for the page, or sends them once it has asked.
    void take_deep_links(const std::vector<std::string>& arguments);
    // A later launch: presents the window and takes its deep links.
    void second_launch(const WindowLookup& window, const std::vector<std::string>& arguments);

  private:
    AppRuntime& runtime_;
};

// The shell's entry point: runs its event loop and answers the exit status.
using ShellMain = std::function<int(ShellSurface&)>;

}  // namespace quorvanta::app
