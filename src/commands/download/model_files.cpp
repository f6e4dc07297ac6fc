/*
 * Looks up models already on disk in the models folder of the app data directory: one function
 * lists them, the other turns a file name into a full path. Both only read the file system and
 * keep no state, so an answer describes the folder at the time of the call. Both fail when there
 * is no app data directory.
 */
#include "commands/download/model_files.h"

#include "core/file_system.h"
#include "core/security.h"
#include "core/utf8.h"

namespace quorvanta::download {
namespace {

core::AppError no_data_dir() {
    return core::AppError::from_fs_error("no per-user data directory", "get app data directory");
}

}  // namespace

core::Result<std::vector<std::string>> list_downloaded_models(const core::AppPaths& paths) {
    if (!paths.app_data_dir) return core::fail(no_data_dir());
    const auto folder = *paths.app_data_dir / "models";
    auto& file_system = core::system_file_system();
    // A status that fails for whatever cause gives an empty list; only a folder that is there but
    // cannot be listed is an error.
    if (!file_system.status(folder, true)) return std::vector<std::string>{};
    const auto entries = file_system.list(folder);
    if (!entries) {
        return core::fail(core::AppError::from_fs_error(core::describe_errno(entries.error()),
                                                        "read models directory"));
    }
    std::vector<std::string> names;
    for (const auto& text : *entries) {
        // The match is case-sensitive and looks at the last extension: "a.GGUF" is skipped, and so
        // is "a.gguf.part", a download still running.
        if (std::filesystem::path(text).extension() != ".gguf") continue;
        if (core::utf8_lossy(text) != text) continue;  // not valid UTF-8
        names.push_back(text);
    }
    return names;
}

core::Result<std::string> get_model_path(const core::AppPaths& paths, const std::string& filename) {
    // Cleaned before it is joined to the folder, by the same function the download uses, so a name
    // given to both leads to the same file.
    auto cleaned = core::sanitize_filename(filename);
    if (!cleaned) {
        return core::fail(core::AppError(core::ErrorCategory::Validation, cleaned.error(),
                                         core::kSuggestCheckInput));
    }
    if (!paths.app_data_dir) return core::fail(no_data_dir());
    const auto path = *paths.app_data_dir / "models" / *cleaned;
    if (!core::system_file_system().status(path, true)) {
        return core::fail(core::AppError(core::ErrorCategory::Model, "Model not found",
                                         std::string_view("Download the model first")));
    }
    return path.string();
}

}  // namespace quorvanta::download
