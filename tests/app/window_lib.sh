# shellcheck shell=bash
# Shared pieces of the real-window tests under Xvfb (sourced, not run): waiting, the work dirs,
# the clipboard helper, and the program's window driven with xdotool and seen with ImageMagick.
# The window tests run themselves again inside "dbus-run-session -- xvfb-run" (run_in_display)
# with "--inner" arguments; the functions marked "inner" need that display.
# Sourced first thing, with the test's own arguments: the first is the program.

self="$(realpath "$0")"
# shellcheck disable=SC2034  # read by the scripts that source this one
here="$(dirname "$self")"
bin="$(realpath "$1")"

# Seconds any single wait may take; generous, the machine may be busy.
kWait=${kWait:-90}
# The sidebar's rectangle inside the 1200 x 800 window, painted once it shows the brand.
readonly kSidebarCrop="250x200+0+0"

fail() {
    echo "FAIL: $*"
    exit 1
}

# Waits until the command succeeds, up to kWait seconds.
wait_for() {
    local what="$1"
    shift
    local deadline=$((SECONDS + kWait))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out waiting for $what"
        sleep 0.3
    done
}

# Leaves with 77 (skipped) when one of the tools is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || {
            echo "SKIP: $tool is not installed"
            exit 77
        }
    done
}

# Runs on exit before the work dir goes; a test may define its own.
before_cleanup() { :; }

# Makes the work dir and points every user dir into it: sets work and app_data. KEEP_WORK=1
# leaves the dirs, logs and screenshots behind for a look after a failure.
make_work_dirs() {
    work="$(mktemp -d)"
    [ -z "${KEEP_WORK:-}" ] || echo "work dir: $work"
    trap 'before_cleanup; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
    export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    export XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
    export SPDLOG_LEVEL=debug NO_COLOR=1
    mkdir -p "$HOME" "$TMPDIR"
    # shellcheck disable=SC2034  # read by the scripts that source this one
    app_data="$XDG_DATA_HOME/app.quorvanta"
}

# Builds "$work/clipboard", which prints the clipboard's text (waiting for its owner's answer).
build_clipboard_helper() {
    cat >"$work/clipboard.c" <<'EOF'
#include <gtk/gtk.h>
#include <stdio.h>
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == NULL) return 1;
    fputs(text, stdout);
    g_free(text);
    return 0;
}
EOF
    # shellcheck disable=SC2046
    cc -o "$work/clipboard" "$work/clipboard.c" $(pkg-config --cflags --libs gtk+-3.0) ||
        fail "building the clipboard helper"
}

# Runs "$self $bin --inner ARGS..." on its own X display and session bus.
run_in_display() {
    dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$self" "$bin" --inner "$@"
}

# inner: starts the program with its output in the file $1; sets pid. On an early exit of the
# test the program gets SIGTERM (so it ends its own children) and SIGKILL 10 s later.
start_program() {
    program_out="$1"
    "$bin" >"$program_out" 2>&1 &
    pid=$!
    trap 'end_program_now' EXIT
}

end_program_now() {
    kill -TERM "$pid" 2>/dev/null || return 0
    local deadline=$((SECONDS + 10))
    # Until it is gone or a zombie (this shell has not waited for it).
    while ps -o stat= -p "$pid" | grep -vq Z && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
}

# inner: the program is still running (else its output is shown and the test fails).
alive() {
    kill -0 "$pid" 2>/dev/null || {
        cat "$program_out"
        fail "the program ended early"
    }
}

# inner: the program's output has a line matching the extended regular expression $1.
program_said() { alive && grep -Eq "$1" "$program_out"; }

# inner: waits for the 1200 x 800 window and for its sidebar's paint; sets wid, sx and sy (its
# place on the screen).
wait_for_window() {
    wid=""
    # shellcheck disable=SC2317  # called by wait_for
    find_window() { wid="$(xdotool search --onlyvisible --name '^Quorvanta\.app$' 2>/dev/null | head -n1)" && [ -n "$wid" ]; }
    wait_for "the window" find_window
    # shellcheck disable=SC2034  # WINDOW and SCREEN only keep the eval below from setting globals
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    { [ "$WIDTH" -eq 1200 ] && [ "$HEIGHT" -eq 800 ]; } || fail "window is ${WIDTH}x${HEIGHT}, not 1200x800"
    sx=$X
    sy=$Y
    wait_for "the page's paint" painted "$kSidebarCrop"
}

# inner: the window's rectangle $1 (WxH+X+Y) holds more than one flat colour; $2 is the scratch
# file for the screenshot ("$work/probe.png" when not given).
painted() {
    local probe="${2:-$work/probe.png}"
    shot "$probe" &&
        [ "$(convert "$probe" -crop "$1" -format '%[fx:standard_deviation>0.05]' info:)" = 1 ]
}

# inner: a click at x y inside the window.
# Clicks at a point of the window given as "x y" (one word or two).
click() {
    local x y
    read -r x y <<<"$*"
    xdotool mousemove $((sx + x)) $((sy + y)) click 1
}
# inner: a screenshot of the window into the file $1.
shot() { import -window root -crop "1200x800+$sx+$sy" +repage "$1"; }

# inner: selects all of what has the focus, copies it and writes the clipboard's text to $1.
# On a busy machine the page may take the keys late and the clipboard stay empty: tried again.
copy_all_to() {
    local try
    for try in 1 2 3 4 5; do
        xdotool key ctrl+a
        sleep 0.2
        xdotool key ctrl+c
        sleep "0.$((try + 4))"
        if timeout 20 "$work/clipboard" >"$1"; then return 0; fi
    done
    fail "reading the clipboard"
}

# inner: ends the program with SIGTERM; it must exit with 0.
stop_program() {
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    trap - EXIT
    [ "$status" -eq 0 ] || {
        cat "$program_out"
        fail "exit status $status after SIGTERM"
    }
}

# Writes the settings file $1 with setup complete and the model file $2 chosen (each entry is
# JSON text), so the chat page starts the server on its own.
write_chat_settings() {
    mkdir -p "$(dirname "$1")"
    python3 - "$1" "$2" <<'PY'
import json, sys
setup = {"state": {"currentStep": 6, "completed": True, "skipped": False, "useExternalModel": False}, "version": 1}
model = {"state": {"llamaCppModelPath": sys.argv[2], "isModelLoaded": True}, "version": 0}
with open(sys.argv[1], "w") as f:
    json.dump({"setup-storage": json.dumps(setup), "model-storage": json.dumps(model)}, f)
PY
}
