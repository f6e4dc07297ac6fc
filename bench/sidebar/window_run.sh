#!/usr/bin/env bash
# The sidebar's landing in the program's window (window_sidebar_bench.cpp), built against the
# given build tree (default build-bench) and run in its own D-Bus session and X server on
# throw-away data dirs; the store is filled once and kept for every run. With a second build
# dir, both builds' programs run on the same store in BENCH_BLOCKS (4) blocks, the order swapped
# every block. BENCH_CONVERSATIONS=10000 and BENCH_ROUNDS=5 (landings per run) by default.
#   bench/sidebar/window_run.sh [build dir] [baseline build dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
programs=()
for dir in "${1:-$root/build-bench}" ${2:+"$2"}; do
  dir="$(realpath "$dir")"
  # A build tree is built; a dir without one brings its bench/window_sidebar_bench already built.
  if [ -f "$dir/build.ninja" ]; then
    mkdir -p "$dir/bench"
    "$root/bench/common/build_window_bench.sh" "$dir" "$root/bench/sidebar/window_sidebar_bench.cpp" \
      "$dir/bench/window_sidebar_bench"
  fi
  programs+=("$dir/bench/window_sidebar_bench")
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$work/data/app.quorvanta" "$work/runs"
python3 - "$work/data/app.quorvanta/settings.json" <<'PY'
import json, sys
setup = {"state": {"currentStep": 6, "completed": True, "skipped": False, "useExternalModel": False}, "version": 1}
json.dump({"setup-storage": json.dumps(setup)}, open(sys.argv[1], "w"))
PY
blocks="${BENCH_BLOCKS:-4}"
[ "${#programs[@]}" -gt 1 ] || blocks=1
for ((block = 0; block < blocks; block++)); do
  order=(0 1)
  [ "${#programs[@]}" -gt 1 ] || order=(0)
  (( block % 2 == 0 )) || order=(1 0)
  for side in "${order[@]}"; do
    HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
      XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" BENCH_PROBE="$root/bench/sidebar/landing_probe.js" \
      dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "${programs[$side]}" \
      2>"$work/stderr" | sed -n 's/^window-sidebar-bench //p' >>"$work/runs/$side" ||
      { tail -n 30 "$work/stderr"; exit 1; }
    cut -d' ' -f1 /proc/loadavg >>"$work/runs/load"
  done
done
python3 - "$work/runs" "${programs[@]}" <<'PY'
import json, pathlib, statistics, sys
runs, programs = pathlib.Path(sys.argv[1]), sys.argv[2:]
def summary(side):
    lines = [json.loads(l) for l in (runs / str(side)).read_text().splitlines() if l.strip()]
    landings = [l for run in lines for l in run["landings"]]
    med = lambda values: round(statistics.median(values), 1) if values else None
    steps = {k: med([l["steps"][k] for l in landings if l["steps"][k] is not None]) for k in landings[0]["steps"]}
    painted = sorted(l["fromRouteChange"] for l in landings)
    return {"program": programs[side], "rounds": len(landings), "rowsBuilt": landings[0]["rows"],
            "fills": [run["fill"] for run in lines],
            "listSentToListPaintedMedianMs": med([l["fromListSent"] for l in landings if l["fromListSent"] is not None]),
            "routeChangeToListPaintedMedianMs": med(painted),
            "routeChangeToListPaintedP90Ms": painted[max(0, -(-len(painted) * 9 // 10) - 1)],
            "listCallMedianMs": med([l["listCall"] for l in landings if l["listCall"] is not None]),
            "navigationStartToListPaintedMedianMs": med([l["fromNavigationStart"] for l in landings]),
            "stepsMedianMs": steps}
report = {"subject": summary(0)}
if len(programs) > 1:
    report["baseline"] = summary(1)
    key = "listSentToListPaintedMedianMs"
    report["ratio"] = round(report["subject"][key] / report["baseline"][key], 2)
report["load1AfterEachRun"] = [float(x) for x in (runs / "load").read_text().split()]
print(json.dumps(report, indent=2))
PY
