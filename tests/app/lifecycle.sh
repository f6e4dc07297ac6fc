#!/usr/bin/env bash
# The scenarios are functions called by name ("scenario_$1"), which shellcheck takes for dead code.
# shellcheck disable=SC2317
# Start-up, window and shutdown paths of the real program (without its page) under Xvfb, with
# a temporary HOME, data dir, runtime dir and TMPDIR:
#   signal_term, signal_int  the old-upload sweep at start; the signal's log lines in order and
#                            status 0, with the (fake) server stopped and the uploads deleted
#   window                   with a tray host: close hides, the shortcut toggles, a second launch
#                            presents the window and hands over its deep link, Control+Q exits
#   no_tray                  without a tray host on the bus, close leaves the window shown
#                            (minimised where a window manager runs); Control+Q still exits
#   tray                     the indicator's title and menu as exported on the session bus, and
#                            registered with the host; New Chat and Show/Hide clicked there
#                            (without a GLib or GTK warning); Quit stops the server and exits
#   bad_database             a database that cannot open: status 101, the fatal record, no tray
#   restart                  the page's restart: the exit clean-up, then the same process runs
#                            the program again, which owns the single-instance name and a window
# Usage: lifecycle.sh <scenario> <lifecycle_host> <x_close_request> <fake_llama_server.py>
set -euo pipefail
scenario="$1"
host="$(realpath "$2")"
close_request="$(realpath "$3")"
fake="$(realpath "$4")"
self="$(realpath "$0")"

