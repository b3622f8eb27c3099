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
    "internal/live/view.h": '#include "hook/gatewayapi/events.h"\n',
    "hook/gatewayapi/events.h": "",
    "internal/live/store.h": '#include "internal/live/view.h"\n#include "internal/gateway/client.h"\n',
    "internal/live/store.cpp": '#include "internal/live/store.h"\n',
    # The joins hold the store and the screens' interfaces; the builders
    # hold the joins.
    "internal/wire/live_adapters.h": (
        '#include "internal/live/store.h"\n#include "internal/screens/home/view.h"\n'),
    "internal/app/app.cpp": '#include "internal/wire/live_adapters.h"\n',
    # The app's web views reach the web layer through the framework's face,
    # whose source (not header) includes the layer.
    "internal/webview/view.cpp": '#include "ruvo/internal/darwin/adopted_webview.h"\n',
    "ruvo/internal/darwin/adopted_webview.h": '#include "ruvo/platform_types.h"\n',
    "ruvo/internal/darwin/adopted_webview.cpp": (
        '#include "adopted_webview.h"\n#include "compat/webkit/webkit.h"\n'),
    "compat/webkit/webkit.h": '#include "compat/objc/runtime.h"\n',
    # The gateway takes the records it shares with the screens from a
    # neutral package; its tests use the test doubles.
    "internal/gateway/client.cpp": '#include "client.h"\n#include "internal/logic/requests.h"\n',
    "internal/gateway/client_test.cpp": '#include "testing/loopback.h"\n',
    "internal/logic/requests.h": "",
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
        # The framework's internals through a public toolkit header: held
        # for a screen's own includes only.
        '#include "ruvo/ui/paint.h"\n'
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
    "ruvo/ui/paint.h": '#include "ruvo/internal/text/text.h"\n',
    "ruvo/internal/text/text.h": "",
    "ruvo/internal/platform/surface.h": "",
    "ruvo/ui/internal.h": '#include "ruvo/ui/node.h"\n',
    "ruvo/ui/node.h": '#include "ruvo/ui/ui.h"\n#include "ruvo/internal/scene/affine.h"\n',
    "ruvo/ui/button.cpp": '#include "internal.h"\n#include "node.h"\n#include "ruvo/internal/scene/scene.h"\n',
    "ruvo/window_test_fixture.h": '#include "testing/display.h"\n',
    "testing/display.h": "",
    # A quoted include is looked for next to its file first: this one is
    # ruvo's own internal folder, not the app's.
    "ruvo/app.cpp": '#include "internal/scene/scene.h"\n',
    "ruvo/internal/scene/scene.h": "",
    "ruvo/internal/platform/window.cpp": '#include "compat/objc/runtime.h"\n',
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
     "screens-name-no-framework-internals"),
    ("internal/screens/home/list_test.cpp", '  #  include "compat/objc/runtime.h"',
     ("app-does-not-include-compat", "screens-reach-only-the-toolkit-face")),
    ("internal/screens/home/list.h", '#include "internal/live/store.h"',
     "screens-reach-only-the-toolkit-face"),
    ("internal/screens/home/list.cpp", '#include "../../live/store.h"',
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
    ("internal/live/store.cpp", '#include "compat/objc/runtime.h"', "app-does-not-include-compat"),
    ("internal/webview/view.cpp", '#include "../../compat/webkit/webkit.h"', "app-does-not-include-compat"),
    ("internal/gateway/hub.h", '#include "internal/screens/home/view.h"', "gateway-never-reaches-a-screen"),
    ("internal/gateway/client.cpp", '#include "../screens/home/view.h"', "gateway-never-reaches-a-screen"),
    # The loopback double includes the app's gateway client.
    ("ruvo/ui/list.h", "#include <testing/loopback.h>",
     ("production-does-not-use-test-doubles", "ruvo-does-not-reach-the-app")),
]

