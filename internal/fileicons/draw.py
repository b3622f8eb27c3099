#!/usr/bin/env python3
"""Writes material/*.svg: the file and folder icons, our own drawings.

Language and format icons are a coloured tile with a short label whose
letters are stroked paths of the small stroke alphabet below; the others are
pictures; folders share one silhouette with an emblem per kind, and their
open form tips the front panel forward. Every colour is a middle tone, so an
icon reads on dark and on light cards alike. Run after changing a drawing:
python3 internal/fileicons/draw.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "material")


def lum(hexc):
    r, g, b = (int(hexc[i:i + 2], 16) / 255 for i in (1, 3, 5))
    lin = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in (r, g, b)]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def midtone(hexc):
    # 2:1 against #ffffff and against #1e2022.
    L = lum(hexc)
    assert (1.05 / (L + 0.05)) >= 2 and (L + 0.05) / (lum("#1e2022") + 0.05) >= 2, (hexc, L)
    return hexc


def f(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


# A stroke alphabet on a 4 x 6 box, y down.
GLYPHS = {
    "A": "M0 6L2 0l2 6M.7 4h2.6",
    "B": "M0 6V0h2.3a1.5 1.5 0 0 1 0 3H0m0 0h2.5a1.5 1.5 0 0 1 0 3H0",
    "C": "M4 1.1A2.2 3 0 1 0 4 4.9",
    "D": "M0 0v6h1.6A2.4 3 0 0 0 1.6 0z",
    "E": "M4 0H0v6h4M0 3h3",
    "F": "M4 0H0v6M0 3h3",
    "G": "M4 1.1A2.2 3 0 1 0 4 4.9V3.4H2.4",
    "H": "M0 0v6M4 0v6M0 3h4",
    "I": "M1 0h2M2 0v6M1 6h2",
    "J": "M1.5 0H4v4a2 2 0 0 1-4 0",
    "K": "M0 0v6M4 0L0 3.8M1.3 2.7L4 6",
    "L": "M0 0v6h4",
    "M": "M0 6V0l2 3.6L4 0v6",
    "N": "M0 6V0l4 6V0",
    "O": "M2 0a2 3 0 1 0 0 6 2 3 0 1 0 0-6z",
    "P": "M0 6V0h2.4a1.6 1.6 0 0 1 0 3.2H0",
    "Q": "M2 0a2 3 0 1 0 0 6 2 3 0 1 0 0-6zM2.6 4.3L4 6.2",
    "R": "M0 6V0h2.4a1.6 1.6 0 0 1 0 3.2H0m2.2 0L4 6",
    "S": "M3.8.8C3.3.3 2.7 0 2 0 .9 0 .1.7.1 1.6c0 2 3.8.8 3.8 2.8 0 .9-.8 1.6-1.9 1.6-.8 0-1.5-.3-2-.9",
    "T": "M0 0h4M2 0v6",
    "U": "M0 0v4a2 2 0 0 0 4 0V0",
    "V": "M0 0l2 6 2-6",
    "W": "M0 0l1 6 1-3.5L3 6l1-6",
    "X": "M0 0l4 6M4 0L0 6",
    "Y": "M0 0l2 3 2-3M2 3v3",
    "Z": "M0 0h4L0 6h4",
    "+": "M.6 3h2.8M2 1.6v2.8",
    "#": "M1.5.6L1 5.4M3.2.6l-.5 4.8M.3 2.2h3.5M.2 3.8h3.5",
    "<": "M3.4.8L.6 3l2.8 2.2",
    ">": "M.6.8L3.4 3 .6 5.2",
    "{": "M3 0C2 0 1.8.4 1.8 1.2v1.1c0 .5-.4.7-1 .7.6 0 1 .2 1 .7v1.1C1.8 5.6 2 6 3 6",
    "}": "M1 0c1 0 1.2.4 1.2 1.2v1.1c0 .5.4.7 1 .7-.6 0-1 .2-1 .7v1.1C2.2 5.6 2 6 1 6",
    "/": "M3.4 0L.6 6",
    ".": "M2 5.9v.1",
    "_": "M0 6h4",
    "v": "M2 0v5.6M.5 4L2 5.8 3.5 4",
}
ADVANCE = {".": 2.2, "+": 3.4, "<": 3.6, ">": 3.6, "{": 3.4, "}": 3.4, "/": 3.6, "I": 3.6}


def label(text, cx, cy, maxw, maxh, color, width):
    """The text's letters as stroked paths, centred on (cx, cy)."""
    gap = 1.6
    adv = [ADVANCE.get(ch, 4) for ch in text]
    total = sum(adv) + gap * (len(text) - 1)
    s = min(maxw / total, maxh / 6)
    x0 = cx - total * s / 2
    y0 = cy - 3 * s
    parts = []
    x = 0.0
    for ch, a in zip(text, adv):
        off = (a - 4) / 2 if ch in ADVANCE else 0
        parts.append('<path transform="translate(%s 0)" d="%s"/>' % (f(x + off), GLYPHS[ch]))
        x += a + gap
    return ('<g transform="translate(%s %s) scale(%s)" fill="none" stroke="%s" stroke-width="%s" '
            'stroke-linecap="round" stroke-linejoin="round">%s</g>' % (f(x0), f(y0), "%.4g" % s, color, "%.4g" % (width / s),
                                                                       "".join(parts)))


