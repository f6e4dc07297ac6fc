#!/usr/bin/env bash
# Builds the program with its page (not the tests), then runs Quorvanta: the desktop window when a
# display is there (registered first as the user's handler of quorvanta:// links), else the
# loopback shell, whose address is printed to open in a browser.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" quorvanta
bin="${QUORVANTA_BUILD_DIR:-$root/build}/quorvanta"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # quorvanta:// links open in this build from now on; scripts/desktop-entry.sh remove undoes it.
  "$root/scripts/desktop-entry.sh" install "$bin" ||
    echo "Could not register the handler of quorvanta:// links; the program runs without it." >&2
  exec "$bin" "$@"
fi
echo "No display found: starting the loopback shell (open the address below in a browser)." >&2
exec "$bin" --loopback "$@"
