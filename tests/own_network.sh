#!/usr/bin/env bash
# Runs a test that binds fixed loopback ports (the model's 127.0.0.1:18081, the update feed's
# 18444). As root, in a network namespace of its own with its loopback up: every such test gets
# its own 127.0.0.1, so they run side by side and never meet a program or benchmark of the host's
# there. Otherwise (or where namespaces are not allowed) under one machine-wide lock, one at a time.
# Usage: tests/own_network.sh COMMAND [ARG...]
#        tests/own_network.sh --can-isolate   (exits 0 when tests get a namespace each)
set -euo pipefail
can_isolate() {
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare -n true 2>/dev/null
}
if [ "${1:-}" = --can-isolate ]; then
  can_isolate
  exit
fi
if can_isolate; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec flock /tmp/qv-18081.lock "$@"
