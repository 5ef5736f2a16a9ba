#!/usr/bin/env python3
"""Checks that the shell's command bodies read only the arguments their table line names.

The table (orvan-shell/src/ipc/commands.def) gives each command its arguments as a
TypeScript object type, from which the pages' types are made; the bodies (the functions
named after the commands in orvan-shell/src/ipc/commands_*.cpp) read them by name through
`args.text("path")`, `args.record<T>("plan")` and the like. A name read by a body, or by a
helper of the same file the body calls, that its table line does not declare is a fault:
the pages would never send it.

Usage: check.py [--root DIR]   (DIR: the repository, by default this file's ../..)
Exit status 0 when every read is declared, 1 with one line per fault otherwise.
"""
import argparse
import glob
import os
import re
import sys

TABLE = os.path.join("orvan-shell", "src", "ipc", "commands.def")
BODIES = os.path.join("orvan-shell", "src", "ipc", "commands_*.cpp")

COMMAND = re.compile(r"^\s*ORVAN_SHELL_COMMAND\(\s*(\w+)\s*,\s*\w+\s*,\s*((?:\"[^\"]*\"\s*)+),", re.M)
LITERAL = re.compile(r"\"([^\"]*)\"")
READ = re.compile(r"\bargs\s*\.\s*(?:text|optional_text|number|record|optional_record)\s*"
                  r"(?:<[^;{}]*?>)?\s*\(\s*\"(\w+)\"")
NAME_BEFORE_PAREN = re.compile(r"(\w+)\s*\($")
CALL = re.compile(r"\b(\w+)\s*(?:<[^;{}()]*>)?\s*\(")


def declared_names(args_type):
    """The member names of a TypeScript object type ("void": none), outer level only."""
    text = args_type.strip()
    if text == "void":
        return set()
    names, depth, start = set(), 0, True
    i = 0
    while i < len(text):
        c = text[i]
        if c in "{<([":
            depth += 1
            start = depth == 1
        elif c in "}>)]":
            depth -= 1
        elif c == ";" and depth == 1:
            start = True
        elif depth == 1 and start and (c.isalpha() or c == "_"):
            m = re.match(r"(\w+)\s*\??\s*:", text[i:])
            if m:
                names.add(m.group(1))
                i += m.end()
                start = False
                continue
        i += 1
    return names


def table(text):
    """Command name -> the argument names its line declares."""
    out = {}
    for m in COMMAND.finditer(text):
        out[m.group(1)] = declared_names("".join(LITERAL.findall(m.group(2))))
    return out


def without_comments(text):
    """The text with its comments blanked; string and character literals kept whole."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_literal(text, i):
    """The index past the string or character literal that begins at `i`."""
    quote, j, n = text[i], i + 1, len(text)
    while j < n and text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def braces(text):
    """Each brace outside string and character literals: (index, "{" or "}")."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c in "{}":
            yield i, c
        i += 1


def functions(text):
    """Each function defined at the top of a namespace: name -> its body's text."""
    text = without_comments(text)
    out = {}
    depth, inside_until, namespace_depths = 0, -1, []
    for i, c in braces(text):
        if i < inside_until:
            continue
        if c == "}":
            depth -= 1
            if namespace_depths and namespace_depths[-1] == depth:
                namespace_depths.pop()
            continue
        head = text[:i].rstrip()
        if re.search(r"\bnamespace\b[\w:\s]*$", head):
            namespace_depths.append(depth)
        elif depth == len(namespace_depths):
            # A definition at namespace level: its name is the last `name(` before the body.
            signature = head[max(head.rfind(";"), head.rfind("}"), head.rfind("{")) + 1:]
            paren = signature.find("(")
            m = NAME_BEFORE_PAREN.search(signature[: paren + 1]) if paren >= 0 else None
            inside_until = matching_brace(text, i)
            if m:
                out[m.group(1)] = out.get(m.group(1), "") + text[i:inside_until]
            continue
        depth += 1
    return out


def matching_brace(text, at):
    """The index past the brace that closes the one at `at`."""
    depth = 0
    for i, c in braces(text):
        if i < at:
            continue
        depth += 1 if c == "{" else -1
        if depth == 0:
            return i + 1
    return len(text)


def reads_of(name, bodies, seen=None):
    """The argument names `name` reads, itself or through the helpers of its file it calls."""
    seen = set() if seen is None else seen
    if name in seen or name not in bodies:
        return set()
    seen.add(name)
    body = bodies[name]
    found = set(READ.findall(body))
    for called in CALL.findall(body):
        if called != name and called in bodies:
            found |= reads_of(called, bodies, seen)
    return found


def check(root):
    faults = []
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        commands = table(f.read())
    bodied = set()
    for path in sorted(glob.glob(os.path.join(root, BODIES))):
        with open(path, encoding="utf-8") as f:
            bodies = functions(f.read())
        relative = os.path.relpath(path, root)
        for name in sorted(bodies):
            if name not in commands:
                continue
            bodied.add(name)
            for arg in sorted(reads_of(name, bodies) - commands[name]):
                faults.append(f"{relative}: {name} reads `{arg}`, which its table line does not declare")
    for name in sorted(set(commands) - bodied):
        faults.append(f"{TABLE}: no body of {name} found in {BODIES}")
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
