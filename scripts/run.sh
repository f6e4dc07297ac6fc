#!/usr/bin/env bash
# Builds everything, then runs Quorvanta: the desktop window when a display is there, else the
# loopback shell, whose address is printed to open in a browser.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
bin="${QUORVANTA_BUILD_DIR:-$root/build}/quorvanta"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi
echo "No display found: starting the loopback shell (open the address below in a browser)." >&2
exec "$bin" --loopback "$@"
