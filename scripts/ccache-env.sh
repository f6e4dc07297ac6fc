# shellcheck shell=bash
# shellcheck disable=SC2154 # root and build_dir are the sourcing script's
# The compiler cache for the native builds (sourced, not run; expects $root and $build_dir):
# sets ccache_args, the cmake settings that put ccache in front of the compilers, and
# ccache_report, which says how many of the build's compiles since then were cache hits.
# The cache is ccache's own (~/.cache/ccache). CCACHE_BASEDIR makes the paths under the clone
# relative and CCACHE_NOHASHDIR leaves the build dir out of the hash, so a clone at another path
# (CI's fresh one) hits what the developer's own build put there. The settings ride in the
# launcher, so a later `cmake --build` by hand uses them too; each compile's outcome goes to
# <build dir>/ccache-stats.log.
ccache_args=()
ccache_log=""
if command -v ccache >/dev/null; then
    ccache_log="$build_dir/ccache-stats.log"
    ccache_launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=true;CCACHE_STATSLOG=$ccache_log;ccache"
    # shellcheck disable=SC2034 # read by the sourcing script
    ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER="$ccache_launcher"
        -DCMAKE_CXX_COMPILER_LAUNCHER="$ccache_launcher")
    mkdir -p "$build_dir"
    : >"$ccache_log"
fi

ccache_report() {
    [ -n "$ccache_log" ] && [ -f "$ccache_log" ] || return 0
    local hits misses
    hits="$(grep -cE '^(direct|preprocessed)_cache_hit$' "$ccache_log" || true)"
    misses="$(grep -cE '^cache_miss$' "$ccache_log" || true)"
    printf 'ccache: %d of %d compiles were cache hits\n' "$hits" "$((hits + misses))" >&2
}
