#!/usr/bin/env bash
# A chat in the real window under Xvfb with the real llama-server and the tiny test model: a
# message typed into the chat page gets an answer (the page always asks for a stream), both are
# stored, and after a restart the conversation is shown again. The program finds llama-server
# beside itself (the build's "llama-server/llama-server", here behind a wrapper); the settings
# file is written before the first run with setup complete and the tiny model chosen, so the
# chat page starts the server on its own.
# Run 1 types the message into the message box with xdotool and presses Enter; the outcome is
# read from "local_llm.db": one conversation, the user's message and a non-empty answer. Run 2
# opens the conversation from the sidebar and copies the page's text through the clipboard: it
# must hold the message and most words of the stored answer, and the store must be unchanged.
# After each run (SIGTERM, exit 0) nothing may listen on the model port any more.
# Binds 127.0.0.1:18081 (the page may reach no other port): run it under the shared lock.
# Screenshots and logs stay behind with KEEP_WORK=1.
set -euo pipefail
# shellcheck source=window_lib.sh
. "$(dirname "$(realpath "$0")")/window_lib.sh"

readonly kMessage="Tell me about window chats 73"
readonly kPort=18081
# Places inside the 1200 x 800 window: the message box, the first row of the sidebar, and a
# spot of the message area away from the messages; rectangles: the send button (painted once
# the chat shows its input bar) and the user's first message at the top right.
readonly kBox="728 710" kRow="100 174" kMessageArea="1150 300"
readonly kSendButton="48x48+1091+731" kFirstMessage="300x60+844+30"

# Prints the stored conversations and messages as JSON (read-only, the program may be running).
stored() {
    python3 - "$app_data/local_llm.db" <<'EOF'
import json, sqlite3, sys
con = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
try:
    conversations = [r[0] for r in con.execute("SELECT id FROM conversations")]
    messages = [
        {"role": role, "text": "".join(p.get("text", "") for p in json.loads(parts) if p.get("type") == "text")}
        for role, parts in con.execute(
            "SELECT role, parts FROM messages ORDER BY julianday(created_at), rowid")
    ]
finally:
    con.close()
print(json.dumps({"conversations": conversations, "messages": messages}))
EOF
}

# The store holds one conversation with the message and a non-empty answer after it.
answer_stored() {
    alive
    [ -f "$app_data/local_llm.db" ] || return 1
    stored 2>/dev/null | python3 -c '
import json, sys
s = json.load(sys.stdin)
m = s["messages"]
sys.exit(0 if len(s["conversations"]) == 1 and len(m) == 2 and m[0] == {"role": "user", "text": sys.argv[1]}
         and m[1]["role"] == "assistant" and m[1]["text"].strip() else 1)' "$kMessage"
}

port_free() {
    python3 -c '
import socket, sys
s = socket.socket()
s.settimeout(1)
sys.exit(1 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 0)' "$kPort"
}

open_first_row() {
    click "$kRow"
    sleep 0.5
    painted "$kFirstMessage"
}

# The copied page text $1 holds the message and most words of the answer stored after run 1;
# says what is missing otherwise.
shows_stored() {
    python3 - "$work/stored.json" "$1" "$kMessage" <<'EOF'
import json, re, sys
stored = json.load(open(sys.argv[1]))
page = open(sys.argv[2]).read()
message, answer = sys.argv[3], stored["messages"][1]["text"]
# The message shows in the sidebar (the title) and in the chat.
if page.count(message) < 2:
    sys.exit(f"the page shows the message {page.count(message)} times:\n{page}")
# The answer is rendered as markdown (code, links and the like), so its words are looked for
# in the page's text, and most of them must be there.
words = re.findall(r"[A-Za-z0-9]{3,}", answer) or re.findall(r"[A-Za-z0-9]+", answer)
shown = [w for w in words if w in page]
if not words or len(shown) < 0.8 * len(words):
    sys.exit(f"the page shows {len(shown)} of the answer's {len(words)} words\nanswer: {answer!r}\npage: {page!r}")
EOF
}

# inner: the page's text, copied through the clipboard into page2.txt, shows the stored answer;
# page2.why says what the last copy lacked.
answer_copied() {
    click "$kMessageArea"
    copy_all_to "$work/page2.txt"
    shows_stored "$work/page2.txt" 2>"$work/page2.why"
}

inner() {
    local run="$1" work="$2"
    app_data="$XDG_DATA_HOME/app.quorvanta"
    start_program "$work/run$run.out"
    wait_for "the model server's warm-up (run $run)" program_said "Warmup complete, server ready for use"
    wait_for_window
    wait_for "the chat's input bar (run $run)" painted "$kSendButton"
    if [ "$run" = 1 ]; then
        click "$kBox"
        xdotool type --delay 30 "$kMessage"
        xdotool key Return
        wait_for "the stored answer" answer_stored
        sleep 1
        shot "$work/run$run.png"
    else
        # The row may still be the list's placeholder on a busy machine: click until it opens.
        wait_for "the stored conversation's first message" open_first_row
        wait_for "the stored answer on the page" answer_copied
        shot "$work/run$run.png"
    fi
    stop_program
}

if [ "${2:-}" = "--inner" ]; then
    inner "$3" "$4"
    exit
fi

require_tools xvfb-run dbus-run-session xdotool import convert python3 cc pkg-config
server="$(realpath "$(dirname "$bin")/llama-server/llama-server")" ||
    fail "no llama-server beside $bin (configure with QUORVANTA_LLAMA_SERVER)"
make_work_dirs
build_clipboard_helper

# The program runs from a copy with the server beside it behind a wrapper that adds one thread
# option: the server's default (a thread per core) spins so hard on a busy machine that the
# tiny model falls from thousands of tokens a second to about one.
mkdir -p "$work/bin/llama-server"
cp "$bin" "$work/bin/quorvanta"
bin="$work/bin/quorvanta"
printf '#!/bin/sh\nexec "%s" "$@" --threads 1\n' "$server" >"$work/bin/llama-server/llama-server"
chmod +x "$work/bin/llama-server/llama-server"

# A server left by a run that failed half-way: ended through its PID file.
before_cleanup() {
    local record="$app_data/llama-server.pid" server_pid
    [ -f "$record" ] || return 0
    server_pid="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["pid"])' "$record")" || return 0
    if grep -qF "$work" "/proc/$server_pid/cmdline" 2>/dev/null; then kill -KILL "$server_pid" || true; fi
}

model="$work/models/tiny.gguf"
mkdir -p "$work/models" "$app_data"
python3 "$here/../fixtures/make_tiny_gguf.py" "$model" --seed 7 >/dev/null
write_chat_settings "$app_data/settings.json" "$model"

port_free || fail "something already listens on 127.0.0.1:$kPort"
run_in_display 1 "$work" || fail "run 1"
port_free || fail "the model server still listens on 127.0.0.1:$kPort after the program ended"
stored >"$work/stored.json"

run_in_display 2 "$work" || fail "run 2$([ ! -s "$work/page2.why" ] || echo ": $(cat "$work/page2.why")")"
port_free || fail "the model server still listens on 127.0.0.1:$kPort after the second run"
[ "$(stored)" = "$(cat "$work/stored.json")" ] || fail "run 2 changed the store: $(stored)"
shows_stored "$work/page2.txt" || fail "run 2 does not show the stored conversation"

echo "1 passed, 0 failed"
