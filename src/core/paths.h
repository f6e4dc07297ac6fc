#pragma once

#include <filesystem>
#include <optional>

namespace quorvanta::core {

inline constexpr const char* kAppIdentifier = "app.quorvanta";

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; none when neither is known.
std::optional<std::filesystem::path> user_data_dir();
// $TMPDIR when set and non-empty, else "/tmp".
std::filesystem::path temp_dir();

// The directories a run works in. Built once from the environment by the shell and injected
// into commands, so tests can point every one of them at a temporary folder.
struct AppPaths {
    std::optional<std::filesystem::path> app_data_dir;  // <user data dir>/app.quorvanta
    std::filesystem::path temp_dir;
    std::filesystem::path resource_dir;  // holds llama-server/llama-server when shipped
    // This program's executable, run again as a helper (the PDF worker); empty: no helpers.
    std::filesystem::path self_program;

    static AppPaths from_environment(std::filesystem::path resource_dir);
};

// The running executable's real path (links resolved); empty when it cannot be read.
std::filesystem::path executable_path();
// The directory holding the running executable ("." when it cannot be read).
std::filesystem::path executable_dir();

}  // namespace quorvanta::core
