/*
 * Forwards a shell's calls to the AppRuntime behind the surface, so a shell needs only this class
 * and not the runtime's definition. The getters hand out references into the runtime, valid as
 * long as it lives, while the other methods install the sink and page shell or pass the runtime's
 * state on to the start-up, exit and deep-link code.
 */
#include "app/shell_surface.h"

#include "app/deep_links.h"
#include "app/exit_flow.h"
#include "app/initialize.h"
#include "app/restart.h"
#include "app/runtime.h"

namespace quorvanta::app {

// Dereferenced unchecked, like the dispatcher below: run() fills both before it builds the
// surface.
const context::AssetTable& ShellSurface::assets() const { return *runtime_.assets; }

bridge::Dispatcher& ShellSurface::dispatcher() const { return *runtime_.dispatcher; }

std::optional<std::uint16_t> ShellSurface::port() const { return runtime_.options.port; }

const std::vector<std::string>& ShellSurface::launch_links() const {
    return runtime_.options.deep_links;
}

const std::optional<std::filesystem::path>& ShellSurface::app_data_dir() const {
    return runtime_.state.paths.app_data_dir;
}

void ShellSurface::set_event_sink(bridge::EventSink sink) { runtime_.state.emit = std::move(sink); }

void ShellSurface::emit(std::string_view name, const std::string& payload) const {
    runtime_.state.emit(name, payload);
}

std::shared_ptr<ExitFlow> ShellSurface::make_exit_flow(std::function<void()> quit) const {
    return std::make_shared<ExitFlow>(EXIT_IN_PROGRESS, runtime_.shutdown, detached_threads(),
                                      std::move(quit));
}

void ShellSurface::set_page_shell(std::shared_ptr<bridge::page_services::PageShell> shell,
                                  std::shared_ptr<ExitFlow> exit) {
    // Set before the shell goes into its slot, so a command that fetches it finds the restart in
    // place.
    shell->process = make_restart_process(runtime_.restart, std::move(exit));
    runtime_.state.page_shell.set(std::move(shell));
}

void ShellSurface::start_up(const ShellHooks& hooks) { setup_hook(runtime_, hooks); }

void ShellSurface::take_deep_links(const std::vector<std::string>& arguments) {
    runtime_.state.deep_links.add_from(arguments, runtime_.state.emit);
}

void ShellSurface::second_launch(const WindowLookup& window,
                                 const std::vector<std::string>& arguments) {
    // Uses the same inbox and sink as take_deep_links.
    handle_second_instance(window, arguments, runtime_.state.deep_links, runtime_.state.emit);
}

}  // namespace quorvanta::app
