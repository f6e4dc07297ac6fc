/*
 * Registers the page's save and open dialog commands and records what the user picks. Each handler
 * fixes the request's kind, then pick_and_admit shows the dialog and adds the chosen paths to the
 * app's file-system scope before the answer is turned into JSON. That order lets the page use a
 * path with the fs commands as soon as it receives it.
 */
#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"

namespace quorvanta::bridge::page_services {
namespace {

const OptionsArg<FileDialogRequest> kOptions{"options", "DialogOptions", read_dialog_options};

// Shows the dialog and admits what the user picked to the file-system scope.
DialogAnswer pick_and_admit(const PageShell& shell, FsScope& scope,
                            const FileDialogRequest& request) {
    if (!shell.dialogs) return tl::unexpected(std::string("this shell has no dialogs"));
    auto answer = shell.dialogs->pick(request);
    // The first test is for a failed dialog, the second for a cancelled one; neither admits
    // anything.
    if (answer && *answer) {
        for (const auto& path : **answer) {
            if (request.directory) {
                scope.allow_folder(path);
            } else {
                scope.allow_file(path);
            }
        }
    }
    return answer;
}

}  // namespace

void register_dialog_commands(CommandRegistry& registry) {
    // The picked path, or null when cancelled.
    add_service(
        registry, "dialog.save",
        [](AppState* app, const std::shared_ptr<PageShell>& shell,
           FileDialogRequest request) -> ServiceResult<JsonValue> {
            // Set over whatever the page sent. With directory off, the chosen path is admitted as
            // a single file, not as a folder with everything below it.
            request.kind = FileDialogRequest::Kind::Save;
            request.multiple = false;
            request.directory = false;
            return pick_and_admit(*shell, app->fs_scope, request)
                .map([](const std::optional<std::vector<std::string>>& paths) {
                    if (!paths || paths->empty()) return JsonValue{Wire(nullptr)};
                    return JsonValue{Wire(paths->front())};
                });
        },
        StateArg{}, PageShellArg{"page_shell"}, kOptions);
    // null when cancelled; the path, or the list of paths when "multiple" was asked for.
    add_service(
        registry, "dialog.open",
        [](AppState* app, const std::shared_ptr<PageShell>& shell,
           FileDialogRequest request) -> ServiceResult<JsonValue> {
            request.kind = FileDialogRequest::Kind::Open;
            const bool multiple = request.multiple;
            return pick_and_admit(*shell, app->fs_scope, request)
                .map([multiple](const std::optional<std::vector<std::string>>& paths) {
                    if (!paths || paths->empty()) return JsonValue{Wire(nullptr)};
                    // A single pick answers a bare string such as "/a/x", while "multiple" answers
                    // a list even when it holds one path.
                    if (!multiple) return JsonValue{Wire(paths->front())};
                    return JsonValue{Wire(*paths)};
                });
        },
        StateArg{}, PageShellArg{"page_shell"}, kOptions);
}

}  // namespace quorvanta::bridge::page_services
