/*
 * Registers the commands that download a GGUF model, list the downloaded ones and give the path of
 * one. All three work from app->paths, and the download also reports its progress to the page as
 * events.
 */
#include <optional>
#include <string>

#include "bridge/command_groups.h"
#include "commands/download/download_model.h"
#include "commands/download/model_files.h"
#include "core/json_text.h"

namespace quorvanta::bridge {

void register_download_commands(CommandRegistry& registry) {
    registry.add(make_command(
        "download_gguf_model",
        [](const std::string& url, const std::optional<std::string>& file_name, AppState* app) {
            // Keeps a plain pointer to the AppState, so it may be called only while that state
            // exists.
            const auto progress = [app](const download::DownloadProgress& event) {
                app->emit(kProgressEvent, core::dump_json(to_wire(event)));
            };
            // Only the file system is taken from the app; the other options keep their defaults.
            download::DownloadOptions options;
            options.file_system = app->file_system;
            return download::download_gguf_model(app->paths, progress, url, file_name, options);
        },
        Arg<std::string>{"url"}, Arg<std::optional<std::string>>{"file_name"}, StateArg{}));
    registry.add(make_command(
        "list_downloaded_models",
        [](AppState* app) { return download::list_downloaded_models(app->paths); }, StateArg{}));
    registry.add(make_command(
        "get_model_path",
        [](const std::string& filename, AppState* app) {
            return download::get_model_path(app->paths, filename);
        },
        Arg<std::string>{"filename"}, StateArg{}));
}

}  // namespace quorvanta::bridge
