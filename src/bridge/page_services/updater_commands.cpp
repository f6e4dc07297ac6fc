/*
 * Registers the commands that tell the app version, check for a release, install it and restart. A
 * check files the offered release in the shared UpdateHandles and gives the page its number; the
 * install looks the release up by that number, so the page never supplies release data itself. The
 * updater may be null, and each command that uses it has its own answer for that case.
 */
#include <fmt/format.h>

#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "updater/updater.h"

namespace quorvanta::bridge::page_services {
namespace {

// The event that carries a download's progress to the page; "channel" names the call.
constexpr std::string_view kDownloadEvent = "update-download";

// A release without a date or notes gets null under those keys, so the page finds the same five
// keys in every offer.
JsonValue offer_json(std::uint32_t rid, const std::string& current,
                     const updater::Release& release) {
    Wire out;
    out["rid"] = rid;
    out["currentVersion"] = current;
    out["version"] = release.version;
    out["date"] = release.date ? Wire(*release.date) : Wire(nullptr);
    out["body"] = release.notes ? Wire(*release.notes) : Wire(nullptr);
    return JsonValue{std::move(out)};
}

// On channel 7, a Progress event with a chunk length of 4096 carries channel 7, event "Progress"
// and data {"chunkLength":4096}. `data` starts as an empty object, so Finished sends {} and not
// null.
std::string event_json(std::uint32_t channel, const updater::DownloadEvent& event) {
    using Kind = updater::DownloadEvent::Kind;
    Wire out;
    out["channel"] = channel;
    Wire data = Wire::object();
    switch (event.kind) {
        case Kind::Started:
            out["event"] = "Started";
            data["contentLength"] =
                event.content_length ? Wire(*event.content_length) : Wire(nullptr);
            break;
        case Kind::Progress:
            out["event"] = "Progress";
            data["chunkLength"] = event.chunk_length;
            break;
        case Kind::Finished:
            out["event"] = "Finished";
            break;
    }
    out["data"] = std::move(data);
    return core::dump_json(out);
}

}  // namespace

void register_updater_commands(CommandRegistry& registry,
                               const std::shared_ptr<ServiceState>& state) {
    add_service(
        registry, "app.version",
        [](AppState* app) -> ServiceResult<std::string> { return app->version; }, StateArg{});

    // Null when no newer release is offered; otherwise a handle to install it with.
    add_service(
        registry, "updater.check",
        [state](AppState* app) -> ServiceResult<JsonValue> {
            if (!app->updater) return JsonValue{Wire(nullptr)};
            auto release = app->updater->check();
            if (!release) return tl::unexpected(release.error());
            // The outer result says whether the check worked, the inner one whether it found a
            // release. Finding none answers null, the same as having no updater.
            if (!*release) return JsonValue{Wire(nullptr)};
            // Every successful offer takes a new number, even for the same release, and eight are
            // kept. After offers 1 to 9, number 1 is gone and installing under it fails.
            const auto rid = state->updates.add(**release);
            return offer_json(rid, app->updater->version(), **release);
        },
        StateArg{});

    add_service(
        registry, "updater.download_and_install",
        [state](AppState* app, std::uint32_t rid,
                std::uint32_t channel) -> ServiceResult<core::Unit> {
            // find() returns a copy, so later checks that push this handle out do not affect a
            // running download. The handle is not removed here, so the page can try again under
            // the same number after a failure.
            const auto release = state->updates.find(rid);
            if (!release || !app->updater) {
                return tl::unexpected(fmt::format("no update is offered under {}", rid));
            }
            const auto emit = [app, channel](const updater::DownloadEvent& event) {
                app->emit(kDownloadEvent, event_json(channel, event));
            };
            auto installed = app->updater->download_and_install(*release, emit);
            if (!installed) return tl::unexpected(installed.error());
            return core::Unit{};
        },
        StateArg{}, Arg<std::uint32_t>{"rid"}, Arg<std::uint32_t>{"on_event"});

    // Restarts into the installed copy's current program (the new one after an update).
    add_service(
        registry, "process.restart",
        [](AppState* app, const std::shared_ptr<PageShell>& shell) -> ServiceResult<core::Unit> {
            if (!shell->process) return tl::unexpected(std::string("this shell cannot restart"));
            // With no updater there is no installed copy to ask, so the path of the current
            // executable is used.
            shell->process->restart(app->updater ? app->updater->restart_program()
                                                 : core::executable_path());
            return core::Unit{};
        },
        StateArg{}, PageShellArg{"page_shell"});
}

}  // namespace quorvanta::bridge::page_services
