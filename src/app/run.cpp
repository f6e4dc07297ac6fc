/*
 * Assembles one run in a fixed order and sees it through to its exit status. The PDF worker mode,
 * usage errors, help and the command listing answer early, before the log is installed or any
 * shared state is built. After that AppRuntime is filled piece by piece, with the dispatcher last
 * because it takes the registry, the state and the workers. The chosen shell then runs over a
 * ShellSurface, and when it returns the process ends or is replaced by the program a restart
 * named.
 */
#include "app/run.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include <pthread.h>

#include "app/command_table.h"
#include "app/panic.h"
#include "app/runtime.h"
#include "bridge/wire.h"
#include "commands/document/pdf_worker.h"
#include "commands/llama_server/llama_server_manager.h"
#include "core/app_error.h"
#include "core/env_file.h"
#include "core/log.h"
#include "core/private_dir.h"
#include "updater/updater.h"

namespace quorvanta::app {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;
constexpr std::size_t kCommandWorkers = 16;  // a minute-long server start must not starve others
constexpr std::size_t kBlockingWorkers = 4;

// Carries the provider into the context thread and the table back out. It lives on build_context's
// stack, which works because that function joins the thread before returning.
struct ContextJob {
    const context::AssetTable& (*provider)() = nullptr;
    const context::AssetTable* assets = nullptr;
};

// Builds the application context (the embedded page table) on a thread with an 8 MiB stack.
const context::AssetTable* build_context(const context::AssetTable& (*provider)()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    ContextJob job;
    job.provider = provider;
    pthread_t thread{};
    // std::thread has no way to choose a stack size, hence the pthread calls. pthread_create
    // answers the error number itself and does not report through errno.
    const int error = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* out = static_cast<ContextJob*>(arg);
            try {
                out->assets = &out->provider();
            } catch (...) {
                std::fprintf(stderr,
                             "the generated application context panicked during creation\n");
                // _Exit skips destructors and atexit handlers, so pending log lines are written
                // out first.
                log::flush();
                std::_Exit(101);
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        const std::string reason = core::errno_message(error);
        fatal(nullptr, fmt::format("unable to create thread with 8MiB stack: {}", reason));
    }
    pthread_join(thread, nullptr);
    return job.assets;
}

updater::UpdaterConfig updater_config(const updater::UpdateSettings& updates,
                                      std::filesystem::path temp_dir) {
    updater::UpdaterConfig config;
    config.settings = updates;
    // An empty setting leaves the feed's own default in place.
    if (!updates.ca_file.empty()) config.feed.ca_file = updates.ca_file;
    config.program = core::executable_path();
    config.temp_dir = std::move(temp_dir);
    return config;
}

}  // namespace

int run(int argc, char** argv, const context::AssetTable& (*assets)(),
        const updater::UpdateSettings& updates, const ShellMain& window_shell,
        const ShellMain& loopback_shell) {
    // The program run again by itself to read one PDF under limits; nothing else starts.
    if (argc == 2 && std::string_view(argv[1]) == document::kPdfWorkerFlag) {
        return document::run_pdf_worker();
    }
    // The worker flag counts only as the sole argument (argc is 2 with the program's name); beside
    // others it is parsed here like the rest.
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "quorvanta: %s\n%s", options.error().c_str(), usage_text().c_str());
        return 2;
    }
    if (options->help) {
        std::printf("%s", usage_text().c_str());
        return 0;
    }

    if (options->print_commands) {
        // This registry is a temporary of its own, so the listing needs no log, state or workers.
        std::printf("%s\n", bridge::describe_commands(build_command_registry()).c_str());
        return 0;
    }

    const auto log_dir = log::default_log_dir();
    try {
        log::install(log::options_from_environment(log_dir));
    } catch (const std::exception& ex) {
        // A log that cannot be installed ends the run with status 101; stderr is the only place
        // left for the reason.
        std::fprintf(stderr, "%s\n", ex.what());
        return 101;
    }
    log::info("init", "Log files written to: {}", log::quoted(log_dir.string()));
    install_panic_hook();

    // The crash callback and the ShellSurface below point into this object, so it must stay in
    // place until the shell has returned.
    AppRuntime runtime;
    runtime.options = std::move(*options);
    runtime.registry = build_command_registry();
    // Comes before the paths are read from the environment, so values from the file can count
    // there. The log options were read earlier and do not see them.
    core::load_dotenv();

    runtime.state.paths = core::AppPaths::from_environment(core::executable_dir());
    // On Linux this link leads to the running binary even after its file on disk was replaced or
    // deleted.
    runtime.state.paths.self_program = "/proc/self/exe";
    // The user's conversations, attachments and server files live here: theirs alone.
    if (const auto& data = runtime.state.paths.app_data_dir) {
        // The result is dropped on purpose: start-up goes on when the directory cannot be made
        // private.
        static_cast<void>(core::make_private_dir(*data));
    }
    runtime.state.blocking_pool = std::make_shared<core::ThreadPool>(kBlockingWorkers);
    // The server's crash event goes to whatever sink the shell installs later.
    runtime.state.llama = std::make_shared<llama_server::LlamaServerManager>(
        runtime.state.paths,
        [state = &runtime.state](const llama_server::LlamaServerCrashEvent& event) {
            // Reads `emit` through the pointer at the time of the crash; a copy captured here
            // would stay the default sink, which drops events.
            state->emit(bridge::kCrashEvent, bridge::wire_text(event));
        });
    runtime.shutdown = make_shutdown_services(runtime.state.llama);
    runtime.state.version = updates.version;
    runtime.state.updater =
        std::make_shared<updater::Updater>(updater_config(updates, runtime.state.paths.temp_dir));
    runtime.workers = std::make_unique<core::ThreadPool>(kCommandWorkers);
    runtime.assets = build_context(assets);
    runtime.dispatcher =
        std::make_unique<bridge::Dispatcher>(runtime.registry, runtime.state, *runtime.workers);

    const auto& shell = runtime.options.loopback ? loopback_shell : window_shell;
    ShellSurface surface(runtime);
    const int status = shell(surface);
    if (const auto program = runtime.restart.program()) {
        log::info("shutdown", "Restarting as {}", log::quoted(program->string()));
        // A successful exec discards this process's memory, including log lines not yet written.
        log::flush();
        const auto failure = exec_program(*program, restart_arguments(runtime.options));
        log::error("shutdown", "Restart failed: {}", failure);
        log::flush();
        // The shell's status is dropped here: a restart that fails is reported as 1, even if the
        // shell ended with 0.
        return 1;
    }
    log::flush();
    return status;
}

}  // namespace quorvanta::app
