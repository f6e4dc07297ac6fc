#!/usr/bin/env bash
# Runs the page benchmark bench/<suite>/<name>_bench.mjs against the loopback shell of a build
# (default build-bench), once <name> is one of the suite's:
#   page_bench.sh <suite> "<name> <name>..." <name> [build dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
suite="$1" names="$2" name="${3:-}"
case " $names " in
  *" $name "*) [ -n "$name" ] ;;
  *) false ;;
esac || {
  echo "usage: bench/$suite/run.sh ${names// /|} [build dir]" >&2
  exit 2
}
build="$(realpath "${4:-$root/build-bench}")"
QUORVANTA_BIN="$build/quorvanta" node --max-http-header-size=131072 "$root/bench/$suite/${name}_bench.mjs"
