#!/usr/bin/env python3
"""Writes icons_data.inc: the interface icons and agent logos as SVG text.

Every drawing here is our own, on a 24 x 24 grid with its content inside a
2-unit margin; strokes and fills use currentColor only. Run it after changing
a drawing: python3 internal/icons/draw.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Stroke widths other than the standard 1.8.
WIDTH = {}
for n in ("ExpandDiagonal Zap Cube ExternalLink Copy RefreshArrows Clock AlertTriangle Plus Minus Hash Pin "
          "MoreHorizontal ArrowLeft ClipboardPlus Gauge ArrowDownToLine ArrowUpFromLine Lock InfoCircle Play "
          "StopSquare").split():
    WIDTH[n] = "2"
for n in ("Tick", "Cross"):
    WIDTH[n] = "2.2"
for n in ("ArrowUp", "ArrowRight"):
    WIDTH[n] = "2.4"

NS = 'xmlns="http://www.w3.org/2000/svg"'
LINE_ATTRS = 'fill="none" stroke="currentColor" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"'


def f(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def P(d):
    return '<path d="%s"/>' % d


def C(cx, cy, r, extra=""):
    return '<circle cx="%s" cy="%s" r="%s"%s/>' % (f(cx), f(cy), f(r), extra)


def R(x, y, w, h, rx=0, extra=""):
    a = ' rx="%s"' % f(rx) if rx else ""
    return '<rect x="%s" y="%s" width="%s" height="%s"%s%s/>' % (f(x), f(y), f(w), f(h), a, extra)


def pt(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def arc(cx, cy, r, a0, a1):
    """An arc path from angle a0 to a1 (degrees, y down, clockwise when a1 > a0)."""
    x0, y0 = pt(cx, cy, r, a0)
    x1, y1 = pt(cx, cy, r, a1)
    large = 1 if abs(a1 - a0) > 180 else 0
    sweep = 1 if a1 > a0 else 0
    return "M%s %sA%s %s 0 %d %d %s %s" % (f(x0), f(y0), f(r), f(r), large, sweep, f(x1), f(y1))


def head(x, y, deg, size=3.2, spread=40):
    """An open arrow head at (x, y) pointing along deg."""
    lx, ly = pt(x, y, size, deg + 180 - spread)
    rx, ry = pt(x, y, size, deg + 180 + spread)
    return "M%s %sL%s %sL%s %s" % (f(lx), f(ly), f(x), f(y), f(rx), f(ry))


def arc_arrow(cx, cy, r, a0, a1):
    """An arc with an arrow head at its end, pointing along the turn."""
    x1, y1 = pt(cx, cy, r, a1)
    tangent = a1 + (90 if a1 > a0 else -90)
    return arc(cx, cy, r, a0, a1) + head(x1, y1, tangent)


def gear():
    out = [C(12, 12, 3)]
    d = ""
    teeth = 6
    for i in range(teeth):
        a = i * 360 / teeth
        # Each tooth: out from the rim, across, back in; rim arcs between teeth.
        a0, a1 = a - 14, a + 14
        p0 = pt(12, 12, 7, a0)
        p1 = pt(12, 12, 9.5, a0 + 3)
        p2 = pt(12, 12, 9.5, a1 - 3)
        p3 = pt(12, 12, 7, a1)
        nxt = pt(12, 12, 7, a + 360 / teeth - 14)
        d += ("M" if i == 0 else "L") + "%s %s" % (f(p0[0]), f(p0[1]))
        d += "L%s %sL%s %sL%s %s" % (f(p1[0]), f(p1[1]), f(p2[0]), f(p2[1]), f(p3[0]), f(p3[1]))
        d += "A7 7 0 0 1 %s %s" % (f(nxt[0]), f(nxt[1]))
    out.append(P(d + "Z"))
    return "".join(out)


def refresh():
    return P(arc_arrow(12, 12, 8, 200, 340) + arc_arrow(12, 12, 8, 20, 160))


CUBE = P("M12 2.5l8.5 4.75v9.5L12 21.5l-8.5-4.75v-9.5z") + P("M3.5 7.25L12 12l8.5-4.75") + P("M12 12v9.5")
FILE = "M14 2.5H6.5a2 2 0 0 0-2 2v15a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V8z"
BUBBLE = "M20.5 12a8.5 8.5 0 0 1-12.3 7.6L3.5 20.5l1.1-4.4A8.5 8.5 0 1 1 20.5 12z"
HALF = 'fill="currentColor" fill-opacity="0.3"'

# The named icons, in the table's order: name -> body of a standard line icon,
# or (root attributes, body) for the ones with their own root.
NAMED = [
    ("WrapText", P("M4 6h16") + P("M4 12h13a3 3 0 0 1 0 6h-4") + P("M15 15.5L12.5 18l2.5 2.5") + P("M4 18h5")),
    ("BrandMark", ('width="14" height="14" viewBox="53.2 72.1 34 34" fill="currentColor"',
                   P("M58 76.5h5.5l13.2 16.2V76.5h5.5v25.2h-5.5L63.5 85.5v16.2H58z"))),
    ("ChevronRight", P("M9 5.5l6.5 6.5L9 18.5")),
    ("ChevronDown", P("M5.5 9l6.5 6.5L18.5 9")),
    ("GitBranch", C(6, 5.5, 2.2) + C(6, 18.5, 2.2) + C(18, 7, 2.2) + P("M6 7.7v8.6")
     + P("M18 9.2c0 4-3 5.3-6.5 5.8C9 15.4 7 16 6.4 16.4")),
    ("GitBranchPlus", C(6, 18.5, 2.2) + C(16.5, 12.5, 2.2) + P("M6 3v13.3") + P("M16.5 14.7c0 2.5-2.5 3.8-8.3 3.8")
     + P("M18.5 3v6M15.5 6h6")),
    ("FolderOutline", P("M3 7a2 2 0 0 1 2-2h4.2l2 2.2H19a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z")),
    ("ExpandDiagonal", P("M4 10V4h6") + P("M4 4l6.5 6.5") + P("M20 14v6h-6") + P("M20 20l-6.5-6.5")),
    ("Gear", gear()),
    ("Plug", P("M9 2.5v4.5M15 2.5V7") + P("M6.5 7h11v4a5.5 5.5 0 0 1-11 0z") + P("M12 16.5v5")),
    ("PaintPalette", P("M12 3a9 9 0 1 0 0 18c1.3 0 2-.8 2-1.8 0-.5-.2-.9-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1 .9-1.9 2-1.9h2"
                       "a4 4 0 0 0 4-4C21 6.6 17 3 12 3z")
     + C(7.5, 11.5, 1.1) + C(10, 7.5, 1.1) + C(14.5, 7.5, 1.1)),
    ("Speaker", P("M11 5.5L6.5 9H3.5v6h3l4.5 3.5z") + P(arc(13, 12, 4, -45, 45)) + P(arc(13, 12, 8, -50, 50))),
    ("Keyboard", R(2.5, 6, 19, 12, 2) + P("M6.5 10h1M10 10h1M13.5 10h1M17 10h1M8 14h8")),
    ("TerminalPrompt", P("M4.5 17l6-5-6-5") + P("M12.5 19h7")),
    ("Bot", R(4.5, 8.5, 15, 11.5, 2.5) + P("M12 8.5V5.5") + C(12, 4, 1.5) + P("M9.5 13v2M14.5 13v2")
     + P("M2.5 13v3M21.5 13v3")),
    ("Cpu", R(6, 6, 12, 12, 1.5) + R(9.5, 9.5, 5, 5, 0.5) + P("M9.5 2.5V6M14.5 2.5V6M9.5 18v3.5M14.5 18v3.5")
     + P("M2.5 9.5H6M2.5 14.5H6M18 9.5h3.5M18 14.5h3.5")),
    ("Magnifier", C(10.5, 10.5, 7) + P("M15.5 15.5l5.5 5.5")),
    ("ListTree", P("M9 5h12M13 12h8M13 19h8") + P("M4 3v14a2 2 0 0 0 2 2h3") + P("M4 10a2 2 0 0 0 2 2h3")),
    ("LayoutGrid", R(3.5, 3.5, 7, 7, 2) + R(13.5, 3.5, 7, 7, 2) + R(3.5, 13.5, 7, 7, 2) + R(13.5, 13.5, 7, 7, 2)),
    ("Inbox", P("M3 13l2.7-7.2A1.5 1.5 0 0 1 7.1 4.8h9.8a1.5 1.5 0 0 1 1.4 1L21 13v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z")
     + P("M3 13h5l1.5 2.5h5L16 13h5")),
    ("TerminalSquare", R(3, 3, 18, 18, 3) + P("M7.5 9l3 3-3 3") + P("M12.5 15.5h4")),
    ("SideBySide", P("M3 6h7M3 10h7M3 14h7M3 18h5M14 6h7M14 10h7M14 14h7M14 18h5")),
    ("Monitor", R(2.5, 4, 19, 14, 2) + P("M2.5 14.5h19") + P("M12 18v3M9 21h6")),
    ("MonitorPhone", R(2.5, 4, 12.5, 10, 1.5) + P("M6 20h5.5M8.75 14v6") + R(16.5, 8, 5, 12, 1.3) + P("M18.5 17.5h1")),
    ("HardDrive", R(2.5, 7, 19, 10, 2.5) + C(6.8, 12, 1.1, ' fill="currentColor"') + C(10.3, 12, 1.1, ' fill="currentColor"')
     + P("M14 12h4")),
    ("Cloud", P("M7 18.5h10.5a4 4 0 0 0 .6-7.95A6.2 6.2 0 0 0 6.3 9.7 4.4 4.4 0 0 0 7 18.5z")),
    ("Zap", P("M13.5 2.5L4.5 13.5H11l-1 8 9.5-11.5H13z")),
    ("Cube", CUBE),
    ("ExternalLink", P("M18 13.5V19a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h5.5") + P("M15 3h6v6")
     + P("M10.5 13.5L21 3")),
    ("Copy", R(8.5, 8.5, 12.5, 12.5, 2) + P("M15.5 5.5V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v8.5a2 2 0 0 0 2 2h.5")),
    ("Tick", P("M4.5 12.5l5 5L19.5 7")),
    ("RefreshArrows", refresh()),
    ("Cross", P("M6 6l12 12M18 6L6 18")),
    ("Pencil", P("M15.5 4l4.5 4.5L9 19.5l-5.5 1 1-5.5z") + P("M13 6.5l4.5 4.5")),
    ("BookOpen", P("M12 6.5C10 5 7 4.5 3 4.5v13c4 0 7 .5 9 2 2-1.5 5-2 9-2v-13c-4 0-7 .5-9 2z") + P("M12 6.5v13")),
    ("CheckSquare", R(3, 3, 18, 18, 3) + P("M8 12.5l3 3 5-6.5")),
    ("Clock", C(12, 12, 9.5) + P("M12 7v5l3.5 2")),
    ("HelpCircle", C(12, 12, 9.5) + P("M9.3 9.3a2.8 2.8 0 0 1 5.4 1c0 1.9-2.7 2.4-2.7 3.2") + P("M12 16.9v.3")),
    ("AlertTriangle", P("M10.3 4.2L2.9 17.5a2 2 0 0 0 1.7 3h14.8a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z")
     + P("M12 9.5v4M12 16.9v.3")),
    ("Plus", P("M12 5v14M5 12h14")),
    ("Trash", P("M4 7h16") + P("M9.5 7V4.5h5V7") + P("M6 7l1 13h10l1-13") + P("M10 11v5.5M14 11v5.5")),
    ("Minus", P("M5 12h14")),
    ("Hash", P("M4.5 9h15.5M4 15h15.5M10.5 3.5l-2 17M15.5 3.5l-2 17")),
    ("Pin", P("M9 3.5h6") + P("M10 3.5v6l-3 4h10l-3-4v-6") + P("M12 13.5V21")),
    ("MoreHorizontal", C(5, 12, 1) + C(12, 12, 1) + C(19, 12, 1)),
    ("Picture", R(3, 4, 18, 16, 2) + C(8.5, 9.5, 1.8) + P("M21 15.5L16.5 11 6 20")),
    ("ArrowUp", P("M12 20V5") + P("M5.5 11L12 4.5l6.5 6.5")),
    ("ArrowLeft", P("M20 12H5") + P("M11 5.5L4.5 12l6.5 6.5")),
    ("ArrowRight", P("M4 12h15") + P("M13 5.5l6.5 6.5-6.5 6.5")),
    ("ClipboardPlus", R(8.5, 2.5, 7, 4, 1) + P("M15.5 4.5H17a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2h1.5")
     + P("M12 10.5v7M8.5 14h7")),
    ("Gauge", P(arc(12, 13.5, 8.5, 150, 390)) + P("M12 13.5l4-4.5") + C(12, 13.5, 1)),
    ("ArrowDownToLine", P("M12 3.5v12") + P("M6.5 10l5.5 5.5 5.5-5.5") + P("M5 20.5h14")),
    ("ArrowUpFromLine", P("M12 20.5v-12") + P("M6.5 14L12 8.5l5.5 5.5") + P("M5 3.5h14")),
    ("Globe", C(12, 12, 9.5) + P("M2.5 12h19") + P("M12 2.5c2.6 2.6 3.8 6 3.8 9.5s-1.2 6.9-3.8 9.5c-2.6-2.6-3.8-6-3.8-9.5"
                                                     "s1.2-6.9 3.8-9.5z")),
    ("Lock", R(4.5, 10.5, 15, 11, 2) + P("M8 10.5v-3a4 4 0 0 1 8 0v3")),
    ("InfoCircle", C(12, 12, 9.5) + P("M12 11v5.5M12 7.7v.3")),
    ("WindowTab", R(3, 4, 18, 16, 2) + P("M3 9h8.5V4")),
    ("SplitPane", R(2.5, 4.5, 19, 15, 2) + P("M12 4.5v15")),
    ("SplitView", R(3, 3, 18, 18, 2.5) + P("M12 3v18")),
    ("PanelLeft", R(3, 3, 18, 18, 2.5) + P("M9 3v18")),
    ("PanelRight", R(3, 3, 18, 18, 2.5) + P("M15 3v18")),
    ("Maximize", P("M14 4h6v6") + P("M20 4l-5.5 5.5") + P("M10 20H4v-6") + P("M4 20l5.5-5.5")),
    ("Minimize", P("M4 14.5h5.5V20") + P("M9.5 14.5L4 20") + P("M20 9.5h-5.5V4") + P("M14.5 9.5L20 4")),
    ("FileCode", P(FILE) + P("M14 2.5V8h5.5") + P("M10 12.5l-2 2 2 2M14 12.5l2 2-2 2")),
    ("FileOutline", P(FILE) + P("M14 2.5V8h5.5")),
    ("Quote", P("M5 10a2.5 2.5 0 1 0 5 0c0 3.6-1.6 5.9-4.5 7") + P("M14 10a2.5 2.5 0 1 0 5 0c0 3.6-1.6 5.9-4.5 7")),
    ("MessageCircle", P(BUBBLE)),
    ("MessageCirclePlus", P(BUBBLE) + P("M12 8.5v7M8.5 12h7")),
    ("Play", P("M7 4.5v15l12-7.5z")),
    ("StopSquare", R(5, 5, 14, 14, 2)),
    ("HerdrLogo", ('viewBox="0 0 64 59" fill="currentColor"',
                   C(19, 20, 12) + C(45, 20, 12) + C(32, 40, 14) + R(6, 51, 52, 6, 3))),
    ("HcLogo", ('viewBox="0 -2.5 64 64" fill="currentColor"',
                '<clipPath id="disc"><circle cx="32" cy="29.5" r="32"/></clipPath>'
                '<path clip-path="url(#disc)" fill-rule="evenodd" d="M0-2.5h64v64H0z'
                'M15 12h8v13h18V12h8v35h-8V33H23v14h-8z"/>')),
    ("VezLogo", ('viewBox="1.9 2.2 20.1 19.8" fill="currentColor" fill-rule="evenodd"',
                 P("M4.2 2.4h15.5a2 2 0 0 1 2 2v15.4a2 2 0 0 1-2 2H4.2a2 2 0 0 1-2-2V4.4a2 2 0 0 1 2-2z"
                   "M6.2 6.5h3.1l2.7 7.8 2.7-7.8h3.1l-4.4 11.3h-2.8z"))),
    ("CubeThin", CUBE),
    ("House", P("M3.5 10.5L12 3.5l8.5 7v9a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z") + P("M9.5 21v-6h5v6")),
    ("RotateLeft", P(arc_arrow(12, 12, 8, 120, -150))),
    ("RotateRight", P(arc_arrow(12, 12, 8, 60, 330))),
    ("RotateDevice", R(3.5, 8, 10, 13.5, 1.8) + P("M7.5 18.5h2") + P(arc_arrow(13, 10.5, 6.5, -110, -15))),
    ("ArrowUpRight", P("M7 17L17 7") + P("M8.5 7H17v8.5")),
    ("ChevronUp", P("M5.5 15L12 8.5l6.5 6.5")),
    ("PostureClosed", ('width="24" height="24" viewBox="0 0 24 24" ' + LINE_ATTRS.format(w="1.8"),
                       R(9, 3, 6, 18, 1.5, " " + HALF))),
    ("PostureBook", ('width="24" height="24" viewBox="0 0 24 24" ' + LINE_ATTRS.format(w="1.8"),
                     '<path %s d="M3 4.5l7 2.5v13l-7-2.5z"/><path %s d="M21 4.5L14 7v13l7-2.5z"/>' % (HALF, HALF))),
    ("PostureOpen", ('width="24" height="24" viewBox="0 0 24 24" ' + LINE_ATTRS.format(w="1.8"),
                     R(2.5, 9, 19, 6, 1.5, " " + HALF))),
    ("CornerDownRight", P("M4 4v7a4 4 0 0 0 4 4h12") + P("M15 10l5 5-5 5")),
    ("ListCollapse", P("M3 4h18M3 20h18") + P("M8.5 7L12 10l3.5-3") + P("M8.5 17L12 14l3.5 3")),
    ("Server", R(3, 3.5, 18, 7, 2) + R(3, 13.5, 18, 7, 2) + P("M6.5 7h1M6.5 17h1M11 7h6.5M11 17h6.5")),
    ("Laptop", R(4.5, 4.5, 15, 10, 1.5) + P("M2.5 19.5h19M4.5 14.5l-2 5M19.5 14.5l2 5")),
    ("DesktopMonitor", R(2, 3, 20, 12.5, 1.5) + P("M12 15.5v5M7.5 20.5h9")),
    ("MacMini", P("M5.5 8.5h13l3 4h-19z") + R(2.5, 12.5, 19, 4, 1) + P("M6 14.5h1")),
    ("MacStudio", R(4, 5.5, 16, 13, 2.5) + P("M7.5 15h1M11 15h5.5")),
    ("Back", ('viewBox="0 0 24 24" ' + LINE_ATTRS.format(w="1.8"), P("M19 12H5") + P("M12 19l-7-7 7-7"))),
    ("Forward", ('viewBox="0 0 24 24" ' + LINE_ATTRS.format(w="1.8"), P("M5 12h14") + P("M12 5l7 7-7 7"))),
    ("MenuLines", ('viewBox="0 0 24 24" ' + LINE_ATTRS.format(w="1.8"), P("M4 6h16M4 12h16M4 18h16"))),
]


# Agent logos: our own marks on a 24 x 24 grid, filled with currentColor,
# placed into each logo's view box.
def ring(cx, cy, ro, ri):
    return ("M%s %sa%s %s 0 1 0 %s 0a%s %s 0 1 0 %s 0z" % (f(cx - ro), f(cy), f(ro), f(ro), f(2 * ro), f(ro), f(ro), f(-2 * ro))
            + "M%s %sa%s %s 0 1 0 %s 0a%s %s 0 1 0 %s 0z" % (f(cx - ri), f(cy), f(ri), f(ri), f(2 * ri), f(ri), f(ri), f(-2 * ri)))


def sector(cx, cy, ro, ri, a0, a1):
    """A thick arc from a0 to a1 degrees (clockwise), as one closed shape."""
    o0, o1 = pt(cx, cy, ro, a0), pt(cx, cy, ro, a1)
    i0, i1 = pt(cx, cy, ri, a0), pt(cx, cy, ri, a1)
    large = 1 if a1 - a0 > 180 else 0
    return ("M%s %sA%s %s 0 %d 1 %s %sL%s %sA%s %s 0 %d 0 %s %sz" %
            (f(o0[0]), f(o0[1]), f(ro), f(ro), large, f(o1[0]), f(o1[1]), f(i1[0]), f(i1[1]), f(ri), f(ri), large,
             f(i0[0]), f(i0[1])))


def poly(*pts):
    return "M" + "L".join("%s %s" % (f(x), f(y)) for x, y in pts) + "z"


EO = ' fill-rule="evenodd"'
LOGOS = [
    ("claude", "16", "16", "0 0 16 16", P(sector(12, 12, 9.5, 5.5, 40, 320))),
    ("codex", "16", "16", "0 0 16 16",
     '<path%s d="%s%s"/>' % (EO, poly(*[pt(12, 12, 10, a) for a in range(-90, 270, 60)]),
                             poly(*[pt(12, 12, 7.5, a) for a in range(-90, 270, 60)]))
     + P(poly((8, 8.5), (10, 8.5), (13.5, 12), (10, 15.5), (8, 15.5), (11.5, 12))) + R(13, 14, 4, 1.8, 0.5)),
    ("cursor", "16", "18.240610202901035", "0 0 466.73 532.09",
     P(poly((5, 2.5), (19, 13.5), (12.8, 14.2), (16.3, 20.6), (13.5, 22), (10.1, 15.6), (5, 19.5)))),
    ("opencode", "12.8", "16", "0 0 240 300",
     '<path%s d="M3 2h18v20H3zM6.5 5.5v13h11v-13z"/>' % EO + R(9, 8, 6, 8, 0, ' opacity="0.45"')),
    ("pi", "16", "16", "165.29 165.29 469.43 469.43",
     R(3, 5, 18, 2.8, 1) + P("M7 7.8h2.8v11.7H7z") + P("M14.2 7.8H17v9.2c0 .9.4 1.3 1.3 1.3h1.2v2.4h-1.7c-2.4 0-3.6-1.2-3.6-3.6z")),
    ("omp", "16", "15.272727272727273", "10 14 44 42",
     '<path%s d="%s"/>' % (EO, ring(12, 12, 9.5, 6.5)) + C(12, 12, 3)),
    ("kimi", "16", "16", "0 0 24 24", P(poly((4, 3), (7.5, 3), (7.5, 10.5), (15, 3), (19.5, 3), (11.3, 11.4), (20, 21),
                                              (15.3, 21), (7.5, 12.6), (7.5, 21), (4, 21)))),
    ("grok", "16", "16", "48 48 416 416",
     P(sector(12, 12, 9.5, 6.3, 20, 340)) + R(12, 11, 9.5, 3, 0.8)),
    ("hermes", "16", "16", "0 0 24 24",
     P(poly((4, 3), (7.5, 3), (7.5, 10.3), (16.5, 10.3), (16.5, 3), (20, 3), (20, 21), (16.5, 21), (16.5, 13.7),
            (7.5, 13.7), (7.5, 21), (4, 21))) + P(poly((1.5, 4), (4, 6.5), (1.5, 9))) + P(poly((22.5, 4), (20, 6.5), (22.5, 9)))),
    ("gemini", "16", "16", "0 0 24 24",
     P("M4 3h16v3h-3.3v12H20v3H4v-3h3.3V6H4zM10.3 6v12h3.4V6z")),
    ("antigravity", "16", "16", "0 0 24 24",
     P(poly((12, 2.5), (21, 11.5), (17.5, 11.5), (12, 6), (6.5, 11.5), (3, 11.5)))
     + P(poly((12, 10.5), (21, 19.5), (17.5, 19.5), (12, 14), (6.5, 19.5), (3, 19.5)))),
    ("qwen", "16", "16", "0 0 24 24",
     '<path%s d="%s"/>' % (EO, ring(11.5, 11.5, 9, 5.8)) + P(poly((14, 15.5), (16.3, 13.2), (21.5, 18.4), (19.2, 20.7)))),
    ("qoder", "16", "16", "0 0 24 24",
     '<path%s d="M3 3h18v18H3zM6.2 6.2v11.6h11.6V6.2z"/>' % EO + P(poly((8.5, 10.8), (10.8, 8.5), (15.5, 13.2), (13.2, 15.5)))),
    ("droid", "16", "16", "92 92 321 321",
     '<path%s d="M6 8h12a3 3 0 0 1 3 3v7a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3v-7a3 3 0 0 1 3-3z%s%s"/>'
     % (EO, "M7.5 12.5h3v3h-3z", "M13.5 12.5h3v3h-3z") + R(11, 3.5, 2, 4.5) + C(12, 3.5, 1.8)),
    ("copilot", "16", "16", "0 0 24 24",
     '<path%s d="%s%s"/>' % (EO, ring(7.5, 12, 5.5, 3), ring(16.5, 12, 5.5, 3))),
    ("amp", "16", "16", "0 0 24 24",
     '<path%s d="M12 2.5l9.5 19h-4l-1.5-3.2H8L6.5 21.5h-4zM12 10l-2.6 5.3h5.2z"/>' % EO),
    ("devin", "16", "16", "0 0 24 24",
     '<path%s d="M4 3h7.5a9 9 0 0 1 0 18H4zM7.5 6.5v11h4a5.5 5.5 0 0 0 0-11z"/>' % EO),
    ("omo", "16", "16", "0 0 24 24",
     '<path%s d="%s%s"/>' % (EO, ring(6, 12, 4, 2), ring(18, 12, 4, 2)) + R(9.5, 11, 5, 2)),
    ("jcode", "16", "16", "0 0 24 24",
     P("M9 3h10v3h-3.5v9a6 6 0 0 1-12 0v-1h3.5v1a2.5 2.5 0 0 0 5 0V6H9z")),
    ("goose", "16", "16", "0 0 24 24",
     '<path%s d="%s%s"/>' % (EO, "M11 4a7 7 0 1 1 0 14 7 7 0 0 1 0-14z", "M12.5 8a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z")
     + P(poly((17.2, 9), (22, 11), (17.2, 13))) + R(4, 19, 14, 2.5, 1.2)),
    ("zai", "16", "16", "0 0 24 24",
     P(poly((4, 3), (20, 3), (20, 6), (9, 18), (20, 18), (20, 21), (4, 21), (4, 18), (15, 6), (4, 6)))),
    ("minimax", "16", "16", "0 0 24 24",
     P(poly((3, 21), (3, 3), (6.5, 3), (12, 11), (17.5, 3), (21, 3), (21, 21), (17.5, 21), (17.5, 9), (12, 16.5),
            (6.5, 9), (6.5, 21)))),
]


def place(vb, body):
    """Maps a 24 x 24 drawing into the view box, centred and uniformly scaled."""
    x, y, w, h = map(float, vb.split())
    if (x, y, w, h) == (0, 0, 24, 24):
        return body
    s = min(w, h) / 24
    tx, ty = x + (w - 24 * s) / 2, y + (h - 24 * s) / 2
    return '<g transform="translate(%s %s) scale(%s)">%s</g>' % (f(tx), f(ty), "%.6g" % s, body)


def main():
    out = ["// Generated by internal/icons/draw.py: our own drawings. Edit there, then run it.\n"]
    for name, body in NAMED:
        if isinstance(body, tuple):
            root, inner = body
        else:
            root = 'width="14" height="14" viewBox="0 0 24 24" ' + LINE_ATTRS.format(w=WIDTH.get(name, "1.8"))
            inner = body
        svg = "<svg %s %s>%s</svg>" % (NS, root, inner)
        out.append('ICON(%s, R"svg(%s)svg")\n' % (name, svg))
    for name, w, h, vb, body in LOGOS:
        svg = '<svg %s width="%s" height="%s" viewBox="%s" fill="currentColor">%s</svg>' % (NS, w, h, vb, place(vb, body))
        out.append('LOGO("%s", R"svg(%s)svg")\n' % (name, svg))
    assert len(NAMED) == 93, len(NAMED)
    assert len(LOGOS) == 22, len(LOGOS)
    with open(os.path.join(HERE, "icons_data.inc"), "w") as fh:
        fh.write("".join(out))


if __name__ == "__main__":
    main()
