#!/usr/bin/env python3
"""Checks that what the README names exists, so the README stays true.

Every `quoted` name in the README, every line of its indented command blocks and every
member of its ```json blocks must be one of:
- a path in the repository (its first word, for a command with arguments), or a built
  program (build/…/NAME, build-test/…/NAME) that some CMakeLists.txt declares;
- a command whose script (npm run NAME) or path (npx vitest run P, node --test P, a
  `cd DIR &&` before it) exists;
- a file the program makes at run time, listed in RUNTIME_NAMES with the text its
  sources must spell;
- a JSON member, or a name of the code (Arms::run, Database), that the C++ sources spell;
- a text the repository's scripts or sources hold word for word ("…" stands for anything);
- a name of the outside world listed in OUTSIDE.
Every key the README names (Ctrl+…, F5) must be in KEYS, whose code must be in the page
source it names: a key the README gives that the pages no longer handle is a fault.
Anything else is a fault: the README names something the repository does not have.

Usage: check.py [ROOT]   (ROOT: the repository, by default this file's ../..)
Exit status 0 when every name is found, 1 with one line per fault otherwise.
"""
import glob
import json
import os
import re
import sys

# Files the program makes, as the README writes them, and what the C++ sources must
# spell for the name to be true.
RUNTIME_NAMES = {
    ".crv": ['".crv"'],
    "My Database.crv": ['"My Database.crv"'],
    "~/.local/share/app.orvanta.Orvanta/My Database.crv": ['"app.orvanta.Orvanta"', '"My Database.crv"'],
    "XDG_DATA_HOME": ["g_get_user_data_dir"],
    "Books.crv": ['".crv"'],
    "Books.crv.host/": ['".host"'],
    "Books.crv.host/offsite.json": ['".host"', '"offsite.json"'],
    "offsite.json": ['"offsite.json"'],
    "cert.pem": ['"cert.pem"'],
    "key.pem": ['"key.pem"'],
    "README.txt": ['"README.txt"'],
    "Books Backups/": ['" Backups"'],
    "Books-YYYYMMDD-HHMMSS.crv": ["YYYYMMDD-HHMMSS", '".crv"'],
    # Named by the clock's seconds at staging, the next free one when it is taken.
    "Books.crv.replaced-1798435446.crv": ['"replaced-{}.crv"', "free_number(database, unix_seconds())"],
    "~/Books.crv": ['".crv"'],
}

# The keys the README names, each with the page source that handles it and the code there.
KEYS = {
    "Ctrl+Shift+N": ("pages/src/stores/navigation.ts", "if (key === 'n') this.show({ screen: 'databases', creating: true })"),
    "Ctrl+O": ("pages/src/stores/navigation.ts", "if (key === 'o') this.show({ screen: 'databases', opening: true })"),
    "Ctrl+D": ("pages/src/stores/navigation.ts", "else if (key === 'd') this.design("),
    "Ctrl+F": ("pages/src/stores/navigation.ts", "this.setMode('find')"),
    "Ctrl+H": ("pages/src/stores/navigation.ts", "h: 'home'"),
    "Ctrl+I": ("pages/src/stores/navigation.ts", "i: 'import'"),
    "Ctrl+B": ("pages/src/stores/navigation.ts", "b: 'restore'"),
    "Ctrl+U": ("pages/src/stores/navigation.ts", "u: 'users'"),
    "Ctrl+,": ("pages/src/stores/navigation.ts", "',': 'settings'"),
    "Ctrl+Shift+S": ("pages/src/stores/navigation.ts", "else if (key === 's') this.show({ screen: 'sharing' })"),
    "Ctrl+N": ("pages/src/screens/DataGrid.vue", "case 'n':"),
    "Ctrl+S": ("pages/src/screens/DataGrid.vue", "case 's':"),
    "Ctrl+R": ("pages/src/screens/DataGrid.vue", "case 'r':"),
    "F5": ("pages/src/screens/DataGrid.vue", "event.key === 'F5'"),
    "Ctrl+Z": ("pages/src/screens/DataGrid.vue", "void grid.undo()"),
    "Ctrl+E": ("pages/src/screens/DataGrid.vue", "case 'e':"),
    "Ctrl+P": ("pages/src/screens/DataGrid.vue", "nav.setMode('preview')"),
    "Ctrl+Home": ("pages/src/grid/record_keys.ts", "event.key === 'Home' ? 'first' : 'last'"),
    "Ctrl+End": ("pages/src/grid/record_keys.ts", "event.key === 'Home' ? 'first' : 'last'"),
    # Slides out only a panel the setting hides.
    "Ctrl+Shift+L": ("pages/src/frame/AppSidebar.vue", "if (!hides.value || !isPanelKey(event)"),
}
KEY = re.compile(r"\b(?:Ctrl\+(?:Shift\+)?(?:F\d+|Home|End|Enter|[A-Za-z](?![A-Za-z])|,)|F\d+\b)")

