#!/usr/bin/env python3
"""The include-order check on small trees of its own: it must fail on a planted upward
include, a folder on no floor and another package reading the core's internal header,
and pass on includes that go down or stay in their folder."""
import os
import tempfile
import unittest

import check

LAYERS = "json\n.\nschema\nstorage\n"


class IncludeOrder(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        files = {"orvan-core/LAYERS": LAYERS, **files}
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return root

    BASE = {
        "orvan-core/src/value.hpp": '#include "json/codec.hpp"\n',
        "orvan-core/src/json/codec.hpp": "",
        "orvan-core/src/schema/table_def.hpp": '#include "value.hpp"\n#include "json/codec.hpp"\n',
        "orvan-core/src/storage/database.hpp": '#include "schema/table_def.hpp"\n#include "ids.hpp"\n#include <vector>\n',
        "orvan-core/src/storage/ids.hpp": '#include "generated/not_in_src.hpp"\n',
        "orvan-core/src/storage/ids_internal.hpp": "",
        "orvan-app/src/session.cpp": '#include "storage/database.hpp"\n',
    }

    def test_downward_and_same_folder_includes_pass(self):
        self.assertEqual(check.check(self.tree(self.BASE)), [])

    def test_faults_are_each_named(self):
        cases = [
            ("upward include", {"orvan-core/src/schema/table_def.hpp": '#include "storage/database.hpp"\n'},
             "schema/table_def.hpp:1: includes storage/database.hpp from the floor above"),
            ("upward include of a top file", {"orvan-core/src/json/codec.hpp": '\n#include "value.hpp"\n'},
             "json/codec.hpp:2: includes value.hpp from the floor above"),
            ("folder on no floor", {"orvan-core/src/reports/run.cpp": '#include "value.hpp"\n'},
             "reports/run.cpp: folder 'reports' is on no floor"),
            ("internal header from another package", {"orvan-app/src/session.cpp": '#include "storage/ids_internal.hpp"\n'},
             "orvan-app/src/session.cpp:1: includes the core's internal storage/ids_internal.hpp"),
        ]
        for label, files, expected in cases:
            with self.subTest(label):
                faults = check.check(self.tree({**self.BASE, **files}))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_the_repository_holds_its_order(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        self.assertEqual(check.check(os.path.abspath(root)), [])


if __name__ == "__main__":
    unittest.main()
