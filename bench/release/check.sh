#!/usr/bin/env bash
# Release check, by hand (not in CI): runs the start-up (with the usable screen), bridge
# (loopback shell and window), first-token (loopback shell and window, each also with a
# one-thread server) and sidebar (loopback shell and window) benchmarks against one build (default
# build-bench), one after the other, keeps each one's JSON report in the output dir and prints
# every ratio against its goal.
#   bench/release/check.sh [build dir] [output dir]
#   CHECKS="startup bridge window ttft ttft-one-thread window-ttft window-ttft-one-thread sidebar
#   window-sidebar" by default
# The first-token runs bind 127.0.0.1:18081 and take the shared lock for it; the start-up's
# usable-screen starts take it themselves, for each start.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
out="$(realpath -m "${2:-$build/bench/release-$(date -u +%Y%m%dT%H%M%SZ)}")"
checks="${CHECKS:-startup bridge window ttft ttft-one-thread window-ttft window-ttft-one-thread sidebar window-sidebar}"
mkdir -p "$out"

run() {
  local name="$1"
  shift
  printf '==> %s (load average %s)\n' "$name" "$(cut -d' ' -f1 /proc/loadavg)" >&2
  if ! "$@" >"$out/$name.json" 2>"$out/$name.log"; then
    printf '%s failed; the last lines of %s:\n' "$name" "$out/$name.log" >&2
    tail -n 20 "$out/$name.log" >&2
  fi
}

for check in $checks; do
  case "$check" in
    startup) run startup "$root/bench/startup/run.sh" "$build" ;;
    bridge) run bridge "$root/bench/bridge/run.sh" "$build" ;;
    window) run window "$root/bench/bridge/window_run.sh" "$build" ;;
    ttft) run ttft flock /tmp/qv-18081.lock "$root/bench/chat/run.sh" ttft "$build" ;;
    ttft-one-thread)
      run ttft_one_thread env BENCH_SERVER_THREADS=1 flock /tmp/qv-18081.lock "$root/bench/chat/run.sh" ttft "$build" ;;
    window-ttft)
      run window_ttft env BENCH_MODE=ttft flock /tmp/qv-18081.lock "$root/bench/bridge/window_run.sh" "$build" ;;
    window-ttft-one-thread)
      run window_ttft_one_thread env BENCH_MODE=ttft BENCH_SERVER_THREADS=1 flock /tmp/qv-18081.lock \
        "$root/bench/bridge/window_run.sh" "$build" ;;
    sidebar) run sidebar "$root/bench/sidebar/run.sh" "$build" ;;
    window-sidebar) run window_sidebar "$root/bench/sidebar/window_run.sh" "$build" ;;
    *) echo "unknown check: $check" >&2; exit 2 ;;
  esac
done
python3 "$root/bench/release/summarize.py" "$out"