# Names of the world outside the repository: tools, services, settings and examples.
OUTSIDE = {
    "sudo", "chmod 600", "us-east-1", "host", "host:port", "host/bucket/key", "bucket.host/key",
    "true", "false", "null", "Price * Quantity",
    "s3:ListBucket", "s3:PutObject", "s3:GetObject", "s3:DeleteObject", "s3:AbortMultipartUpload",
}

SPAN = re.compile(r"`([^`\n]+)`")
MEMBER = re.compile(r'"([A-Za-z_][A-Za-z0-9_]*)"\s*:')
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
ASSIGNMENT = re.compile(r"^[A-Z_]+=")
COMMANDS = {"cd", "ctest", "cmake", "npm", "npx", "node"}
SOURCE_ENDINGS = (".cpp", ".hpp", ".h")
TEXT_ENDINGS = SOURCE_ENDINGS + (".sh", ".py", ".ts", ".vue", ".mjs", ".json", ".txt", "")
SKIPPED_FOLDERS = {"node_modules", ".git", "build", "build-test", "build-fuzz", "dist"}


def walk(root, endings):
    for folder, folders, files in os.walk(root):
        folders[:] = [f for f in folders if f not in SKIPPED_FOLDERS and not f.startswith("build")]
        for name in files:
            if name.endswith(endings) or (not os.path.splitext(name)[1] and "" in endings):
                yield os.path.join(folder, name)


class Repository:
    def __init__(self, root):
        self.root = root
        self._sources = None
        self._texts = None
        self._targets = None

    def _read(self, paths):
        out = []
        for path in paths:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    out.append(f.read())
            except OSError:
                pass
        return "\n".join(out)

    def sources(self):
        if self._sources is None:
            packages = [os.path.join(self.root, d) for d in sorted(os.listdir(self.root)) if d.startswith("orvan-")]
            self._sources = self._read(p for top in packages for p in walk(top, SOURCE_ENDINGS))
        return self._sources

    def texts(self):
        if self._texts is None:
            tops = [os.path.join(self.root, d) for d in ("scripts", "tools", ".ci", "pages/src", "pages/e2e")]
            self._texts = self._read(p for top in tops if os.path.isdir(top) for p in walk(top, TEXT_ENDINGS)
                                     if not p.endswith("README.md"))
        return self._texts

    def targets(self):
        if self._targets is None:
            made = re.compile(r"add_executable\(\s*([A-Za-z0-9_.-]+)")
            lists = self._read(p for p in walk(self.root, ("CMakeLists.txt",)) if p.endswith("CMakeLists.txt"))
            self._targets = set(made.findall(lists))
        return self._targets

    def exists(self, relative, base=""):
        return bool(glob.glob(os.path.join(self.root, base, relative)))


def script_names(repo, folder):
    try:
        with open(os.path.join(repo.root, folder, "package.json"), encoding="utf-8") as f:
            return set(json.load(f).get("scripts", {}))
    except (OSError, ValueError):
        return set()


