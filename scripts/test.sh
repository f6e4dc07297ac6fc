#!/usr/bin/env bash
# Builds everything, checks the style (scripts/lint.sh), then runs every test: native
# (GoogleTest), the page (Vitest), the end-to-end suite in Chromium, the real and fake
# llama-server checks and the window smoke test; then the native suites again under ASan and
# UBSan (scripts/test-sanitized.sh, in build-asan/). Arguments go to the first ctest run.
# QUORVANTA_SKIP_SANITIZED=1 leaves out the sanitized pass.
# Each phase says how long it took as it ends, and a table of them all closes the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/phase.sh
. "$root/scripts/phase.sh"
if [ -z "${QUORVANTA_PHASE_LOG:-}" ]; then
  QUORVANTA_PHASE_LOG="$(mktemp)"
  export QUORVANTA_PHASE_LOG
  # shellcheck disable=SC2064 # the file's name is fixed now
  trap "phase_exit; phase_table '$QUORVANTA_PHASE_LOG'; rm -f '$QUORVANTA_PHASE_LOG'" EXIT
else
  trap phase_exit EXIT
fi
"$root/scripts/setup.sh"
phase_begin lint
"$root/scripts/lint.sh"
phase_begin tests
build_dir="${QUORVANTA_BUILD_DIR:-$root/build}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
phase_end
if [ "${QUORVANTA_SKIP_SANITIZED:-0}" != 1 ]; then
  "$root/scripts/test-sanitized.sh"
fi
