/*
 * Ends a server recorded by an earlier run and clears its record. A kill is tried only when the
 * record matches a live process, while the removal of the file is reached on every path, including
 * for a record that cannot be read.
 */
#include "commands/llama_server/orphan_cleanup.h"

#include <fmt/format.h>

#include "commands/llama_server/server_record.h"
#include "core/log.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kTarget = "llama_server";

}  // namespace

void cleanup_orphaned_servers(const core::AppPaths& paths, std::chrono::milliseconds wait) {
    cleanup_orphaned_servers(default_record_path(paths), wait);
}

void cleanup_orphaned_servers(const std::filesystem::path& record_file,
                              std::chrono::milliseconds wait) {
    const auto record = read_server_record(record_file);
    if (!record) {
        remove_server_record(record_file);  // unreadable leftovers go too
        return;
    }
    // The pid alone proves nothing, since the system may have given the number to another process
    // in the meantime.
    if (record_matches_live_process(*record)) {
        const auto port = fmt::format("{}", record->port);
        log::write(log::Level::Warn, kTarget,
                   "Found orphaned process(es) on llama-server port at startup, cleaning up",
                   {{"port", port}});
        log::write(log::Level::Info, kTarget, "Killing orphaned process on port",
                   {{"pid", fmt::format("{}", record->pid)}, {"port", port}});
        // This call matches the record again itself, so the test above mainly decides what is
        // logged.
        kill_recorded_process(*record, wait);
    } else {
        log::write(log::Level::Debug, kTarget, "Stale llama-server PID file removed",
                   {{"pid", fmt::format("{}", record->pid)}});
    }
    remove_server_record(record_file);
}

}  // namespace quorvanta::llama_server
