#!/usr/bin/env bash
# Runs the bridge round-trip benchmark against the loopback shell of the given build (default
# build-bench), as built and with the TCP_NODELAY preload shim.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
shim="$("$root/bench/common/build_shim.sh" "$build")"
QUORVANTA_BIN="$build/quorvanta" NODELAY_SHIM="$shim" node "$root/bench/bridge/bridge_bench.mjs"