def svg(vb, body):
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d">%s</svg>\n' % (vb, vb, body)


WHITE = "#ffffff"


def tile(color, text, shape="tile"):
    color = midtone(color)
    if shape == "tile":
        base = '<rect x="3" y="3" width="26" height="26" rx="6" fill="%s"/>' % color
    elif shape == "page":
        base = ('<path fill="%s" d="M7 2h12l8 8v18a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z"/>'
                '<path fill="#ffffff" fill-opacity="0.45" d="M19 2v6a2 2 0 0 0 2 2h6z"/>' % color)
    elif shape == "hex":
        pts = " ".join("%s,%s" % (f(16 + 14 * math.cos(math.radians(a))), f(16 + 14 * math.sin(math.radians(a))))
                       for a in range(-90, 270, 60))
        base = '<polygon fill="%s" points="%s"/>' % (color, pts)
    elif shape == "round":
        base = '<circle cx="16" cy="16" r="13.5" fill="%s"/>' % color
    n = len(text)
    maxw = {1: 10, 2: 17, 3: 20, 4: 21}[n]
    width = {1: 3, 2: 2.6, 3: 2.2, 4: 1.9}[n]
    cy = 17.5 if shape == "page" else 16
    return svg(32, base + label(text, 16, cy, maxw, 11 if n < 3 else 9, WHITE, width))


def line_icon(color, body, width=2.4):
    """A picture stroked in one colour on a 24 grid."""
    color = midtone(color)
    return svg(24, '<g fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round">%s</g>'
               % (color, width, body))


def flask(color, text):
    color = midtone(color)
    return svg(32, '<path fill="%s" d="M12 3h8v2h-1.3v7.2l8.2 13A2.6 2.6 0 0 1 24.7 29H7.3a2.6 2.6 0 0 1-2.2-3.8l8.2-13V5H12z"/>'
               % color + label(text, 16, 22, 10, 5.5, WHITE, 1.7))


ICONS = {}

