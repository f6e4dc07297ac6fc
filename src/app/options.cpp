/*
 * Reads the command line in one pass into an Options value and supplies the help text. The first
 * bad argument ends the pass with an error text, so the caller gets either complete options or a
 * message. Nothing is printed or acted on here; a repeated --port keeps the last value, and deep
 * links are collected in order.
 */
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "app/runtime.h"
#include "bridge/deep_link_inbox.h"

namespace quorvanta::app {

tl::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--loopback") {
            options.loopback = true;
        } else if (arg == "--port" && i + 1 < argc) {
            // The increment consumes the value, so the loop does not read it as an argument. A
            // --port in last place never gets here and ends as "unknown argument: --port".
            const std::string_view value(argv[++i]);
            unsigned port = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), port);
            // The whole value must be a number: "80a" stops before its end, "-1" and an empty
            // value do not parse, and 70000 is out of range. 0 is accepted.
            if (error != std::errc() || end != value.data() + value.size() || port > 65535) {
                return tl::unexpected(fmt::format("invalid port: {}", value));
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--print-commands") {
            options.print_commands = true;
        } else if (bridge::is_deep_link(arg)) {
            options.deep_links.emplace_back(arg);
        } else {
            return tl::unexpected(fmt::format("unknown argument: {}", arg));
        }
    }
    return options;
}

// Kept by hand beside parse_options, so a new option needs a line here too.
std::string usage_text() {
    return "usage: quorvanta [--loopback [--port N]] [quorvanta:URL...]\n"
           "\n"
           "Quorvanta, a private chat assistant for local GGUF models. Without options it opens\n"
           "its window.\n"
           "\n"
           "  --loopback        serve the page on 127.0.0.1 for a browser instead of a window:\n"
           "                    prints the address to open (with the run's token) and runs until\n"
           "                    Ctrl+C or SIGTERM\n"
           "  --port N          the loopback shell's port (default: a free one)\n"
           "  --print-commands  print the native command table as JSON and exit\n"
           "  -h, --help        print this help and exit\n"
           "  quorvanta:URL     a link to hand to the page (a model to import, say)\n";
}

}  // namespace quorvanta::app
