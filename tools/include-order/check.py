#!/usr/bin/env python3
"""Checks how the repository's C++ files include one another.

Packages are the top folders orvan-*/ with a CMakeLists.txt; each exports the headers under
its include/orvan/<short>/ and keeps the rest of src/ to itself. The check fails on:
  - an include of a package the including package does not depend on: above it, or a
    sibling (what a package depends on is read from the target_link_libraries of its
    CMakeLists.txt, transitively; its library targets for src/ and include/, every target
    of the package for its tests, tools and helpers);
  - another package's internal header (anything under <pkg>/src);
  - a cross-package include without its "orvan/<short>/" prefix;
  - two exported headers on one path, or an exported header outside include/orvan/<short>/;
  - a quoted include that names no file of the repository, other than GENERATED;
  - a folder including a folder above it, in a package with a LAYERS file (its folders
    one a line, bottom first; "." the files at the top of src and of include/orvan/<short>).

Usage: check.py [--root DIR]   (DIR: the repository, by default this file's ../..)
Exit status 0 when every rule holds, 1 with one line per fault otherwise.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".cpp", ".hpp", ".h", ".ipp", ".inc")
SKIPPED = {".git", "node_modules"}
# Quoted includes made at build time, so no file of the repository holds them.
GENERATED = {"embedded_pages.hpp"}

CMAKE_CALL = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S)
LINK_WORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def walk(top):
    for folder, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(folder, name)


class Package:
    def __init__(self, root, name):
        self.name = name
        self.dir = os.path.join(root, name)
        public = os.path.join(self.dir, "include", "orvan")
        shorts = sorted(os.listdir(public)) if os.path.isdir(public) else []
        self.short = shorts[0] if len(shorts) == 1 else None
        self.src = os.path.join(self.dir, "src")
        self.include = os.path.join(self.dir, "include")
        self.public = os.path.join(public, self.short) if self.short else None
        self.libraries = []  # its add_library targets
        self.targets = []  # every target it declares
        layers = os.path.join(self.dir, "LAYERS")
        self.layers = read_list(layers) if os.path.exists(layers) else None


def packages_of(root):
    names = sorted(n for n in os.listdir(root)
                   if n.startswith("orvan-") and os.path.exists(os.path.join(root, n, "CMakeLists.txt")))
    return {n: Package(root, n) for n in names}


def cmake_links(packages):
    """Target -> package, and target -> the targets it links."""
    owner, links = {}, {}
    for pkg in packages.values():
        with open(os.path.join(pkg.dir, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for kind, body in CMAKE_CALL.findall(text):
            words = body.split()
            if not words:
                continue
            if kind == "target_link_libraries":
                links.setdefault(words[0], set()).update(w for w in words[1:] if w not in LINK_WORDS)
            else:
                owner[words[0]] = pkg.name
                pkg.targets.append(words[0])
                if kind == "add_library":
                    pkg.libraries.append(words[0])
    return owner, links


def reached(start, owner, links):
    """The packages the targets `start` depend on, directly or through others."""
    seen, todo, out = set(), list(start), set()
    while todo:
        t = todo.pop()
        if t in seen:
            continue
        seen.add(t)
        if t in owner:
            out.add(owner[t])
        todo.extend(links.get(t, ()))
    return out


def inside(path, folder):
    return folder is not None and os.path.commonpath([path, folder]) == folder


def check(root):
    root = os.path.abspath(root)
    packages = packages_of(root)
    by_short = {p.short: p for p in packages.values() if p.short}
    owner, links = cmake_links(packages)
    faults = []

    def rel(path):
        return os.path.relpath(path, root)

    library_deps = {n: reached(p.libraries, owner, links) - {n} for n, p in packages.items()}
    all_deps = {n: reached(p.targets, owner, links) - {n} for n, p in packages.items()}
    above = {n: {m for m in packages if n in library_deps[m]} for n in packages}

    # test helpers are shared by every package's tests, the shell's bridge by its tests
    helpers = [os.path.join(p.dir, d) for p in packages.values() for d in ("tests", "bridge")]

    def package_of(path):
        top = rel(path).split(os.sep)[0]
        return packages.get(top)

    def in_library(pkg, path):
        return inside(path, pkg.src) or inside(path, pkg.include)

    def exported(path):
        pkg = package_of(path)
        return pkg is not None and inside(path, pkg.include)

    def resolve(path, name):
        """(file, how): how is "" for a proper include, else what is wrong with it."""
        beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
        if os.path.isfile(beside):
            return beside, ""
        pkg = package_of(path)
        parts = name.split("/")
        if len(parts) > 2 and parts[0] == "orvan" and parts[1] in by_short:
            target = os.path.join(by_short[parts[1]].include, name)
            return (target, "") if os.path.isfile(target) else (None, "")
        own = [pkg.src, pkg.include] if pkg else []
        if pkg is None or not in_library(pkg, path):
            own += helpers
        for base in own:
            target = os.path.join(base, name)
            if os.path.isfile(target):
                return target, ""
        for other in packages.values():
            if other is pkg:
                continue
            if other.public and os.path.isfile(os.path.join(other.public, name)):
                return os.path.join(other.public, name), "without its prefix"
            if os.path.isfile(os.path.join(other.src, name)):
                return os.path.join(other.src, name), "internal"
        return None, ""

    def folder_in(pkg, path):
        for top in (pkg.src, pkg.public):
            if inside(path, top):
                parts = os.path.relpath(path, top).split(os.sep)
                return parts[0] if len(parts) > 1 else "."
        return None

    # exported headers: under their package's own prefix, one file a path
    for pkg in packages.values():
        if not os.path.isdir(pkg.include):
            continue
        for path in walk(pkg.include):
            if not inside(path, pkg.public):
                faults.append(f"{rel(path)}: an exported header outside include/orvan/<short>/ of its package")
    exported_paths = {}
    for pkg in packages.values():
        if os.path.isdir(pkg.include):
            for path in walk(pkg.include):
                exported_paths.setdefault(os.path.relpath(path, pkg.include), []).append(pkg.name)
    for path, owners in sorted(exported_paths.items()):
        if len(owners) > 1:
            faults.append(f"{path}: exported by {', '.join(owners)}")

    for pkg in packages.values():
        if pkg.layers is None:
            continue
        for folder in (pkg.src, pkg.public):
            if folder is None or not os.path.isdir(folder):
                continue
            for name in sorted(os.listdir(folder)):
                if os.path.isdir(os.path.join(folder, name)) and name not in pkg.layers:
                    faults.append(f"{rel(os.path.join(folder, name))}: folder '{name}' is on no floor of {pkg.name}/LAYERS")

    for path in walk(root):
        pkg = package_of(path)
        for number, name in includes(path):
            where = f"{rel(path)}:{number}"
            target, how = resolve(path, name)
            if target is None:
                if os.path.basename(name) not in GENERATED:
                    faults.append(f"{where}: includes \"{name}\", which is no file here")
                continue
            there = package_of(target)
            if how == "internal" or (there and there is not pkg and inside(target, there.src)):
                faults.append(f"{where}: includes {rel(target)}, an internal header of {there.name}")
                continue
            if how:
                faults.append(f"{where}: includes \"{name}\" of {there.name} {how} \"orvan/{there.short}/\"")
                continue
            if pkg is None or there is None or there is pkg:
                if pkg is not None and there is pkg and pkg.layers is not None:
                    faults += layer_fault(pkg, where, folder_in(pkg, path), folder_in(pkg, target), rel(target))
                continue
            deps = library_deps[pkg.name] if in_library(pkg, path) else all_deps[pkg.name]
            if there.name in deps:
                continue
            if there.name in above[pkg.name]:
                faults.append(f"{where}: includes {rel(target)} of {there.name}, a package above {pkg.name}")
            else:
                faults.append(f"{where}: includes {rel(target)} of {there.name}, which {pkg.name} does not depend on")
    return faults


def layer_fault(pkg, where, here, there, target):
    if here is None or there is None or here == there:
        return []
    floor = {name: i for i, name in enumerate(pkg.layers)}
    if here not in floor or there not in floor:
        return []  # named once, as a folder on no floor
    if floor[there] > floor[here]:
        return [f"{where}: includes {target} from the floor above ({here} is below {there} in {pkg.name}/LAYERS)"]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    faults = check(os.path.abspath(parser.parse_args().root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
