#!/usr/bin/env bash
# Builds the minimal WebKitGTK shell, the paint watcher and the key typer with pkg-config and
# runs the start-up and memory benchmark for the given build (default build-bench) in its own
# D-Bus session and X server. A second build dir ("before") is run in the same rounds, for a
# change measured beside its base.
#   bench/startup/run.sh [build dir] [before build dir]
#   BENCH_ROUNDS=5 BENCH_IDLE_S=30 by default; BENCH_SMAPS=1 adds Pss by mapping
# The usable-screen starts run the real llama-server (QUORVANTA_LLAMA_SERVER, default the one
# beside the build's program; BENCH_SERVER_THREADS=1) on 127.0.0.1:18081, each under the shared
# lock of that port, which the benchmark takes itself for each such start.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
programs=("$build/quorvanta")
[ -z "${2:-}" ] || programs+=("$(realpath "$2")/quorvanta")
mkdir -p "$build/bench"
# shellcheck disable=SC2046
cc -O2 -o "$build/bench/minimal_shell" "$root/bench/startup/minimal_shell.c" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
# shellcheck disable=SC2046
cc -O2 -o "$build/bench/paint_watch" "$root/bench/startup/paint_watch.c" \
  $(pkg-config --cflags --libs x11 xdamage) -lm
# shellcheck disable=SC2046
cc -O2 -o "$build/bench/key_typer" "$root/bench/startup/key_typer.c" \
  $(pkg-config --cflags --libs x11 xtst)
# The session's accessibility daemon writes a line to the same output; the figures start at "{".
dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" \
  python3 "$root/bench/startup/startup_bench.py" "$build/bench/paint_watch" "$build/bench/key_typer" \
    "$build/bench/minimal_shell" "${programs[@]}" |
  sed -n '/^{/,$p'
