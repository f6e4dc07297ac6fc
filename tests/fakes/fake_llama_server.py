#!/usr/bin/python3
"""A stand-in for llama-server that answers like the real one and fails on cue.

It takes the real program's command line, reads the key the same way
(--api-key, else LLAMA_API_KEY), and serves /health, /v1/health,
/v1/chat/completions (plain and streamed), /v1/models and /slots/<id> with the
real server's status codes, error bodies and CORS headers. Every request is
appended to $FAKE_LLAMA_LOG as a JSON line; $FAKE_LLAMA_SCRIPT (JSON text or a
path to a JSON file) scripts its behaviour. See README.md beside this file.

Python 3 standard library only.
"""

import json
import os
import re
import signal
import socket
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

kFingerprint = "b1-80fb11a"
kDefaultReply = "Hello from the fake llama-server."
kDefaultLoadMs = 100
kDefaultChunkMs = 5
kCorsMethods = "GET, POST, DELETE, OPTIONS"
kPublicPaths = {"/health", "/v1/health"}

# Flags that take a value (every spelling the real program accepts for the flags we read).
kValueFlags = {
    "-m": "model", "--model": "model",
    "--host": "host",
    "--port": "port",
    "-c": "ctx_size", "--ctx-size": "ctx_size",
    "-ngl": "n_gpu_layers", "--gpu-layers": "n_gpu_layers", "--n-gpu-layers": "n_gpu_layers",
    "-mm": "mmproj", "--mmproj": "mmproj",
    "--slot-save-path": "slot_save_path",
    "--api-key": "api_key",
    "-np": "parallel", "--parallel": "parallel",
    "-fa": "flash_attn", "--flash-attn": "flash_attn",
    "--reasoning-budget": "reasoning_budget",
}
kFlashAttnValues = {"on", "enabled", "true", "1", "off", "disabled", "false", "0", "auto", "-1"}
kNumber = re.compile(r"^-?\d+(\.\d+)?$")


def log_line(text):
    """Server output, on stderr like the real program's log."""
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def fail_start(message):
    log_line(message)
    sys.exit(1)


def parse_args(argv):
    opts = {"host": "127.0.0.1", "port": "8080", "ignored": []}
    i = 0
    while i < len(argv):
        arg = argv[i]
        name, inline = (arg.split("=", 1) + [None])[:2] if arg.startswith("--") else (arg, None)
        if name in kValueFlags:
            if inline is None:
                if i + 1 >= len(argv):
                    fail_start(f"error: expected value for argument: {name}")
                inline = argv[i + 1]
                i += 1
            opts[kValueFlags[name]] = inline
        elif arg.startswith("-"):
            # Unknown flag: skip it, and its value when the next word is not a flag.
            opts["ignored"].append(arg)
            if inline is None and i + 1 < len(argv):
                nxt = argv[i + 1]
                if not nxt.startswith("-") or kNumber.match(nxt):
                    opts["ignored"].append(nxt)
                    i += 1
        else:
            opts["ignored"].append(arg)
        i += 1
    return opts


def load_script():
    raw = os.environ.get("FAKE_LLAMA_SCRIPT", "").strip()
    if not raw:
        return {}
    if not raw.startswith("{"):
        with open(raw, encoding="utf-8") as f:
            raw = f.read()
    script = json.loads(raw)
    if not isinstance(script, dict):
        raise ValueError("FAKE_LLAMA_SCRIPT must be a JSON object")
    return script


def split_reply(reply):
    if isinstance(reply, list):
        return [str(t) for t in reply]
    return re.findall(r"\s*\S+|\s+$", str(reply)) or [""]


def last_user_text(messages):
    """The text of the last user message: its content, or its text parts joined."""
    for message in reversed(messages):
        if not isinstance(message, dict) or message.get("role") != "user":
            continue
        content = message.get("content")
        if isinstance(content, list):
            return "".join(p.get("text", "") for p in content if isinstance(p, dict))
        return content if isinstance(content, str) else ""
    return ""


def script_for(script, messages):
    """The script for one chat: the keys of every "when_prompt_has" entry whose text occurs
    in the last user message laid over the top-level ones, in the entries' order."""
    effective = dict(script)
    cases = effective.pop("when_prompt_has", None) or {}
    prompt = last_user_text(messages)
    for needle, overrides in cases.items():
        if needle in prompt and isinstance(overrides, dict):
            effective.update(overrides)
    return effective


