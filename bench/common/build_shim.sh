#!/usr/bin/env bash
# Builds the TCP_NODELAY preload shim (bench/bridge/nodelay_shim.c) into <build>/bench and
# prints its path.   bench/common/build_shim.sh <build dir>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
mkdir -p "$1/bench"
cc -O2 -shared -fPIC -o "$1/bench/nodelay_shim.so" "$root/bench/bridge/nodelay_shim.c" -ldl
echo "$1/bench/nodelay_shim.so"
