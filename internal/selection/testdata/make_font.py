"""Writes a small TrueType font for exact geometry to the path given as the
first argument: 1000 units per em, every glyph 600 wide, an "fi" ligature
900 wide (the liga feature), a space 500 wide, and the Hebrew letters alef
and bet. Ascent 800, descent 200."""
import sys

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

letters = "abcdefghijklmnopqrstuvwxyz"
glyphs = [".notdef", "space"] + list(letters) + ["f_i", "alef", "bet"]
cmap = {0x20: "space", 0x5D0: "alef", 0x5D1: "bet"}
cmap.update({ord(ch): ch for ch in letters})


def box(w):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0)); pen.lineTo((w - 50, 0)); pen.lineTo((w - 50, 700)); pen.lineTo((50, 700)); pen.closePath()
    return pen.glyph()


fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(glyphs)
fb.setupCharacterMap(cmap)
widths = {g: 600 for g in glyphs}
widths["space"] = 500
widths["f_i"] = 900
fb.setupGlyf({g: (TTGlyphPen(None).glyph() if g == "space" else box(widths[g])) for g in glyphs})
fb.setupHorizontalMetrics({g: (widths[g], 50) for g in glyphs})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Selection Fixture", "styleName": "Regular"})
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
fb.setupPost()
addOpenTypeFeaturesFromString(fb.font, """
languagesystem DFLT dflt;
languagesystem latn dflt;
languagesystem hebr dflt;
feature liga { sub f i by f_i; } liga;
""")
fb.save(sys.argv[1])
