#!/usr/bin/env python3
"""Checks the #include lines of the tree against the rules in rules.txt.

usage: check.py [--root DIR] [--rules FILE]

An include breaks a rule when the file it reaches is forbidden, or any file
that file includes, directly or through others. Prints every include that
breaks a rule as `file:line: ...` with the chain that reaches the forbidden
file, and exits 1;
exits 0 when there is none, 2 when the rules file cannot be read.
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".m", ".mm", ".S")
KEYS = ("files", "except", "forbid", "reach")
REACH = ("chain", "direct")
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*([<"])([^">]+)[">]')


class RulesError(Exception):
    pass


def glob_regex(pattern):
    """A path pattern as a regex: `**` any folders, `*` within one name."""
    out = []
    i = 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out.append("(?:[^/]+/)*")
            i += 3
        elif pattern.startswith("**", i):
            out.append(".*")
            i += 2
        elif pattern[i] == "*":
            out.append("[^/]*")
            i += 1
        else:
            out.append(re.escape(pattern[i]))
            i += 1
    return re.compile("".join(out) + r"\Z")


class Rule:
    def __init__(self, name, why, line):
        self.name = name
        self.why = why
        self.line = line
        self.patterns = {k: [] for k in KEYS if k != "reach"}
        self.reach = None  # "chain" (the default) or "direct"

    def matches(self, key, path):
        return any(p.match(path) for p in self.patterns[key])

    def covers(self, path):
        return self.matches("files", path) and not self.matches("except", path)


def parse_rules(text, source="rules"):
    rules = []
    comment = []
    key = None
    for n, raw in enumerate(text.splitlines(), 1):
        stripped = raw.strip()
        if stripped.startswith("#"):
            comment.append(stripped.lstrip("#").strip())
            continue
        line = stripped.split("#", 1)[0].split()
        if not line:
            comment = []
            key = None
            continue
        if line[0] == "rule":
            if len(line) != 2:
                raise RulesError(f"{source}:{n}: want `rule NAME`")
            rules.append(Rule(line[1], " ".join(c for c in comment if c), n))
            comment = []
            key = None
            continue
        if not rules:
            raise RulesError(f"{source}:{n}: `{line[0]}` before the first rule")
        if line[0] in KEYS:
            key, words = line[0], line[1:]
        elif raw[:1].isspace() and key:
            words = line
        else:
            raise RulesError(f"{source}:{n}: unknown word `{line[0]}` (want {', '.join(KEYS)})")
        if key == "reach":
            if len(words) != 1 or words[0] not in REACH or rules[-1].reach is not None:
                raise RulesError(f"{source}:{n}: want one `reach {' or '.join(REACH)}` per rule")
            rules[-1].reach = words[0]
            continue
        rules[-1].patterns[key] += [glob_regex(w) for w in words]
    for r in rules:
        r.reach = r.reach or "chain"
        for k in ("files", "forbid"):
            if not r.patterns[k]:
                raise RulesError(f"{source}:{r.line}: rule {r.name} has no `{k}`")
    return rules


def tree_files(root):
    """The tree's files as paths from root: at the top of a checkout what
    git tracks or would add, elsewhere every file below root but those in
    hidden and build folders."""
    try:
        git = ["git", "-C", root]
        top = subprocess.run(git + ["rev-parse", "--show-prefix"],
                             check=True, capture_output=True, text=True).stdout.strip()
        if not top:
            out = subprocess.run(git + ["ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                 check=True, capture_output=True).stdout
            return {p for p in out.decode("utf-8", "surrogateescape").split("\0") if p}
    except (OSError, subprocess.CalledProcessError):
        pass
    files = set()
    for d, dirs, names in os.walk(root):
        dirs[:] = [x for x in dirs if not x.startswith(".")
                   and not os.path.exists(os.path.join(d, x, "CMakeCache.txt"))]
        rel = os.path.relpath(d, root)
        for name in names:
            files.add(name if rel == "." else f"{rel}/{name}".replace(os.sep, "/"))
    return files


def includes(text):
    """(line number, quote or angle, included text) of each #include that
    is not inside a block comment."""
    in_comment = False
    for n, line in enumerate(text.splitlines(), 1):
        if in_comment:
            end = line.find("*/")
            if end < 0:
                continue
            line = line[end + 2:]
            in_comment = False
        m = INCLUDE.match(line)
        if m:
            yield n, m.group(1), m.group(2).strip()
            continue
        # A block comment opened on this line (outside a string, roughly).
        code = re.sub(r'"(?:\\.|[^"\\])*"', '""', line.split("//", 1)[0])
        start = code.rfind("/*")
        if start >= 0 and code.find("*/", start) < 0:
            in_comment = True


def resolve(includer, kind, name, files, tops):
    """The tree path an include reaches, as the compiler looks for it, or
    None for a header from outside the tree."""
    if kind == '"':
        near = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
        if near in files:
            return near
    top = os.path.normpath(name).replace(os.sep, "/")
    if top in files or top.split("/", 1)[0] in tops:
        return top
    return None


class Includes:
    """The tree's include graph, read lazily: what each file includes
    directly, and everything it reaches through those."""

    def __init__(self, root, files):
        self.root = root
        self.files = files
        self.tops = {p.split("/", 1)[0] for p in files if "/" in p}
        self._direct = {}
        self._reach = {}

    def direct(self, path):
        """(line number, included text, reached tree path) of each include
        of path that names a file of the tree."""
        if path not in self._direct:
            edges = []
            if path in self.files:
                try:
                    with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
                        text = f.read()
                except OSError:
                    text = ""
                for n, kind, name in includes(text):
                    target = resolve(path, kind, name, self.files, self.tops)
                    if target is not None:
                        edges.append((n, name, target))
            self._direct[path] = edges
        return self._direct[path]

    def reach(self, path):
        """Every tree file path reaches, itself included."""
        if path not in self._reach:
            seen, todo = {path}, [path]
            while todo:
                for _, _, target in self.direct(todo.pop()):
                    if target not in seen:
                        seen.add(target)
                        todo.append(target)
            self._reach[path] = frozenset(seen)
        return self._reach[path]

    def chain(self, start, want):
        """The shortest include chain from start to a file want accepts,
        both ends included, or None."""
        parent, queue = {start: None}, [start]
        for path in queue:
            if want(path):
                out = []
                while path is not None:
                    out.append(path)
                    path = parent[path]
                return out[::-1]
            for _, _, target in self.direct(path):
                if target not in parent:
                    parent[target] = path
                    queue.append(target)
        return None


def check(root, rules):
    """Every broken rule as (file, line, include text, include chain, rule):
    an include of a covered file breaks a rule when the file it reaches is
    forbidden, or (unless the rule reaches directly only) any file that one
    reaches in turn. The chain runs from the included file to the forbidden
    one."""
    files = tree_files(root)
    graph = Includes(root, files)
    forbidden = {}  # (rule name, path) -> forbidden by the rule

    def bad(rule, path):
        key = (rule.name, path)
        if key not in forbidden:
            forbidden[key] = rule.matches("forbid", path)
        return forbidden[key]

    found = []
    for path in sorted(files):
        if not path.endswith(SOURCE_ENDINGS):
            continue
        covering = [r for r in rules if r.covers(path)]
        if not covering:
            continue
        for n, name, target in graph.direct(path):
            reached = graph.reach(target)
            for r in covering:
                if r.reach == "direct":
                    if bad(r, target):
                        found.append((path, n, name, [target], r))
                elif any(bad(r, p) for p in reached):
                    chain = graph.chain(target, lambda p, r=r: bad(r, p))
                    found.append((path, n, name, chain, r))
    return found


def main(argv=None):
    ap = argparse.ArgumentParser(description="Checks the tree's #include lines against the layering rules.")
    ap.add_argument("--root", default=os.path.normpath(os.path.join(HERE, "..", "..")),
                    help="top of the tree (default: this checkout)")
    ap.add_argument("--rules", default=os.path.join(HERE, "rules.txt"), help="the rules file")
    args = ap.parse_args(argv)
    try:
        with open(args.rules, encoding="utf-8") as f:
            rules = parse_rules(f.read(), args.rules)
    except (OSError, RulesError) as e:
        print(f"layering: {e}", file=sys.stderr)
        return 2
    found = check(args.root, rules)
    for path, n, name, chain, r in found:
        via = ""
        if chain != [name]:
            via = f" (reaches {chain[-1]}" + (f" through {', '.join(chain[:-1])}" if len(chain) > 1 else "") + ")"
        print(f"{path}:{n}: includes {name}{via}: breaks rule {r.name}")
    if found:
        print(f"\n{len(found)} include(s) break the layering rules ({args.rules}):")
        for r in sorted({r for *_, r in found}, key=lambda r: r.line):
            print(f"  {r.name}: {r.why}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
