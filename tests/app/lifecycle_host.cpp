// The program without its page, for the lifecycle tests: the same run(), window shell and
// loopback shell, with an empty asset table, and a driver standing in for the page. Each line
// "<command> <json arguments>" on standard input is dispatched like a page call, and its answer
// is printed as "driver: <command> <ok|failed|refused> <body>".
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/run.h"
#include "app/signals.h"
#include "bridge/dispatcher.h"
#include "shell/gtk/window_shell.h"
#include "shell/loopback/loopback_shell.h"

namespace {

using quorvanta::app::ShellSurface;
using quorvanta::bridge::BridgeCall;
using quorvanta::bridge::CommandReply;

const quorvanta::context::AssetTable& no_assets() {
    static const quorvanta::context::AssetTable kEmpty;
    return kEmpty;
}

const char* kind_name(CommandReply::Kind kind) {
    switch (kind) {
        case CommandReply::Kind::Ok:
            return "ok";
        case CommandReply::Kind::Failed:
            return "failed";
        case CommandReply::Kind::Refused:
            return "refused";
    }
    return "?";
}

void start_driver(ShellSurface& surface) {
    std::thread([&surface] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const auto space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
            BridgeCall call{command, {args.begin(), args.end()}, std::nullopt, ""};
            const auto reply = surface.dispatcher().run_now(std::move(call));
            std::printf("driver: %s %s %s\n", command.c_str(), kind_name(reply.kind),
                        reply.body.c_str());
            std::fflush(stdout);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    quorvanta::app::ignore_sigpipe();
    return quorvanta::app::run(
        argc, argv, no_assets, quorvanta::updater::UpdateSettings{"0.1.3", "", "", ""},
        [](ShellSurface& surface) {
            start_driver(surface);
            return quorvanta::shell::gtk::run_window_shell(surface);
        },
        [](ShellSurface& surface) {
            start_driver(surface);
            return quorvanta::shell::loopback::run_loopback_shell(surface);
        });
}