def check_command(repo, line):
    """Faults of one command line; None when it is not a command this check reads."""
    base = ""
    faults = []
    for part in (p.strip() for p in line.split("&&")):
        words = [w for w in part.split() if not ASSIGNMENT.match(w)]
        if not words:
            continue
        first = words[0]
        if first == "cd":
            base = words[1]
            if not repo.exists(base):
                faults.append(f"the folder {base} is not in the repository")
        elif first == "npm" and words[1:2] == ["run"]:
            if words[2] not in script_names(repo, base):
                faults.append(f"{base or '.'}/package.json has no script {words[2]}")
        elif first == "npx" and words[1:3] == ["vitest", "run"]:
            for p in words[3:]:
                if not repo.exists(p, base):
                    faults.append(f"{os.path.join(base, p)} is not in the repository")
        elif first == "node" and "--test" in words:
            for p in words[words.index("--test") + 1:]:
                if not repo.exists(p, base):
                    faults.append(f"{os.path.join(base, p)} is not in the repository")
        elif first in ("ctest", "cmake"):
            pass  # they name build folders, which the build makes
        else:
            found = path_faults(repo, first, base)
            if found is None:
                return None
            faults += found
    return faults


def path_faults(repo, name, base=""):
    """Faults of a repository path or a built program; None when `name` is not a path."""
    name = name.rstrip("/")
    if name.startswith(("build/", "build-test/")):
        program = name.split("/")[-1]
        return [] if program in repo.targets() else [f"no CMakeLists.txt builds {program}"]
    if "/" not in name and not repo.exists(name, base):
        return None
    return [] if repo.exists(name, base) else [f"{name} is not in the repository"]


def spelled(repo, span):
    literal = [piece for piece in span.split("…") if piece.strip()]
    return literal and all(piece in repo.texts() or piece in repo.sources() for piece in literal)


def check_span(repo, span):
    if span in OUTSIDE:
        return []
    if span in RUNTIME_NAMES:
        return [f"the sources do not spell {needed} for {span}" for needed in RUNTIME_NAMES[span]
                if needed not in repo.sources()]
    words = [w for w in span.split() if not ASSIGNMENT.match(w)]
    if words and (words[0] in COMMANDS or "/" in words[0]):
        found = check_command(repo, span) if len(span.split()) > 1 else path_faults(repo, span)
        if found is not None:
            return found
    if IDENTIFIER.match(span):
        if re.search(r"\b" + re.escape(span) + r"\b", repo.sources()):
            return []
        if f'"{span}"' in repo.sources() or repo.exists(span):
            return []
        return [f"the sources have no {span}"]
    if spelled(repo, span):
        return []
    return [f"the repository has no {span}"]


def indented_commands(text):
    in_fence = False
    for line in text.splitlines():
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if not in_fence and line.startswith("    ") and line.strip():
            yield line.split("#")[0].strip()


def json_members(text):
    for block in re.findall(r"```json\n(.*?)```", text, re.S):
        yield from MEMBER.findall(block)


def key_faults(repo, prose):
    """Faults of the keys the README names: each in KEYS, its code in the source it names."""
    faults = []
    for key in dict.fromkeys(KEY.findall(prose)):
        if key not in KEYS:
            faults.append(f"README: the key {key} is in no line of the check's KEYS")
            continue
        source, code = KEYS[key]
        try:
            with open(os.path.join(repo.root, source), encoding="utf-8") as f:
                handled = code in f.read()
        except OSError:
            handled = False
        if not handled:
            faults.append(f"README: the key {key}: {source} does not hold {code}")
    return faults


def check(root):
    repo = Repository(root)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    faults = []
    for span in dict.fromkeys(SPAN.findall(prose)):
        faults += [f"README: `{span}`: {fault}" for fault in check_span(repo, span)]
    for line in dict.fromkeys(indented_commands(prose)):
        found = check_command(repo, line)
        if found is None:
            faults.append(f"README: the command {line} is not one this repository has")
        else:
            faults += [f"README: {line}: {fault}" for fault in found]
    for member in dict.fromkeys(json_members(text)):
        if f'"{member}"' not in repo.sources():
            faults.append(f'README: the JSON member "{member}" is read nowhere in the sources')
    faults += key_faults(repo, prose)
    for image in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text):
        if not repo.exists(image):
            faults.append(f"README: the picture {image} is not in the repository")
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
