# Prints the tokens of each Python file named on standard input, one line
# each: file index, start byte, end byte and family (comment, string,
# fstring, number, name, op). Layout tokens are left out. This tokenize
# keeps an f-string whole, fields and all.
import io
import sys
import tokenize

for idx, path in enumerate(sys.stdin.read().split("\n")):
    if not path:
        continue
    data = open(path, "rb").read()
    lines = data.decode("utf-8").splitlines(keepends=True)
    starts = [0]
    for l in lines:
        starts.append(starts[-1] + len(l.encode("utf-8")))

    def off(row, col):
        return starts[row - 1] + len(lines[row - 1][:col].encode("utf-8")) if row - 1 < len(lines) else starts[-1]

    fams = {tokenize.COMMENT: "comment", tokenize.STRING: "string", tokenize.NUMBER: "number",
            tokenize.NAME: "name", tokenize.OP: "op"}
    for t in tokenize.tokenize(io.BytesIO(data).readline):
        if t.type in fams:
            fam = fams[t.type]
            if t.type == tokenize.STRING and "f" in t.string[:3].lower().split(t.string[-1])[0]:
                fam = "fstring"
            print(idx, off(*t.start), off(*t.end), fam)