def error_body(message, type_, code, extra=None):
    """The real server's error shape for request errors: code, message, type."""
    err = {"code": code, "message": message, "type": type_}
    err.update(extra or {})
    return {"error": err}


def has_image(message):
    """Whether a chat message carries an image part."""
    content = message.get("content") if isinstance(message, dict) else None
    return isinstance(content, list) and any(
        isinstance(part, dict) and part.get("type") == "image_url" for part in content)


def middleware_error(message, type_, code):
    """The real server's shape for its loading / key / not-found answers: message, type, code."""
    return {"error": {"message": message, "type": type_, "code": code}}


def valid_slot_filename(name):
    if not name or len(name.encode("utf-8")) > 255:
        return False
    for ch in name:
        c = ord(ch)
        if (c <= 0x1F or c == 0x7F or 0x80 <= c <= 0x9F or c in (0xFF0E, 0x2215, 0x2216)
                or 0xD800 <= c <= 0xDFFF or c in (0xFFFD, 0xFEFF) or ch in ':*?"<>|/\\'):
            return False
    if name[0] == " " or name[-1] in " .":
        return False
    return ".." not in name and name != "."


class Fake:
    """State shared by the request threads."""

    def __init__(self, opts, script):
        self.opts = opts
        self.script = script
        self.model = opts.get("model", "")
        keys = opts.get("api_key")
        if keys is None:
            keys = os.environ.get("LLAMA_API_KEY", "")
        self.api_keys = [k for k in keys.split(",") if k]
        self.ctx_size = int(opts.get("ctx_size") or 0) or 4096
        self.mmproj = opts.get("mmproj")
        # Like the real server, a model's training context caps the context asked for.
        self.n_ctx_train = int(script.get("n_ctx_train") or 0)
        if self.n_ctx_train:
            self.ctx_size = min(int(opts.get("ctx_size") or 0) or self.n_ctx_train, self.n_ctx_train)
        self.slot_dir = opts.get("slot_save_path")
        self.ready = threading.Event()
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        self.slot_lock = threading.Lock()
        self.slot_tokens = 0
        self.log_path = os.environ.get("FAKE_LLAMA_LOG")

    def record(self, entry):
        if not self.log_path:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()

    def key_ok(self, headers):
        if not self.api_keys:
            return True
        given = headers.get("Authorization") or headers.get("X-Api-Key") or ""
        if given.startswith("Bearer "):
            given = given[len("Bearer "):]
        return given in self.api_keys


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = None  # set by main()

    def send_response(self, code, message=None):
        # Like the real server: a Server header, no Date.
        self.log_request(code)
        self.send_response_only(code, message)
        self.send_header("Server", "llama.cpp")

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        log_line("srv  log_server_r: request: " + (format % args))

    # Every method goes through one dispatcher, like the real pre-routing handler.
    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_OPTIONS(self):
        self.dispatch()

    def dispatch(self):
        fake = self.fake
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urlsplit(self.path)
        fake.record({
            "event": "request",
            "time": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
        })

        if self.command == "OPTIONS":
            # Preflight: answered before the loading and key checks, as browsers send no key.
            self.send_answer(200, b"", "text/html", {
                "Access-Control-Allow-Credentials": "true",
                "Access-Control-Allow-Methods": kCorsMethods,
                "Access-Control-Allow-Headers": "*",
            })
            return
        if not fake.ready.is_set():
            self.send_json(503, middleware_error("Loading model", "unavailable_error", 503))
            return
        if url.path not in kPublicPaths and not fake.key_ok(self.headers):
            log_line("srv  operator(): unauthorized: Invalid API Key")
            self.send_json(401, middleware_error("Invalid API Key", "authentication_error", 401))
            return

        route = (self.command, url.path)
        if route in (("GET", "/health"), ("GET", "/v1/health")):
            self.send_json(200, {"status": "ok"})
        elif route in (("GET", "/v1/models"), ("GET", "/models")):
            self.send_json(200, self.models_body())
        elif route in (("POST", "/v1/chat/completions"), ("POST", "/chat/completions")):
            self.chat(body)
        elif self.command == "POST" and url.path.startswith("/slots/"):
            self.slots(url.path[len("/slots/"):], parse_qs(url.query), body)
        else:
            self.send_json(404, middleware_error("File Not Found", "not_found_error", 404))

    # --- answers -------------------------------------------------------------

    def cors_origin(self):
        # Default CORS (origins "*", credentials on): the request's Origin is echoed back.
        return self.headers.get("Origin", "")

    def send_answer(self, status, data, content_type, extra=None):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", self.cors_origin())
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        if status >= 400:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def send_json(self, status, value):
        data = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
        self.send_answer(status, data, "application/json; charset=utf-8")

    def models_body(self):
        model = self.fake.model
        return {
            "models": [{"name": model, "model": model, "type": "model",
                        "capabilities": ["completion"]}],
            "object": "list",
            "data": [{
                "id": model, "aliases": [model], "tags": [], "object": "model",
                "created": int(time.time()), "owned_by": "llamacpp",
                "meta": {"n_ctx": self.fake.ctx_size},
            }],
        }

    def parse_json_body(self, body):
        """The parsed body, or None after answering the real server's parse error."""
        text = body.decode("utf-8", errors="replace")
        try:
            if not text:
                raise ValueError("attempting to parse an empty input; check that your input "
                                 "string or stream contains the expected JSON")
            return json.loads(text)
        except ValueError as e:
            msg = f"[json.exception.parse_error.101] parse error at line 1, column 1: {e}"
            self.send_json(500, error_body(msg, "server_error", 500))
            return None

    def chat(self, body):
        fake = self.fake
        request = self.parse_json_body(body)
        if request is None:
            return
        messages = request.get("messages") if isinstance(request, dict) else None
        if not isinstance(messages, list):
            self.send_json(400, error_body("'messages' is required", "invalid_request_error", 400))
            return
        if not fake.mmproj and any(has_image(m) for m in messages):
            msg = "image input is not supported - hint: if this is unexpected, you may need to provide the mmproj"
            log_line(f"srv    send_error: task id = 0, error: {msg}")
            self.send_json(500, error_body(msg, "server_error", 500))
            return
        script = script_for(fake.script, messages)
        prompt_tokens = max(1, sum(len(json.dumps(m)) for m in messages) // 4)

        overflow = script.get("context_overflow")
        if not overflow and fake.n_ctx_train and prompt_tokens >= fake.ctx_size:
            overflow = {"n_prompt_tokens": prompt_tokens}
        if overflow:
            detail = overflow if isinstance(overflow, dict) else {}
            n_ctx = int(detail.get("n_ctx", fake.ctx_size))
            n_prompt = int(detail.get("n_prompt_tokens", max(prompt_tokens, n_ctx + 1)))
            msg = (f"request ({n_prompt} tokens) exceeds the available context size "
                   f"({n_ctx} tokens), try increasing it")
            log_line(f"srv    send_error: task id = 0, error: {msg}")
            self.send_json(400, error_body(msg, "exceed_context_size_error", 400,
                                           {"n_prompt_tokens": n_prompt, "n_ctx": n_ctx}))
            return

        tokens = split_reply(script.get("reply", kDefaultReply))
        finish = "stop"
        max_tokens = request.get("max_tokens", request.get("n_predict"))
        if isinstance(max_tokens, int) and 0 <= max_tokens < len(tokens):
            tokens, finish = tokens[:max_tokens], "length"
        cmpl_id = "chatcmpl-" + uuid.uuid4().hex[:32]
        usage = {
            "completion_tokens": len(tokens),
            "prompt_tokens": prompt_tokens,
            "total_tokens": prompt_tokens + len(tokens),
            "prompt_tokens_details": {"cached_tokens": 0},
        }
        timings = {"cache_n": 0, "prompt_n": prompt_tokens, "predicted_n": len(tokens)}
        with fake.slot_lock:
            fake.slot_tokens = prompt_tokens + len(tokens)
        stall_after = script.get("stall")
        chunk_s = float(script.get("chunk_ms", kDefaultChunkMs)) / 1000.0

        if not request.get("stream"):
            if stall_after is not None:
                self.stall(script)
                return
            time.sleep(chunk_s * len(tokens))
            self.send_json(200, {
                "choices": [{"finish_reason": finish, "index": 0,
                             "message": {"role": "assistant", "content": "".join(tokens)}}],
                "created": int(time.time()),
                "model": fake.model,
                "system_fingerprint": kFingerprint,
                "object": "chat.completion",
                "usage": usage,
                "id": cmpl_id,
                "timings": timings,
            })
            return

        def chunk(choices, extra=None):
            value = {"choices": choices, "created": int(time.time()), "id": cmpl_id,
                     "model": fake.model, "system_fingerprint": kFingerprint,
                     "object": "chat.completion.chunk"}
            value.update(extra or {})
            return value

        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", self.cors_origin())
        self.send_header("X-Accel-Buffering", "no")
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        crash_after = script.get("crash_mid_stream")
        try:
            self.send_event(chunk([{"finish_reason": None, "index": 0,
                                    "delta": {"role": "assistant", "content": None}}]))
            for sent, token in enumerate(tokens):
                if crash_after is not None and sent >= int(crash_after):
                    self.crash(script)
                if stall_after is not None and sent >= int(stall_after):
                    self.stall(script)
                    return
                time.sleep(chunk_s)
                self.send_event(chunk([{"finish_reason": None, "index": 0,
                                        "delta": {"content": token}}]))
            if crash_after is not None and len(tokens) <= int(crash_after):
                self.crash(script)
            if stall_after is not None:
                self.stall(script)
                return
            include_usage = (request.get("stream_options") or {}).get("include_usage")
            last = chunk([{"finish_reason": finish, "index": 0, "delta": {}}])
            if include_usage:
                self.send_event(last)
                last = chunk([], {"usage": usage})
            last["timings"] = timings
            self.send_event(last)
            self.send_chunk(b"data: [DONE]\n\n")
            self.send_chunk(b"")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_chunk(self, data):
        self.wfile.write(f"{len(data):X}\r\n".encode("ascii") + data + b"\r\n")
        self.wfile.flush()

    def send_event(self, value):
        text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
        self.send_chunk(("data: " + text + "\n\n").encode("utf-8"))

    def stall(self, script):
        """Keeps the connection open without sending anything more."""
        log_line("fake: stalling")
        self.close_connection = True
        limit = float(script.get("stall_ms", 3_600_000)) / 1000.0
        self.fake.stopping.wait(limit)

    def crash(self, script):
        """Dies by SIGKILL. With "crash_linger_ms" a forked child keeps this answer's connection
        open that long, so whoever watches the process sees it gone before the client does."""
        log_line("fake: killing itself mid-stream")
        linger = script.get("crash_linger_ms")
        if linger and os.fork() == 0:
            # The child holds only this connection: no listening socket, no output pipes.
            try:
                self.server.socket.close()
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(null, fd)
                time.sleep(float(linger) / 1000.0)
            finally:
                os._exit(0)
        os.kill(os.getpid(), signal.SIGKILL)

    def slots(self, id_text, query, body):
        fake = self.fake
        if not fake.slot_dir:
            self.send_json(501, error_body(
                "This server does not support slots action. Start it with `--slot-save-path`",
                "not_supported_error", 501))
            return
        if not re.fullmatch(r"\s*[+-]?\d+.*", id_text):
            self.send_json(400, error_body("Invalid slot ID", "invalid_request_error", 400))
            return
        id_slot = int(re.match(r"\s*([+-]?\d+)", id_text).group(1))
        if id_slot < 0:
            self.send_json(400, error_body("Invalid slot ID", "invalid_request_error", 400))
            return
        id_slot = 0  # one slot: ids wrap around like the real server's
        action = (query.get("action") or [""])[0]
        if action == "erase":
            with fake.slot_lock:
                n_erased, fake.slot_tokens = fake.slot_tokens, 0
            self.send_json(200, {"id_slot": id_slot, "n_erased": n_erased})
            return
        if action not in ("save", "restore"):
            self.send_json(400, error_body("Invalid action", "invalid_request_error", 400))
            return
        request = self.parse_json_body(body)
        if request is None:
            return
        filename = request.get("filename") if isinstance(request, dict) else None
        if not isinstance(filename, str):
            self.send_json(500, error_body("[json.exception.out_of_range.403] key 'filename' not found",
                                           "server_error", 500))
            return
        if not valid_slot_filename(filename):
            self.send_json(400, error_body("Invalid filename", "invalid_request_error", 400))
            return
        path = os.path.join(fake.slot_dir, filename)
        start = time.monotonic()
        with fake.slot_lock:
            if action == "save":
                data = json.dumps({"fake_slot": True, "n_tokens": fake.slot_tokens}).encode()
                try:
                    with open(path, "wb") as f:
                        f.write(data)
                except OSError:
                    self.send_json(500, error_body("Unable to save slot", "server_error", 500))
                    return
                result = {"id_slot": id_slot, "filename": filename, "n_saved": fake.slot_tokens,
                          "n_written": len(data),
                          "timings": {"save_ms": (time.monotonic() - start) * 1000.0}}
            else:
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                    n_tokens = int(json.loads(data)["n_tokens"])
                except (OSError, ValueError, KeyError, TypeError):
                    fake.slot_tokens = 0
                    self.send_json(400, error_body(
                        "Unable to restore slot: No available space in KV cache or invalid slot save file",
                        "invalid_request_error", 400))
                    return
                fake.slot_tokens = n_tokens
                result = {"id_slot": id_slot, "filename": filename, "n_restored": n_tokens,
                          "n_read": len(data),
                          "timings": {"restore_ms": (time.monotonic() - start) * 1000.0}}
        self.send_json(200, result)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is normal here; keep the output quiet.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main(argv):
    opts = parse_args(argv)
    try:
        script = load_script()
    except (OSError, ValueError) as e:
        fail_start(f"fake: bad FAKE_LLAMA_SCRIPT: {e}")
    if "flash_attn" in opts and opts["flash_attn"] not in kFlashAttnValues:
        fail_start(f"error: unknown value for --flash-attn: '{opts['flash_attn']}'")
    if opts.get("slot_save_path") and not os.path.isdir(opts["slot_save_path"]):
        fail_start(f"error while handling argument \"--slot-save-path\": not a directory: {opts['slot_save_path']}")
    try:
        port = int(opts["port"])
    except ValueError:
        fail_start(f"error while handling argument \"--port\": invalid value: {opts['port']}")

    fake = Fake(opts, script)
    fake.record({"event": "start", "time": time.time(), "pid": os.getpid(), "argv": argv,
                 "env_api_key": "LLAMA_API_KEY" in os.environ, "script": script})
    Handler.fake = fake

    log_line(f"fake: build: 1 (80fb11a) with fake llama-server, pid {os.getpid()}")
    try:
        httpd = Server((opts["host"], port), Handler)
    except OSError as e:
        log_line(f"srv          start: couldn't bind HTTP server socket, hostname: {opts['host']}, port: {port} ({e})")
        log_line("srv    llama_server: exiting due to HTTP server error")
        return 1

    def on_term(signum, frame):
        if script.get("ignore_sigterm") and signum == signal.SIGTERM:
            log_line("fake: ignoring SIGTERM")
            return
        log_line("srv    operator(): operator(): cleaning up before exit...")
        fake.stopping.set()
        threading.Thread(target=httpd.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)

    def load():
        log_line(f"srv    load_model: loading model '{fake.model}'")
        if "exit_during_load" in script:
            if fake.stopping.wait(float(script["exit_during_load"]) / 1000.0):
                return
            log_line(f"srv    load_model: failed to load model, '{fake.model}'")
            log_line("srv    llama_server: exiting due to model loading error")
            os._exit(int(script.get("exit_code", 1)))
        if script.get("never_ready"):
            return
        if fake.stopping.wait(float(script.get("load_ms", kDefaultLoadMs)) / 1000.0):
            return
        if not fake.model or not os.path.exists(fake.model):
            log_line(f"srv    load_model: failed to load model, '{fake.model}'")
            log_line("srv    llama_server: exiting due to model loading error")
            os._exit(1)
        fake.ready.set()
        log_line("srv    llama_server: model loaded")
        if "exit_after_ms" in script:
            if not fake.stopping.wait(float(script["exit_after_ms"]) / 1000.0):
                log_line("fake: exiting while serving")
                os._exit(int(script.get("exit_code", 1)))

    threading.Thread(target=load, daemon=True).start()
    log_line(f"srv    llama_server: listening on http://{opts['host']}:{port}")
    httpd.serve_forever(poll_interval=0.05)
    httpd.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
