#!/usr/bin/env python3
"""Cold start and idle memory of the program's window beside a minimal WebKitGTK shell.

Runs inside a display (run.sh wraps it in dbus-run-session and xvfb-run). Each round starts
the programs one after the other, each round starting with the next one, each on fresh HOME
and XDG dirs. The reference runs twice: with WebKit's defaults ("minimal", its page composited
with GL) and painting on the CPU as the program's window does ("minimal_cpu", the fair
reference for the paint: composited, the blank page's first frame waits for GL to start).

- start: wall time from just before the program is spawned to the first frame on the screen
  that shows its page (the reference's blank page: the window all white, where GTK's grey
  showed before; the program's main screen: the sidebar with its brand and the chat column's
  panel painted), and the CPU time (user + system) all its processes had used by then (less
  sensitive to a busy machine). One watcher sees the frames from outside for both
  (paint_watch.c: X damage on the root window, then the window's pixels), so neither program
  carries code for it. Given beside it: the reference's own line at its first GTK frame after
  WebKit's load-changed FINISHED, and for the program the debug log's times
  (SPDLOG_LEVEL=debug) of its start steps: the first log line, the start-up hook's start and
  end, the first "bridge: ... answered" (the page's scripts run and reach the native side) and
  "bridge: list_conversations answered" (the main screen has mounted: its sidebar asks).
- memory: the sum of Pss (/proc/<pid>/smaps_rollup) over the program and all its descendants
  (WebKit's web and network processes) after 30 s idle, and the sum of their private pages
  (USS), which unlike Pss does not move with other programs mapping the same libraries.
  With BENCH_SMAPS=1, also each process's Pss by mapping (/proc/<pid>/smaps: a library by its
  file name, anonymous memory by its label), the largest ones, to see where a gap sits.
- usable (the program run once more in each round, as "usable"): wall time from the spawn to
  the first frame whose message box shows a key typed into it. The program starts as for a
  user with a model: the setup done and the tiny test model chosen, the real llama-server
  beside it (one thread, BENCH_SERVER_THREADS; empty for the server's own default), so its chat
  page starts the server and shows the box once the server is up. key_typer.c presses "m" with
  XTest every BENCH_KEY_MS (20) from the moment the window is mapped, having given it the
  keyboard focus; the page focuses the box itself when it mounts. Presses it cannot take yet
  are lost. The same watcher sees the main screen (the paint marker above, "paint_ms"), then
  the box on the screen (its placeholder's grey letters, "box_shown_ms"), then the typed
  letter: dark ink where the box's first letter is (its placeholder's is grey). Given beside
  it: the presses made before it showed, and from the debug log when the server was started,
  listened, answered its health check and finished its warm-up, and the threads it ran with. Each such start holds the model port's shared lock (/tmp/qv-18081.lock), taken before
  the spawn and left once the port is free again. No memory is read for it.

  startup_bench.py <paint_watch> <key_typer> <minimal_shell> <program> [before program]
The last argument is a second build of the program ("before"), run in the same rounds, so a
change is measured beside the build without it and beside the reference (with its own
"before_usable" start).

Prints one JSON document with every round and the medians.
"""
import datetime
import fcntl
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

