/*
 * Starts the llama-server child process and follows it until it can serve requests.
 * llama_server_start holds the manager's lock while it runs the checks that can refuse a start,
 * spawns the child, writes its PID file and stores it in the shared state. Helpers then poll the
 * health endpoint and send one small warmup request; the context size is read next and the crash
 * monitor starts last. When the health wait fails, it takes the child out of the state again and
 * logs its last output. The PID file links separate runs: a later start uses it to recognise a
 * server left on the port.
 */
#include "commands/llama_server/server_start.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands/llama_server/crash_monitor.h"
#include "commands/llama_server/memory_check.h"
#include "commands/llama_server/model_file.h"
#include "commands/llama_server/output_logger.h"
#include "commands/llama_server/server_command.h"
#include "commands/llama_server/server_lookup.h"
#include "commands/llama_server/server_record.h"
#include "commands/llama_server/server_status.h"
#include "core/file_system.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/uuid.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";
constexpr std::int32_t kDefaultGpuLayers = 999;
// Decimal megabytes: a required_ram_mb of 8000 becomes 8,000,000,000 bytes.
constexpr std::int64_t kBytesPerRamUnit = 1'000'000;
// At most five tokens are generated, which runs the model once from prompt to answer but keeps the
// start short.
constexpr std::string_view kWarmupBody =
    R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}]})";

std::string exit_code_text(const core::ExitStatus& status) {
    return status.code ? fmt::format("{}", *status.code) : std::string("None");
}

// A busy port: ours to clear only when the PID file names a live server of ours on it.
core::Result<core::Unit> clear_port(const LlamaServerManager& manager, std::uint16_t port) {
    if (port_is_free(port)) return core::Unit{};
    const auto& record_file = *manager.options().record_file;
    // All three conditions must hold before anything is killed: a readable record, the same port,
    // and a live process that still matches it. A record for port 18081 gives no right to clear
    // port 18082, and a pid that now belongs to some other process is left alone.
    if (auto record = read_server_record(record_file);
        record && record->port == port && record_matches_live_process(*record)) {
        log::write(log::Level::Warn, kTarget, "Found orphaned server on port, killing it",
                   {{"port", fmt::format("{}", port)}});
        log::write(log::Level::Info, kTarget, "Killing orphaned process on port",
                   {{"pid", fmt::format("{}", record->pid)}, {"port", fmt::format("{}", port)}});
        kill_recorded_process(*record, manager.timings().exit_wait);
        // The old record must go before the new child is spawned; otherwise, if the new record
        // could not be written, the file would still describe the killed server.
        remove_server_record(record_file);
        std::this_thread::sleep_for(manager.timings().orphan_kill_pause);
        return core::Unit{};
    }
    return core::fail(
        core::AppError(core::ErrorCategory::Resource,
                       fmt::format("Port {} is already in use by another program", port),
                       std::optional<std::string>(fmt::format(
                           "Close the program that uses port {} or choose another port", port))));
}

// The server's last output lines, at warning level, to say why its start failed.
void log_output_tail(OutputTail& tail) {
    constexpr auto kDrainWait = std::chrono::milliseconds(500);
    const auto lines = tail.lines(kDrainWait);
    if (lines.empty()) return;
    log::warn(kTarget, "llama-server's last output lines before the failure:");
    for (const auto& [stream, text] : lines) {
        // The line itself travels as a field keyed by its stream name, so the message stays empty.
        log::write(log::Level::Warn, kTarget, "", {{stream, text}});
    }
}

