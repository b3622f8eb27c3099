"""Writes font fixtures into the folder given as the first argument, and
prints, as JSON, each file's family and style as fontTools reads them:
entry 16 then 1 (17 then 2), from the Windows Unicode English record, else
any Unicode record, else a Mac Roman one, trimmed, the first non-blank.
Further arguments are existing font files to read as well."""
import json
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def build(cff, names):
    fb = FontBuilder(1000, isTTF=not cff)
    glyphs = [".notdef", "A"]
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({0x41: "A"})
    if cff:
        pen = T2CharStringPen(500, None)
        pen.moveTo((0, 0)); pen.lineTo((500, 0)); pen.lineTo((250, 700)); pen.closePath()
        cs = pen.getCharString()
        fb.setupCFF("Fixture", {"FullName": "Fixture"}, {".notdef": cs, "A": cs}, {})
    else:
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0)); pen.lineTo((500, 0)); pen.lineTo((250, 700)); pen.closePath()
        g = pen.glyph()
        fb.setupGlyf({".notdef": g, "A": g})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Placeholder", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    table = fb.font["name"]
    table.names = []
    for (nid, plat, enc, lang, text) in names:
        table.setName(text, nid, plat, enc, lang)
    return fb.font


def pick(font, ids):
    recs = font["name"].names
    for nid in ids:
        chosen = None
        for r in recs:
            if r.nameID == nid and r.platformID == 3 and r.platEncID in (1, 10) and r.langID == 0x409:
                chosen = r
                break
        if chosen is None:
            chosen = next((r for r in recs if r.nameID == nid and r.isUnicode()), None)
        if chosen is None:
            chosen = next((r for r in recs if r.nameID == nid and r.platformID == 1 and r.platEncID == 0), None)
        if chosen is not None:
            text = chosen.toUnicode().strip()
            if text:
                return text
    return ""


W, M = (3, 1, 0x409), (1, 0, 0)
fixtures = {
    "typographic.ttf": (False, [(1, *W, "Fixture Sans Light"), (2, *W, "Regular"), (16, *W, "Fixture Sans"),
                                (17, *W, "Light"), (1, *M, "Fixture Sans Light Mac")]),
    "typographic.otf": (True, [(1, *W, "Fixture Serif Light"), (2, *W, "Regular"), (16, *W, "Fixture Serif"),
                               (17, *W, "Light")]),
    "only1.ttf": (False, [(1, *W, "Only One"), (2, *W, "Italic")]),
    "only1.otf": (True, [(1, *W, "Only One CFF"), (2, *W, "Bold")]),
    "neither.ttf": (False, [(4, *W, "Full Name Only")]),
    "macroman.ttf": (False, [(1, *M, "Caf\u00e9 \u2022 Fl\u00fbte"), (2, *M, "Oblique")]),
    "chinese.otf": (True, [(1, 3, 1, 0x804, "\u601d\u6e90\u9ed1\u4f53"), (2, 3, 1, 0x804, "\u5e38\u89c4"),
                           (1, *M, "Source Han")]),
    "blank16.ttf": (False, [(16, *W, "   "), (1, *W, " Padded Family "), (2, *W, "Book")]),
}
out = {}
folder = sys.argv[1]
for name, (cff, names) in fixtures.items():
    font = build(cff, names)
    path = os.path.join(folder, name)
    font.save(path)
    font = TTFont(path)
    out[path] = [pick(font, (16, 1)), pick(font, (17, 2))]
for path in sys.argv[2:]:
    font = TTFont(path)
    out[path] = [pick(font, (16, 1)), pick(font, (17, 2))]
print(json.dumps(out))
