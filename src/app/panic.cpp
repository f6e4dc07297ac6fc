/*
 * Ends the process after one logged record. install_panic_hook makes panic_hook the terminate
 * handler, which takes its text from current_payload and hands it to fatal.
 */
#include "app/panic.h"

#include <exception>
#include <string>

#include <unistd.h>

#include "core/log.h"

namespace quorvanta::app {
namespace {

std::string current_payload() {
    const auto error = std::current_exception();
    // Terminate can also be called with no exception in flight.
    if (!error) return "unknown panic payload";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text;
    } catch (...) {
        return "unknown panic payload";
    }
}

[[noreturn]] void panic_hook() { fatal(nullptr, current_payload()); }

}  // namespace

void fatal(const char* location, const std::string& payload) {
    log::write(
        log::Level::Error, "panic", "FATAL: Application panic occurred",
        {{"location", location != nullptr ? location : "unknown location"}, {"payload", payload}});
    // _exit runs no destructors or exit handlers, so unwritten log lines have to go out now.
    log::flush();
    ::_exit(101);
}

void install_panic_hook() { std::set_terminate(panic_hook); }

}  // namespace quorvanta::app
