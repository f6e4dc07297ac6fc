#!/usr/bin/env python3
"""Runs clang-tidy over translation units of the build, with passes remembered.

Usage: lint-clang-tidy.py ROOT BUILD_DIR LOG_DIR JOBS MODE FILE...

A unit's result depends on the unit after preprocessing (kept with its comments, for NOLINT,
and its #defines, for the checks on macros), the compile flags, clang-tidy's version and
options, and the .clang-tidy files. Their hash names an entry under
${XDG_CACHE_HOME:-~/.cache}/quorvanta/clang-tidy/ written only when the unit is clean, so an
unchanged unit is not checked again and a finding is never remembered. Paths under ROOT are
hashed relative to it: another clone of the same tree hits the same entries.

Preprocessing every unit to find its entry costs about as much as a build's first step, so a
clean unit also leaves a manifest (keyed by the unit, its flags, the compiler's and the tool's
versions and options): the files its preprocessing read, each with the hash of its content.
When every one of them is unchanged, the unit's entry is found without preprocessing it. (As
with a compiler cache's direct mode, a header that would now be found earlier on the include
path is not seen; a change of flags or include paths is.)

MODE is "full" (every unit without an entry is checked; when all are clean the baseline file
.ci/lint-baseline is rewritten with the commit checked) or "since-baseline" (CI on a cold cache:
a unit without an entry is checked only when it changed since the baseline's commit, through its
own file, a file it includes or its compile flags; without a usable baseline every unit is).

Each checked unit's output goes to LOG_DIR; a finding in a header included by many units is
printed once. Exits non-zero when a unit has findings or clang-tidy fails.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import threading
from pathlib import Path

kToolArgs = ["--quiet", "--warnings-as-errors=*"]
kBaseline = ".ci/lint-baseline"
kCompiler = re.compile(r"(^|/)((clang|g)\+\+|c\+\+|gcc|cc|clang)(-[0-9.]+)?$")
kLineMarker = re.compile(r'^# \d+ "([^"]+)"')


def say(text):
    print(f"clang-tidy: {text}", file=sys.stderr, flush=True)


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, errors="replace")


class Unit:
    def __init__(self, name, entry, root):
        self.name = name
        self.directory = entry["directory"]
        args = entry.get("arguments") or shlex.split(entry["command"])
        # The compiler's own arguments: no launcher in front, no output or input file.
        start = next(i for i, a in enumerate(args) if kCompiler.search(a))
        flags, skip = [], False
        source = os.path.realpath(os.path.join(self.directory, entry["file"]))
        for a in args[start + 1 :]:
            if skip:
                skip = False
            elif a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif a in ("-c", "-MD", "-MMD") or os.path.realpath(os.path.join(self.directory, a)) == source:
                continue
            else:
                flags.append(a)
        self.flags = flags
        self.source = source
        self.relative_flags = [a.replace(root, "@ROOT@") for a in flags]
        self.flags_hash = hashlib.sha256("\0".join(self.relative_flags).encode()).hexdigest()[:16]
        self.key = None
        self.includes = set()
        # Every file the preprocessing read, named as in a manifest, with its content's hash;
        # None when not preprocessed.
        self.read = None

    def manifest_name(self, tools):
        digest = hashlib.sha256()
        for part in (tools, self.name, "\0".join(self.relative_flags)):
            digest.update(part.encode())
            digest.update(b"\0\0")
        return digest.hexdigest()

    def preprocess(self, root, version_and_config, hashes):
        """Sets key (None when the unit cannot be preprocessed: it is checked), read and includes."""
        done = run(["clang++", *self.flags, "-E", "-C", "-dD", self.source], cwd=self.directory)
        if done.returncode != 0:
            return
        read = set()
        for line in done.stdout.splitlines():
            match = kLineMarker.match(line)
            if match and not match.group(1).startswith("<"):
                path = os.path.normpath(os.path.join(self.directory, match.group(1)))
                read.add(manifest_path(path, root))
        # Hashed at once, as near as can be to the content the preprocessing read.
        self.read = {name: hashes.of(name) for name in read}
        self.includes = {name[len("@ROOT@/") :] for name in read if name.startswith("@ROOT@/")}
        text = done.stdout.replace(root, "@ROOT@")
        digest = hashlib.sha256()
        for part in (version_and_config, self.name, "\0".join(self.relative_flags), text):
            digest.update(part.encode())
            digest.update(b"\0\0")
        self.key = digest.hexdigest()


def manifest_path(path, root):
    """A path as a manifest names it: under ROOT relative to it, so other clones share it."""
    return "@ROOT@" + path[len(root) :] if path == root or path.startswith(root + "/") else path


class ContentHashes:
    """The hash of each file's content, each file read at most once a run."""

    def __init__(self, root):
        self.root = root
        self.known = {}
        self.lock = threading.Lock()

    def of(self, name):
        with self.lock:
            if name in self.known:
                return self.known[name]
        path = self.root + name[len("@ROOT@") :] if name.startswith("@ROOT@") else name
        try:
            value = hashlib.sha256(Path(path).read_bytes()).hexdigest()
        except OSError:
            value = None
        with self.lock:
            self.known[name] = value
        return value


