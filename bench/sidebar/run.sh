#!/usr/bin/env bash
# Runs the sidebar benchmark against the loopback shell of the given build (default
# build-bench), as built and with the TCP_NODELAY preload shim; with a second build dir, compares
# the two builds' programs on the same store instead. BENCH_CONVERSATIONS=10000 and
# BENCH_ROUNDS=5 by default.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
if [[ -n "${2:-}" ]]; then
    QUORVANTA_BIN="$build/quorvanta" BASELINE_BIN="$(realpath "$2")/quorvanta" \
        node "$root/bench/sidebar/sidebar_bench.mjs"
    exit
fi
shim="$("$root/bench/common/build_shim.sh" "$build")"
QUORVANTA_BIN="$build/quorvanta" NODELAY_SHIM="$shim" node "$root/bench/sidebar/sidebar_bench.mjs"
