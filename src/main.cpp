/*
 * Sets up the process, allocator first and signal handling second, then hands control to run with
 * the embedded assets, the update settings and both shell entry points, and returns its result.
 */
#include "app/allocator.h"
#include "app/run.h"
#include "app/signals.h"
#include "context/embedded/embedded_assets.h"
#include "shell/gtk/window_shell.h"
#include "shell/loopback/loopback_shell.h"

int main(int argc, char** argv) {
    quorvanta::app::tune_allocator();
    quorvanta::app::ignore_sigpipe();
    return quorvanta::app::run(argc, argv, quorvanta::context::embedded_assets,
                               quorvanta::updater::build_update_settings(),
                               quorvanta::shell::gtk::run_window_shell,
                               quorvanta::shell::loopback::run_loopback_shell);
}
