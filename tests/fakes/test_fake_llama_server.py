#!/usr/bin/python3
"""Checks the fake llama-server's scripted behaviours, and that it answers
exactly like the real server where both can be asked the same thing.

Run: python3 tests/fakes/test_fake_llama_server.py
The comparison with the real server runs when a built llama-server is found
($LLAMA_SERVER, else the build script's cache) and is skipped otherwise.
"""

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

kHere = os.path.dirname(os.path.abspath(__file__))
kRepo = os.path.dirname(os.path.dirname(kHere))
kFake = os.path.join(kHere, "fake_llama_server.py")
kMakeModel = os.path.join(kRepo, "tests", "fixtures", "make_tiny_gguf.py")
kKey = "test-key-123"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def real_server_path():
    path = os.environ.get("LLAMA_SERVER")
    if not path:
        root = os.environ.get("QUORVANTA_CACHE") or os.path.join(
            os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "quorvanta")
        path = os.path.join(root, "llama-server-3.21.1", "llama-server")
    return path if os.access(path, os.X_OK) else None


class Server:
    """One child server on a free port; killed on close."""

    def __init__(self, program, tmp, script=None, extra_args=(), env=None, slots=True,
                 key_in_env=True):
        self.port = free_port()
        self.log = os.path.join(tmp, f"requests-{self.port}.jsonl")
        self.out = open(os.path.join(tmp, f"out-{self.port}.txt"), "wb")
        self.model = os.path.join(tmp, "tiny.gguf")
        args = [program, "--model", self.model, "--port", str(self.port), "--host", "127.0.0.1",
                "--parallel", "1", "--n-gpu-layers", "999", "--flash-attn", "on",
                "--reasoning-budget", "0", "--ctx-size", "512"]
        if slots:
            self.slot_dir = os.path.join(tmp, f"slots-{self.port}")
            os.makedirs(self.slot_dir)
            args += ["--slot-save-path", self.slot_dir]
        args += list(extra_args)
        child_env = {k: v for k, v in os.environ.items()
                     if k != "LLAMA_API_KEY" and not k.startswith("LLAMA_ARG_")}
        if key_in_env:
            child_env["LLAMA_API_KEY"] = kKey
        child_env["FAKE_LLAMA_LOG"] = self.log
        if script is not None:
            child_env["FAKE_LLAMA_SCRIPT"] = json.dumps(script)
        child_env.update(env or {})
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=subprocess.STDOUT,
                                     env=child_env)

    def request(self, method, path, body=None, key=kKey, headers=None, timeout=60):
        """Returns (status, headers dict, body text)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = dict(headers or {})
            if key:
                h["Authorization"] = "Bearer " + key
            data = body if body is None or isinstance(body, bytes) else json.dumps(body).encode()
            conn.request(method, path, body=data, headers=h)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read().decode()
        finally:
            conn.close()

    def status(self, path="/health"):
        try:
            return self.request("GET", path, timeout=2)[0]
        except OSError:
            return 0

    def wait_ready(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.status() == 200:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def records(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.close()


def open_stream(server, body, timeout=5):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    conn.request("POST", "/v1/chat/completions", body=json.dumps(body).encode(),
                 headers={"Authorization": "Bearer " + kKey})
    return conn, conn.getresponse()


def read_events(response, limit=None):
    """Reads SSE data lines until [DONE], the end of the stream, or `limit` events."""
    events = []
    while limit is None or len(events) < limit:
        line = read_line(response)
        if not line:
            break
        line = line.decode().strip()
        if line.startswith("data: "):
            events.append(line[len("data: "):])
            if events[-1] == "[DONE]":
                break
    return events


def read_line(response):
    """One line of the body; what arrived so far when the peer vanished."""
    buf = b""
    try:
        while not buf.endswith(b"\n"):
            ch = response.read(1)
            if not ch:
                break
            buf += ch
    except http.client.IncompleteRead as e:
        buf += e.partial
    except ConnectionResetError:
        pass
    return buf


def content_of(events):
    text = []
    for e in events:
        if e == "[DONE]":
            continue
        for choice in json.loads(e)["choices"]:
            text.append(choice["delta"].get("content") or "")
    return "".join(text)


CHAT = {"max_tokens": 5, "messages": [{"content": "Hi", "role": "user"}]}
# A 1 x 1 PNG in a user message, as the page sends an image.
IMAGE_CHAT = {"max_tokens": 5, "messages": [{"role": "user", "content": [
    {"type": "text", "text": "What is this?"},
    {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEA"
                                                "AAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="}}]}]}


class FakeTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        subprocess.run([sys.executable, kMakeModel, os.path.join(self.tmp.name, "tiny.gguf")],
                       check=True)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.close()
        self.tmp.cleanup()

    def start(self, script=None, program=kFake, **kw):
        s = Server(program, self.tmp.name, script=script, **kw)
        self.servers.append(s)
        return s


class ScriptedBehaviour(FakeTestCase):
    def test_loading_answers_503_then_ready(self):
        s = self.start({"load_ms": 600})
        end = time.monotonic() + 5
        while s.status() == 0 and time.monotonic() < end:
            time.sleep(0.02)
        status, _, body = s.request("GET", "/health")
        self.assertEqual((status, json.loads(body)), (503, {"error": {
            "message": "Loading model", "type": "unavailable_error", "code": 503}}))
        self.assertEqual(s.request("POST", "/v1/chat/completions", CHAT)[0], 503)
        self.assertTrue(s.wait_ready())
        self.assertEqual(s.request("GET", "/health")[2], '{"status":"ok"}')

    def test_never_ready_and_exit_during_load(self):
        never = self.start({"never_ready": True})
        exits = self.start({"exit_during_load": 300})
        time.sleep(1.0)
        self.assertEqual(never.status(), 503)
        self.assertIsNone(never.proc.poll())
        self.assertEqual(exits.proc.wait(timeout=5), 1)

    def test_exit_after_ready(self):
        s = self.start({"exit_after_ms": 200, "exit_code": 3})
        self.assertTrue(s.wait_ready())
        self.assertEqual(s.proc.wait(timeout=5), 3)

    def test_reply_streamed_in_tokens_and_plain(self):
        s = self.start({"reply": ["Alpha", " beta", " gamma"], "chunk_ms": 1})
        self.assertTrue(s.wait_ready())
        _, resp = open_stream(s, {"stream": True, "messages": CHAT["messages"]})
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.getheader("Content-Type"), "text/event-stream")
        events = read_events(resp)
        self.assertEqual(events[-1], "[DONE]")
        first, last = json.loads(events[0]), json.loads(events[-2])
        self.assertEqual(first["choices"][0]["delta"], {"role": "assistant", "content": None})
        self.assertEqual(last["choices"][0]["finish_reason"], "stop")
        self.assertEqual(content_of(events), "Alpha beta gamma")
        self.assertEqual(len(events), 3 + 3)  # role chunk, 3 tokens, final chunk, [DONE]

        status, _, body = s.request("POST", "/v1/chat/completions",
                                    {"max_tokens": 2, "messages": CHAT["messages"]})
        answer = json.loads(body)
        self.assertEqual(status, 200)
        self.assertEqual(answer["object"], "chat.completion")
        self.assertEqual(answer["choices"][0]["message"]["content"], "Alpha beta")
        self.assertEqual(answer["choices"][0]["finish_reason"], "length")

    def test_crash_mid_stream_kills_the_process(self):
        s = self.start({"reply": "a b c d e f", "crash_mid_stream": 2})
        self.assertTrue(s.wait_ready())
        _, resp = open_stream(s, {"stream": True, "messages": CHAT["messages"]})
        events = read_events(resp)
        self.assertNotIn("[DONE]", events)
        self.assertEqual(content_of(events), "a b")
        self.assertEqual(s.proc.wait(timeout=5), -signal.SIGKILL)

    def test_crash_linger_keeps_the_connection_past_the_exit(self):
        s = self.start({"reply": "a b c d", "crash_mid_stream": 1, "crash_linger_ms": 1500})
        self.assertTrue(s.wait_ready())
        conn, resp = open_stream(s, {"stream": True, "messages": CHAT["messages"]}, timeout=10)
        self.assertEqual(content_of(read_events(resp, limit=2)), "a")
        self.assertEqual(s.proc.wait(timeout=5), -signal.SIGKILL)
        exited = time.monotonic()
        # The server is gone (its port free again) while the connection stands a while longer.
        self.assertEqual(s.status(), 0)
        self.assertEqual(read_events(resp), [])
        self.assertGreater(time.monotonic() - exited, 0.5)
        conn.close()

    def test_when_prompt_has_picks_the_keys_per_request(self):
        s = self.start({"reply": "plain answer", "when_prompt_has": {
            "overflow please": {"context_overflow": True},
            "short please": {"reply": "short"},
        }})
        self.assertTrue(s.wait_ready())

        def ask(text):
            messages = [{"role": "system", "content": "short please"},
                        {"role": "user", "content": [{"type": "text", "text": text}]}]
            status, _, body = s.request("POST", "/v1/chat/completions", {"messages": messages})
            return status, json.loads(body)

        status, body = ask("hello")
        self.assertEqual((status, body["choices"][0]["message"]["content"]), (200, "plain answer"))
        status, body = ask("a short please b")
        self.assertEqual((status, body["choices"][0]["message"]["content"]), (200, "short"))
        status, body = ask("overflow please")
        self.assertEqual((status, body["error"]["type"]), (400, "exceed_context_size_error"))

    def test_stall_keeps_the_connection_silent(self):
        s = self.start({"reply": "a b c", "stall": 1})
        self.assertTrue(s.wait_ready())
        conn, resp = open_stream(s, {"stream": True, "messages": CHAT["messages"]}, timeout=0.7)
        events = read_events(resp, limit=2)
        self.assertEqual(content_of(events), "a")
        with self.assertRaises(OSError):  # nothing more arrives: the read times out
            read_events(resp, limit=1)
        self.assertIsNone(s.proc.poll())
        conn.close()

    def test_context_overflow(self):
        s = self.start({"context_overflow": {"n_prompt_tokens": 5000, "n_ctx": 4096}})
        self.assertTrue(s.wait_ready())
        for stream in (False, True):
            status, _, body = s.request("POST", "/v1/chat/completions",
                                        dict(CHAT, stream=stream))
            self.assertEqual(status, 400)
            self.assertEqual(body, '{"error":{"code":400,"message":"request (5000 tokens) exceeds '
                             'the available context size (4096 tokens), try increasing it",'
                             '"type":"exceed_context_size_error","n_prompt_tokens":5000,'
                             '"n_ctx":4096}}')

    def test_requests_are_recorded(self):
        s = self.start(extra_args=["--some-new-flag", "--another", "7"])
        self.assertTrue(s.wait_ready())
        s.request("POST", "/v1/chat/completions", CHAT)
        start, *requests = s.records()
        self.assertEqual(start["event"], "start")
        self.assertIn("--some-new-flag", start["argv"])
        self.assertTrue(start["env_api_key"])
        chat = [r for r in requests if r["path"] == "/v1/chat/completions"][0]
        self.assertEqual(chat["method"], "POST")
        self.assertEqual(chat["headers"]["Authorization"], "Bearer " + kKey)
        self.assertEqual(json.loads(chat["body"]), CHAT)

    def test_sigterm_exits_zero_unless_ignored(self):
        polite = self.start()
        stubborn = self.start({"ignore_sigterm": True})
        self.assertTrue(polite.wait_ready() and stubborn.wait_ready())
        polite.proc.send_signal(signal.SIGTERM)
        stubborn.proc.send_signal(signal.SIGTERM)
        self.assertEqual(polite.proc.wait(timeout=5), 0)
        time.sleep(0.3)
        self.assertIsNone(stubborn.proc.poll())

    def test_start_failures_exit_1(self):
        busy = self.start()
        self.assertTrue(busy.wait_ready())
        cases = {
            "port in use": ["--port", str(busy.port)],
            "bad --flash-attn value": ["--flash-attn", "yes"],
            "slot path is not a directory": ["--slot-save-path", kFake],
            "missing model": ["--model", os.path.join(self.tmp.name, "absent.gguf")],
        }
        for name, args in cases.items():
            with self.subTest(name):
                s = self.start(extra_args=args)  # later flags override the defaults
                self.assertEqual(s.proc.wait(timeout=5), 1)


class SameAnswersAsRealServer(FakeTestCase):
    """The same requests to both servers give the same statuses, error bodies and CORS headers."""

    def setUp(self):
        super().setUp()
        self.real_program = real_server_path()
        if not self.real_program:
            self.skipTest("no built llama-server (run scripts/build-llama-server.sh)")

    def both(self, **kw):
        fake, real = self.start(**kw), self.start(program=self.real_program, **kw)
        self.assertTrue(fake.wait_ready(), "fake not ready")
        self.assertTrue(real.wait_ready(), "real not ready")
        return fake, real

    def test_answers_match(self):
        fake, real = self.both()
        origin = {"Origin": "qvapp://localhost"}
        # (name, method, path, body, key, headers, compare body exactly)
        cases = [
            ("health without key", "GET", "/health", None, None, {}, True),
            ("v1 health", "GET", "/v1/health", None, None, {}, True),
            ("chat without key", "POST", "/v1/chat/completions", CHAT, None, {}, True),
            ("chat with wrong key", "POST", "/v1/chat/completions", CHAT, "nope", {}, True),
            ("chat", "POST", "/v1/chat/completions", CHAT, kKey, {}, False),
            ("image without a projector", "POST", "/v1/chat/completions", IMAGE_CHAT, kKey, {},
             True),
            ("models", "GET", "/v1/models", None, kKey, {}, False),
            ("unknown path", "GET", "/nothing", None, kKey, {}, True),
            ("slot save without body", "POST", "/slots/0?action=save&filename=a.bin", None,
             kKey, {}, True),
            ("slot save", "POST", "/slots/0?action=save", {"filename": "a.bin"}, kKey, {}, False),
            ("slot restore", "POST", "/slots/0?action=restore", {"filename": "a.bin"}, kKey, {},
             False),
            ("slot restore of a missing file", "POST", "/slots/0?action=restore",
             {"filename": "missing.bin"}, kKey, {}, True),
            ("slot bad filename", "POST", "/slots/0?action=save", {"filename": "../x"}, kKey, {},
             True),
            ("slot bad action", "POST", "/slots/0?action=zap", None, kKey, {}, True),
            ("slot erase", "POST", "/slots/0?action=erase", None, kKey, {}, True),
            ("slot without key", "POST", "/slots/0?action=erase", None, None, {}, True),
            ("preflight", "OPTIONS", "/v1/chat/completions", None, None, origin, True),
            ("origin echoed", "GET", "/health", None, None, origin, True),
        ]
        cors = ["access-control-allow-origin", "access-control-allow-credentials",
                "access-control-allow-methods", "access-control-allow-headers", "content-type"]
        for name, method, path, body, key, headers, exact in cases:
            with self.subTest(name):
                got = fake.request(method, path, body, key=key, headers=headers)
                want = real.request(method, path, body, key=key, headers=headers)
                self.assertEqual(got[0], want[0])
                self.assertEqual({h: got[1].get(h) for h in cors},
                                 {h: want[1].get(h) for h in cors})
                if exact:
                    self.assertEqual(got[2], want[2])
                else:
                    self.assertEqual(sorted(json.loads(got[2])), sorted(json.loads(want[2])))

    def test_context_capped_by_the_model(self):
        # The tiny model was trained for 2048 tokens: a larger --ctx-size is capped to that, and
        # a prompt that does not fit is refused.
        fake, real = self.both(script={"n_ctx_train": 2048}, extra_args=["--ctx-size", "8192"])
        too_long = {"messages": [{"role": "user", "content": "a " * 6000}]}
        for server in (fake, real):
            with self.subTest(program=server.proc.args[0]):
                models = json.loads(server.request("GET", "/v1/models")[2])
                self.assertEqual(models["data"][0]["meta"]["n_ctx"], 2048)
                status, _, body = server.request("POST", "/v1/chat/completions", too_long)
                self.assertEqual((status, json.loads(body)["error"]["type"]),
                                 (400, "exceed_context_size_error"))
                self.assertEqual(server.request("POST", "/v1/chat/completions", CHAT)[0], 200)

    def test_no_slot_dir_and_key_from_command_line(self):
        fake, real = self.both(slots=False, key_in_env=False, extra_args=["--api-key", "cli"])
        for server in (fake, real):
            with self.subTest(program=server.proc.args[0]):
                self.assertEqual(server.request("POST", "/v1/chat/completions", CHAT,
                                                key=kKey)[0], 401)
                self.assertEqual(server.request("POST", "/v1/chat/completions", CHAT,
                                                key="cli")[0], 200)
        got = fake.request("POST", "/slots/0?action=erase", key="cli")
        want = real.request("POST", "/slots/0?action=erase", key="cli")
        self.assertEqual(got[0], 501)
        self.assertEqual(got[2], want[2])


if __name__ == "__main__":
    module = sys.modules[__name__]
    loader = unittest.defaultTestLoader
    suite = (loader.loadTestsFromNames(sys.argv[1:], module) if len(sys.argv) > 1
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A test with failing subtests counts once.
    failed = len({getattr(t, "test_case", t).id() for t, _ in result.failures + result.errors})
    skipped = len(result.skipped)
    print(f"{result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)
