"""The README check on a small repository of its own: what exists passes, and each kind
of name that does not is one fault naming it."""
import os
import tempfile
import textwrap
import unittest

import check


def write(root, relative, text=""):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class ReadmeCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.root = self.dir.name
        write(root, "scripts/run", "#!/bin/sh\n")
        write(root, "scripts/test", "#!/bin/sh\necho 'orvanta tests: all passed in 3s'\n")
        write(root, "pages/package.json", '{"scripts": {"cycles": "x"}}')
        write(root, "pages/src/import/a.ts")
        write(root, "docs/shot.png")
        write(root, "orvan-shell/CMakeLists.txt", "add_executable(orvanta main.cpp)\n")
        write(root, "orvan-cloud/src/credentials.cpp",
              'const char* s = "s3"; const char* a = "bucket"; const char* b = "offsite.json"; const char* h = ".host";\n')
        write(root, "orvan-core/src/arms.hpp", "void Arms::run() {}\n")

    def tearDown(self):
        self.dir.cleanup()

    def faults(self, readme):
        write(self.root, "README.md", textwrap.dedent(readme))
        return check.check(self.root)

    def test_names_that_exist_pass(self):
        readme = """\
            ![shot](docs/shot.png)

                scripts/run     # builds and starts
                scripts/test

            Run `scripts/run ~/Books.crv`, then `build/orvan-shell/orvanta`; `Arms::run`;
            `cd pages && npm run cycles`; `cd pages && npx vitest run src/import`;
            `orvanta tests: all passed in …`; `Books.crv.host/offsite.json`; `chmod 600`.

            ```json
            {"s3": {"bucket": "b"}}
            ```
            """
        self.assertEqual(self.faults(readme), [])

    def test_each_missing_name_is_one_fault(self):
        cases = [
            ("`scripts/build`", "scripts/build is not in the repository"),
            ("`build/orvan-shell/orvantix`", "no CMakeLists.txt builds orvantix"),
            ("`cd pages && npm run lint`", "pages/package.json has no script lint"),
            ("`cd pages && npx vitest run src/export`", "pages/src/export is not in the repository"),
            ("`Arms::walk`", "the sources have no Arms::walk"),
            ("`orvanta tests: done`", "the repository has no orvanta tests: done"),
            ("```json\n{\"s3\": {\"bucket\": \"b\", \"colour\": 1}}\n```", 'the JSON member "colour"'),
            ("![shot](docs/missing.png)", "the picture docs/missing.png"),
            ("Run it:\n\n    scripts/deploy\n", "scripts/deploy is not in the repository"),
        ]
        for readme, expected in cases:
            with self.subTest(readme=readme):
                faults = self.faults(readme)
                self.assertTrue(any(expected in f for f in faults), faults)

    def test_a_runtime_name_needs_the_sources_to_spell_it(self):
        write(self.root, "orvan-cloud/src/credentials.cpp", 'const char* b = "settings.json";\n')
        faults = self.faults("Write `Books.crv.host/offsite.json`.\n")
        self.assertEqual(len(faults), 2, faults)
        self.assertTrue(all("Books.crv.host/offsite.json" in f for f in faults))

    def test_each_key_must_be_handled_where_the_key_table_says(self):
        write(self.root, "pages/src/screens/DataGrid.vue", "case 's':\n")
        write(self.root, "pages/src/frame/AppSidebar.vue", "if (isPanelKey(event)) return\n")
        cases = [
            ("Ctrl+S saves.", []),
            ("F5 and Ctrl+R read it again.", ["the key F5", "the key Ctrl+R"]),
            ("Ctrl+Shift+L slides out the side panel.", ["the key Ctrl+Shift+L"]),
            ("Ctrl+Q quits, Ctrl+Shift+Q too.", ["the key Ctrl+Q is in no line", "the key Ctrl+Shift+Q is in no line"]),
        ]
        for readme, expected in cases:
            with self.subTest(readme=readme):
                faults = self.faults(readme + "\n")
                self.assertEqual(len(faults), len(expected), faults)
                for words, fault in zip(expected, faults):
                    self.assertIn(words, fault)

    def test_the_replaced_file_is_named_by_the_clock(self):
        readme = "Kept as `Books.crv.replaced-1798435446.crv`.\n"
        write(self.root, "orvan-app/src/restore.cpp", 'auto p = fmt::format("replaced-{}.crv", n);\n')
        self.assertEqual(len(self.faults(readme)), 1)
        write(self.root, "orvan-app/src/restore.cpp",
              'auto p = fmt::format("replaced-{}.crv", n); n = free_number(database, unix_seconds());\n')
        self.assertEqual(self.faults(readme), [])
        self.assertTrue(any("replaced-1.crv" in f for f in self.faults("Kept as `Books.crv.replaced-1.crv`.\n")))


if __name__ == "__main__":
    unittest.main()