# Forbidden files reached through other headers: the files added to the
# clean tree, and every include that breaks a rule as (file, line, rule).
CHAINS = [
    # A screen's header that includes the store: the screen's source and the
    # header both break the rule, and once each, though both the store and
    # the gateway client it includes are forbidden.
    ("a screen through its own header",
     {"internal/screens/home/model.h": '#include "internal/live/store.h"\n',
      "internal/screens/home/list.cpp": '#include <vector>\n#include "model.h"\n'},
     [("internal/screens/home/list.cpp", 2, "screens-reach-only-the-toolkit-face"),
      ("internal/screens/home/model.h", 1, "screens-reach-only-the-toolkit-face")]),
    ("a screen through an app package's header",
     {"internal/kit/sheet.h": '#include "../logic/hosts.h"\n',
      "internal/logic/hosts.h": '#include "internal/gateway/client.h"\n',
      "internal/screens/home/list.cpp": '#include "internal/kit/sheet.h"\n'},
     [("internal/screens/home/list.cpp", 1, "screens-reach-only-the-toolkit-face")]),
    ("a screen through a toolkit header that reaches the platform layer",
     {"ruvo/ui/paint.h": '#include "ruvo/internal/platform/window.h"\n',
      "ruvo/internal/platform/window.h": '#include "compat/appkit/appkit.h"\n',
      "compat/appkit/appkit.h": ""},
     [("internal/screens/home/view.cpp", 6, "app-does-not-include-compat"),
      ("internal/screens/home/view.cpp", 6, "screens-reach-only-the-toolkit-face")]),
    ("headers that include each other",
     {"internal/screens/home/a.h": '#include "b.h"\n',
      "internal/screens/home/b.h": '#include "a.h"\n#include "c.h"\n',
      "internal/screens/home/c.h": '#include "internal/gateway/client.h"\n'},
     [("internal/screens/home/a.h", 1, "screens-reach-only-the-toolkit-face"),
      ("internal/screens/home/b.h", 1, "screens-reach-only-the-toolkit-face"),
      ("internal/screens/home/b.h", 2, "screens-reach-only-the-toolkit-face"),
      ("internal/screens/home/c.h", 1, "screens-reach-only-the-toolkit-face")]),
    ("an app source through the framework's face",
     {"ruvo/internal/darwin/adopted_webview.h": '#include "compat/webkit/webkit.h"\n'},
     [("internal/webview/view.cpp", 1, "app-does-not-include-compat")]),
    ("the gateway through a header of its own",
     {"internal/gateway/hub.h": '#include "internal/gateway/tree.h"\n',
      "internal/gateway/tree.h": '#include "internal/screens/home/view.h"\n'},
     [("internal/gateway/hub.h", 1, "gateway-never-reaches-a-screen"),
      ("internal/gateway/tree.h", 1, "gateway-never-reaches-a-screen")]),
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
        for path, line, rules in BREAKING:
            with self.subTest(path=path, include=line):
                text = "// a file\n#include <vector>\n" + line + "\n"
                found = check.check(self.tree({path: text}), RULES)
                rules = rules if isinstance(rules, tuple) else (rules,)
                self.assertEqual(sorted((f[0], f[1], f[4].name) for f in found if f[0] == path),
                                 [(path, 3, r) for r in sorted(rules)])
                # The files that include it, directly or not, break a rule
                # through it.
                for f in found:
                    if f[0] != path:
                        self.assertIn(path, f[3], f)

    def test_includes_are_followed_through_other_headers(self):
        for name, extra, want in CHAINS:
            with self.subTest(name):
                found = check.check(self.tree(extra), RULES)
                self.assertEqual(sorted((f[0], f[1], f[4].name) for f in found), sorted(want))

    def test_every_rule_has_a_breaking_case(self):
        caught = {r for *_, rules in BREAKING for r in (rules if isinstance(rules, tuple) else (rules,))}
        self.assertEqual(caught, {r.name for r in RULES})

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
        name, extra, _ = CHAINS[0]
        run = subprocess.run([sys.executable, os.path.join(HERE, "check.py"), "--root", self.tree(extra)],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("internal/screens/home/list.cpp:2: includes model.h (reaches internal/live/store.h"
                      " through internal/screens/home/model.h): breaks rule"
                      " screens-reach-only-the-toolkit-face", run.stdout)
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
            "rule a\n  files x/**\n  reach deep\n  forbid y/**\n",          # unknown reach
            "rule a\n  files x/**\n  reach direct chain\n  forbid y/**\n",  # two reaches
            "rule a\n  files x/**\n  reach direct\n  reach chain\n  forbid y/**\n",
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
