#!/usr/bin/env python3
"""The include check on small trees of its own: six packages linked as the real ones are,
with floors in the core, the app and the shell. Each planted fault must be the one fault
named; includes that go down, stay in their folder or reach a test helper must pass."""
import os
import unittest

import check
import trees


def cmake(*lines):
    return "\n".join(lines) + "\n"


BASE = {
    "orvan-core/CMakeLists.txt": cmake("add_library(orvan_core src/value.cpp)",
                                       "add_executable(orvan_core_tests tests/t.cpp)",
                                       "target_link_libraries(orvan_core_tests PRIVATE orvan_core)"),
    "orvan-core/LAYERS": "# bottom first\njson\n.\nschema\nstorage\n",
    "orvan-core/include/orvan/core/value.hpp": '#include "orvan/core/json/codec.hpp"\n',
    "orvan-core/include/orvan/core/json/codec.hpp": "#include <string>\n",
    "orvan-core/include/orvan/core/schema/table_def.hpp": '#include "orvan/core/value.hpp"\n',
    "orvan-core/include/orvan/core/storage/database.hpp": '#include "orvan/core/schema/table_def.hpp"\n',
    "orvan-core/src/value.cpp": '#include "orvan/core/value.hpp"\n#include "json/codec_internal.hpp"\n',
    "orvan-core/src/json/codec_internal.hpp": "",
    "orvan-core/src/storage/ids_internal.hpp": '#include "orvan/core/value.hpp"\n',
    "orvan-core/tests/test_files.hpp": "",
    "orvan-net/CMakeLists.txt": cmake("add_library(orvan_net STATIC src/frame.cpp)",
                                      "target_link_libraries(orvan_net PUBLIC orvan_core OpenSSL::SSL)"),
    "orvan-net/include/orvan/net/frame.hpp": '#include "orvan/core/value.hpp"\n',
    "orvan-net/src/frame.cpp": '#include "orvan/net/frame.hpp"\n#include "frame_internal.hpp"\n',
    "orvan-net/src/frame_internal.hpp": "",
    "orvan-cloud/CMakeLists.txt": cmake("add_library(orvan_cloud STATIC src/s3.cpp)",
                                        "target_link_libraries(orvan_cloud PUBLIC orvan_core)"),
    "orvan-cloud/include/orvan/cloud/s3.hpp": "",
    "orvan-cloud/src/s3.cpp": '#include "orvan/cloud/s3.hpp"\n',
    "orvan-import/CMakeLists.txt": cmake(
        "add_library(orvan_workbook STATIC src/workbook/sheet.cpp)",
        "add_library(orvan_import src/csv.cpp)",
        "# the reader's own floor",
        "target_link_libraries(orvan_import PUBLIC orvan_core orvan_workbook PRIVATE fmt::fmt)",
        "add_executable(orvan_hostile_tests tests/hostile_test.cpp)",
        "target_link_libraries(orvan_hostile_tests PRIVATE orvan_app)"),
    "orvan-import/include/orvan/import/csv.hpp": '#include "orvan/core/value.hpp"\n',
    "orvan-import/src/csv.cpp": '#include "orvan/import/csv.hpp"\n',
    "orvan-import/src/workbook/sheet.cpp": "",
    "orvan-import/tests/hostile_test.cpp": '#include "orvan/app/session.hpp"\n#include "test_files.hpp"\n',
    "orvan-app/CMakeLists.txt": cmake(
        "add_library(orvan_app src/session.cpp)",
        "target_link_libraries(orvan_app PUBLIC orvan_core orvan_cloud orvan_import)",
        "target_link_libraries(orvan_app PUBLIC orvan_net)"),
    "orvan-app/LAYERS": "common\nbackup\n.\n",
    "orvan-app/include/orvan/app/common/clock.hpp": "",
    "orvan-app/include/orvan/app/backup/runner.hpp": '#include "orvan/app/common/clock.hpp"\n',
    "orvan-app/include/orvan/app/session.hpp": '#include "orvan/app/backup/runner.hpp"\n#include "orvan/net/frame.hpp"\n',
    "orvan-app/src/session.cpp": ('#include "orvan/app/session.hpp"\n#include "orvan/import/csv.hpp"\n'
                                  '#include "orvan/cloud/s3.hpp"\n#include "backup/runner_internal.hpp"\n'),
    "orvan-app/src/backup/runner_internal.hpp": '#include "orvan/app/common/clock.hpp"\n',
    "orvan-shell/CMakeLists.txt": cmake(
        "add_library(orvan_pages STATIC ${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cpp)",
        "add_library(orvan_shell src/ipc/dispatch.cpp)",
        "target_link_libraries(orvan_shell PUBLIC orvan_core orvan_app orvan_pages)",
        "add_executable(orvanta src/start/main.cpp)",
        "target_link_libraries(orvanta PRIVATE orvan_shell)"),
    "orvan-shell/LAYERS": ".\nipc\ngtk\nstart\n",
    "orvan-shell/include/orvan/shell/shell.hpp": '#include "orvan/app/session.hpp"\n',
    "orvan-shell/src/ipc/dispatch.cpp": '#include "orvan/shell/shell.hpp"\n#include "embedded_pages.hpp"\n',
    "orvan-shell/src/gtk/host.hpp": '#include "orvan/shell/shell.hpp"\n',
    "orvan-shell/src/start/main.cpp": '#include "gtk/host.hpp"\n#include "orvan/core/value.hpp"\n',
    "bench/json_bench.cpp": '#include "orvan/core/value.hpp"\n#include "test_files.hpp"\n',
    "pages/node_modules/x/y.h": '#include "nowhere.h"\n',
}


