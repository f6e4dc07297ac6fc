#!/usr/bin/env bash
# Builds the TCP_NODELAY preload shim and runs the bridge round-trip benchmark against the
# loopback shell of the given build (default build-bench).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
mkdir -p "$build/bench"
cc -O2 -shared -fPIC -o "$build/bench/nodelay_shim.so" "$root/bench/bridge/nodelay_shim.c" -ldl
QUORVANTA_BIN="$build/quorvanta" NODELAY_SHIM="$build/bench/nodelay_shim.so" \
  node "$root/bench/bridge/bridge_bench.mjs"