def manifest_file(store, name):
    return store / "manifests" / name[:2] / name


def found_by_manifest(unit, store, tools, hashes):
    """Sets the unit's key from its manifest when every file it lists is unchanged."""
    try:
        manifest = json.loads(manifest_file(store, unit.manifest_name(tools)).read_text())
        key, files = manifest["key"], manifest["files"]
    except (OSError, ValueError, KeyError, TypeError):
        return False
    if not (store / key[:2] / key).exists():
        return False
    if any(hashes.of(name) != digest for name, digest in files.items()):
        return False
    unit.key = key
    return True


def write_manifest(unit, store, tools):
    files = dict(sorted(unit.read.items()))
    if None in files.values():
        return
    path = manifest_file(store, unit.manifest_name(tools))
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f"{path.name}.{os.getpid()}.{threading.get_ident()}")
    temporary.write_text(json.dumps({"key": unit.key, "files": files}))
    os.replace(temporary, path)


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "quorvanta" / "clang-tidy"


def read_baseline(root):
    """The baseline's commit, clang-tidy version and units' flag hashes, or None."""
    try:
        lines = (Path(root) / kBaseline).read_text().splitlines()
    except OSError:
        return None
    fields = {"flags": {}}
    for line in lines:
        if line.startswith("#") or not line.strip():
            continue
        word, _, rest = line.partition(" ")
        if word == "flags":
            flags_hash, _, name = rest.partition(" ")
            fields["flags"][name] = flags_hash
        else:
            fields[word] = rest
    return fields if "commit" in fields and "clang-tidy" in fields else None


def write_baseline(root, commit, version, units):
    lines = [
        "# Written by scripts/lint.sh when clang-tidy found every unit clean: the commit checked,",
        "# the tool's version and each unit's compile flags (hashed). CI, on a cold cache, checks",
        "# only the units that changed since then (scripts/lint-clang-tidy.py).",
        f"commit {commit}",
        f"clang-tidy {version}",
        *sorted(f"flags {u.flags_hash} {u.name}" for u in units),
    ]
    path = Path(root) / kBaseline
    text = "\n".join(lines) + "\n"
    if not path.exists() or path.read_text() != text:
        path.write_text(text)
        say(f"{kBaseline} now names {commit[:12]}")


def changed_since(root, baseline, version):
    """The files changed since the baseline's commit (committed or not), or None: check all."""
    if baseline is None:
        say(f"no usable {kBaseline}: every unit is checked")
        return None
    commit = baseline["commit"]
    if run(["git", "merge-base", "--is-ancestor", commit, "HEAD"], cwd=root).returncode != 0:
        say(f"the baseline {commit[:12]} is not in this history: every unit is checked")
        return None
    if baseline["clang-tidy"] != version:
        say("clang-tidy's version is not the baseline's: every unit is checked")
        return None
    diff = run(["git", "diff", "--name-only", "--no-renames", commit, "--"], cwd=root)
    others = run(["git", "ls-files", "--others", "--exclude-standard"], cwd=root)
    if diff.returncode != 0 or others.returncode != 0:
        say("git could not list the changes: every unit is checked")
        return None
    changed = set(diff.stdout.split("\n")) | set(others.stdout.split("\n"))
    changed.discard("")
    if any(Path(name).name == ".clang-tidy" for name in changed):
        say("a .clang-tidy changed since the baseline: every unit is checked")
        return None
    return changed


def tidy(unit, build_dir, log_dir, header_filter):
    log = Path(log_dir) / (unit.name.replace("/", "_") + ".log")
    with open(log, "w") as out:
        status = subprocess.run(
            ["clang-tidy", "-p", build_dir, *kToolArgs, f"--header-filter={header_filter}", unit.name],
            stdout=out,
            stderr=subprocess.STDOUT,
        ).returncode
    return status