IDLE_S = float(os.environ.get("BENCH_IDLE_S", "30"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
SMAPS = os.environ.get("BENCH_SMAPS") == "1"
SMAPS_TOP = 12
WAIT_S = 120  # bound on any one start
KEY_MS = int(os.environ.get("BENCH_KEY_MS", "20"))
SERVER_THREADS = os.environ.get("BENCH_SERVER_THREADS", "1")
MODEL_PORT = 18081
MODEL_PORT_LOCK = "/tmp/qv-18081.lock"
ROOT = pathlib.Path(__file__).resolve().parents[2]
CLK_TCK = os.sysconf("SC_CLK_TCK")

SETUP_DONE = json.dumps(
    {"state": {"currentStep": 6, "completed": True, "skipped": False, "useExternalModel": False}, "version": 1}
)
MAPPING_LINE = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")
LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z +[A-Z]+ ([a-z_]+): (.*)$")
# The program's start steps in its debug log: the step, the log target and the text's start.
PROGRAM_STEPS = {
    "start_up_hook": ("init", "Starting application initialization"),
    "start_up_hook_done": ("init", "Application initialization complete"),
    "list_answer": ("bridge", "list_conversations answered"),
    "server_spawn": ("llama_server", "Starting llama-server"),
    "server_healthy": ("llama_server", "llama-server is ready"),
    "server_warmed_up": ("llama_server", "Warmup complete"),
}
SERVER_THREADS_LINE = re.compile(r"threadpool init, n_threads = (\d+)")
WINDOW_SIZE = "1200x800"
# The reference's blank page is white; until the view draws, the window shows GTK's grey.
REFERENCE_SHOWN = ["colour:ffffff:1200x800+0+0"]
# The main screen: the sidebar with its brand, and the chat column's panel in the middle (flat
# on the loading screen, with the sidebar alone and under the chat's placeholder rows).
MAIN_SCREEN_SHOWN = ["painted:250x200+0+0", "painted:400x200+520+300"]
# A typed "m" in the message box: its strokes, left of where the caret then stands and right of
# where it stood in the empty box, are darker than grey 120; the placeholder's "M" there is
# lighter (130 and up). The box's text starts at x 325, its line at y 700 to 720.
TYPED_KEY = "m"
TYPED_SHOWN = ["painted:250x200+0+0", "ink:120:8:11x20+327+700"]
# The message box on the screen: its placeholder's grey letters (or typed ones) right of the
# first letter.
BOX_SHOWN = ["painted:250x200+0+0", "ink:200:20:140x20+340+700"]
WATCH_BIN = None
TYPER_BIN = None


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def comm(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def cpu_s(pids):
    total = 0
    for p in pids:
        try:
            fields = pathlib.Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLK_TCK


def memory_kib(pids):
    """Pss per process name (two processes of one name summed), and the sum of private pages
    (USS) over all of them."""
    per, private = {}, 0
    for p in pids:
        try:
            text = pathlib.Path(f"/proc/{p}/smaps_rollup").read_text()
        except OSError:
            continue
        field = lambda name: int(re.search(rf"^{name}:\s+(\d+) kB", text, re.M).group(1))
        name = comm(p)
        per[name] = per.get(name, 0) + field("Pss")
        private += field("Private_Clean") + field("Private_Dirty")
    return per, private


def mapping_key(line):
    """The name a mapping's Pss is summed under: a file's base name, else its label or "anon"."""
    fields = line.split(None, 5)
    name = fields[5].strip() if len(fields) > 5 else ""
    if not name:
        return "anon"
    if name.startswith("/memfd:"):
        return "memfd:" + name[len("/memfd:"):].split(" ")[0]
    if name.startswith("/"):
        return os.path.basename(name.split(" (deleted)")[0])
    return name


def pss_by_mapping_kib(pid):
    """Pss per mapping name of one process, largest first."""
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return []
    sums, key = {}, None
    for line in text.splitlines():
        if MAPPING_LINE.match(line):
            key = mapping_key(line)
        elif line.startswith("Pss:") and key is not None:
            sums[key] = sums.get(key, 0) + int(line.split()[1])
    return sorted(sums.items(), key=lambda item: -item[1])


def mappings_mib(pids):
    out = {}
    for p in pids:
        top = pss_by_mapping_kib(p)[:SMAPS_TOP]
        if top:
            out[f"{comm(p)} {p}"] = {name: round(kib / 1024, 1) for name, kib in top}
    return out


def fresh_env(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("TMPDIR", "tmp")):
        path = root / sub
        path.mkdir(parents=True, exist_ok=True)
        env[name] = str(path)
    env["SPDLOG_LEVEL"] = "debug"
    env["NO_COLOR"] = "1"
    return env


def log_epoch(text):
    stamp = datetime.datetime.strptime(text[:26], "%Y-%m-%dT%H:%M:%S.%f")
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp()


def minimal_steps(out_text):
    """The reference's own line: its first GTK frame after the load finished."""
    match = re.search(r"^first-paint-us (\d+)$", out_text, re.M)
    return {"after_load_frame": int(match.group(1)) / 1e6} if match else {}


def program_steps(out_text):
    """The debug log's time of each start step that appeared."""
    steps = {}
    for line in out_text.splitlines():
        match = LOG_LINE.match(line)
        if not match:
            continue
        stamp, target, text = match.groups()
        steps.setdefault("first_log_line", log_epoch(stamp))
        for step, (want_target, prefix) in PROGRAM_STEPS.items():
            if target == want_target and text.startswith(prefix):
                steps.setdefault(step, log_epoch(stamp))
        if target == "bridge" and re.search(r" answered \d+$", text):
            steps.setdefault("first_bridge_answer", log_epoch(stamp))
        if target == "llama_server" and "stderr=" in text and "listening on http" in text:
            steps.setdefault("server_listening", log_epoch(stamp))
    return steps


def server_threads(out_text):
    """The threads the model server said it runs with, from its output in the debug log."""
    match = SERVER_THREADS_LINE.search(out_text)
    return int(match.group(1)) if match else None


def start_watcher(checks):
    watcher = subprocess.Popen([WATCH_BIN, WINDOW_SIZE, *checks], stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "ready":
        watcher.kill()
        raise RuntimeError("paint_watch did not start")
    return watcher


def wait_for_line(stream, prefix, deadline, proc):
    """The watcher's first line starting with prefix, as seconds since the epoch."""
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    while time.time() < deadline and proc.poll() is None:
        if selector.select(timeout=0.2):
            line = stream.readline()
            if line.startswith(prefix):
                return int(line.split()[1]) / 1e6
            if not line:
                break
    return None


def stop(proc):
    """Ends the program as a session would (SIGTERM), killing it if it does not end in 30 s."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_one(kind, argv, checks, steps_of):
    root = pathlib.Path(tempfile.mkdtemp(prefix=f"qv-start-{kind}-"))
    try:
        env = fresh_env(root)
        if not kind.startswith("minimal"):
            app_data = root / "data" / "app.quorvanta"
            app_data.mkdir(parents=True)
            (app_data / "settings.json").write_text(json.dumps({"setup-storage": SETUP_DONE}))
        out_path = root / "out.txt"
        watcher = start_watcher(checks)
        with open(out_path, "w") as out:
            start = time.time()
            proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env)
        shown = wait_for_line(watcher.stdout, "shown-us ", start + WAIT_S, proc)
        cpu = cpu_s(tree(proc.pid))
        watcher.kill()
        watcher.wait()
        if shown is None:
            proc.kill()
            raise RuntimeError(f"{kind}: its page was not seen\n{out_path.read_text()[-3000:]}")
        time.sleep(IDLE_S)
        pids = tree(proc.pid)
        per, private = memory_kib(pids)
        by_mapping = mappings_mib(pids) if SMAPS else None
        stop(proc)
        result = {"paint_ms": round((shown - start) * 1000, 1)}
        steps = steps_of(out_path.read_text(errors="replace"))
        result.update({f"{key}_ms": round((value - start) * 1000, 1) for key, value in steps.items()})
        result["cpu_to_paint_s"] = round(cpu, 2)
        result["pss_mib"] = round(sum(per.values()) / 1024, 1)
        result["uss_mib"] = round(private / 1024, 1)
        result["pss_by_process_mib"] = {name: round(kib / 1024, 1) for name, kib in sorted(per.items())}
        result["processes"] = sorted(comm(p) for p in pids)
        if by_mapping:
            result["pss_by_mapping_mib"] = by_mapping
        result["exit"] = proc.returncode
        return result
    finally:
        shutil.rmtree(root, ignore_errors=True)


def usable_program(program, into):
    """The program as a user with a model runs it: the same file (linked, else copied) in a
    directory of its own with the model server beside it, there behind a wrapper that adds the
    thread option (the program passes no thread setting to the server)."""
    into.mkdir(parents=True)
    server = pathlib.Path(os.environ.get("QUORVANTA_LLAMA_SERVER") or
                          pathlib.Path(program).parent / "llama-server" / "llama-server").resolve()
    if not os.access(server, os.X_OK):
        raise RuntimeError(f"no llama-server at {server} (configure with QUORVANTA_LLAMA_SERVER)")
    copy = into / "quorvanta"
    try:
        os.link(program, copy)
    except OSError:
        shutil.copy2(program, copy)
    (into / "llama-server").mkdir()
    beside = into / "llama-server" / "llama-server"
    if SERVER_THREADS:
        beside.write_text(f'#!/bin/sh\nexec "{server}" "$@" --threads {int(SERVER_THREADS)}\n')
        beside.chmod(0o755)
    else:
        beside.symlink_to(server)
    return str(copy)


def port_free(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) != 0


def read_lines(stream, prefix, count, deadline, proc):
    """The first `count` lines of the watcher starting with prefix (seconds since the epoch),
    fewer if the deadline passes or the program ends first."""
    seen = []
    while len(seen) < count:
        at = wait_for_line(stream, prefix, deadline, proc)
        if at is None:
            break
        seen.append(at)
    return seen


def run_usable(kind, program, model):
    root = pathlib.Path(tempfile.mkdtemp(prefix=f"qv-start-{kind}-"))
    lock = open(MODEL_PORT_LOCK, "a")
    started = []
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not port_free(MODEL_PORT):
            raise RuntimeError(f"something listens on 127.0.0.1:{MODEL_PORT}")
        env = fresh_env(root)
        app_data = root / "data" / "app.quorvanta"
        app_data.mkdir(parents=True)
        model_state = {"state": {"llamaCppModelPath": str(model), "isModelLoaded": True}, "version": 0}
        (app_data / "settings.json").write_text(
            json.dumps({"setup-storage": SETUP_DONE, "model-storage": json.dumps(model_state)}))
        out_path, typed_path = root / "out.txt", root / "typed.txt"
        watcher = start_watcher([*MAIN_SCREEN_SHOWN, "--then", *BOX_SHOWN, "--then", *TYPED_SHOWN])
        started.append(watcher)
        with open(out_path, "w") as out, open(typed_path, "w") as typed_out:
            start = time.time()
            proc = subprocess.Popen([program], stdout=out, stderr=subprocess.STDOUT, env=env)
            started.append(proc)
            typer = subprocess.Popen([TYPER_BIN, WINDOW_SIZE, str(KEY_MS), TYPED_KEY], stdout=typed_out)
            started.append(typer)
        shown = read_lines(watcher.stdout, "shown-us ", 3, start + WAIT_S, proc)
        typer.send_signal(signal.SIGTERM)
        typer.wait(timeout=30)
        typed = typed_path.read_text()
        watcher.kill()
        watcher.wait()
        stop(proc)
        text = out_path.read_text(errors="replace")
        if len(shown) < 3:
            raise RuntimeError(f"{kind}: the typed key was not seen (pictures seen: {len(shown)} of 3)\n{text[-3000:]}")
        presses = [int(line.split()[1]) / 1e6 for line in typed.splitlines() if line.startswith("pressed-us ")]
        focused = [int(line.split()[1]) / 1e6 for line in typed.splitlines() if line.startswith("focused-us ")]
        result = {"usable_ms": round((shown[2] - start) * 1000, 1), "paint_ms": round((shown[0] - start) * 1000, 1),
                  "box_shown_ms": round((shown[1] - start) * 1000, 1)}
        if focused:
            result["window_focused_ms"] = round((focused[0] - start) * 1000, 1)
        result["presses_before_shown"] = sum(1 for at in presses if at < shown[2])
        result.update({f"{key}_ms": round((value - start) * 1000, 1) for key, value in program_steps(text).items()})
        result["server_threads"] = server_threads(text)
        result["exit"] = proc.returncode
        # The program ends its server as it exits; the next start needs the port.
        for _ in range(100):
            if port_free(MODEL_PORT):
                break
            time.sleep(0.1)
        else:
            raise RuntimeError(f"{kind}: the model server still listens after the program ended")
        return result
    finally:
        for child in started:
            if child.poll() is None:
                child.kill()
                child.wait()
        lock.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    global WATCH_BIN, TYPER_BIN
    WATCH_BIN, TYPER_BIN, minimal_bin, program_bin = sys.argv[1:5]
    programs = [program_bin] + sys.argv[5:6]
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="qv-start-usable-"))
    try:
        model = scratch / "tiny.gguf"
        subprocess.run([sys.executable, str(ROOT / "tests/fixtures/make_tiny_gguf.py"), str(model)], check=True)
        usable = [usable_program(program, scratch / f"program{index}") for index, program in enumerate(programs)]
        measure(minimal_bin, programs, usable, model)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def measure(minimal_bin, programs, usable, model):
    kinds = {
        "minimal": lambda: run_one("minimal", [minimal_bin], REFERENCE_SHOWN, minimal_steps),
        "minimal_cpu": lambda: run_one("minimal_cpu", [minimal_bin, "--cpu"], REFERENCE_SHOWN, minimal_steps),
        "quorvanta": lambda: run_one("quorvanta", [programs[0]], MAIN_SCREEN_SHOWN, program_steps),
        "usable": lambda: run_usable("usable", usable[0], model),
    }
    if len(programs) > 1:
        kinds["before"] = lambda: run_one("before", [programs[1]], MAIN_SCREEN_SHOWN, program_steps)
        kinds["before_usable"] = lambda: run_usable("before_usable", usable[1], model)
    names = list(kinds)
    rounds = []
    for index in range(ROUNDS + 1):
        # Each round starts with the next kind, so none always runs first.
        shift = index % len(names)
        order = names[shift:] + names[:shift]
        row = {"load1": round(os.getloadavg()[0], 1)}
        for kind in order:
            row[kind] = kinds[kind]()
        # The first round only warms the disk cache and the session's accessibility bus.
        if index > 0:
            rounds.append(row)
        print(json.dumps(row), file=sys.stderr, flush=True)

    def med(kind, key):
        return round(statistics.median(r[kind][key] for r in rounds), 2)

    summary = {}
    for kind in kinds:
        keys = [k for k in rounds[0][kind] if isinstance(rounds[0][kind][k], (int, float)) and k != "exit"]
        summary[kind] = {key: med(kind, key) for key in keys
                         if all(isinstance(r[kind].get(key), (int, float)) for r in rounds)}

    def ratios(ours, reference="minimal"):
        def ratio(key, floor=0.0):
            return round(statistics.median(r[ours][key] / max(r[reference][key], floor) for r in rounds), 2)

        return {"paint": ratio("paint_ms"), "cpu_to_paint": ratio("cpu_to_paint_s", 0.01),
                "pss": ratio("pss_mib"), "uss": ratio("uss_mib")}

    def usable_ratios(ours):
        """The typed key's frame against the CPU-painting reference's first paint, per round."""
        per_round = [round(r[ours]["usable_ms"] / r["minimal_cpu"]["paint_ms"], 2) for r in rounds]
        return {"median": round(statistics.median(per_round), 2), "per_round": per_round,
                "usable_ms_per_round": [r[ours]["usable_ms"] for r in rounds],
                "reference_paint_ms_per_round": [r["minimal_cpu"]["paint_ms"] for r in rounds],
                "server_threads": sorted({r[ours]["server_threads"] for r in rounds}, key=str)}

    report = {"cpus": os.cpu_count(), "load1_per_round": [r["load1"] for r in rounds],
              "median": summary, "median_ratio_ours_to_minimal": ratios("quorvanta"),
              "median_ratio_ours_to_minimal_cpu": ratios("quorvanta", "minimal_cpu"),
              "usable_to_minimal_cpu_paint": usable_ratios("usable")}
    if "before" in kinds:
        report["median_ratio_before_to_minimal"] = ratios("before")
        report["median_ratio_before_to_minimal_cpu"] = ratios("before", "minimal_cpu")
        report["before_usable_to_minimal_cpu_paint"] = usable_ratios("before_usable")
    report["rounds"] = rounds
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
