#!/usr/bin/env python3
"""Checks that the pages' folders import one another downward only.

The folders of pages/src stand on the floors written in pages/src/FLOORS, bottom first: one
floor a line, several folders on one line standing side by side; "." is the files at the top
of src. A file may import its own folder's files and those of the floors below; it may not
import a folder on its own floor or above. A line "except A B" lets folder A import folder B
although B is not below it: a known exception, named on every run until it is undone. The
check fails on:
  - an import of a folder on the same floor or above, other than a known exception;
  - a folder of pages/src on no floor, or a floor naming no folder;
  - a known exception no import needs any more;
  - a relative import that names no file.

Usage: page_floors.py [--root DIR] [--pairs]   (DIR: the repository, by default this file's ../..)
  --pairs  lists the pairs of folders importing each other both ways, with the counts.
Exit status 0 when every rule holds, 1 with one line per fault otherwise.
"""
import argparse
import os
import re
import sys

SOURCES = (".ts", ".vue")
# Static imports and re-exports (`... from '…'`), imports for their effect (`import '…'`),
# and imports on demand (`import('…')`).
IMPORT = re.compile(r"""\bfrom\s*['"](\.[^'"]*)['"]|\bimport\s*\(?\s*['"](\.[^'"]*)['"]""")
RESOLVED = ("", ".ts", ".vue", ".d.ts", "/index.ts")
TOP = "."


def read_floors(path):
    """(floor of each folder, known exceptions as a set of (from, to))."""
    floors, exceptions, faults = {}, set(), []
    with open(path, encoding="utf-8") as f:
        lines = [line.split("#", 1)[0].split() for line in f]
    level = 0
    for number, words in enumerate(lines, 1):
        if not words:
            continue
        if words[0] == "except":
            if len(words) != 3:
                faults.append(f"pages/src/FLOORS:{number}: an exception names two folders: except FROM TO")
            else:
                exceptions.add((words[1], words[2]))
            continue
        for name in words:
            if name in floors:
                faults.append(f"pages/src/FLOORS:{number}: folder '{name}' stands on two floors")
            else:
                floors[name] = level
        level += 1
    return floors, exceptions, faults


def sources(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(folder, name)


def imports(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in IMPORT.finditer(text):
        yield text.count("\n", 0, m.start()) + 1, m.group(1) or m.group(2)


def resolve(path, name):
    base = os.path.normpath(os.path.join(os.path.dirname(path), name))
    for ending in RESOLVED:
        if os.path.isfile(base + ending):
            return base + ending
    return None


def folder_of(src, path):
    parts = os.path.relpath(path, src).split(os.sep)
    if parts[0] == "..":
        return None
    return parts[0] if len(parts) > 1 else TOP


def edges(src):
    """(file, line, folder, imported file, its folder) for each import between two folders,
    and the faults of imports naming no file."""
    found, faults = [], []
    root = os.path.dirname(os.path.dirname(src))
    for path in sources(src):
        here = folder_of(src, path)
        for number, name in imports(path):
            target = resolve(path, name)
            where = f"{os.path.relpath(path, root)}:{number}"
            if target is None:
                faults.append(f"{where}: imports '{name}', which is no file here")
                continue
            there = folder_of(src, target)
            if there is not None and there != here:
                found.append((where, here, os.path.relpath(target, root), there))
    return found, faults


def check(root):
    """(faults, notes): notes name the known exceptions still in use."""
    src = os.path.join(root, "pages", "src")
    floors, exceptions, faults = read_floors(os.path.join(src, "FLOORS"))
    folders = sorted(n for n in os.listdir(src) if os.path.isdir(os.path.join(src, n)))
    for name in folders:
        if name not in floors:
            faults.append(f"pages/src/{name}: folder '{name}' is on no floor of pages/src/FLOORS")
    for name in sorted(floors):
        if name != TOP and name not in folders:
            faults.append(f"pages/src/FLOORS: floor names '{name}', which is no folder")
    found, missing = edges(src)
    faults += missing
    used = {}
    for where, here, target, there in found:
        if here not in floors or there not in floors or floors[there] < floors[here]:
            continue
        if (here, there) in exceptions:
            used[(here, there)] = used.get((here, there), 0) + 1
            continue
        side = "beside" if floors[there] == floors[here] else "above"
        faults.append(f"{where}: imports {target} of the floor {side} ({here} is not above {there} in pages/src/FLOORS)")
    notes = []
    for pair in sorted(exceptions):
        if pair in used:
            notes.append(f"known exception: {pair[0]} imports {pair[1]} ({used[pair]} imports)")
        else:
            faults.append(f"pages/src/FLOORS: the exception '{pair[0]} {pair[1]}' is needed by no import")
    return faults, notes


def both_ways(root):
    """The pairs of folders importing each other, with the number of imports each way."""
    found, _ = edges(os.path.join(root, "pages", "src"))
    count = {}
    for _, here, _, there in found:
        count[(here, there)] = count.get((here, there), 0) + 1
    return sorted((a, b, n, count[(b, a)]) for (a, b), n in count.items() if a < b and (b, a) in count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--pairs", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.pairs:
        pairs = both_ways(root)
        for a, b, n, m in pairs:
            print(f"{a} <-> {b}: {n}/{m}")
        print(f"{len(pairs)} pairs")
        return 0
    faults, notes = check(root)
    for line in notes + faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
