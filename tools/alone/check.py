#!/usr/bin/env python3
"""Checks that sources compile on their own and headers stand alone.

A unity build compiles several sources as one, so a source that uses what an earlier
source of its batch included still builds there, and fails in any other build. This
compiles each chosen source alone (-fsyntax-only, its own flags from the build's
compile_commands.json, read through the unity batches) and each chosen header as the only
include of an empty source, with the flags of a source that includes it (else of a source
of its folder).

Which files: by default those a change touches, and the sources that include a changed
header directly; the change is what differs from the merge base with main (origin/main or
main), or, on main itself, the last commit (a merge: everything it merged), plus what is
not yet committed. --all takes every source and header of the build.

Usage: check.py --build DIR [--root DIR] [--jobs N] [--all | --base REF | FILE...]
Exit status 0 when every file compiles alone, 1 with each failure's compiler output.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

UNITY_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".cpp", ".cc", ".cxx")
HEADER = (".hpp", ".h")
LAUNCHERS = ("ccache", "sccache")


def compile_flags(build):
    """Maps each source (absolute path) to (folder, arguments) of its compile command."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    flags = {}
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        if re.search(r"/Unity/unity_[^/]*\.(cxx|cpp)$", path):
            try:
                with open(path, encoding="utf-8") as u:
                    members = UNITY_INCLUDE.findall(u.read())
            except OSError:
                continue  # not generated yet: its sources are taken when the build has run
            for m in members:
                flags.setdefault(os.path.normpath(m), (e["directory"], args, path))
        else:
            flags[path] = (e["directory"], args, path)
    return flags


def syntax_only(args, compiled, replacement):
    """The compile command of `compiled` turned into a syntax check of `replacement`."""
    out = []
    skip = False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if i == 0 and os.path.basename(a) in LAUNCHERS:
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        # a precompiled header would supply what the source leaves out
        if a == "-include" and i + 1 < len(args) and "cmake_pch" in os.path.basename(args[i + 1]):
            skip = True
            continue
        if a == "-Winvalid-pch":
            continue
        if a in ("-c", "-MD", "-MMD") or os.path.normpath(a) == compiled:
            continue
        out.append(a)
    return out + ["-fsyntax-only"] + replacement


def by_folder(flags):
    out = {}
    for source, value in sorted(flags.items()):
        out.setdefault(os.path.dirname(source), value)
    return out


def header_flags(header, flags, by_folder):
    """The flags of a source that includes the header, else of a source in its folder or
    the nearest folder above it."""
    users = sorted(includers({header}, flags))
    if users:
        return flags[users[0]]
    folder = os.path.dirname(header)
    while folder and folder != os.path.dirname(folder):
        if folder in by_folder:
            return by_folder[folder]
        folder = os.path.dirname(folder)
    return None


def git(root, *args):
    r = subprocess.run(["git", "-C", root, *args], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def base_of_change(root):
    for main in ("origin/main", "main"):
        base = git(root, "merge-base", "HEAD", main)
        if base and base != git(root, "rev-parse", "HEAD"):
            return base
    return git(root, "rev-parse", "--verify", "-q", "HEAD^")


def changed(root, base):
    names = set()
    for listing in (git(root, "diff", "--name-only", base, "--"),
                    git(root, "ls-files", "--others", "--exclude-standard")):
        for name in (listing or "").splitlines():
            path = os.path.join(root, name)
            if name.endswith(SOURCE + HEADER) and os.path.exists(path):
                names.add(os.path.normpath(path))
    return names


_included = {}


def quoted_includes(path):
    if path not in _included:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                _included[path] = QUOTED_INCLUDE.findall(f.read())
        except OSError:
            _included[path] = []
    return _included[path]


def includers(headers, sources):
    """The sources that include one of `headers` directly (by the path's end)."""
    if not headers:
        return set()
    out = set()
    for s in sources:
        for inc in quoted_includes(s):
            if any(h.endswith("/" + inc) for h in headers):
                out.add(s)
                break
    return out


def check(files, flags, jobs):
    """Runs the checks; returns how many files it compiled and the failures as (file,
    compiler output)."""
    _included.clear()  # the files may have changed since an earlier check
    tasks = []
    folders = by_folder(flags)
    for path in sorted(files):
        if path.endswith(SOURCE):
            if path not in flags:
                continue  # in no target of this build (a fuzz target, a tool not configured)
            folder, args, compiled = flags[path]
            tasks.append((path, folder, syntax_only(args, compiled, [path]), None))
        elif path.endswith(HEADER):
            found = header_flags(path, flags, folders)
            if not found:
                continue
            folder, args, compiled = found
            tasks.append((path, folder, syntax_only(args, compiled, ["-x", "c++", "-"]),
                          f'#include "{path}"\n'))

    def run(task):
        path, folder, args, stdin = task
        r = subprocess.run(args, cwd=folder, input=stdin, capture_output=True, text=True)
        return path, r.returncode, r.stderr

    failures = []
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for path, code, err in pool.map(run, tasks):
            if code != 0:
                failures.append((path, err))
    return len(tasks), failures


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="a configured build folder")
    p.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--all", action="store_true", help="every source and header of the build")
    p.add_argument("--base", help="the commit the change is measured from")
    p.add_argument("files", nargs="*")
    a = p.parse_args(argv)
    root = os.path.abspath(a.root)
    flags = compile_flags(os.path.abspath(a.build))
    sources = {s for s in flags if s.startswith(root + os.sep)}
    if a.all:
        headers = set()
        for s in sources:
            for name in os.listdir(os.path.dirname(s)):
                if name.endswith(HEADER):
                    headers.add(os.path.join(os.path.dirname(s), name))
        files = sources | headers
        what = "every source and header"
    elif a.files:
        files = {os.path.normpath(os.path.abspath(f)) for f in a.files}
        what = "the files given"
    else:
        base = a.base or base_of_change(root)
        if not base:
            print("compiles alone: no earlier commit to compare with; nothing checked")
            return 0
        files = changed(root, base)
        what = f"the files changed since {base[:12]}"
    files |= includers({f for f in files if f.endswith(HEADER)}, sources)
    count, failures = check(files, flags, a.jobs)
    for path, err in failures:
        print(f"{os.path.relpath(path, root)} does not compile on its own:\n{err}")
    print(f"compiles alone: {count} files of {what}, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
