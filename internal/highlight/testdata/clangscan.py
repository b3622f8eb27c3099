# Prints the raw tokens clang finds in each C or C++ file named on standard
# input, one line each: file index, start byte, end byte and family
# (comment, string, number, name, op). The language is argv[1] ("c" or
# "c++").
import re
import subprocess
import sys

lang = sys.argv[1]
tok = re.compile(r"^(\w+) '(.*?)'\t(?: \[\w+\])*\tLoc=<[^>\n]*:(\d+):(\d+)>$", re.S | re.M)
for idx, path in enumerate(sys.stdin.read().split("\n")):
    if not path:
        continue
    data = open(path, "rb").read()
    starts = [0]
    for l in data.split(b"\n"):
        starts.append(starts[-1] + len(l) + 1)
    out = subprocess.run(["clang", "-x", lang, "-std=c++20" if lang == "c++" else "-std=c17", "-fsyntax-only",
                          "-Xclang", "-dump-raw-tokens", path], capture_output=True).stderr
    for m in tok.finditer(out.decode("utf-8", "surrogateescape")):
        kind, text, line, col = m.group(1), m.group(2), int(m.group(3)), int(m.group(4))
        if kind in ("unknown", "eof"):
            continue
        start = starts[line - 1] + col - 1
        end = start + len(text.encode("utf-8", "surrogateescape"))
        if kind == "comment":
            fam = "comment"
        elif kind.endswith("string_literal") or kind.endswith("char_constant"):
            fam = "string"
        elif kind == "numeric_constant":
            fam = "number"
        elif kind in ("raw_identifier", "identifier"):
            fam = "name"
        else:
            fam = "op"
        print(idx, start, end, fam)
