/*
 * Registers the page's commands for links, notification permission and the window. Each command
 * pairs a handler with argument binders such as StateArg or PageShellArg, listed in the order of
 * the handler's parameters. Parts of the shell may be missing: without a window its requests still
 * succeed and do nothing, while without an opener the page gets an error.
 */
#include <fmt/format.h>

#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"
#include "context/capability.h"

namespace quorvanta::bridge::page_services {
namespace {

// One matching pattern is enough. With an empty allow list the loop never returns true, so no url
// is admitted.
bool opener_admits(std::string_view url) {
    for (const auto& pattern : context::opener_allow_list()) {
        if (context::glob_match(pattern, url)) return true;
    }
    return false;
}

// Runs a window request; a shell without a window ignores it.
template <class F>
ServiceResult<core::Unit> on_window(const PageShell& shell, F request) {
    // The answer is success either way, so the page cannot tell from it whether a window was
    // there.
    if (shell.window) request(*shell.window);
    return core::Unit{};
}

}  // namespace

void register_shell_commands(CommandRegistry& registry) {
    // The links this run was opened with (and any that came before the page asked); later ones
    // reach the page as "deep-link://new-url" events.
    add_service(
        registry, "deep_link.get_current",
        [](AppState* app) -> ServiceResult<std::vector<std::string>> {
            return app->deep_links.take();
        },
        StateArg{});

    add_service(
        registry, "opener.open_url",
        [](const std::shared_ptr<PageShell>& shell, std::string url) -> ServiceResult<core::Unit> {
            // The allow list comes before the opener check, so a url outside it gets the same
            // answer whether or not the shell has an opener.
            if (!opener_admits(url))
                return tl::unexpected(fmt::format("Not allowed to open url {}", url));
            if (!shell->opener) return tl::unexpected(std::string("this shell cannot open urls"));
            return shell->opener->open_url(url);
        },
        PageShellArg{"page_shell"}, Arg<std::string>{"url"});

    // The page shows no notifications of its own; permission is always granted.
    add_service(registry, "notification.is_permission_granted",
                []() -> ServiceResult<bool> { return true; });
    add_service(registry, "notification.request_permission",
                []() -> ServiceResult<std::string> { return std::string("granted"); });
    add_service(registry, "notification.permission_state",
                []() -> ServiceResult<std::string> { return std::string("granted"); });

    add_service(
        registry, "window.start_dragging",
        [](const std::shared_ptr<PageShell>& shell) {
            return on_window(*shell, [](PageWindow& window) { window.start_dragging(); });
        },
        PageShellArg{"page_shell"});
    add_service(
        registry, "window.toggle_maximize",
        [](const std::shared_ptr<PageShell>& shell) {
            return on_window(*shell, [](PageWindow& window) { window.toggle_maximize(); });
        },
        PageShellArg{"page_shell"});
    add_service(
        registry, "window.set_title",
        [](const std::shared_ptr<PageShell>& shell, std::string title) {
            // `title` is captured by reference, which holds because on_window runs the request
            // before it returns.
            return on_window(*shell, [&title](PageWindow& window) { window.set_title(title); });
        },
        PageShellArg{"page_shell"}, Arg<std::string>{"title"});
}

}  // namespace quorvanta::bridge::page_services
