#!/usr/bin/env bash
# The real window under Xvfb keeps a chat's draft and the settings file across two runs on the
# same data dirs. The settings file is written with setup complete and a model chosen, and a
# seeding run of the loopback shell creates one conversation; run 1 opens it from the sidebar,
# types a draft into the message box with xdotool and ends on SIGTERM; run 2 opens it again and
# its message box must hold the same text. The fake llama-server stands beside the program, so
# the chat page starts it and shows its input bar; the box is clicked, and what it holds is read
# back through the clipboard (select all, copy, read with a small GTK helper) rather than from
# the screen. Also checked: the "chat-draft-<id>" entry in WebKit's local-storage database under
# the app data dir, and "settings.json" parsing. Screenshots of each run stay with KEEP_WORK=1.
# Binds 127.0.0.1:18081 (the page may reach no other port): run it in a network of its own.
set -euo pipefail
# shellcheck source=window_lib.sh
. "$(dirname "$(realpath "$0")")/window_lib.sh"

readonly kChatId="6f1c2b1e-8d3a-4c5b-9e7f-0a1b2c3d4e5f"
readonly kTitle="Draft kept"
readonly kDraft="kept across runs 42"
# Places inside the 1200 x 800 window (the page's layout at that size): the conversation's
# row in the sidebar, the message box, and the send button's rectangle, painted once the chat
# shows its input bar.
readonly kRow="100 174" kBox="728 710"
readonly kSendButton="48x48+1091+731"

inner() {
  local run="$1" work="$2"
  app_data="$XDG_DATA_HOME/app.quorvanta"
  start_program "$work/run$run.out"
  wait_for "the main screen's first bridge calls (run $run)" program_said "bridge: list_conversations answered 200"
  wait_for "the model server's warm-up (run $run)" program_said "Warmup complete, server ready for use"
  wait_for_window

  click "$kRow"
  wait_for "the chat's input bar (run $run)" painted "$kSendButton"
  click "$kBox"
  sleep 0.5
  if [ "$run" = 1 ]; then
    xdotool type --delay 40 "$kDraft"
    wait_for "the draft in the local storage" draft_stored
  fi
  shot "$work/run$run.png"
  copy_all_to "$work/box$run.txt"
  stop_program
}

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
# inner: the page saved the draft (after its debounce) where the next run reads it.
draft_stored() { alive && [ "$(stored_draft 2>/dev/null)" = "$kDraft" ]; }

if [ "${2:-}" = "--inner" ]; then
  inner "$3" "$4"
  exit
fi

require_tools xvfb-run dbus-run-session xdotool import convert curl python3 cc pkg-config
make_work_dirs
build_clipboard_helper
mkdir -p "$work/bin/llama-server" "$work/models" "$app_data"
cp "$bin" "$work/bin/quorvanta"
bin="$work/bin/quorvanta"
ln -s "$here/../fakes/fake_llama_server.py" "$work/bin/llama-server/llama-server"
export FAKE_LLAMA_LOG="$work/fake.jsonl" FAKE_LLAMA_SCRIPT='{"reply": "Kept.", "chunk_ms": 5}'
printf 'GGUF' >"$work/models/tiny.gguf"
write_chat_settings "$app_data/settings.json" "$work/models/tiny.gguf"

# Seeding through the loopback shell's bridge: one conversation.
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
post create_conversation "{\"data\":{\"id\":\"$kChatId\",\"title\":\"$kTitle\",\"model_id\":\"/models/m.gguf\",\"backend\":\"llamacpp\"}}"
kill -TERM "$seed"
wait "$seed" || fail "the seeding shell did not exit cleanly"

for run in 1 2; do
  run_in_display "$run" "$work" || fail "run $run"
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