# Coloured tiles with a label.
for name, color, text, shape in [
    ("astro", "#8a4fd8", "AS", "tile"), ("bicep", "#2f7fc1", "BI", "tile"), ("biome", "#3d7fd6", "BM", "tile"),
    ("bun", "#a77b4c", "BUN", "round"), ("c", "#4f6fb0", "C", "tile"), ("cmake", "#3b8f6a", "CM", "tile"),
    ("cpp", "#3f6fc4", "C++", "tile"), ("csharp", "#7b4fb8", "C#", "tile"), ("css", "#2d6fd0", "CSS", "tile"),
    ("deno", "#4a5568", "DN", "round"), ("eslint", "#5b4fc7", "ES", "tile"), ("expo", "#4a4f8c", "EX", "tile"),
    ("go", "#0f8fb0", "GO", "tile"), ("gradle", "#2f8f8a", "GR", "tile"), ("graphql", "#c4378f", "GQ", "hex"),
    ("html", "#d2552a", "<>", "tile"), ("java", "#c0392b", "JV", "tile"), ("javascript", "#a8870a", "JS", "tile"),
    ("jest", "#a84a5a", "JT", "tile"), ("json", "#9a7a10", "{}", "tile"), ("json_schema", "#5a7ab0", "{}", "page"),
    ("kotlin", "#7d54d6", "K", "tile"), ("less", "#3a5f9f", "LE", "tile"), ("makefile", "#b0602a", "MK", "tile"),
    ("markdown", "#4377b8", "Mv", "tile"), ("maven", "#b03a5a", "MV", "tile"), ("nodejs", "#4f8f3a", "N", "hex"),
    ("npm", "#c12f36", "NPM", "tile"), ("pdf", "#d0402f", "PDF", "page"), ("php", "#6b73b0", "PHP", "round"),
    ("playwright", "#3a8f4a", "PW", "tile"), ("powershell", "#2f65b0", "PS", "tile"), ("proto", "#5f7f9f", "PB", "tile"),
    ("python", "#3d6fa8", "PY", "tile"), ("rust", "#b4582a", "RS", "tile"), ("sass", "#c2508a", "S", "tile"),
    ("svelte", "#e0502a", "SV", "tile"), ("swift", "#e05a30", "SW", "tile"), ("tauri", "#b08a1a", "TA", "round"),
    ("terraform", "#7b5fd0", "TF", "tile"), ("toml", "#8a6a5a", "TO", "page"), ("tsconfig", "#2f6fb8", "TC", "page"),
    ("typescript-def", "#2d79a8", "D.TS", "tile"), ("typescript", "#2f74c0", "TS", "tile"),
    ("vitest", "#6f8f1a", "VT", "tile"), ("webassembly", "#6a4fd0", "WA", "tile"), ("xml", "#d07a1a", "</>", "page"),
    ("yaml", "#b03a4a", "YML", "page"), ("yarn", "#2f83b8", "YN", "round"),
]:
    ICONS[name] = tile(color, text, shape)

ICONS["test-js"] = flask("#a8870a", "JS")
ICONS["test-ts"] = flask("#2f74c0", "TS")

# Pictures.
ICONS["audio"] = svg(24, '<g fill="%s"><circle cx="7.5" cy="17.5" r="3"/><circle cx="17.5" cy="15.5" r="3"/>'
                     '<path d="M9 17.5V6l11-2.5v12h-2V6L11 7.6v9.9z"/></g>' % midtone("#d0702a"))
ICONS["console"] = svg(24, '<rect x="2" y="3.5" width="20" height="17" rx="3" fill="%s"/>'
                       '<path d="M6.5 9l3.5 3-3.5 3M12 15.5h5" fill="none" stroke="#ffffff" stroke-width="2" '
                       'stroke-linecap="round" stroke-linejoin="round"/>' % midtone("#4a5a6a"))
ICONS["database"] = svg(24, '<g fill="%s"><ellipse cx="12" cy="5.5" rx="8" ry="3"/>'
                        '<path d="M4 8c1.5 1.5 4.5 2.3 8 2.3s6.5-.8 8-2.3v4c-1.5 1.5-4.5 2.3-8 2.3S5.5 13.5 4 12z"/>'
                        '<path d="M4 14.5c1.5 1.5 4.5 2.3 8 2.3s6.5-.8 8-2.3v4c0 1.7-3.6 3-8 3s-8-1.3-8-3z"/></g>'
                        % midtone("#c07a2a"))
ICONS["docker"] = svg(24, '<g fill="%s"><rect x="3" y="10" width="4" height="3.5" rx=".5"/><rect x="7.7" y="10" width="4" '
                      'height="3.5" rx=".5"/><rect x="12.4" y="10" width="4" height="3.5" rx=".5"/><rect x="7.7" y="5.8" '
                      'width="4" height="3.5" rx=".5"/><rect x="12.4" y="5.8" width="4" height="3.5" rx=".5"/>'
                      '<path d="M2 14.5h19.5c-.8 4-4.3 6.5-9.5 6.5-5 0-8.5-2.5-10-6.5z"/></g>' % midtone("#2e86c9"))
