# shellcheck shell=bash
# The compiler cache for the native builds (sourced, not run; expects $root): sets ccache_args,
# the cmake settings that put ccache in front of the compilers, and ccache_report, which says how
# many of the compiles since the script sourced this file were cache hits.
# The cache is ccache's own (~/.cache/ccache). CCACHE_BASEDIR makes the paths under the clone
# relative and CCACHE_NOHASHDIR leaves the build dir out of the hash, so a clone at another path
# (CI's fresh one) hits what the developer's own build put there. The settings ride in the
# launcher, so a later `cmake --build` by hand uses them too.
ccache_args=()
ccache_before=""
if command -v ccache >/dev/null; then
    # shellcheck disable=SC2154 # root is the sourcing script's
    ccache_launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=true;ccache"
    # shellcheck disable=SC2034 # read by the sourcing script
    ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER="$ccache_launcher"
        -DCMAKE_CXX_COMPILER_LAUNCHER="$ccache_launcher")
    ccache_before="$(ccache --print-stats 2>/dev/null || true)"
fi

ccache_report() {
    [ -n "$ccache_before" ] || return 0
    ccache --print-stats 2>/dev/null | python3 -c '
import sys
def read(text):
    return {k: int(v) for k, v in (l.split("\t") for l in text.splitlines() if l.count("\t") == 1) if v.isdigit()}
before, after = read(sys.argv[1]), read(sys.stdin.read())
d = {k: after.get(k, 0) - before.get(k, 0) for k in after}
hits = d.get("direct_cache_hit", 0) + d.get("preprocessed_cache_hit", 0)
print("ccache:", hits, "hits,", d.get("cache_miss", 0), "misses")' "$ccache_before" >&2 || true
}
