#!/usr/bin/env bash
# Deep links in the real window under Xvfb. The program runs with setup complete, a tray host on
# the session bus and its window closed to the tray; a second launch with
# quorvanta://models/hf/llm/org/repo in its arguments ends with 0, brings the window forward and
# the import dialog shows that model (its text read through the clipboard). Then the desktop
# entry of scripts/desktop-entry.sh is installed for the test's user and a link opened with
# xdg-open reaches the same running program; the entry's removal takes the handler away again.
# Nothing leaves the machine: every HTTP request of the program goes to a dead proxy, so the
# dialog's listing fails at once. Screenshots and logs stay behind with KEEP_WORK=1.
set -euo pipefail
# shellcheck source=window_lib.sh
. "$(dirname "$(realpath "$0")")/window_lib.sh"

readonly kLink="quorvanta://models/hf/llm/org/repo"
readonly kOther="quorvanta://models/hf/llm/org/other"
readonly kEntry="$here/../../scripts/desktop-entry.sh"

map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
is_mapped() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
visible_windows() { xdotool search --onlyvisible --name '^Quorvanta\.app$' 2>/dev/null | wc -l; }
# The page asked the hub for the repository's listing: the dialog is up for that model.
listing_asked() { program_said "http: Fetch GET \"https://huggingface.co/api/models/$1\""; }

# The dialog's text, copied from the page (the dialog has the keyboard once it opened).
dialog_text_has() {
    copy_all_to "$work/page.txt"
    grep -q "Import from Hugging Face" "$work/page.txt" && grep -qx "$1" "$work/page.txt"
}

# A panel's tray on the session bus, so that closing the window hides it there (without one,
# closing only minimises it).
watcher_ready() { grep -q '^ready$' "$work/watcher.log"; }
start_tray_host() {
    "$(dirname "$close_request")/status_notifier_watcher" >"$work/watcher.log" 2>&1 &
    watcher=$!
    wait_for "the tray host" watcher_ready
}

inner() {
    work="$1"
    start_tray_host
    start_program "$work/program.out"
    wait_for_window
    "$close_request" "$wid"
    wait_for "the window to hide" is_unmapped "$wid"

    local second=0
    timeout 30 "$bin" "$kLink" </dev/null >"$work/second.out" 2>&1 || second=$?
    [ "$second" -eq 0 ] || fail "the second launch ended with $second: $(cat "$work/second.out")"
    wait_for "the second launch to bring the window forward" is_mapped "$wid"
    [ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows after the second launch"
    wait_for "the dialog to ask for org/repo" listing_asked org/repo
    wait_for "the dialog's text" dialog_text_has org/repo
    sleep 1 # the picture only, for a look with KEEP_WORK=1: the window repaints after showing
    shot "$work/dialog.png"

    # A link opened the desktop's way, through the handler the entry registered.
    "$kEntry" install "$bin"
    [ "$(xdg-mime query default x-scheme-handler/quorvanta)" = app.quorvanta.desktop ] ||
        fail "the entry is not the handler of quorvanta:// links"
    timeout 30 xdg-open "$kOther" </dev/null >"$work/xdg-open.out" 2>&1 ||
        fail "xdg-open failed: $(cat "$work/xdg-open.out")"
    wait_for "the link to reach the running program" program_said "Deep link received: \"$kOther\""
    wait_for "the dialog to ask for org/other" listing_asked org/other
    [ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows after xdg-open"

    "$kEntry" remove
    [ ! -e "$XDG_DATA_HOME/applications/app.quorvanta.desktop" ] || fail "the entry is still there"
    [ -z "$(xdg-mime query default x-scheme-handler/quorvanta)" ] || fail "the handler is still registered"
    stop_program
    kill "$watcher" 2>/dev/null || true
}

if [ "${2:-}" = "--inner" ]; then
    close_request="$3"
    inner "$4"
    exit
fi

close_request="$(realpath "$2")"
require_tools xvfb-run dbus-run-session xdotool xwininfo import convert python3 cc pkg-config xdg-open xdg-mime
make_work_dirs
build_clipboard_helper
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy='' NO_PROXY=''
unset HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy XDG_CURRENT_DESKTOP DESKTOP_SESSION || true
mkdir -p "$XDG_DATA_HOME/app.quorvanta"
python3 - "$XDG_DATA_HOME/app.quorvanta/settings.json" <<'EOF'
import json, sys
setup = {"state": {"currentStep": 6, "completed": True, "skipped": False, "useExternalModel": False}, "version": 1}
with open(sys.argv[1], "w") as f:
    json.dump({"setup-storage": json.dumps(setup)}, f)
EOF
run_in_display "$close_request" "$work" || fail "the run under Xvfb"
echo "1 passed, 0 failed"
