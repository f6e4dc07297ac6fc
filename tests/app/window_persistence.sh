#!/usr/bin/env bash
# The real window under Xvfb keeps a chat's draft and the settings file across two runs on the
# same data dirs. A seeding run of the loopback shell marks setup complete and creates one
# conversation; run 1 opens it from the sidebar, types a draft into the message box with
# xdotool and ends on SIGTERM; run 2 opens it again and its message box must hold the same text.
# With no model server running the chat page shows its "not ready" panel and keeps the message
# box only for keyboard and screen readers (visually hidden), so the box is reached with Tab
# from the panel's heading, and what it holds is read back through the clipboard (select all,
# copy, read with a small GTK helper) rather than from the screen. Also checked: the
# "chat-draft-<id>" entry in WebKit's local-storage database under the app data dir, and
# "settings.json" parsing. Screenshots of each run are kept with KEEP_WORK=1.
set -euo pipefail
bin="$(realpath "$1")"
self="$(realpath "$0")"

readonly kChatId="6f1c2b1e-8d3a-4c5b-9e7f-0a1b2c3d4e5f"
readonly kTitle="Draft kept"
readonly kDraft="kept across runs 42"
# Places inside the 1200 x 800 window (the page's layout at that size): the conversation's
# row in the sidebar, the chat page's "AI Assistant Not Ready" heading, and the sidebar's
# rectangle (painted once it shows the brand and the row).
readonly kRow="100 174" kHeading="728 382" kSidebarCrop="250x200+0+0"
readonly kWait=90 # seconds; generous, the machine may be busy

fail() {
  echo "FAIL: $*"
  exit 1
}

# Waits until the command succeeds, up to kWait seconds.
wait_for() {
  local what="$1"
  shift
  local deadline=$((SECONDS + kWait))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "timed out waiting for $what"
    sleep 0.3
  done
}

inner() {
  local run="$1" work="$2"
  local out="$work/run$run.out"
  "$bin" >"$out" 2>&1 &
  pid=$!
  trap 'kill -9 $pid 2>/dev/null || true' EXIT
  alive() { kill -0 "$pid" 2>/dev/null || { cat "$out"; fail "run $run: the program ended early"; }; }
  main_screen() { alive && grep -Eq "bridge: list_conversations answered 200" "$out"; }
  wait_for "the main screen's first bridge calls (run $run)" main_screen

  local wid=""
  find_window() { wid="$(xdotool search --onlyvisible --name '^Quorvanta\.app$' 2>/dev/null | head -n1)" && [ -n "$wid" ]; }
  wait_for "the window" find_window
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$WIDTH" -eq 1200 ] && [ "$HEIGHT" -eq 800 ] || fail "window is ${WIDTH}x${HEIGHT}, not 1200x800"
  local sx=$X sy=$Y
  click() { xdotool mousemove $((sx + $1)) $((sy + $2)) click 1; }
  shot() { import -window root -crop "1200x800+$sx+$sy" +repage "$1"; }
  painted() {
    shot "$work/probe.png" &&
      [ "$(convert "$work/probe.png" -crop "$kSidebarCrop" -format '%[fx:standard_deviation>0.05]' info:)" = 1 ]
  }
  wait_for "the page's paint (run $run)" painted

  click $kRow
  sleep 1
  # From the heading, Tab reaches "Start AI Engine", then the message box.
  click $kHeading
  xdotool key Tab
  sleep 0.2
  xdotool key Tab
  sleep 0.5
  if [ "$run" = 1 ]; then
    xdotool type --delay 40 "$kDraft"
    sleep 3 # past the draft's 500 ms debounce
  fi
  shot "$work/run$run.png"
  xdotool key ctrl+a
  sleep 0.2
  xdotool key ctrl+c
  sleep 0.5
  timeout 20 "$work/clipboard" >"$work/box$run.txt" || fail "run $run: reading the clipboard"

  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  trap - EXIT
  [ "$status" -eq 0 ] || { cat "$out"; fail "run $run: exit status $status after SIGTERM"; }
}

