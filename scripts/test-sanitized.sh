#!/usr/bin/env bash
# Builds the native suites with AddressSanitizer and UBSan (the "asan" preset, in build-asan/) and
# runs the tests labelled "native": every GoogleTest suite and the lifecycle tests (the program
# without its page under Xvfb). Any finding fails the test that hit it. The build makes the test
# programs only (not the program, its page or its update copies), at -O1 with line tables for the
# reports' stacks (-g1), through the same compiler cache as the main build.
# `./scripts/test-sanitized.sh tsan` does the same with ThreadSanitizer in build-tsan/. Expects
# ./scripts/setup.sh to have run.
# The asan pass leaves out two groups (CMakePresets.json): the PDF text tests, whose reader child
# runs under a 1 GiB address-space limit that ASan's shadow memory cannot fit in, and the
# lifecycle tests, where the tray library's fallback icon (no tray host on the test bus) reads
# past the end of the icon theme's path list, which faults at random under ASan's allocator.
# The page's suites (Vitest, the end-to-end suite, the real-window tests) are not run here: the
# code under test there is the page and the unsanitized program, which the plain pass covers.
# The build's output goes to <build dir>/build.log and the tests' to <build dir>/tests.log; the
# terminal shows progress and the output of failing tests only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-asan}"
build_dir="$root/build-$preset"
jobs="${QUORVANTA_TEST_JOBS:-$(nproc)}"
cd "$root"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
# shellcheck source=scripts/phase.sh
. "$root/scripts/phase.sh"
trap phase_exit EXIT

phase_begin "$preset build"
llama_bin="$("$root/scripts/build-llama-server.sh" | head -n1)"
say "Building the native suites with the $preset preset in $build_dir (log: $build_dir/build.log)"
mkdir -p "$build_dir"
# shellcheck source=scripts/ccache-env.sh
. "$root/scripts/ccache-env.sh"
if ! { cmake --preset "$preset" -DQUORVANTA_LLAMA_SERVER="$llama_bin" "${ccache_args[@]}" &&
    cmake --build --preset "$preset"; } >"$build_dir/build.log" 2>&1; then
    tail -n 60 "$build_dir/build.log" >&2
    say "The $preset build failed (whole log: $build_dir/build.log)"
    exit 1
fi
ccache_report
phase_begin "$preset tests"

# A test that fails runs once more: a few tests hold time limits (a stall limit, a progress
# throttle) that the sanitizers' slowdown on a busy machine can overrun; a finding fails both runs.
# ctest prints a line per test: show every 100th passing one as progress, and every other line
# (failures, their output, the summary) as it comes.
set +e
ctest --preset "$preset" -j "$jobs" --repeat until-pass:2 --output-log "$build_dir/tests.log" |
    awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed/ {
             split($1, at, "/"); if (at[1] % 100 == 0) print "    " at[1] "/" at[2] " passed"; next }
         /^(Test project|Constructing|Updating|Checking|Start processing| +Start +[0-9]+:)/ { next }
         { print }'
status="${PIPESTATUS[0]}"
set -e
say "whole log of the $preset suites: $build_dir/tests.log"
[ "$status" -eq 0 ] || exit "$status"
phase_end
