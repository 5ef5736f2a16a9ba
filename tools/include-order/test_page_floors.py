#!/usr/bin/env python3
"""The pages' floor check on small trees of its own: four floors, a frame on top and the
files at the top of src. Each planted fault must be the one fault named; imports that go
down, stay in their folder or are allowed as a known exception must pass."""
import os
import unittest

import page_floors as check
import trees

FLOORS = "# bottom first\nhost\ncontrols values\ngrid\nframe\n.\n"

BASE = {
    "pages/src/FLOORS": FLOORS,
    "pages/src/host/services.ts": "export const host = () => null\n",
    "pages/src/host/answers.ts": "import { host } from './services'\nexport type A = number\n",
    "pages/src/controls/HelpLink.vue": "<script setup lang=\"ts\">\nimport { host } from '../host/services'\n</script>\n",
    "pages/src/values/value.ts": "import type { A } from '../host/answers'\nexport type V = A\n",
    "pages/src/grid/grid_store.ts": ("import { defineStore } from 'pinia'\n"
                                     "import type { V } from '../values/value'\n"
                                     "import HelpLink from '../controls/HelpLink.vue'\n"
                                     "export {\n  host,\n} from '../host/services'\n"),
    "pages/src/frame/screen_code.ts": "export const grid = () => import('../grid/grid_store')\n",
    "pages/src/App.vue": "<script setup lang=\"ts\">\nimport { grid } from './frame/screen_code'\n</script>\n",
    "pages/src/main.ts": "import App from './App.vue'\nimport './style.css'\n",
    "pages/src/style.css": "",
    "pages/tests/grid.test.ts": "import { grid } from '../src/frame/screen_code'\n",
}


class FloorCheck(unittest.TestCase):
    def tree(self, changes):
        return trees.tree(self, {**BASE, **changes})

    def test_imports_down_beside_their_own_files_and_from_tests_pass(self):
        self.assertEqual(check.check(self.tree({})), ([], []))

    def test_each_fault_is_named_once(self):
        above = "of the floor above"
        cases = [
            ("a static import upward", "pages/src/host/answers.ts", "import { grid } from '../grid/grid_store'\n",
             "pages/src/host/answers.ts:1: imports pages/src/grid/grid_store.ts " + above + " (host is not above grid"),
            ("a type-only import upward", "pages/src/values/value.ts", "\n\nimport type { X } from '../frame/screen_code'\n",
             "pages/src/values/value.ts:3: imports pages/src/frame/screen_code.ts " + above),
            ("an import on demand upward", "pages/src/grid/grid_store.ts", "const f = () => import('../frame/screen_code')\n",
             "pages/src/grid/grid_store.ts:1: imports pages/src/frame/screen_code.ts " + above),
            ("a re-export upward", "pages/src/controls/keys.ts", "export {\n  grid,\n} from '../frame/screen_code'\n",
             "pages/src/controls/keys.ts:3: imports pages/src/frame/screen_code.ts " + above),
            ("an import for its effect upward", "pages/src/values/whole.ts", "import '../grid/grid_store'\n",
             "pages/src/values/whole.ts:1: imports pages/src/grid/grid_store.ts " + above),
            ("a component's script upward", "pages/src/controls/HelpLink.vue",
             "<template><p/></template>\n<script setup lang=\"ts\">\nimport HelpLink from '../../src/frame/screen_code'\n</script>\n",
             "pages/src/controls/HelpLink.vue:3: imports pages/src/frame/screen_code.ts " + above),
            ("a folder importing the top files", "pages/src/frame/screen_code.ts", "import App from '../App.vue'\n",
             "pages/src/frame/screen_code.ts:1: imports pages/src/App.vue " + above + " (frame is not above ."),
            ("a folder beside on its own floor", "pages/src/values/value.ts", "import H from '../controls/HelpLink.vue'\n",
             "pages/src/values/value.ts:1: imports pages/src/controls/HelpLink.vue of the floor beside (values is not above controls"),
            ("a folder on no floor", "pages/src/links/link_text.ts", "export const x = 1\n",
             "pages/src/links: folder 'links' is on no floor of pages/src/FLOORS"),
            ("a floor naming no folder", "pages/src/FLOORS", FLOORS + "sharing\n",
             "pages/src/FLOORS: floor names 'sharing', which is no folder"),
            ("a folder on two floors", "pages/src/FLOORS", FLOORS + "grid\n",
             "pages/src/FLOORS:7: folder 'grid' stands on two floors"),
            ("an import of no file", "pages/src/grid/grid_store.ts", "import { x } from './grid_types'\n",
             "pages/src/grid/grid_store.ts:1: imports './grid_types', which is no file here"),
            ("an exception no import needs", "pages/src/FLOORS", FLOORS + "except host grid\n",
             "pages/src/FLOORS: the exception 'host grid' is needed by no import"),
        ]
        for label, name, text, expected in cases:
            with self.subTest(label):
                faults, _ = check.check(self.tree({name: text}))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_a_known_exception_passes_and_is_named(self):
        root = self.tree({
            "pages/src/FLOORS": FLOORS + "except values grid\n",
            "pages/src/values/value.ts": "import type { G } from '../grid/grid_store'\nimport '../grid/grid_store'\n",
        })
        self.assertEqual(check.check(root), ([], ["known exception: values imports grid (2 imports)"]))
        # the exception covers that pair only
        root = self.tree({
            "pages/src/FLOORS": FLOORS + "except values grid\n",
            "pages/src/values/value.ts": "import type { G } from '../grid/grid_store'\nimport '../frame/screen_code'\n",
        })
        faults, notes = check.check(root)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("pages/src/values/value.ts:2: imports pages/src/frame/screen_code.ts", faults[0])

    def test_folders_importing_each_other_are_counted_both_ways(self):
        root = self.tree({
            "pages/src/host/answers.ts": "import '../grid/grid_store'\nimport { a } from '../grid/grid_store'\n",
        })
        self.assertEqual(check.both_ways(root), [("grid", "host", 1, 2)])
        self.assertEqual(check.both_ways(self.tree({})), [])

    def test_the_repository_holds_its_floors(self):
        root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        faults, _ = check.check(root)
        self.assertEqual(faults, [])
        self.assertEqual(check.both_ways(root), [])


if __name__ == "__main__":
    unittest.main()
