#!/usr/bin/env bash
# Builds a bench program that replaces the program's main (a source of its own with a main()
# that hands app::run a shell of its own) against a configured and built program tree, with the
# same compile flags as src/main.cpp and the program's own link line.
#   bench/common/build_window_bench.sh <build dir> <source> <program to write>
set -euo pipefail
build="$(realpath "$1")"
source="$(realpath "$2")"
program="$(realpath -m "$3")"
cd "$build"
ninja quorvanta >/dev/null

flags="$(python3 - "$build/compile_commands.json" <<'PY'
import json, shlex, sys
entry = next(e for e in json.load(open(sys.argv[1])) if e["file"].endswith("/src/main.cpp"))
args = shlex.split(entry["command"])[1:]
keep, skip = [], False
for a in args:
    if skip:
        skip = False
        continue
    if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
        skip = True
        continue
    if a.endswith("/src/main.cpp") or a in ("-MD",):
        continue
    keep.append(a)
print(shlex.join(keep))
PY
)"
eval "c++ $flags -c '$source' -o '$program.o'"
link="$(ninja -t commands quorvanta | tail -n1)"
link="${link//CMakeFiles\/quorvanta.dir\/src\/main.cpp.o/$program.o}"
link="${link/-o quorvanta/-o $program}"
eval "$link"