class IncludeCheck(unittest.TestCase):
    def tree(self, changes):
        return trees.tree(self, {**BASE, **changes})

    def test_includes_down_beside_and_to_test_helpers_pass(self):
        self.assertEqual(check.check(self.tree({})), [])

    def test_each_fault_is_named_once(self):
        up = "a package above"
        cases = [
            # an upward include planted in each package
            ("core includes net", "orvan-core/src/value.cpp", '#include "orvan/net/frame.hpp"\n',
             "orvan-core/src/value.cpp:1: includes orvan-net/include/orvan/net/frame.hpp of orvan-net, " + up),
            ("net includes app", "orvan-net/include/orvan/net/frame.hpp", '\n#include "orvan/app/session.hpp"\n',
             "orvan-net/include/orvan/net/frame.hpp:2: includes orvan-app/include/orvan/app/session.hpp of orvan-app, " + up),
            ("cloud includes shell", "orvan-cloud/src/s3.cpp", '#include "orvan/shell/shell.hpp"\n',
             "orvan-cloud/src/s3.cpp:1: includes orvan-shell/include/orvan/shell/shell.hpp of orvan-shell, " + up),
            ("import's library includes app", "orvan-import/src/csv.cpp", '#include "orvan/app/session.hpp"\n',
             "orvan-import/src/csv.cpp:1: includes orvan-app/include/orvan/app/session.hpp of orvan-app, " + up),
            ("app includes shell", "orvan-app/src/session.cpp", '#include "orvan/shell/shell.hpp"\n',
             "orvan-app/src/session.cpp:1: includes orvan-shell/include/orvan/shell/shell.hpp of orvan-shell, " + up),
            ("shell floor upward", "orvan-shell/src/gtk/host.hpp", '#include "start/main.cpp"\n',
             "orvan-shell/src/gtk/host.hpp:1: includes orvan-shell/src/start/main.cpp from the floor above (gtk is below start"),
            # siblings and the rest
            ("sibling not depended on", "orvan-import/src/csv.cpp", '#include "orvan/net/frame.hpp"\n',
             "orvan-import/src/csv.cpp:1: includes orvan-net/include/orvan/net/frame.hpp of orvan-net, which orvan-import does not depend on"),
            ("internal header of another package", "orvan-app/src/session.cpp", '#include "frame_internal.hpp"\n',
             "orvan-app/src/session.cpp:1: includes orvan-net/src/frame_internal.hpp, an internal header of orvan-net"),
            ("internal header by a path", "bench/json_bench.cpp", '#include "../orvan-core/src/storage/ids_internal.hpp"\n',
             "bench/json_bench.cpp:1: includes orvan-core/src/storage/ids_internal.hpp, an internal header of orvan-core"),
            ("cross-package include without its prefix", "orvan-shell/src/ipc/dispatch.cpp", '#include "session.hpp"\n',
             'orvan-shell/src/ipc/dispatch.cpp:1: includes "session.hpp" of orvan-app without its prefix "orvan/app/"'),
            ("an include of nothing", "orvan-net/src/frame.cpp", '#include "orvan/net/frames.hpp"\n',
             'orvan-net/src/frame.cpp:1: includes "orvan/net/frames.hpp", which is no file here'),
            ("a bare include of nothing", "orvan-cloud/src/s3.cpp", '#include <vector>\n#include "s3_old.hpp"\n',
             'orvan-cloud/src/s3.cpp:2: includes "s3_old.hpp", which is no file here'),
            ("core floor upward", "orvan-core/include/orvan/core/json/codec.hpp", '#include "orvan/core/value.hpp"\n',
             "orvan-core/include/orvan/core/json/codec.hpp:1: includes orvan-core/include/orvan/core/value.hpp from the floor above (json is below ."),
            ("core floor upward, internal", "orvan-core/src/json/codec_internal.hpp", '#include "storage/ids_internal.hpp"\n',
             "orvan-core/src/json/codec_internal.hpp:1: includes orvan-core/src/storage/ids_internal.hpp from the floor above"),
            ("app floor upward", "orvan-app/include/orvan/app/common/clock.hpp", '#include "orvan/app/session.hpp"\n',
             "orvan-app/include/orvan/app/common/clock.hpp:1: includes orvan-app/include/orvan/app/session.hpp from the floor above (common is below ."),
            ("folder on no floor", "orvan-app/src/web_page/html.cpp", '#include "orvan/app/session.hpp"\n',
             "orvan-app/src/web_page: folder 'web_page' is on no floor of orvan-app/LAYERS"),
            ("exported header outside its prefix", "orvan-cloud/include/s3_old.hpp", "",
             "orvan-cloud/include/s3_old.hpp: an exported header outside include/orvan/<short>/"),
        ]
        for label, name, text, expected in cases:
            with self.subTest(label):
                faults = check.check(self.tree({name: text}))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_two_packages_exporting_one_path_are_named(self):
        root = self.tree({
            "orvan-lan/CMakeLists.txt": cmake("add_library(orvan_lan src/x.cpp)"),
            "orvan-lan/include/orvan/net/frame.hpp": "",
        })
        self.assertIn("orvan/net/frame.hpp: exported by orvan-lan, orvan-net", check.check(root))

    def test_a_test_target_may_reach_what_it_links_and_no_further(self):
        allowed = check.check(self.tree({"orvan-import/tests/hostile_test.cpp": '#include "orvan/app/session.hpp"\n'}))
        self.assertEqual(allowed, [])
        refused = check.check(self.tree({"orvan-import/tests/hostile_test.cpp": '#include "orvan/shell/shell.hpp"\n'}))
        self.assertEqual(len(refused), 1, refused)
        self.assertIn("of orvan-shell, a package above orvan-import", refused[0])

    def test_the_repository_holds_its_order(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        self.assertEqual(check.check(os.path.abspath(root)), [])


if __name__ == "__main__":
    unittest.main()