ICONS["document"] = svg(24, '<path fill="%s" d="M6 2h8l6 6v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z"/>'
                        '<path d="M8 12h8M8 15.5h8M8 19h5" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round"/>'
                        '<path fill="#ffffff" fill-opacity="0.45" d="M14 2v4.5A1.5 1.5 0 0 0 15.5 8H20z"/>' % midtone("#6b7f99"))
ICONS["font"] = svg(32, '<rect x="3" y="3" width="26" height="26" rx="6" fill="%s"/>' % midtone("#c0504a")
                    + label("A", 12.5, 15, 9, 12, WHITE, 2.6) + label("A", 21.5, 18.5, 5.5, 6.5, WHITE, 2))
ICONS["git"] = svg(24, '<path fill="%s" d="M10.6 2.6a2 2 0 0 1 2.8 0l8 8a2 2 0 0 1 0 2.8l-8 8a2 2 0 0 1-2.8 0l-8-8a2 2 0 0 1 '
                   '0-2.8z"/><g fill="none" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round"><path d="M9.5 7.5v9"/>'
                   '<path d="M9.5 8l4.6 4.2"/></g><g fill="#ffffff"><circle cx="9.5" cy="7.5" r="1.6"/><circle cx="9.5" '
                   'cy="16.5" r="1.6"/><circle cx="14.5" cy="12.5" r="1.6"/></g>' % midtone("#d9502f"))
ICONS["image"] = svg(24, '<rect x="2.5" y="4" width="19" height="16" rx="2.5" fill="%s"/><path fill="#ffffff" '
                     'd="M5 18l4.5-6 3.3 4.2 2.2-2.7L19 18z"/><circle cx="16" cy="8.5" r="1.8" fill="#ffffff"/>'
                     % midtone("#2f9a6a"))
