#!/usr/bin/env python3
"""Self-test of the layering check: the real rules over small fixture trees,
one clean and one with each kind of breaking include."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check  # noqa: E402

with open(os.path.join(HERE, "rules.txt"), encoding="utf-8") as f:
    RULES = check.parse_rules(f.read())

# A tree that keeps every rule, with the near misses each rule must let pass.
CLEAN = {
    "internal/gateway/client.h": "",
    # The gateway takes the records it shares with the screens from a
    # neutral package; its tests use the test doubles.
    "internal/gateway/client.cpp": '#include "client.h"\n#include "internal/logic/requests.h"\n',
    "internal/gateway/client_test.cpp": '#include "testing/loopback.h"\n',
    "internal/logic/requests.h": "",
    "internal/live/view.h": "",
    "internal/live/store.cpp": '#include "internal/live/view.h"\n',
    "internal/live/store_test.cpp": '#include "testing/loopback.h"\n',
    "internal/live/store_fuzz.cpp": '#include "testing/loopback.h"\n',
    "internal/live/store_test.h": '#include "testing/loopback.h"\n',
    "internal/live/testdata/helper.cpp": '#include "testing/loopback.h"\n',
    "internal/screens/home/view.h": "",
    "internal/screens/home/view.cpp": (
        '#include "internal/screens/home/view.h"\n'
        '#include "view.h"\n'
        "#include <vector>\n"
        '#include "ruvo/ui/ui.h"\n'
        '#include "internal/live/view.h"\n'
        '// #include "compat/objc/runtime.h"\n'
        "/* an old way:\n"
        '#include "internal/gateway/client.h"\n'
        "*/\n"),
    "ruvo/ui/ui.h": '#include "ruvo/ui/element.h"\n#include "theme.h"\n',
    "ruvo/ui/element.h": '#include "ruvo/ui/theme.h"\n',
    # Face headers take the framework's plain values from its public
    # headers; the toolkit's headers behind the face, the private headers
    # and the toolkit's own sources include anything of it.
    "ruvo/ui/theme.h": '#include "ruvo/scene_types.h"\n#include "../platform_types.h"\n',
    "ruvo/scene_types.h": "",
    "ruvo/platform_types.h": "",
    "ruvo/ui/editor.h": '#include "ruvo/internal/text/text.h"\n',
    "ruvo/internal/platform/surface.h": "",
    "ruvo/ui/internal.h": '#include "ruvo/ui/node.h"\n',
    "ruvo/ui/node.h": '#include "ruvo/ui/ui.h"\n#include "ruvo/internal/scene/affine.h"\n',
    "ruvo/ui/button.cpp": '#include "internal.h"\n#include "node.h"\n#include "ruvo/internal/scene/scene.h"\n',
    "ruvo/window_test_fixture.h": '#include "testing/loopback.h"\n',
    # A quoted include is looked for next to its file first: this one is
    # ruvo's own internal folder, not the app's.
    "ruvo/app.cpp": '#include "internal/scene/scene.h"\n',
    "ruvo/internal/scene/scene.h": '#include "compat/objc/runtime.h"\n',
    "compat/objc/runtime.h": "",
    "testing/loopback.h": '#include "internal/gateway/client.h"\n',
    "bench/live/store_bench.cpp": '#include "testing/loopback.h"\n',
}

# One breaking include per row: the file, its text, the rule it breaks.
BREAKING = [
    ("internal/screens/home/list.cpp", '#include "internal/gateway/client.h"',
     "screens-reach-only-the-toolkit-face"),
    ("internal/screens/home/list.cpp", '#include "../../gateway/client.h"',
     "screens-reach-only-the-toolkit-face"),
    ("internal/screens/home/list.h", '#include "ruvo/ui/internal.h"',
     "screens-reach-only-the-toolkit-face"),
    ("internal/screens/home/list.cpp", "#include <ruvo/internal/scene/scene.h>",
     "screens-reach-only-the-toolkit-face"),
    ("internal/screens/home/list_test.cpp", '  #  include "compat/objc/runtime.h"',
     "screens-reach-only-the-toolkit-face"),
    ("internal/screens/home/list.cpp", '#include "ruvo/ui/node.h"',
     "screens-reach-only-the-toolkit-face"),
    ("internal/gateway/diff.h", '#include "internal/screens/home/view.h"',
     "gateway-never-reaches-a-screen"),
    ("internal/gateway/diff.cpp", '#include "../screens/home/view.h"',
     "gateway-never-reaches-a-screen"),
    ("internal/gateway/diff_test.cpp", "#include <internal/screens/home/view.h>",
     "gateway-never-reaches-a-screen"),
    ("ruvo/ui/ui.h", '#include "ruvo/ui/node.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/access.h", '#include "node.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/local_close.h", "#include <ruvo/ui/internal.h>", "toolkit-face-stays-narrow"),
    ("ruvo/ui/ui.h", '#include "ruvo/internal/platform/platform.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/element.h", '#include "../internal/scene/scene.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/local_close.h", '#include "ruvo/internal/text/text.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/theme.h", '#include "ruvo/internal/scene/scene.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/host.h", '#include "../internal/platform/surface.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/geom_types.h", "#include <ruvo/internal/scene/scene.h>", "toolkit-face-stays-narrow"),
    ("ruvo/scene_types.h", '#include "internal/scene/scene.h"', "toolkit-face-stays-narrow"),
    ("ruvo/platform_types.h", '#include "ruvo/internal/platform/surface.h"', "toolkit-face-stays-narrow"),
    ("ruvo/ui/list.cpp", '#include "internal/live/view.h"', "ruvo-does-not-reach-the-app"),
    ("ruvo/internal/scene/list.cpp", '#include "../../../internal/live/view.h"',
     "ruvo-does-not-reach-the-app"),
    ("internal/live/list.cpp", '#include "testing/loopback.h"',
     "production-does-not-use-test-doubles"),
    ("ruvo/ui/list.h", "#include <testing/loopback.h>", "production-does-not-use-test-doubles"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class LayeringTest(unittest.TestCase):
    def tree(self, extra=None):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        write_tree(d.name, {**CLEAN, **(extra or {})})
        return d.name

    def test_clean_tree_passes(self):
        self.assertEqual(check.check(self.tree(), RULES), [])

    def test_each_breaking_include_is_found(self):
        for path, line, rule in BREAKING:
            with self.subTest(path=path, include=line):
                text = "// a file\n#include <vector>\n" + line + "\n"
                found = check.check(self.tree({path: text}), RULES)
                self.assertEqual([(f[0], f[1], f[4].name) for f in found], [(path, 3, rule)])

    def test_face_rule_covers_every_header_ui_h_reaches(self):
        # The real tree: a header ui.h comes to include, directly or through
        # another, is held to the face's rule (base/ sits under ruvo and
        # includes nothing of it).
        root = os.path.normpath(os.path.join(HERE, "..", ".."))
        files = check.tree_files(root)
        tops = {p.split("/", 1)[0] for p in files if "/" in p}
        face = [r for r in RULES if r.name == "toolkit-face-stays-narrow"]
        reached, todo = set(), ["ruvo/ui/ui.h"]
        while todo:
            path = todo.pop()
            if path in reached:
                continue
            reached.add(path)
            with open(os.path.join(root, path), encoding="utf-8") as f:
                for _, kind, name in check.includes(f.read()):
                    target = check.resolve(path, kind, name, files, tops)
                    if target:
                        todo.append(target)
        uncovered = sorted(p for p in reached
                           if not p.startswith("base/") and not any(r.covers(p) for r in face))
        self.assertEqual(uncovered, [])
        self.assertIn("ruvo/ui/overlay.h", reached)

    def test_command_line_names_file_line_and_rule(self):
        path, line, rule = BREAKING[0]
        root = self.tree({path: line + "\n"})
        run = subprocess.run([sys.executable, os.path.join(HERE, "check.py"), "--root", root],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn(f"{path}:1: includes internal/gateway/client.h: breaks rule {rule}", run.stdout)
        run = subprocess.run([sys.executable, os.path.join(HERE, "check.py"), "--root", self.tree()],
                             capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (0, ""))

    def test_bad_rules_are_refused(self):
        for text in [
            "rule a\n  files x/**\n",                       # no forbid
            "rule a\n  forbid x/**\n",                      # no files
            "files x/**\n",                                 # before any rule
            "rule a\n  files x/**\n  deny y/**\n",          # unknown word
            "rule a b\n  files x/**\n  forbid y/**\n",      # two names
        ]:
            with self.subTest(rules=text):
                with self.assertRaises(check.RulesError):
                    check.parse_rules(text)

    def test_patterns(self):
        for pattern, path, want in [
            ("ruvo/**", "ruvo/ui/ui.h", True),
            ("ruvo/**", "ruvo.h", False),
            ("ruvo/internal/**", "ruvo/internalx/a.h", False),
            ("**/*_test.cpp", "a_test.cpp", True),
            ("**/*_test.cpp", "a/b/c_test.cpp", True),
            ("**/*_test.cpp", "a/b/c_test.cpp.in", False),
            ("internal/*/x.h", "internal/a/b/x.h", False),
            ("ruvo/ui/internal.h", "ruvo/ui/internal_h", False),
        ]:
            with self.subTest(pattern=pattern, path=path):
                self.assertEqual(bool(check.glob_regex(pattern).match(path)), want)


if __name__ == "__main__":
    unittest.main()
