#!/usr/bin/env bash
# Runs the settings-page benchmark against the loopback shell of the given build (default
# build-bench). BENCH_CONVERSATIONS=10000 and BENCH_ROUNDS=5 by default.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-bench}")"
QUORVANTA_BIN="$build/quorvanta" node "$root/bench/settings/settings_bench.mjs"