if [ "${2:-}" = "--inner" ]; then
  inner "$3" "$4"
  exit
fi

for tool in xvfb-run dbus-run-session xdotool import convert curl python3 cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work="$(mktemp -d)"
# KEEP_WORK=1 leaves the dirs, logs and screenshots behind for a look after a failure.
if [ -n "${KEEP_WORK:-}" ]; then echo "work dir: $work"; else trap 'rm -rf "$work"' EXIT; fi
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
export SPDLOG_LEVEL=debug NO_COLOR=1
mkdir -p "$HOME" "$TMPDIR"
app_data="$XDG_DATA_HOME/app.quorvanta"

# Prints the clipboard's text (waits for its owner's answer).
cat >"$work/clipboard.c" <<'EOF'
#include <gtk/gtk.h>
#include <stdio.h>
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == NULL) return 1;
    fputs(text, stdout);
    g_free(text);
    return 0;
}
EOF
# shellcheck disable=SC2046
cc -o "$work/clipboard" "$work/clipboard.c" $(pkg-config --cflags --libs gtk+-3.0) ||
  fail "building the clipboard helper"

# Seeding through the loopback shell's bridge: setup complete, one conversation.
"$bin" --loopback >"$work/seed.out" 2>&1 &
seed=$!
seeded() { grep -Eq '^Quorvanta loopback shell: ' "$work/seed.out"; }
wait_for "the loopback shell's address" seeded
url="$(grep -Eo 'http://127\.0\.0\.1:[0-9]+/\?token=[A-Za-z0-9_-]+' "$work/seed.out")"
origin="${url%%/\?token=*}"
token="${url##*token=}"
post() {
  curl -fsS --max-time 30 -H "X-Qv-Token: $token" -H 'Content-Type: application/json' \
    -d "$2" "$origin/__ipc/$1" >/dev/null || fail "seeding call $1"
}
setup='{\"state\":{\"currentStep\":6,\"completed\":true,\"skipped\":false,\"useExternalModel\":false},\"version\":1}'
post store.set "{\"path\":\"settings.json\",\"key\":\"setup-storage\",\"value\":\"$setup\"}"
post create_conversation "{\"data\":{\"id\":\"$kChatId\",\"title\":\"$kTitle\",\"model_id\":\"/models/m.gguf\",\"backend\":\"llamacpp\"}}"
kill -TERM "$seed"
wait "$seed" || fail "the seeding shell did not exit cleanly"

# Answers the draft stored for the chat in WebKit's local storage under the app data dir.
stored_draft() {
  python3 - "$app_data/webview" "chat-draft-$kChatId" <<'EOF'
import pathlib, sqlite3, sys
root, key = pathlib.Path(sys.argv[1]), sys.argv[2]
found = []
for db in (p for p in root.rglob("*") if p.is_file() and p.open("rb").read(16) == b"SQLite format 3\0"):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        rows = con.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchall()
    except sqlite3.Error:
        rows = []
    finally:
        con.close()
    for (value,) in rows:
        found.append(value.decode("utf-16-le") if isinstance(value, bytes) else str(value))
print("\n".join(found))
EOF
}

for run in 1 2; do
  dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$self" "$bin" --inner "$run" "$work" ||
    fail "run $run"
  [ "$(cat "$work/box$run.txt")" = "$kDraft" ] || fail "in run $run the message box holds '$(cat "$work/box$run.txt")'"
  [ "$(stored_draft)" = "$kDraft" ] || fail "after run $run the local storage holds '$(stored_draft)' for chat-draft-$kChatId"
done

python3 - "$app_data/settings.json" <<'EOF' || fail "settings.json is missing or does not parse"
import json, sys
settings = json.load(open(sys.argv[1]))
setup = json.loads(settings["setup-storage"])
assert setup["state"]["completed"] is True, setup
EOF

echo "1 passed, 0 failed"
