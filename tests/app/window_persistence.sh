#!/usr/bin/env bash
# The real window under Xvfb keeps a chat's draft and the settings file across two runs on the
# same data dirs. A seeding run of the loopback shell marks setup complete and creates one
# conversation; run 1 opens it from the sidebar, types a draft into the message box with
# xdotool and ends on SIGTERM; run 2 opens it again and must show the same text. Checked by
# comparing the message box in screenshots (no OCR), by the "chat-draft-<id>" entry in
# WebKit's local-storage database under the app data dir, and by "settings.json" parsing.
set -euo pipefail
bin="$(realpath "$1")"
self="$(realpath "$0")"

readonly kChatId="6f1c2b1e-8d3a-4c5b-9e7f-0a1b2c3d4e5f"
readonly kTitle="Draft kept"
readonly kDraft="kept across runs 42"
# Places inside the 1200 x 800 window (the page's layout at that size): the conversation's
# row in the sidebar, the message box, an empty spot of the message area, and the message
# box's rectangle for the screenshot comparison.
readonly kRow="100 174" kBox="700 730" kAway="700 400" kBoxCrop="870x66+290+700"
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
  box_of() { convert "$1" -crop "$kBoxCrop" +repage "$2"; }
  # The page is painted once the message box shows its placeholder (not a blank rectangle).
  painted() {
    shot "$work/probe.png" && box_of "$work/probe.png" "$work/probe-box.png" &&
      [ "$(convert "$work/probe-box.png" -format '%[fx:standard_deviation>0.01]' info:)" = 1 ]
  }
  wait_for "the page's paint (run $run)" painted

  click $kRow
  sleep 1
  if [ "$run" = 1 ]; then
    shot "$work/run1-empty.png"
    click $kBox
    sleep 0.5
    xdotool type --delay 40 "$kDraft"
    sleep 3 # past the draft's 500 ms debounce
  fi
  click $kAway
  sleep 1
  shot "$work/run$run.png"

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

for tool in xvfb-run dbus-run-session xdotool import convert curl python3; do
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

# Pixels that differ between two message-box crops (a small fuzz for anti-aliasing).
box_diff() {
  convert "$1" -crop "$kBoxCrop" +repage "$work/a.png"
  convert "$2" -crop "$kBoxCrop" +repage "$work/b.png"
  compare -metric AE -fuzz 10% "$work/a.png" "$work/b.png" null: 2>&1 || true
}

for run in 1 2; do
  dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$self" "$bin" --inner "$run" "$work" ||
    fail "run $run"
  [ "$(stored_draft)" = "$kDraft" ] || fail "after run $run the local storage holds '$(stored_draft)' for chat-draft-$kChatId"
done

typed="$(box_diff "$work/run1-empty.png" "$work/run1.png")"
[ "${typed%%.*}" -gt 200 ] || fail "typing changed only $typed pixels of the message box"
kept="$(box_diff "$work/run1.png" "$work/run2.png")"
[ "${kept%%.*}" -lt 20 ] || fail "run 2's message box differs from run 1's in $kept pixels"

python3 - "$app_data/settings.json" <<'EOF' || fail "settings.json is missing or does not parse"
import json, sys
settings = json.load(open(sys.argv[1]))
setup = json.loads(settings["setup-storage"])
assert setup["state"]["completed"] is True, setup
EOF

echo "1 passed, 0 failed"