// Polls /health until it answers 2xx, the child exits, or the attempts run out.
core::Result<core::Unit> wait_for_server_ready(LlamaServerState& state, std::uint16_t port,
                                               const ServerTimings& timings, OutputTail& output) {
    const int attempts = timings.health_attempts;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const auto attempt_text = fmt::format("{}", attempt);
        // The child is checked before the port is probed, so a server that died while loading
        // fails the start at once instead of using up the remaining attempts.
        if (state.process) {
            // There are three outcomes: an error, which is logged and does not stop the polling;
            // an empty value, meaning the child still runs; and an exit status, which ends the
            // start.
            const auto exited = state.process->try_wait();
            if (!exited) {
                log::write(log::Level::Warn, kTarget, "Failed to check process status",
                           {{"error", exited.error()}});
            } else if (*exited) {
                const core::ExitStatus status = **exited;
                // With the process cleared, a later start is not refused as already running. The
                // PID file goes too, as its process has ended.
                state.process.reset();
                state.model_path.reset();
                remove_server_record(state.stop_settings.record_file);
                log::write(log::Level::Error, kTarget, "llama-server process exited unexpectedly",
                           {{"exit_code", exit_code_text(status)}});
                log_output_tail(output);
                return core::fail(core::AppError(
                    core::ErrorCategory::Model, "llama-server exited unexpectedly",
                    std::string_view(
                        "Check if the model path is valid and you have enough memory")));
            }
        }
        core::HttpRequest request;
        request.url = health_url(port);
        request.timeout = timings.health_timeout;
        const auto response = core::send_request(request);
        // Any 2xx ends the wait. Another status, such as 503, and a failed request both count as
        // not ready yet and lead to the next attempt.
        if (response && response->status >= 200 && response->status <= 299) {
            log::write(log::Level::Info, kTarget, "llama-server is ready, performing warmup...",
                       {{"port", fmt::format("{}", port)},
                        {"attempts", attempt_text},
                        {"seconds", attempt_text}});
            return core::Unit{};
        }
        if (response) {
            log::write(log::Level::Debug, kTarget,
                       "Health check returned non-success status, model still loading...",
                       {{"attempt", attempt_text},
                        {"status", core::status_with_reason(response->status)}});
        } else {
            log::write(log::Level::Debug, kTarget, "Health check failed, server not ready yet...",
                       {{"attempt", attempt_text}, {"error", response.error()}});
        }
        // Single attempts are logged at debug level; attempts 10, 20, 30 and so on also leave an
        // info line, so a long model load shows progress in a normal log.
        if (attempt % 10 == 0) {
            log::write(log::Level::Info, kTarget, "Still waiting for llama-server to load model...",
                       {{"attempt", attempt_text}, {"max", fmt::format("{}", attempts)}});
        }
        std::this_thread::sleep_for(timings.health_pause);
    }

    // For the log only: the pause times the attempts, cut to whole seconds. A pause of 500 ms and
    // 5 attempts give 2500 ms, printed as 2.
    const auto budget = timings.health_pause * attempts;
    log::write(
        log::Level::Error, kTarget,
        "llama-server failed to respond to health checks within timeout",
        {{"timeout_seconds",
          fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(budget).count())}});
    if (state.process) {
        // The handle is moved to a local and the state cleared first, so the state no longer
        // claims a server whatever the kill returns. The wait to reap the child runs only after a
        // successful kill, since a child that got no signal would just use up exit_wait.
        core::ChildProcess child = std::move(*state.process);
        state.process.reset();
        if (child.kill()) static_cast<void>(child.wait_for(timings.exit_wait));
        remove_server_record(state.stop_settings.record_file);
    }
    log_output_tail(output);
    state.model_path.reset();
    return core::fail(core::AppError(core::ErrorCategory::Resource,
                                     "llama-server failed to start within timeout",
                                     core::kSuggestLessMemory));
}

// Sends one tiny chat completion so that the cost of the first generation falls on the start and
// not on the user's first message. It returns nothing and only logs a failure, because the server
// has already passed its health check and a failed warmup must not undo the start.
void perform_warmup(std::uint16_t port, const std::string& api_key,
                    std::chrono::milliseconds timeout) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/v1/chat/completions", port);
    // The server was started with this key, so the request has to present it as a bearer token.
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", fmt::format("Bearer {}", api_key)}};
    request.body = std::string(kWarmupBody);
    request.timeout = timeout;
    if (const auto response = core::send_request(request); response) {
        log::info(kTarget, "Warmup complete, server ready for use");
    } else {
        log::write(log::Level::Warn, kTarget, "Warmup request failed, continuing anyway",
                   {{"error", response.error()}});
    }
}

}  // namespace

bool port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell; the server's own bind decides
    // Without SO_REUSEADDR, connections of a recently ended server that linger in TIME_WAIT could
    // make the port look busy. On Linux a socket that is still listening makes the bind fail even
    // with the option set.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address must be in network byte order: 18081 is 0x46A1 and is stored as the bytes
    // 46 A1.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind alone is the test. The socket never listens and is closed straight after, so the
    // probe does not keep the port from the server.
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

