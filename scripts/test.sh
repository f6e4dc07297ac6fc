#!/usr/bin/env bash
# Builds everything, checks the style (scripts/lint.sh), then runs every test: native
# (GoogleTest), the page (Vitest), the end-to-end suite in Chromium, the real and fake
# llama-server checks and the window smoke test; then the native suites again under ASan and
# UBSan (scripts/test-sanitized.sh, in build-asan/). Arguments go to the first ctest run.
# QUORVANTA_SKIP_SANITIZED=1 leaves out the sanitized pass (about ten minutes on a cold cache).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/lint.sh"
build_dir="${QUORVANTA_BUILD_DIR:-$root/build}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
if [ "${QUORVANTA_SKIP_SANITIZED:-0}" != 1 ]; then
  "$root/scripts/test-sanitized.sh"
fi
