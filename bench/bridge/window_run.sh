#!/usr/bin/env bash
# Builds window_bridge_bench against a configured and built program tree (default build-bench),
# with the same compile flags as src/main.cpp and the program's own link line, and runs it in
# its own D-Bus session and X server on throw-away data dirs. BENCH_MODE=upload measures the
# 50 MiB uploads instead of the round trip; BENCH_MODE=ttft the time to the first token with the
# real llama-server (QUORVANTA_LLAMA_SERVER, default the cached 3.21.1 build) and the tiny test
# model, on 127.0.0.1:18081: run it under the shared lock (flock /tmp/qv-18081.lock). With
# BENCH_SERVER_THREADS=N the server runs with N threads (behind a wrapper beside the bench that
# adds "--threads N", since the program passes no thread setting to it), so that its own time
# is steady; by default with its own default (a thread per core). With
# QUORVANTA_LLAMA_SERVER=tests/fakes/fake_llama_server.py and FAKE_LLAMA_LOG=<file> it runs
# against the fake server, and the summary counts the preflights each chat request paid.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
out="$build/bench"
mkdir -p "$out"
"$root/bench/common/build_window_bench.sh" "$build" "$root/bench/bridge/window_bridge_bench.cpp" \
  "$out/window_bridge_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
if [ "${BENCH_MODE:-}" = ttft ]; then
  # The setup marked done and the tiny model chosen, the server beside the program.
  server="${QUORVANTA_LLAMA_SERVER:-$HOME/.cache/quorvanta/llama-server-3.21.1/llama-server}"
  mkdir -p "$out/llama-server" "$work/data/app.quorvanta"
  # Removed first: writing the wrapper through the link would overwrite the server itself.
  rm -f "$out/llama-server/llama-server"
  if [ -n "${BENCH_SERVER_THREADS:-}" ]; then
    printf '#!/bin/sh\nexec "%s" "$@" --threads %d\n' "$(realpath "$server")" "$BENCH_SERVER_THREADS" \
      >"$out/llama-server/llama-server"
    chmod +x "$out/llama-server/llama-server"
  else
    ln -s "$server" "$out/llama-server/llama-server"
  fi
  python3 "$root/tests/fixtures/make_tiny_gguf.py" "$work/tiny.gguf"
  python3 - "$work/data/app.quorvanta/settings.json" "$work/tiny.gguf" <<'PY'
import json, sys
setup = {"state": {"currentStep": 6, "completed": True, "skipped": False, "useExternalModel": False}, "version": 1}
model = {"state": {"llamaCppModelPath": sys.argv[2], "isModelLoaded": True}, "version": 0}
json.dump({"setup-storage": json.dumps(setup), "model-storage": json.dumps(model)}, open(sys.argv[1], "w"))
PY
fi
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$out/window_bridge_bench" \
  2>"$work/stderr" | python3 "$root/bench/bridge/summarize.py" || { tail -n 30 "$work/stderr"; exit 1; }