core::Result<std::uint16_t> llama_server_start(LlamaServerManager& manager,
                                               const StartRequest& request) {
    if (request.port == 0) {
        // Nothing can serve on port 0: the health wait would only run out.
        return core::fail(core::AppError(core::ErrorCategory::Validation,
                                         "Invalid port 0: use a port from 1 to 65535",
                                         core::kSuggestCheckInput));
    }
    // Held until the function returns, through the health wait and the warmup, so status, stop and
    // slot calls queue behind a start and never see a half-filled state.
    auto state = manager.lock();
    const auto& timings = manager.timings();
    const std::uint16_t port = request.port.value_or(kDefaultPort);

    // The presence of a child decides, not its health: a held server that does not answer must be
    // stopped before another start.
    if (state->process) {
        return core::fail(
            core::AppError(core::ErrorCategory::Model, "llama-server is already running"));
    }
    // The model is checked before the port is cleared, so a bad path is refused without killing a
    // leftover server.
    if (auto model = check_model_file(request.model_path); !model) {
        return core::fail(model.error());
    }
    if (auto cleared = clear_port(manager, port); !cleared) return core::fail(cleared.error());
    // This comes after clear_port, so memory given back by a killed leftover server can count as
    // available.
    if (request.required_ram_mb) {
        // Widened to 64 bits before the multiplication: 4096 gives 4,096,000,000, which would
        // overflow a 32-bit integer.
        const std::int64_t required = std::int64_t{*request.required_ram_mb} * kBytesPerRamUnit;
        if (auto memory = check_available_memory(required); !memory) {
            return core::fail(memory.error());
        }
    }
    auto program = find_llama_server(manager.paths(), manager.options().system_locations);
    if (!program) return core::fail(program.error());
    // Each start gets a fresh key. It goes to the server through the config and into the state,
    // where later requests read it.
    const std::string api_key = core::new_uuid_v4();
    auto slot_dir = prepare_slot_cache_path(manager.paths(), request.slot_save_path);
    if (!slot_dir) return core::fail(slot_dir.error());

    ServerStartConfig config;
    config.model_path = request.model_path;
    config.port = port;
    config.ctx_size = request.ctx_size;
    config.n_gpu_layers = request.n_gpu_layers.value_or(kDefaultGpuLayers);
    config.mmproj_path = request.mmproj_path;
    config.slot_save_path = *slot_dir;
    config.api_key = api_key;
    const core::SpawnSpec spec = build_server_command(*program, config, current_environment());

    log::write(log::Level::Info, kTarget, "Starting llama-server",
               {{"model", log::page_text(request.model_path)},
                {"port", fmt::format("{}", port)},
                {"server_path", program->string()}});
    // The shared state is still untouched here, so a failed spawn returns with nothing to undo.
    auto child = core::ChildProcess::spawn(spec);
    if (!child) {
        return core::fail(core::AppError::from_error(child.error(), "start llama-server",
                                                     core::ErrorCategory::Model));
    }
    // Recorded before the long health wait, so if this program ends while the model loads, the
    // next start can still recognise the child. A record that cannot be written costs only that
    // recovery, hence a warning and not a failure.
    if (auto record = describe_process(child->pid(), port)) {
        if (!write_server_record(state->stop_settings.record_file, *record)) {
            log::warn(kTarget, "Could not write the server's PID file");
        }
    }
    // Attached while the child is still a local, before it moves into the state. The returned tail
    // is what wait_for_server_ready prints if the start fails.
    const auto output = spawn_output_loggers(*child);

    // Process, model path, slot directory and key are set together, which keeps the rule that a
    // held process has all of them. The health wait below needs the process in place to notice an
    // early exit.
    state->process = std::move(*child);
    state->port = port;
    state->model_path = request.model_path;
    state->slot_save_path = *slot_dir;
    state->api_key = api_key;
    // A size left from an earlier server must not be reported for this one; it stays unknown until
    // the server is asked below.
    state->ctx_size.reset();

    std::this_thread::sleep_for(timings.settle_pause);
    if (auto ready = wait_for_server_ready(*state, port, timings, *output); !ready) {
        return core::fail(ready.error());
    }
    perform_warmup(port, api_key, timings.warmup_timeout);
    // Asked only now because the server must be up to answer. Without an answer the size stays
    // empty and the start still succeeds.
    state->ctx_size = served_context_size(port, api_key, timings.status_timeout);
    if (state->ctx_size) {
        log::write(log::Level::Info, kTarget, "llama-server context size",
                   {{"n_ctx", fmt::format("{}", *state->ctx_size)}});
    } else {
        log::warn(kTarget, "llama-server did not report its context size");
    }

    // Started last, so a failed start leaves no monitor behind. The handle and the sender are both
    // kept because stop() needs one to signal the monitor and the other to wait for it.
    auto monitor = spawn_crash_monitor(manager.shared(), manager.emit(), request.model_path,
                                       timings.monitor_interval);
    state->monitor_handle = std::move(monitor.handle);
    state->monitor_shutdown = std::move(monitor.shutdown);
    log::info(kTarget, "Background crash monitor started");
    return port;
}

}  // namespace quorvanta::llama_server
