/*
 * Puts together the argument list and environment for starting the server, but does not start it.
 * The environment comes in as a list of entries, is filtered by name and gets the key of this
 * start appended, while optional flags are added only when the configuration holds a value for
 * them. current_environment makes such a list from the running process.
 */
#include "commands/llama_server/server_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include "core/log.h"

extern char** environ;  // NOLINT: the POSIX process environment

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

// The name is compared without its value: "LLAMA_ARG_PORT=1" is dropped by its prefix, while
// "LLAMA_API_KEY_2=x" stays because the key name must match in full. An entry without '=' is taken
// whole as a name.
bool dropped_from_child(std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    return name == kApiKeyVariable || name.rfind("LLAMA_ARG_", 0) == 0;
}

}  // namespace

core::SpawnSpec build_server_command(const std::filesystem::path& program,
                                     const ServerStartConfig& config,
                                     const std::vector<std::string>& inherited) {
    core::SpawnSpec spec;
    spec.program = program;
    // A killed program must not leave the server holding the model's memory; its slot files
    // hold conversations and are the user's alone.
    spec.end_with_parent = true;
    // Masks all group and other bits, so a file requested with mode 0666 is created as 0600.
    spec.umask = 077;
    auto& args = spec.args;
    // Flag and value are separate entries, so a blank in the model path does not split it. The
    // loopback address keeps the server reachable from this machine only.
    args = {"--model",
            config.model_path,
            "--port",
            fmt::format("{}", config.port),
            "--host",
            "127.0.0.1",
            "--parallel",
            "1",
            "--n-gpu-layers",
            fmt::format("{}", config.n_gpu_layers),
            "--flash-attn",
            "on",
            "--reasoning-budget",
            "0"};
    if (config.ctx_size) {
        args.emplace_back("--ctx-size");
        args.push_back(fmt::format("{}", *config.ctx_size));
    }
    if (config.mmproj_path) {
        log::write(log::Level::Info, kTarget, "Enabling vision support with mmproj",
                   {{"mmproj", log::page_text(*config.mmproj_path)}});
        args.emplace_back("--mmproj");
        args.push_back(*config.mmproj_path);
    }
    log::write(log::Level::Info, kTarget, "Enabling slot caching for KV cache persistence",
               {{"path", log::page_text(config.slot_save_path.string())}});
    args.emplace_back("--slot-save-path");
    args.push_back(config.slot_save_path.string());

    spec.env.reserve(inherited.size() + 1);
    for (const auto& entry : inherited) {
        if (!dropped_from_child(entry)) spec.env.push_back(entry);
    }
    // Inherited entries of this name were dropped above, so the child sees exactly one key.
    spec.env.push_back(fmt::format("{}={}", kApiKeyVariable, config.api_key));
    return spec;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    // The array ends with a null pointer, and environ itself can be null, for example after
    // clearenv().
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        out.emplace_back(*entry);
    }
    return out;
}

}  // namespace quorvanta::llama_server
