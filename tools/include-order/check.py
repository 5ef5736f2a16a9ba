#!/usr/bin/env python3
"""Checks that the core's folders include one another in one direction only.

The floors are listed bottom first in LAYERS (one folder a line; "." is the files at
the top of src). A file may include files of its own folder and of the floors below
it; any include from a floor to a floor above it fails, with no list of exceptions.
Other packages may not include the core's *_internal.hpp headers.

Usage: check.py [--root DIR]   (DIR: the repository, by default this file's ../..)
Exit status 0 when the order holds, 1 with one line per fault otherwise.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
OTHER_PACKAGES = ("orvan-app", "orvan-shell", "orvan-net", "orvan-cloud", "orvan-import", "tools", "bench", "fuzz")


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def folder_of(relative):
    return relative.split("/")[0] if "/" in relative else "."


def sources(top):
    for folder, _, files in os.walk(top):
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp", ".h")):
                yield os.path.join(folder, name)


PREFIX = "orvan/core/"


def check(root):
    core = os.path.join(root, "orvan-core")
    src = os.path.join(core, "src")
    public = os.path.join(core, "include", "orvan", "core")
    layers = read_list(os.path.join(core, "LAYERS"))
    floor = {name: i for i, name in enumerate(layers)}
    faults = []

    def exists(relative):
        return os.path.exists(os.path.join(src, relative)) or os.path.exists(os.path.join(public, relative))

    for path in [(p, src) for p in sources(src)] + [(p, public) for p in sources(public)]:
        path, top = path
        relative = os.path.relpath(path, top)
        here = folder_of(relative)
        if here not in floor:
            faults.append(f"{relative}: folder '{here}' is on no floor of LAYERS")
            continue
        for number, name in includes(path):
            if name.startswith(PREFIX):
                name = name[len(PREFIX):]
            beside = os.path.normpath(os.path.join(os.path.dirname(relative), name))
            target = beside if exists(beside) else os.path.normpath(name)
            if not exists(target):
                continue  # not a core header (a generated or third-party one)
            there = folder_of(target)
            if there == here:
                continue
            if there not in floor:
                faults.append(f"{relative}:{number}: includes {target}, whose folder is on no floor")
            elif floor[there] > floor[here]:
                faults.append(f"{relative}:{number}: includes {target} from the floor above ({here} is below {there})")

    for package in OTHER_PACKAGES:
        for path in sources(os.path.join(root, package)):
            for number, name in includes(path):
                if name.endswith("_internal.hpp") and exists(name[len(PREFIX):] if name.startswith(PREFIX) else name):
                    faults.append(f"{os.path.relpath(path, root)}:{number}: includes the core's internal {name}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    faults = check(os.path.abspath(parser.parse_args().root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
