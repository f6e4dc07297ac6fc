#!/usr/bin/env bash
# Builds everything, then runs every test: native (GoogleTest), the page (Vitest), the
# end-to-end suite in Chromium, the real and fake llama-server checks and the window smoke test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build_dir="${QUORVANTA_BUILD_DIR:-$root/build}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