fail() {
  {
    echo "FAIL: $*"
    echo "--- log"
    cat "$log_file" 2>/dev/null || true
    echo "--- output"
    cat "$work/out.log" 2>/dev/null || true
  } >&4
  if [ -n "${pid:-}" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  exit 1
}

# Polls a condition for up to $wait_limit s.
wait_limit=20
wait_until() {
  local what="$1"
  shift
  local deadline=$((SECONDS + wait_limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

has_log() { grep -qF -- "$1" "$log_file" 2>/dev/null; }
wait_log() { wait_until "log line: $1" has_log "$1"; }
# Start-up on a loaded machine (GTK, WebKit, the store's migrations) may take a while.
wait_started() { wait_limit=90 wait_until "start-up" has_log " INFO init: Application initialization complete"; }
no_log() { ! has_log "$1" || fail "unexpected log line: $1"; }

# The given texts appear in the log file in this order.
log_in_order() {
  python3 - "$log_file" "$@" <<'PY' || fail "log lines out of order or missing"
import sys
text = open(sys.argv[1], encoding="utf-8").read()
at = 0
for line in sys.argv[2:]:
    found = text.find(line, at)
    if found < 0:
        print(f"missing after offset {at}: {line!r}")
        sys.exit(1)
    at = found + len(line)
PY
}

# A panel's tray on the session bus: the status-notifier watcher with a host registered.
start_tray_host() {
  "$(dirname "$close_request")/status_notifier_watcher" >"$work/watcher.log" 2>&1 &
  watcher_ready() { grep -q '^ready$' "$work/watcher.log"; }
  wait_until "the tray host" watcher_ready
}

# Starts the copy of the program in $work/bin (its llama-server is the fake) with the driver
# reading from a pipe on fd 3.
start_host() {
  mkfifo "$work/driver"
  exec 3<>"$work/driver"
  "$work/bin/quorvanta" <"$work/driver" >"$work/out.log" 2>&1 &
  pid=$!
}

answered() { [ "$(grep -c "^driver: $1 " "$work/out.log" || true)" -gt "$2" ]; }

# Sends one command to the driver and prints its answer body; fails unless it is "ok".
drive() {
  local command="$1" args="$2"
  local before
  before=$(grep -c "^driver: $command " "$work/out.log" || true)
  echo "$command $args" >&3
  wait_until "answer to $command" answered "$command" "$before"
  local line
  line=$(grep "^driver: $command " "$work/out.log" | tail -n1)
  case "$line" in
    "driver: $command ok "*) echo "${line#"driver: $command ok "}" ;;
    *) fail "$command answered: $line" ;;
  esac
}

json_text() { python3 -c 'import json, sys; print(json.loads(sys.argv[1]))' "$1"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts the fake server through the command and answers its pid.
start_server() {
  local port
  port=$(free_port)
  drive llama_server_start "{\"modelPath\": \"$work/models/tiny.gguf\", \"port\": $port}" >/dev/null
  python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["pid"])' "$work/fake.jsonl"
}

gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }

upload() { json_text "$(drive save_temp_file "{\"fileName\": \"$1\", \"fileData\": [104, 105]}")"; }

wait_exit() {
  local deadline=$((SECONDS + 90))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not exit"
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  # GLib and GTK report a call they refuse as "<domain>-CRITICAL **"; our code makes none.
  ! grep -q -- '-CRITICAL \*\*' "$work/out.log" || fail "a GLib or GTK call was refused"
}

map_state() { xwininfo -id "$1" | sed -n 's/^ *Map State: //p'; }
is_mapped() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
visible_windows() { xdotool search --onlyvisible --name '^Quorvanta\.app$' 2>/dev/null | wc -l; }
one_window() { [ "$(visible_windows)" -eq 1 ]; }

scenario_signal() {
  local signal="$1" received="$2"
  local uuid=0b9f2c1e-5a7d-4c3b-9e8f-1a2b3c4d5e6f
  for n in 1 2 3; do
    touch -d '25 hours ago' "$TMPDIR/${uuid%?}$n"_x
  done
  touch -d '23 hours ago' "$TMPDIR/${uuid%?}4_x"
  touch -d '25 hours ago' "$TMPDIR/notes_x"

  start_host
  wait_started
  wait_log " INFO cleanup: Cleaned up 3 old temporary file(s) on startup"
  for n in 1 2 3; do
    [ ! -e "$TMPDIR/${uuid%?}$n"_x ] || fail "old upload $n kept"
  done
  [ -e "$TMPDIR/${uuid%?}4_x" ] || fail "the 23 h old upload was deleted"
  [ -e "$TMPDIR/notes_x" ] || fail "a file not named like an upload was deleted"

  local first second server
  first=$(upload notes.txt)
  second=$(upload table.csv)
  server=$(start_server)
  kill -0 "$server" || fail "the fake server is not running"

  kill "-$signal" "$pid"
  wait_exit
  [ "$status" -eq 0 ] || fail "exit status $status"
  log_in_order "INFO shutdown: $received" \
    " INFO shutdown: Starting cleanup operations" \
    " INFO shutdown: Stopping llama-server" \
    " INFO shutdown: Cleaning up temporary files" \
    " INFO shutdown: Cleaned up 2 temporary file(s)" \
    " INFO shutdown: Cleanup complete, exiting"
  no_log "Failed to stop llama-server"
  no_log "Exit requested"
  gone "$server" || fail "the server outlived the program"
  { [ ! -e "$first" ] && [ ! -e "$second" ]; } || fail "uploads were not deleted"
  [ -e "$TMPDIR/${uuid%?}4_x" ] || fail "the exit deleted an upload of another run"
}

scenario_window() {
  start_tray_host
  start_host
  wait_started
  log_in_order " INFO tray: System tray initialized" \
    "DEBUG shutdown: Signal handlers registered (SIGTERM, SIGINT)" \
    " INFO init: Application initialization complete"
  wait_log " INFO shortcuts: Registered global shortcut: Cmd/Ctrl+Shift+L to toggle window"
  wait_until "the window" one_window
  local wid
  wid=$(xdotool search --onlyvisible --name '^Quorvanta\.app$' | head -n1)

  "$close_request" "$wid"
  wait_until "the window to hide" is_unmapped "$wid"
  wait_log "DEBUG tray: Window hidden to tray"
  sleep 0.3
  kill -0 "$pid" || fail "a close request ended the program"

  xdotool key super+shift+l
  wait_until "the shortcut to show the window" is_mapped "$wid"
  wait_log "DEBUG shortcuts: Window shown via global shortcut"
  xdotool key super+shift+l
  wait_until "the shortcut to hide the window" is_unmapped "$wid"
  wait_log "DEBUG shortcuts: Window hidden via global shortcut"

  local second=0
  timeout 20 "$work/bin/quorvanta" "quorvanta://models/hf/llm/org/repo" </dev/null \
    >"$work/second.log" 2>&1 || second=$?
  [ "$second" -eq 0 ] || fail "the second launch ended with $second"
  wait_until "the second launch to present the window" is_mapped "$wid"
  wait_log ' INFO deep_link: Deep link received: "quorvanta://models/hf/llm/org/repo"'
  [ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows after the second launch"
  timeout 20 "$work/bin/quorvanta" </dev/null >>"$work/second.log" 2>&1 || fail "a plain second launch failed"
  sleep 0.5
  [ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows after the third launch"
  kill -0 "$pid" || fail "the first instance ended"

  # Control+Q: the held exit stops the server and deletes the uploads, then exits with 0.
  local file server
  file=$(upload notes.md)
  server=$(start_server)
  xdotool windowfocus --sync "$wid"
  xdotool key ctrl+q
  wait_exit
  [ "$status" -eq 0 ] || fail "exit status $status after Control+Q"
  log_in_order " INFO shutdown: Exit requested (Cmd+Q), performing cleanup" \
    " INFO shutdown: Stopped llama-server on Cmd+Q" \
    " INFO shutdown: Cleaned up 1 temp file(s)"
  no_log "Received SIG"
  gone "$server" || fail "the server outlived the program"
  [ ! -e "$file" ] || fail "the upload was not deleted"
}

# The tray as the panel sees it: the indicator's menu (dbusmenu) on our session-bus connection.
tray_bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner app.quorvanta | sed -n "s/^('\(.*\)',)$/\1/p"; }
tray_menu() { gdbus call --session --dest "$(tray_bus)" --object-path "$tray_path/Menu" \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'; }
# The menu's items, one "<id> <label>" line each ("-" for the separator).
tray_items() {
  tray_menu | python3 -c '
import re, sys
for item, props in re.findall(r"<\((\d+), \{([^}]*)\}", sys.stdin.read()):
    label = re.search(r"label.: <.([^\x27]*)", props)
    print(item, label.group(1) if label else "-")'
}
tray_click() {
  local id
  id=$(tray_items | awk -v label="$1" '{ i = $1; $1 = ""; if (substr($0, 2) == label) print i }')
  [ -n "$id" ] || fail "no tray item $1"
  # As a panel does: the menu is asked for and opened, the item clicked, the menu closed (Quit
  # may end the program before that).
  local menu=(gdbus call --session --dest "$(tray_bus)" --object-path "$tray_path/Menu")
  "${menu[@]}" --method com.canonical.dbusmenu.AboutToShow 0 >/dev/null
  "${menu[@]}" --method com.canonical.dbusmenu.Event -- 0 opened '<int32 0>' 0 >/dev/null
  "${menu[@]}" --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null
  "${menu[@]}" --method com.canonical.dbusmenu.Event -- 0 closed '<int32 0>' 0 >/dev/null 2>&1 || true
}
tray_middle_click() {
  gdbus call --session --dest "$(tray_bus)" --object-path "$tray_path" \
    --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null
}
tray_path=/org/ayatana/NotificationItem/app_quorvanta

scenario_no_tray() {
  start_host
  wait_started
  wait_until "the window" one_window
  local wid
  wid=$(xdotool search --onlyvisible --name '^Quorvanta\.app$' | head -n1)
  "$close_request" "$wid"
  wait_log " INFO tray: No tray host on the session bus: window minimised instead of hidden"
  sleep 0.5
  is_mapped "$wid" || fail "the window went away with no tray to bring it back"
  kill -0 "$pid" || fail "a close request ended the program"
  no_log "Window hidden to tray"
  xdotool windowfocus --sync "$wid"
  xdotool key ctrl+q
  wait_exit
  [ "$status" -eq 0 ] || fail "exit status $status after Control+Q"
}

scenario_tray() {
  start_tray_host
  start_host
  wait_started
  wait_log " INFO tray: System tray initialized"
  [ "$(identify -format '%w %h %[channels]' "$XDG_RUNTIME_DIR/app.quorvanta/quorvanta-tray.png")" = "256 256 srgba" ] ||
    fail "tray icon: $(identify "$XDG_RUNTIME_DIR/app.quorvanta/quorvanta-tray.png" 2>&1)"
  wait_until "the window" one_window
  local wid
  wid=$(xdotool search --onlyvisible --name '^Quorvanta\.app$' | head -n1)
  gdbus call --session --dest "$(tray_bus)" --object-path "$tray_path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title |
    grep -qF "(<'Quorvanta'>,)" || fail "tray title"
  [ "$(tray_items | cut -d' ' -f2- | paste -sd'|')" = "Show/Hide|New Chat|-|Quit Quorvanta" ] ||
    fail "tray menu: $(tray_items)"

  "$close_request" "$wid"
  wait_until "the window to hide" is_unmapped "$wid"
  tray_click "New Chat"
  wait_until "New Chat to show the window" is_mapped "$wid"
  tray_click "Show/Hide"
  wait_until "Show/Hide to hide the window" is_unmapped "$wid"
  tray_click "Show/Hide"
  wait_until "Show/Hide to show the window" is_mapped "$wid"
  # A middle click on the icon is Show/Hide.
  tray_middle_click
  wait_until "a middle click to hide the window" is_unmapped "$wid"
  tray_middle_click
  wait_until "a middle click to show the window" is_mapped "$wid"

  local file server
  file=$(upload notes.json)
  server=$(start_server)
  tray_click "Quit Quorvanta"
  wait_exit
  [ "$status" -eq 0 ] || fail "exit status $status after the tray's Quit"
  log_in_order " INFO tray: Stopped llama-server on quit" \
    " INFO shutdown: Exit requested (Cmd+Q), performing cleanup" \
    " INFO shutdown: Cleaned up 1 temp file(s)"
  no_log "Stopped llama-server on Cmd+Q"
  gone "$server" || fail "the server outlived the program"
  [ ! -e "$file" ] || fail "the upload was not deleted"
}

scenario_restart() {
  start_host
  wait_started
  wait_until "the window" one_window
  local file server
  file=$(upload notes.txt)
  server=$(start_server)
  drive process.restart "{}" >/dev/null
  wait_log " INFO shutdown: Restarting as \"$work/bin/quorvanta\""
  started_twice() { [ "$(grep -c ' INFO init: Application initialization complete' "$log_file")" -eq 2 ]; }
  wait_limit=90 wait_until "the second start-up" started_twice
  log_in_order " INFO shutdown: Restart requested into \"$work/bin/quorvanta\"" \
    " INFO shutdown: Exit requested (Cmd+Q), performing cleanup" \
    " INFO shutdown: Stopped llama-server on Cmd+Q" \
    " INFO shutdown: Cleaned up 1 temp file(s)" \
    " INFO shutdown: Restarting as" \
    " INFO init: Starting application initialization"
  kill -0 "$pid" || fail "the restarted program is not the same process"
  gone "$server" || fail "the server outlived the restart"
  [ ! -e "$file" ] || fail "the upload was not deleted"
  wait_until "the restarted window" one_window
  [ -n "$(tray_bus)" ] || fail "the restarted program does not own the single-instance name"
  [ "$(tr '\0' ' ' <"/proc/$pid/cmdline")" = "$work/bin/quorvanta " ] || fail "arguments: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
  kill -TERM "$pid"
  wait_exit
  [ "$status" -eq 0 ] || fail "exit status $status after the restart"
}

scenario_bad_database() {
  mkdir -p "$XDG_DATA_HOME/app.quorvanta"
  head -c 4096 /dev/urandom >"$XDG_DATA_HOME/app.quorvanta/local_llm.db"
  start_host
  wait_exit
  [ "$status" -eq 101 ] || fail "exit status $status"
  log_in_order " INFO init: Starting application initialization" \
    "ERROR panic: FATAL: Application panic occurred" \
    "payload=Failed to setup app: Failed to initialize database at \"$XDG_DATA_HOME/app.quorvanta/local_llm.db\": " \
    ". Please check file permissions and restart the application."
  no_log "System tray initialized"
  no_log "Signal handlers registered"
  no_log "global shortcut"
}

if [ "${5:-}" = "--inner" ]; then
  work="$6"
  exec 4>&1  # fail() reports here, also from inside command substitutions
  log_file="$XDG_DATA_HOME/Quorvanta/logs/quorvanta.log.$(date -u +%F)"
  mkdir -p "$work/bin/llama-server" "$work/models"
  cp "$host" "$work/bin/quorvanta"
  ln -s "$fake" "$work/bin/llama-server/llama-server"
  { printf GGUF; head -c 1020 /dev/zero; } >"$work/models/tiny.gguf"
  export FAKE_LLAMA_LOG="$work/fake.jsonl"
  shift 6
  "scenario_$scenario" "$@"
  echo "lifecycle $scenario: passed"
  exit 0
fi

work="$(mktemp -d)"
trap '[ -n "${LIFECYCLE_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
export SPDLOG_LEVEL=debug NO_COLOR=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$TMPDIR"
# A session bus that starts no services of its own (portals, accessibility): the program only
# needs the bus for its single-instance name and the tray's objects.
cat >"$work/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
mkdir -m 0700 "$XDG_RUNTIME_DIR"
case "$scenario" in
  signal_term) args=(TERM "Received SIGTERM, initiating graceful shutdown") ;;
  signal_int) args=(INT "Received SIGINT (Ctrl+C), initiating graceful shutdown") ;;
  window | no_tray | tray | bad_database | restart) args=() ;;
  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
scenario="${scenario%_term}"
scenario="${scenario%_int}"
# The session's own services are noisy on standard error; shown only when the test fails.
status=0
dbus-run-session --config-file="$work/session.conf" -- xvfb-run -a -s "-screen 0 1400x1000x24" \
  "$self" "$scenario" "$host" "$close_request" "$fake" --inner "$work" "${args[@]}" \
  2>"$work/session.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- session (standard error)"
  tail -n 40 "$work/session.log"
fi
exit "$status"
