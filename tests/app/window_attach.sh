#!/usr/bin/env bash
# A document attached in the real window under Xvfb through GTK's own file chooser reaches the
# model's request. The program runs with the fake llama-server beside it (it records every
# request's body); the settings file is written first with setup complete and a model chosen, so
# the chat page starts the server on its own. The "Attach documents" button opens the chooser,
# the file's path is typed into its location field, and a message sent with Enter must reach the
# server with the file's text in its document block.
# Binds 127.0.0.1:18081 (the page may reach no other port): run it under the shared lock.
# Screenshots and logs stay behind with KEEP_WORK=1.
set -euo pipefail
# shellcheck source=window_lib.sh
. "$(dirname "$(realpath "$0")")/window_lib.sh"

readonly kMessage="What does the note say"
readonly kNote="The window chooser brought this note along 41."
# Places inside the 1200 x 800 window: the message box and the "Attach documents" button beside
# the model menu; the send button's rectangle, painted once the chat shows its input bar.
readonly kBox="728 710" kAttachDocuments="444 755"
readonly kSendButton="48x48+1091+731"

# The fake's chat request from the page holds the note's document block.
block_sent() {
    alive
    [ -f "$work/fake.jsonl" ] || return 1
    python3 - "$work/fake.jsonl" "$note" "$kNote" <<'EOF'
import json, os, sys
log, path, text = sys.argv[1:]
block = f'<document name="{os.path.basename(path)}">\n{text}\n</document>'
for line in open(log):
    entry = json.loads(line)
    if entry.get("event") != "request" or entry["method"] != "POST" or not entry["path"].endswith("/chat/completions"):
        continue
    if "origin" not in {name.lower() for name in entry["headers"]}:
        continue  # the manager's own warm-up
    content = json.loads(entry["body"])["messages"][-1]["content"]
    if isinstance(content, list):
        content = "".join(part.get("text", "") for part in content)
    if block in content:
        sys.exit(0)
sys.exit(1)
EOF
}

chooser_open() { xdotool search --onlyvisible --name '^Open File$' >/dev/null 2>&1; }
chooser_closed() { ! chooser_open; }
# The paste helper owns the clipboard: it answers the note's path.
path_on_clipboard() { [ "$(timeout 10 "$work/clipboard" 2>/dev/null)" = "$note" ]; }

inner() {
    local work="$1"
    start_program "$work/run.out"
    wait_for "the model server's warm-up" program_said "Warmup complete, server ready for use"
    wait_for_window
    wait_for "the chat's input bar" painted "$kSendButton"
    click "$kAttachDocuments"
    wait_for "GTK's file chooser" chooser_open
    sleep 0.5
    # Pasted, not typed: the location field completes typed names as they come, and a completion
    # that lands between two keys corrupts the path.
    "$work/paste" "$note" &
    local paster=$!
    wait_for "the paste helper to own the clipboard" path_on_clipboard
    xdotool key ctrl+l
    sleep 0.3
    xdotool key ctrl+v
    sleep 0.5
    import -window root "$work/chooser.png"
    xdotool key Return
    kill "$paster" 2>/dev/null || true
    wait_for "the chooser to close" chooser_closed
    wait_for "the page to read the picked file" program_said "bridge: fs\.read_file answered 200"
    shot "$work/attached.png"
    click "$kBox"
    xdotool type --delay 30 "$kMessage"
    xdotool key Return
    wait_for "the document block in the model's request" block_sent
    shot "$work/sent.png"
    stop_program
}

if [ "${2:-}" = "--inner" ]; then
    work="$4"
    note="$work/files/window-note.txt"
    inner "$4"
    exit
fi

# Builds "$work/paste", which offers its argument as the clipboard's text for 60 seconds.
build_paste_helper() {
    cat >"$work/paste.c" <<'EOF'
#include <gtk/gtk.h>
static gboolean quit(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), argv[1], -1);
    g_timeout_add_seconds(60, quit, NULL);
    gtk_main();
    return 0;
}
EOF
    # shellcheck disable=SC2046
    cc -o "$work/paste" "$work/paste.c" $(pkg-config --cflags --libs gtk+-3.0) ||
        fail "building the paste helper"
}

require_tools xvfb-run dbus-run-session xdotool import convert python3 cc pkg-config
make_work_dirs
build_paste_helper
build_clipboard_helper
mkdir -p "$work/bin/llama-server" "$work/models" "$work/files" "$app_data"
cp "$bin" "$work/bin/quorvanta"
bin="$work/bin/quorvanta"
ln -s "$here/../fakes/fake_llama_server.py" "$work/bin/llama-server/llama-server"
export FAKE_LLAMA_LOG="$work/fake.jsonl" FAKE_LLAMA_SCRIPT='{"reply": "It says hello.", "chunk_ms": 5}'
printf 'GGUF' >"$work/models/tiny.gguf"
printf '%s' "$kNote" >"$work/files/window-note.txt"
write_chat_settings "$app_data/settings.json" "$work/models/tiny.gguf"

run_in_display 1 "$work" || fail "the attachment run"
echo "1 passed, 0 failed"
