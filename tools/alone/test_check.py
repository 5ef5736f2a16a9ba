#!/usr/bin/env python3
"""The compiles-alone check on a small tree of its own, compiled by the real g++: a source
that builds only inside its unity batch and a header that needs an include before it must
fail, their mended forms pass, flags are read through the unity batch, and a change is
what differs from main plus what is not committed, with the sources that include a changed
header."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import check


class CompilesAlone(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.root))
        self.build = os.path.join(self.root, "build")
        os.makedirs(os.path.join(self.build, "Unity"))

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    # A unity batch of first.cpp (which includes <string>) and second.cpp, plus one source
    # compiled alone; the flags carry an include folder and a definition they need.
    def batch(self, second_text, header_text='#pragma once\n#include <string>\ninline std::string name() { return N; }\n'):
        self.write("pkg/src/named.hpp", header_text)
        first = self.write("pkg/src/first.cpp", '#include <string>\nstd::string one() { return "1"; }\n')
        second = self.write("pkg/src/second.cpp", second_text)
        alone = self.write("pkg/src/alone.cpp", '#include "named.hpp"\nstd::string a() { return name(); }\n')
        unity = self.write("build/Unity/unity_0_cxx.cxx", f'#include "{first}"\n#include "{second}"\n')
        flags = ["ccache", "g++", "-std=c++20", f"-I{self.root}/pkg/src", '-DN="n"', "-MD", "-MT", "x.o", "-MF", "x.o.d"]
        entries = [
            {"directory": self.build, "file": unity, "arguments": flags + ["-o", "u.o", "-c", unity]},
            {"directory": self.build, "file": alone, "arguments": flags + ["-o", "a.o", "-c", alone]},
        ]
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f)
        return first, second, alone

    def run_check(self, files):
        flags = check.compile_flags(self.build)
        return check.check({os.path.join(self.root, f) for f in files}, flags, 2)

    def test_a_source_that_leans_on_its_batch_fails_and_its_mend_passes(self):
        leaning = 'std::string two() { return "2"; }\n'  # <string> only from first.cpp
        first, second, _ = self.batch(leaning)
        # the unity batch itself compiles: the fault is the kind only a lone compile shows
        unity = os.path.join(self.build, "Unity", "unity_0_cxx.cxx")
        self.assertEqual(subprocess.run(["g++", "-std=c++20", "-fsyntax-only", unity]).returncode, 0)
        count, failures = self.run_check(["pkg/src/second.cpp", "pkg/src/first.cpp"])
        self.assertEqual(count, 2)
        self.assertEqual([f for f, _ in failures], [second])
        self.assertIn("string", failures[0][1])
        self.batch("#include <string>\n" + leaning)
        self.assertEqual(self.run_check(["pkg/src/second.cpp"]), (1, []))

    def test_a_precompiled_header_does_not_supply_what_a_source_leaves_out(self):
        self.batch('std::string two() { return "2"; }\n')
        pch = self.write("build/pch/cmake_pch.hxx", "#include <string>\n")
        path = os.path.join(self.build, "compile_commands.json")
        with open(path, encoding="utf-8") as f:
            entries = json.load(f)
        for e in entries:
            e["arguments"][2:2] = ["-Winvalid-pch", "-include", pch]
        with open(path, "w", encoding="utf-8") as f:
            json.dump(entries, f)
        count, failures = self.run_check(["pkg/src/second.cpp"])
        self.assertEqual((count, len(failures)), (1, 1))

    def test_a_header_that_needs_an_include_before_it_fails(self):
        self.batch("int two();\n", header_text="#pragma once\ninline std::string name() { return N; }\n")
        count, failures = self.run_check(["pkg/src/named.hpp"])
        self.assertEqual((count, [f for f, _ in failures]), (1, [os.path.join(self.root, "pkg/src/named.hpp")]))
        self.batch("int two();\n")
        # the header's own flags (the definition of N) come from a source of its folder
        self.assertEqual(self.run_check(["pkg/src/named.hpp"]), (1, []))

    def test_files_in_no_target_are_left_alone(self):
        self.batch("int two();\n")
        self.write("other/tool.cpp", "this is not C++\n")
        self.assertEqual(self.run_check(["other/tool.cpp"]), (0, []))

    def test_a_change_is_what_differs_from_main_with_the_includers_of_its_headers(self):
        self.batch("int two();\n")
        git = lambda *a: subprocess.run(["git", "-C", self.root, *a], check=True, capture_output=True, text=True).stdout.strip()
        git("init", "-q", "-b", "main")
        self.write(".gitignore", "build/\n")
        git("-c", "user.name=t", "-c", "user.email=t@t", "add", "pkg")
        git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "one")
        git("checkout", "-qb", "work")
        self.write("pkg/src/named.hpp", "#pragma once\n#include <string>\ninline std::string name() { return N \"!\"; }\n")
        git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qam", "two")
        self.write("pkg/src/first.cpp", '#include <string>\nstd::string one() { return "one"; }\n')
        base = check.base_of_change(self.root)
        self.assertEqual(base, git("rev-parse", "main"))
        files = check.changed(self.root, base)
        sources = set(check.compile_flags(self.build))
        files |= check.includers({f for f in files if f.endswith(check.HEADER)}, sources)
        names = sorted(os.path.relpath(f, self.root) for f in files)
        self.assertEqual(names, ["pkg/src/alone.cpp", "pkg/src/first.cpp", "pkg/src/named.hpp"])
        # on main itself, the change is the last commit
        git("checkout", "-q", "main")
        git("merge", "-q", "--ff-only", "work")
        self.assertEqual(check.base_of_change(self.root), git("rev-parse", "HEAD^"))


if __name__ == "__main__":
    unittest.main()
