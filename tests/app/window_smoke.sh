#!/usr/bin/env bash
# The real program in a real window under Xvfb: it writes the day's log file, loads the page
# from the embedded table, the page's first bridge call is answered, and SIGTERM ends it with 0.
set -euo pipefail
bin="$(realpath "$1")"
self="$(realpath "$0")"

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
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  echo "exit status $status"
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