ICONS["key"] = line_icon("#c08a1a", '<circle cx="8" cy="15" r="4.5"/><path d="M11.3 11.7L20 3M16.5 6.5l2.5 2.5M14 9l2 2"/>')
ICONS["kubernetes"] = svg(24, '<path fill="%s" d="M12 1.8l8.6 4.1 2.1 9.3-5.9 7.5H7.2l-5.9-7.5 2.1-9.3z"/>' % midtone("#326ce5")
                          + '<g fill="none" stroke="#ffffff" stroke-width="1.4" stroke-linecap="round"><circle cx="12" '
                          'cy="12.5" r="4"/>' + "".join('<path d="M%s %sL%s %s"/>' % (
                              f(12 + 1.2 * math.cos(math.radians(a))), f(12.5 + 1.2 * math.sin(math.radians(a))),
                              f(12 + 6.5 * math.cos(math.radians(a))), f(12.5 + 6.5 * math.sin(math.radians(a))))
                              for a in range(-90, 270, 360 // 7)) + '</g>')
ICONS["license"] = svg(24, '<rect x="3" y="3" width="18" height="14" rx="2" fill="%s"/><path d="M6.5 7.5h11M6.5 11h6" '
                       'stroke="#ffffff" stroke-width="1.6" stroke-linecap="round"/><circle cx="16.5" cy="16" r="3.5" '
                       'fill="%s"/><path d="M14.5 18.5v3.5l2-1.2 2 1.2v-3.5" fill="%s"/>'
                       % (midtone("#b0903a"), midtone("#c0503a"), midtone("#c0503a")))
ICONS["lock"] = svg(24, '<path fill="none" stroke="%s" stroke-width="2.2" d="M8 11V8a4 4 0 0 1 8 0v3"/><rect x="4.5" '
                    'y="10.5" width="15" height="11" rx="2.5" fill="%s"/><path d="M12 14.5v3" stroke="#ffffff" '
                    'stroke-width="2" stroke-linecap="round"/>' % (midtone("#8a7a4a"), midtone("#a8902a")))
ICONS["log"] = svg(24, '<rect x="4" y="2.5" width="16" height="19" rx="2.5" fill="%s"/><path d="M7.5 7h9M7.5 10.5h9M7.5 '
                   '14h6M7.5 17.5h8" stroke="#ffffff" stroke-width="1.5" stroke-linecap="round"/>' % midtone("#5a7a6a"))
ICONS["nix"] = line_icon("#5277c3", "".join(
    '<path d="M%s %sL%s %s"/>' % (f(12 + 3 * math.cos(math.radians(a))), f(12 + 3 * math.sin(math.radians(a))),
                                  f(12 + 9.5 * math.cos(math.radians(a))), f(12 + 9.5 * math.sin(math.radians(a))))
    for a in range(0, 360, 60)) + '<circle cx="12" cy="12" r="3"/>', 2.6)
ICONS["nuxt"] = svg(24, '<path fill="%s" d="M9.2 5.2a1.6 1.6 0 0 1 2.8 0l8 13.9A1.3 1.3 0 0 1 18.9 21H3.1a1.3 1.3 0 0 1-1.1-1.9z"/>'
                    '<path fill="%s" d="M15.4 9.6a1.3 1.3 0 0 1 2.2 0l4.9 8.5a1.3 1.3 0 0 1-1.1 1.9H14z"/>'
                    % (midtone("#2f9a6a"), midtone("#1f7a5a")))
ICONS["pnpm"] = svg(24, '<g fill="%s">' % midtone("#d08a1a") + "".join(
    '<rect x="%s" y="%s" width="5.4" height="5.4" rx="1"/>' % (f(3 + 6.5 * c), f(3 + 6.5 * r))
    for r in range(3) for c in range(3) if (r, c) not in ((2, 0),)) + '</g>')
ICONS["prettier"] = svg(24, '<g stroke-width="2.4" stroke-linecap="round">' + "".join(
    '<path d="M%s %sh%s" stroke="%s"/>' % (f(x), f(y), f(w), midtone(c)) for x, y, w, c in [
        (4, 4.5, 9, "#2f8f8a"), (15.5, 4.5, 4.5, "#c0703a"), (4, 9.5, 5, "#b0508a"), (11.5, 9.5, 8.5, "#3a7ac0"),
        (4, 14.5, 12, "#9a7a10"), (4, 19.5, 6, "#3a7ac0"), (12.5, 19.5, 4, "#2f8f8a")]) + '</g>')
ICONS["react"] = line_icon("#1f8fb3", '<ellipse cx="12" cy="12" rx="10" ry="4"/><ellipse cx="12" cy="12" rx="10" ry="4" '
                           'transform="rotate(60 12 12)"/><ellipse cx="12" cy="12" rx="10" ry="4" transform="rotate(120 12 12)"/>'
                           '<circle cx="12" cy="12" r="1.2" fill="%s"/>' % midtone("#1f8fb3"), 1.5)
ICONS["react_ts"] = line_icon("#2f6fc0", '<ellipse cx="12" cy="12" rx="10" ry="4"/><ellipse cx="12" cy="12" rx="10" ry="4" '
                              'transform="rotate(60 12 12)"/><ellipse cx="12" cy="12" rx="10" ry="4" '
                              'transform="rotate(120 12 12)"/><rect x="9.5" y="9.5" width="5" height="5" rx="1" fill="%s"/>'
                              % midtone("#2f6fc0"), 1.5)
ICONS["readme"] = svg(24, '<circle cx="12" cy="12" r="10" fill="%s"/><path d="M12 11v6" stroke="#ffffff" stroke-width="2.4" '
                      'stroke-linecap="round"/><circle cx="12" cy="7.3" r="1.5" fill="#ffffff"/>' % midtone("#3a80b8"))
ICONS["ruby"] = svg(24, '<path fill="%s" d="M6.5 3h11L22 9 12 21.5 2 9z"/><path d="M2 9h20M9 3.5L7.5 9 12 21M15 3.5L16.5 9 12 21" '
                    'fill="none" stroke="#ffffff" stroke-opacity="0.6" stroke-width="1.1" stroke-linejoin="round"/>'
                    % midtone("#c0302f"))
ICONS["settings"] = svg(24, '<path fill="%s" fill-rule="evenodd" d="%s"/>' % (midtone("#6a7a8a"), "".join(
    ("M" if i == 0 else "L") + "%s %s" % (f(12 + r * math.cos(math.radians(a))), f(12 + r * math.sin(math.radians(a))))
    for i, (r, a) in enumerate((rr, i * 11.25) for i, rr in enumerate([10, 10, 7.5, 7.5] * 8))) + "z" +
    "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7z"))
ICONS["table"] = svg(24, '<rect x="3" y="4" width="18" height="16" rx="2.5" fill="%s"/><path d="M3 9.5h18M3 14.7h18M9.5 9.5V20" '
                     'stroke="#ffffff" stroke-width="1.5"/>' % midtone("#2f8a4a"))
ICONS["tune"] = line_icon("#c0a01a", '<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/><circle cx="15" cy="6" r="2"/>'
                          '<circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>', 2)
ICONS["video"] = svg(24, '<rect x="2" y="5" width="20" height="14" rx="3" fill="%s"/><path d="M10 9v6l5-3z" fill="#ffffff"/>'
                     % midtone("#d04a6a"))
ICONS["vite"] = svg(24, '<path fill="%s" d="M2.5 4.5L12 21.5l9.5-17L12 6.5z"/><path fill="%s" d="M13.5 2.5l-4 1 -.8 8.5 2.6-.6'
                    '-.5 5.6 4.3-8.3-2.6.5z"/>' % (midtone("#7a5fd8"), midtone("#d0901a")))
ICONS["vue"] = svg(24, '<path fill="%s" d="M1.5 3.5h4.3L12 14l6.2-10.5h4.3L12 21.5z"/><path fill="%s" d="M6.3 3.5h3.4L12 7.5'
                   'l2.3-4h3.4L12 13.1z"/>' % (midtone("#2f9a6a"), midtone("#3a5a6a")))
ICONS["zip"] = svg(24, '<rect x="4" y="2.5" width="16" height="19" rx="2.5" fill="%s"/>' % midtone("#9a7a3a") + "".join(
    '<rect x="%s" y="%s" width="2.5" height="1.8" fill="#ffffff"/>' % (f(9.5 if k % 2 else 12), f(3 + 2 * k)) for k in range(5))
    + '<rect x="9.8" y="13.5" width="4.4" height="5" rx="1" fill="#ffffff"/>')

assert len(ICONS) == 79, len(ICONS)  # github-actions-workflow comes with the folders

# Folders: one silhouette; the open form tips the front panel forward.
FOLDER_BACK = "M2 7a2 2 0 0 1 2-2h7.2l2.6 2.6H28a2 2 0 0 1 2 2V25a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2z"
FOLDER_OPEN_BACK = "M2 7a2 2 0 0 1 2-2h7.2l2.6 2.6H26a2 2 0 0 1 2 2v3H6.5a2 2 0 0 0-1.9 1.4L2 21.5z"
FOLDER_OPEN_FRONT = "M6.6 13h23a1.4 1.4 0 0 1 1.3 1.9l-3.9 10.7a2 2 0 0 1-1.9 1.4H2.8a1 1 0 0 1-.9-1.4l3-11.3A2 2 0 0 1 6.6 13z"

# Each emblem is drawn in white inside a darker badge at the lower right,
# on a 10 x 10 box.
EMBLEMS = {
    "api": "M3.5 2C2.5 2 2.3 2.5 2.3 3.3v.9c0 .5-.4.8-1 .8.6 0 1 .3 1 .8v.9C2.3 7.5 2.5 8 3.5 8M6.5 2c1 0 1.2.5 1.2 1.3v.9"
           "c0 .5.4.8 1 .8-.6 0-1 .3-1 .8v.9C7.7 7.5 7.5 8 6.5 8",
    "app": "M2 2h2.5v2.5H2zM5.5 2H8v2.5H5.5zM2 5.5h2.5V8H2zM5.5 5.5H8V8H5.5z",
    "components": "M5 1.5L8.5 5 5 8.5 1.5 5z",
    "config": "M5 3.2a1.8 1.8 0 1 0 0 3.6 1.8 1.8 0 1 0 0-3.6zM5 1v1.2M5 7.8V9M1 5h1.2M7.8 5H9M2.2 2.2l.8.8M7 7l.8.8M2.2 7.8"
              "l.8-.8M7 3l.8-.8",
    "dist": "M5 1.5v5M2.8 4.5L5 6.7l2.2-2.2M2 8.5h6",
    "docs": "M2 2.5h6M2 5h6M2 7.5h4",
    "images": "M1.5 8l2.5-3.5 2 2.3 1.2-1.3L8.8 8zM7 2.8a.9.9 0 1 0 0 .1",
    "node": "M5 1.2l3.3 1.9v3.8L5 8.8 1.7 6.9V3.1z",
    "public": "M5 1.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7zM1.5 5h7M5 1.5c1 1 1.4 2.2 1.4 3.5S6 7.5 5 8.5C4 7.5 3.6 6.3 3.6 5"
              "S4 2.5 5 1.5",
    "resource": "M5 1.5l1 2.3 2.5.2-1.9 1.6.6 2.4L5 6.7 2.8 8l.6-2.4L1.5 4l2.5-.2z",
    "scripts": "M2 3l2 2-2 2M5 7.5h3",
    "src": "M3.5 2.8L1.5 5l2 2.2M6.5 2.8l2 2.2-2 2.2",
    "test": "M1.8 5.2l2.2 2.2 4.2-4.6",
    "utils": "M6.5 1.6a2.2 2.2 0 0 0-2.2 2.9L1.6 7.2a.9.9 0 0 0 1.2 1.2l2.7-2.7a2.2 2.2 0 0 0 2.9-2.2L7 4.9 5.1 3l1.4-1.4z",
}
FOLDERS = {  # kind -> (body colour, badge colour)
    "base": ("#6a8bb0", None), "api": ("#c08a2a", "#7a5410"), "app": ("#5a7fd0", "#2f4f9a"),
    "components": ("#a0722f", "#6a4510"), "config": ("#6a8a9a", "#3a5a6a"), "dist": ("#c0604a", "#7a3020"),
    "docs": ("#3a8fc0", "#1f5a80"), "images": ("#2f9a7a", "#1a6a50"), "node": ("#5f9a3a", "#3a6a1f"),
    "public": ("#3a8fa8", "#1f5a6a"), "resource": ("#b08a1a", "#705a0a"), "scripts": ("#7a8a3a", "#4a5a1f"),
    "src": ("#4a9a5a", "#2a6a3a"), "test": ("#b05a8a", "#703a5a"), "utils": ("#8a7ab0", "#5a4a80"),
}
FILLED_EMBLEMS = {"app", "components", "images", "node", "resource", "utils"}


def folder(kind, open_, body, badge, emblem=None, filled=False):
    body = midtone(body)
    if open_:
        shapes = ('<path fill="%s" d="%s"/><path fill="%s" d="%s"/>'
                  % (body, FOLDER_OPEN_BACK, body, FOLDER_OPEN_FRONT))
        shapes = shapes.replace('<path fill="%s" d="%s"/>' % (body, FOLDER_OPEN_BACK),
                                '<path fill="%s" fill-opacity="0.6" d="%s"/>' % (body, FOLDER_OPEN_BACK))
    else:
        shapes = ('<path fill="%s" d="%s"/><path fill="#ffffff" fill-opacity="0.18" d="M2 10.5h28V9.6a2 2 0 0 0-2-2H13.8'
                  'L11.2 5H4a2 2 0 0 0-2 2z"/>' % (body, FOLDER_BACK))
    if emblem:
        shapes += '<circle cx="23.5" cy="21" r="7" fill="%s"/>' % badge
        style = ('fill="#ffffff"' if filled else
                 'fill="none" stroke="#ffffff" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round"')
        shapes += '<g transform="translate(18.5 16)"><path %s d="%s"/></g>' % (style, emblem)
    return svg(32, shapes)


for kind, (body, badge) in FOLDERS.items():
    for open_ in (False, True):
        name = "folder-" + kind + ("-open" if open_ else "")
        ICONS[name] = folder(kind, open_, body, badge, EMBLEMS.get(kind), kind in FILLED_EMBLEMS)
ICONS["github-actions-workflow"] = folder("gh", False, "#5a6a8a", "#2a3a5a", "M3.6 2.6v4.8L7.6 5z", True)

assert len(ICONS) == 110, len(ICONS)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.endswith(".svg") and name[:-4] not in ICONS:
            os.remove(os.path.join(OUT, name))
    for name, text in ICONS.items():
        with open(os.path.join(OUT, name + ".svg"), "w") as fh:
            fh.write(text)


if __name__ == "__main__":
    main()
