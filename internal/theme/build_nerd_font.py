#!/usr/bin/python3
"""Builds JetBrainsMonoNerdFontMono-Regular.ttf and -Bold.ttf into the given
folder: JetBrains Mono (Debian's fonts-jetbrains-mono) with the Powerline
symbols (fonts-powerline, U+E0A0-E0A2 and U+E0B0-E0B3) and Font Awesome 4.7
(fonts-font-awesome, U+F000-F2E0) added at their usual private-use points,
every added glyph fitted to one cell. Needs python3-fonttools.

usage: build_nerd_font.py OUTPUT_FOLDER"""
import os
import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

JB = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-%s.ttf"
POWERLINE = "/usr/share/fonts/opentype/PowerlineSymbols.otf"
AWESOME = "/usr/share/fonts/opentype/font-awesome/FontAwesome.otf"
FAMILY = "JetBrainsMono Nerd Font"

# Powerline separators fill the cell edge to edge; everything else keeps its
# proportions inside the cell.
STRETCHED = set(range(0xE0B0, 0xE0B4))


def symbols(path, lo, hi):
    font = TTFont(path)
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    return [(cp, glyphs, name) for cp, name in sorted(cmap.items()) if lo <= cp <= hi]


def fitted(glyphs, name, cell_w, top, bottom, stretch):
    bounds = BoundsPen(glyphs)
    glyphs[name].draw(bounds)
    if bounds.bounds is None:
        return None
    x0, y0, x1, y1 = bounds.bounds
    w, h = max(x1 - x0, 1), max(y1 - y0, 1)
    cell_h = top - bottom
    if stretch:
        sx, sy = cell_w / w, cell_h / h
    else:
        sx = sy = min(cell_w * 0.96 / w, cell_h * 0.8 / h)
    dx = (cell_w - w * sx) / 2 - x0 * sx
    dy = bottom + (cell_h - h * sy) / 2 - y0 * sy
    pen = TTGlyphPen(None)
    glyphs[name].draw(TransformPen(Cu2QuPen(pen, 1.0, reverse_direction=True), (sx, 0, 0, sy, dx, dy)))
    return pen.glyph()


def build(style, out):
    font = TTFont(JB % style, recalcTimestamp=False)
    for table in ("DSIG", "hdmx", "LTSH", "VDMX"):
        if table in font:
            del font[table]
    cell_w = font["hmtx"]["space"][0]
    top, bottom = font["hhea"].ascent, font["hhea"].descent
    order = font.getGlyphOrder()
    glyf, hmtx = font["glyf"], font["hmtx"]
    added = {}
    for cp, glyphs, name in symbols(POWERLINE, 0xE0A0, 0xE0B3) + symbols(AWESOME, 0xF000, 0xF2E0):
        glyph = fitted(glyphs, name, cell_w, top, bottom, cp in STRETCHED)
        if glyph is None:
            continue
        gname = "nf-uni%04X" % cp
        order.append(gname)
        glyf.glyphs[gname] = glyph
        glyph.recalcBounds(glyf)
        hmtx.metrics[gname] = (cell_w, getattr(glyph, "xMin", 0))
        added[cp] = gname
    font.setGlyphOrder(order)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap.update(added)
    if "post" in font and font["post"].formatType == 2.0:
        font["post"].extraNames = []
        font["post"].mapping = {}
    names = font["name"]
    weight = "Regular" if style == "Regular" else "Bold"
    for rec in list(names.names):
        if rec.nameID in (1, 3, 4, 6, 16, 17, 21, 22):
            names.removeNames(nameID=rec.nameID)
    ps = "JetBrainsMonoNFM-" + weight
    for nid, text in ((1, FAMILY), (2, weight), (3, ps + ";nadro"), (4, FAMILY + " " + weight), (6, ps)):
        names.setName(text, nid, 3, 1, 0x409)
    path = os.path.join(out, "JetBrainsMonoNerdFontMono-%s.ttf" % weight)
    font.save(path + ".tmp", reorderTables=True)
    os.replace(path + ".tmp", path)
    return len(added)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for style in ("Regular", "Bold"):
        n = build(style, sys.argv[1])
        if n < 600:
            sys.exit("build_nerd_font: only %d symbols added to %s" % (n, style))


if __name__ == "__main__":
    main()
