#!/usr/bin/env bash
# Registers Quorvanta for the user as the program that opens quorvanta:// links (a desktop entry
# with the icon, made the default handler of x-scheme-handler/quorvanta), or removes that again.
#
#   scripts/desktop-entry.sh install PROGRAM   the entry runs PROGRAM (an absolute path) with the link
#   scripts/desktop-entry.sh remove            the entry, the icon and the handler default go
#
# Files: $XDG_DATA_HOME/applications/app.quorvanta.desktop, the icon under
# $XDG_DATA_HOME/icons/hicolor/256x256/apps, and the default in $XDG_CONFIG_HOME/mimeapps.list
# (the usual ~/.local/share and ~/.config when those are not set).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

readonly kId=app.quorvanta
readonly kScheme=x-scheme-handler/quorvanta
absolute_or() { case "${1:-}" in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac; }
data="$(absolute_or "${XDG_DATA_HOME:-}" "$HOME/.local/share")"
config="$(absolute_or "${XDG_CONFIG_HOME:-}" "$HOME/.config")"
entry="$data/applications/$kId.desktop"
icon="$data/icons/hicolor/256x256/apps/$kId.png"

# Makes the desktop database see the change when its tool is there (it is optional).
refresh() {
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data/applications" || true
  fi
}

# The program as the entry's Exec key wants it: plain when it needs no quoting (simple
# launchers split the line on blanks), else quoted with the key's escapes.
exec_word() {
  case "$1" in
    *[[:space:]\"\'\\\$\`\;\&\|\<\>\(\)\*\?\#\~=%]*)
      printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')" ;;
    *) printf '%s' "$1" ;;
  esac
}

install_entry() {
  local program="$1"
  case "$program" in /*) ;; *) echo "desktop-entry.sh: the program must be an absolute path: $program" >&2; exit 2 ;; esac
  [ -x "$program" ] || { echo "desktop-entry.sh: not an executable program: $program" >&2; exit 2; }
  command -v xdg-mime >/dev/null || { echo "desktop-entry.sh: xdg-mime (xdg-utils) is missing" >&2; exit 1; }
  mkdir -p "$(dirname "$entry")" "$(dirname "$icon")"
  cp "$root/src/shell/gtk/tray_icon.png" "$icon"
  cat >"$entry.tmp" <<EOF
[Desktop Entry]
Type=Application
Name=Quorvanta
Comment=Private AI Assistant
Exec=$(exec_word "$program") %u
Icon=$kId
Terminal=false
Categories=Utility;
MimeType=$kScheme;
StartupNotify=true
EOF
  mv "$entry.tmp" "$entry"
  XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config" xdg-mime default "$kId.desktop" "$kScheme"
  refresh
  echo "Registered $entry for quorvanta:// links (remove with: $0 remove)" >&2
}

remove_entry() {
  rm -f "$entry" "$icon"
  local list="$config/mimeapps.list"
  if [ -f "$list" ]; then
    sed -i "\|^$kScheme=$kId\.desktop;\?\$|d" "$list"
  fi
  refresh
  echo "Removed the quorvanta:// handler" >&2
}

case "${1:-}" in
  install) [ $# -eq 2 ] || { echo "usage: $0 install PROGRAM" >&2; exit 2; }; install_entry "$2" ;;
  remove) remove_entry ;;
  *) echo "usage: $0 install PROGRAM | $0 remove" >&2; exit 2 ;;
esac