def print_findings(log_dir):
    # A finding is its first line ("file:line:col: error: ...") with the notes and source lines
    # under it.
    start = re.compile(r"^\S+:\d+:\d+: (error|warning): ")
    count = re.compile(r"^\d+ warnings?( and \d+ errors?)? generated\.$")
    seen = set()
    for name in sorted(os.listdir(log_dir)):
        blocks, block = [], []
        for line in open(os.path.join(log_dir, name), errors="replace"):
            line = line.rstrip("\n")
            if count.match(line):
                continue
            if start.match(line) and block:
                blocks.append(block)
                block = []
            block.append(line)
        blocks.append(block)
        for block in blocks:
            if block and block[0] not in seen:
                seen.add(block[0])
                print("\n".join(block))


def main():
    root, build_dir, log_dir, jobs, mode, *files = sys.argv[1:]
    root = os.path.realpath(root)
    jobs = max(1, int(jobs))
    entries = {}
    for entry in json.load(open(os.path.join(build_dir, "compile_commands.json"))):
        entries[os.path.realpath(os.path.join(entry["directory"], entry["file"]))] = entry
    units = [Unit(name, entries[os.path.realpath(name)], root) for name in files if os.path.realpath(name) in entries]

    version = run(["clang-tidy", "--version"]).stdout.strip()
    version_line = re.search(r"version (\S+)", version)
    version_short = version_line.group(1) if version_line else version.replace("\n", " ")
    configs = run(["git", "ls-files", "--", ".clang-tidy", "*/.clang-tidy"], cwd=root).stdout.split()
    version_and_config = "\0".join(
        [version, *kToolArgs] + [name + "\0" + (Path(root) / name).read_text() for name in sorted(configs)]
    )
    compiler = run(["clang++", "--version"]).stdout.strip()
    tools = version_and_config + "\0" + compiler
    store = cache_dir()
    hashes = ContentHashes(root)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        found = list(pool.map(lambda u: found_by_manifest(u, store, tools, hashes), units))
        unknown = [u for u, hit in zip(units, found) if not hit]
        list(pool.map(lambda u: u.preprocess(root, version_and_config, hashes), unknown))
    if unknown:
        say(f"{len(units) - len(unknown)} units found by their manifests, {len(unknown)} preprocessed")

    def clean(u):
        return u.key is not None and (store / u.key[:2] / u.key).exists()

    fresh = [u for u in units if not clean(u)]
    todo = fresh
    if mode == "since-baseline" and fresh:
        baseline = read_baseline(root)
        changed = changed_since(root, baseline, version_short)
        if changed is not None:
            flags = baseline["flags"]

            def touched(u):
                return (
                    u.key is None
                    or u.name in changed
                    or flags.get(u.name) != u.flags_hash
                    or not u.includes.isdisjoint(changed)
                )

            todo = [u for u in fresh if touched(u)]
            say(
                f"{len(fresh) - len(todo)} units unchanged since the baseline "
                f"{baseline['commit'][:12]} are not checked on this cold cache"
            )
    say(f"{len(units)} units: {len(units) - len(fresh)} clean in the cache, checking {len(todo)}")

    header_filter = f"^{root}/(src|tests)/"
    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = pool.map(lambda u: (u, tidy(u, build_dir, log_dir, header_filter)), todo)
        for unit, status in results:
            if status != 0:
                failed.append(unit.name)
            elif unit.key is not None:
                entry = store / unit.key[:2] / unit.key
                entry.parent.mkdir(parents=True, exist_ok=True)
                entry.write_text(unit.name + "\n")
    for unit in unknown:
        if unit.read is not None and clean(unit):
            write_manifest(unit, store, tools)
    print_findings(log_dir)
    if failed:
        say(f"findings in {len(failed)} units")
        return 1
    if mode == "full":
        # The pass stands for the commit only when the tree is that commit.
        head = run(["git", "rev-parse", "HEAD"], cwd=root)
        dirty = run(["git", "status", "--porcelain", "--untracked-files=normal", "--", ".", f":!{kBaseline}"], cwd=root)
        if head.returncode != 0 or dirty.returncode != 0:
            say(f"{kBaseline} not updated: git could not name the commit")
        elif dirty.stdout.strip():
            say(f"{kBaseline} not updated: the tree has changes not committed")
        else:
            write_baseline(root, head.stdout.strip(), version_short, units)
    return 0


if __name__ == "__main__":
    sys.exit(main())
