#!/usr/bin/env bash
# Brings a Debian 12 machine to a full build of Quorvanta: system packages, the page's npm
# packages, the llama-server program (built once per machine and cached) and the native build.
# A second run does only what changed. Arguments name the build targets to make (default: all of
# them, tests included; scripts/run.sh asks for the program only).
# The native build goes through ccache, whose cache (~/.cache/ccache) every clone on the machine
# shares: paths are hashed relative to the clone, so a fresh clone elsewhere still hits.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANTA_BUILD_DIR:-$root/build}"
targets=("$@")
# shellcheck source=scripts/phase.sh
. "$root/scripts/phase.sh"
trap phase_exit EXIT
phase_begin set-up

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl python3
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  nlohmann-json3-dev libexpected-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev
  libcpp-httplib-dev libsqlite3-dev libsqlitecpp-dev libpoppler-cpp-dev libbrotli-dev
  libssl-dev uuid-dev libsodium-dev libarchive-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 xdotool x11-utils imagemagick chromium poppler-utils sqlite3 xdg-utils
  minisign openssl fonts-noto-color-emoji zlib1g-dev clang-format clang-tidy clang shellcheck ccache iproute2
)

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  say "Installing system packages: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, reinstalled only when the lockfile changed.
lock_sum="$(sha256sum "$root/frontend/package-lock.json" | cut -d' ' -f1)"
stamp="$root/frontend/node_modules/.quorvanta-lock"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  say "Installing the page's npm packages"
  # npm ci says nothing until it ends: with-progress.sh tells the time so far while it runs.
  npm_log="$(mktemp "${TMPDIR:-/tmp}/quorvanta-npm-ci.XXXXXX.log")"
  (cd "$root/frontend" && "$root/scripts/with-progress.sh" "$npm_log" "installing the npm packages" \
    npm ci --no-audit --no-fund --loglevel=error)
  rm -f "$npm_log"
  printf '%s' "$lock_sum" > "$stamp"
fi

phase_begin llama-server
say "Checking the llama-server build"
llama_bin="$("$root/scripts/build-llama-server.sh" | head -n1)"

phase_begin build
say "Building Quorvanta in $build_dir"
# shellcheck source=scripts/ccache-env.sh
. "$root/scripts/ccache-env.sh"
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANTA_WERROR=ON \
  "${ccache_args[@]}" \
  -DQUORVANTA_LLAMA_SERVER="$llama_bin" >/dev/null
if [ "${#targets[@]}" -gt 0 ]; then
  cmake --build "$build_dir" --target "${targets[@]}"
else
  cmake --build "$build_dir"
fi
ccache_report
phase_end
