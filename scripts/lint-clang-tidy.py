#!/usr/bin/env python3
"""Runs clang-tidy over translation units of the build, with passes remembered.

Usage: lint-clang-tidy.py ROOT BUILD_DIR LOG_DIR JOBS MODE FILE...

A unit's result depends on the unit after preprocessing (kept with its comments, for NOLINT,
and its #defines, for the checks on macros), the compile flags, clang-tidy's version and
options, and the .clang-tidy files. Their hash names an entry under
${XDG_CACHE_HOME:-~/.cache}/quorvanta/clang-tidy/ written only when the unit is clean, so an
unchanged unit is not checked again and a finding is never remembered. Paths under ROOT are
hashed relative to it: another clone of the same tree hits the same entries.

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

    def preprocess(self, root, version_and_config):
        """Sets key (None when the unit cannot be preprocessed: it is checked) and includes."""
        done = run(["clang++", *self.flags, "-E", "-C", "-dD", self.source], cwd=self.directory)
        if done.returncode != 0:
            return
        text = done.stdout.replace(root, "@ROOT@")
        for line in text.splitlines():
            match = kLineMarker.match(line)
            if match and match.group(1).startswith("@ROOT@/"):
                self.includes.add(match.group(1)[len("@ROOT@/") :])
        digest = hashlib.sha256()
        for part in (version_and_config, self.name, "\0".join(self.relative_flags), text):
            digest.update(part.encode())
            digest.update(b"\0\0")
        self.key = digest.hexdigest()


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
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda u: u.preprocess(root, version_and_config), units))

    store = cache_dir()
    fresh = [u for u in units if u.key is None or not (store / u.key[:2] / u.key).exists()]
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
