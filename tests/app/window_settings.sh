#!/usr/bin/env bash
# The window's title follows the settings page in the real window under Xvfb: a click on the
# sidebar's "Settings" entry names the window "Quorvanta.app - Settings" (and the Models tab
# paints its first card), and "New Chat" gives it its own title "Quorvanta.app" back. The title
# is read from the X server with xdotool and xprop (_NET_WM_NAME), as the desktop sees it. Setup
# is marked complete and no model is chosen, so no model server runs. Screenshots stay behind
# with KEEP_WORK=1.
set -euo pipefail
# shellcheck source=window_lib.sh
. "$(dirname "$(realpath "$0")")/window_lib.sh"

# Places inside the 1200 x 800 window: the sidebar's "Settings" entry and its "New Chat" button;
# the rectangle of the Models tab's "Current Model" card, painted once the tab shows.
readonly kSettingsEntry="60 772" kNewChat="130 98" kCurrentModel="300x60+540+70"

# The window's title as both tools read it: the two must agree.
title_is() {
    alive
    local name net
    name="$(xdotool getwindowname "$wid")" || return 1
    net="$(xprop -id "$wid" _NET_WM_NAME)" || return 1
    [ "$name" = "$1" ] && [ "$net" = "_NET_WM_NAME(UTF8_STRING) = \"$1\"" ]
}

inner() {
    local work="$1"
    start_program "$work/run.out"
    wait_for "the main screen's first bridge calls" program_said "bridge: list_conversations answered 200"
    wait_for_window
    title_is "Quorvanta.app" || fail "the window starts as '$(xdotool getwindowname "$wid")'"
    click "$kSettingsEntry"
    wait_for "the settings title" title_is "Quorvanta.app - Settings"
    wait_for "the Models tab's paint" painted "$kCurrentModel" "$work/settings.png"
    click "$kNewChat"
    wait_for "the restored title" title_is "Quorvanta.app"
    shot "$work/chat.png"
    stop_program
}

if [ "${2:-}" = "--inner" ]; then
    inner "$3"
    exit
fi

require_tools xvfb-run dbus-run-session xdotool xprop import convert python3
make_work_dirs
mkdir -p "$app_data"
python3 - "$app_data/settings.json" <<'PY'
import json, sys
setup = {"state": {"currentStep": 6, "completed": True, "skipped": False, "useExternalModel": False}, "version": 1}
with open(sys.argv[1], "w") as f:
    json.dump({"setup-storage": json.dumps(setup)}, f)
PY
run_in_display "$work" || fail "the window run"
echo "1 passed, 0 failed"
