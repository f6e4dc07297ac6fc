#!/usr/bin/env bash
# The real program in a real window under Xvfb: it writes the day's log file, loads the page
# from the embedded table, the page's first bridge call is answered, a fresh data dir opens on
# the setup wizard, and SIGTERM ends it with 0 and no GLib or GTK critical warning. The wizard
# shows itself through the store: only its welcome step goes on at Enter, which stores step 2
# in "settings.json".
set -euo pipefail
bin="$(realpath "$1")"
self="$(realpath "$0")"

# The stored wizard step is past the welcome and setup is not complete (each entry is JSON text).
wizard_left_welcome() {
  python3 -c '
import json, sys
state = json.loads(json.load(open(sys.argv[1]))["setup-storage"])["state"]
sys.exit(0 if state["currentStep"] >= 2 and not state["completed"] else 1)
' "$1/data/app.quorvanta/settings.json" 2>/dev/null
}

if [ "${2:-}" = "--inner" ]; then
  work="$3"
  "$bin" >"$work/out.log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 60))
  until grep -Eq "bridge: [a-z_.]+ answered [0-9]+" "$work/out.log" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "the page never reached the bridge"
      cat "$work/out.log"
      kill -9 "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.2
  done
  command -v xdotool >/dev/null || { echo "xdotool is not installed"; kill -9 "$pid"; exit 1; }
  wid=""
  deadline=$((SECONDS + 60))
  until wizard_left_welcome "$work"; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "the welcome step never answered Enter (no step 2 in settings.json)"
      cat "$work/out.log"
      kill -9 "$pid" 2>/dev/null || true
      exit 1
    fi
    [ -n "$wid" ] || wid="$(xdotool search --onlyvisible --name '^Quorvanta\.app$' 2>/dev/null | head -n1)" || true
    if [ -n "$wid" ]; then
      # A click on the page's empty upper area gives the web view the keyboard.
      xdotool mousemove --window "$wid" 600 60 click 1 2>/dev/null || true
      xdotool key Return 2>/dev/null || true
    fi
    sleep 0.5
  done
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  echo "exit status $status"
  if grep -q -- '-CRITICAL \*\*' "$work/out.log"; then
    echo "a GLib or GTK call was refused:"
    cat "$work/out.log"
    exit 1
  fi
  [ "$status" -eq 0 ]
  exit
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" TMPDIR="$work"
export SPDLOG_LEVEL=debug NO_COLOR=1
mkdir -p "$HOME"
dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$self" "$bin" --inner "$work"

log_file="$XDG_DATA_HOME/Quorvanta/logs/quorvanta.log.$(date -u +%F)"
test -f "$log_file" || { echo "no log file $log_file"; exit 1; }
head -n1 "$log_file" | grep -q 'init: Log files written to: ' || { echo "bad first line"; head -n1 "$log_file"; exit 1; }
echo "1 passed, 0 failed"
