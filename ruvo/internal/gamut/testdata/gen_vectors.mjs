// Writes vectors.txt: reference colour conversions and CSS Color 4 gamut
// mapping computed by colorjs.io, for gamut_vectors_test.cpp.
//
// Run once, with colorjs.io installed somewhere outside the repository:
//   cd /tmp/x && npm install colorjs.io@0.5.2
//   node gen_vectors.mjs /tmp/x/node_modules/colorjs.io > vectors.txt
import path from "node:path";
import { pathToFileURL } from "node:url";

const root = process.argv[2] ?? path.join(process.cwd(), "node_modules", "colorjs.io");
const fn = await import(pathToFileURL(path.join(root, "src", "index-fn.js")).href);
const { ColorSpace, to, toGamutCSS, deltaEOK, sRGB, sRGB_Linear, P3, P3_Linear, OKLab, OKLCH } = fn;
for (const s of [sRGB, sRGB_Linear, P3, P3_Linear, OKLab, OKLCH]) ColorSpace.register(s);

// A small deterministic generator (mulberry32), so the file is reproducible.
let seed = 0x5eed1234;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const uni = (lo, hi) => lo + (hi - lo) * rand();
const f = (x) => x.toPrecision(17);
const out = [];
const line = (...xs) => out.push(xs.map((x) => (typeof x === "number" ? f(x) : x)).join(" "));

const conv = (from, coords, dest) => to({ space: from, coords, alpha: 1 }, dest).coords;

// Transfer function, mirrored for extended values.
for (let i = 0; i < 200; i++) {
  const x = uni(-2, 2);
  line("decode", x, conv("srgb", [x, 0, 0], "srgb-linear")[0]);
  line("encode", x, conv("srgb-linear", [x, 0, 0], "srgb")[0]);
}
for (const x of [0, 0.04045, -0.04045, 0.0031308, 1, -1]) {
  line("decode", x, conv("srgb", [x, 0, 0], "srgb-linear")[0]);
  line("encode", x, conv("srgb-linear", [x, 0, 0], "srgb")[0]);
}

// Oklab, its inverse, Oklch and the P3 matrices.
for (let i = 0; i < 300; i++) {
  const rgb = [uni(0, 1), uni(0, 1), uni(0, 1)];
  line("oklab", ...rgb, ...conv("srgb-linear", rgb, "oklab"));
  const lab = [uni(0.05, 1), uni(-0.3, 0.3), uni(-0.3, 0.3)];
  line("linear", ...lab, ...conv("oklab", lab, "srgb-linear"));
  line("oklch", ...lab, ...conv("oklab", lab, "oklch"));
  line("p3", ...rgb, ...conv("srgb-linear", rgb, "p3-linear"));
  line("srgb", ...rgb, ...conv("p3-linear", rgb, "srgb-linear"));
}

// How close the decisions of the CSS gamut-mapping loop come to their
// thresholds for this colour: the loop of toGamutCSS replayed, returning the
// smallest distance of a deltaE to the JND (or of JND − deltaE to ε) and of
// an in-gamut test's components to the gamut's edges. Implementations whose
// Oklab matrices differ in the ninth digit (the published ones against
// colorjs.io's, derived through XYZ) may decide such a step differently.
function margin(lch, space) {
  const JND = 0.02, eps = 0.0001;
  let m = Infinity;
  // The in-gamut test of the CSS text has no tolerance; ours allows 0.00001
  // beyond each edge, so a component that close to an edge counts too.
  const edge = (c) => {
    for (const v of to(c, space === "srgb" ? "srgb-linear" : "p3-linear").coords)
      m = Math.min(m, Math.abs(v) / 10, Math.abs(v - 1) / 10);
  };
  const cur = { space: "oklch", coords: [...lch], alpha: 1 };
  if (lch[0] >= 1 || lch[0] <= 0) return m;
  edge(cur);
  const clip = (c) => {
    const d = to(c, space);
    d.coords = d.coords.map((v) => Math.min(1, Math.max(0, v)));
    return d;
  };
  const inGamut = (c) => to(c, space).coords.every((v) => v >= 0 && v <= 1);
  if (inGamut(cur)) return m;
  let E = deltaEOK(clip(cur), cur);
  m = Math.min(m, Math.abs(E - JND));
  if (E < JND) return m;
  let min = 0, max = lch[1], minIn = true;
  while (max - min > eps) {
    const c = (min + max) / 2;
    cur.coords[1] = c;
    if (minIn) edge(cur);
    if (minIn && inGamut(cur)) { min = c; continue; }
    E = deltaEOK(clip(cur), cur);
    m = Math.min(m, Math.abs(E - JND), Math.abs(JND - E - eps));
    if (E < JND) {
      if (JND - E < eps) break;
      minIn = false;
      min = c;
    } else max = c;
  }
  return m;
}

// Gamut mapping of Oklch colours into sRGB (0) and Display P3 (1), linear.
// "map" lines must agree to 1e-6; "mapnear" lines come within 1e-6 of a
// decision threshold and may end one bisection step apart.
const spaces = [
  [0, "srgb", "srgb-linear"],
  [1, "p3", "p3-linear"],
];
for (const [id, space, linear] of spaces) {
  for (let i = 0; i < 400; i++) {
    const lch = [uni(0.02, 0.98), uni(0, i < 100 ? 0.1 : 0.4), uni(0, 360)];
    const mapped = toGamutCSS({ space: "oklch", coords: lch, alpha: 1 }, { space });
    line(margin(lch, space) < 1e-6 ? "mapnear" : "map", id, ...lch, ...to(mapped, linear).coords);
  }
  for (const lch of [[1.2, 0.3, 40], [1, 0.1, 10], [0.7, 0.3, 30], [0.6, 0.35, 145], [0.5, 0.32, 265]]) {
    const mapped = toGamutCSS({ space: "oklch", coords: lch, alpha: 1 }, { space });
    line(margin(lch, space) < 1e-6 ? "mapnear" : "map", id, ...lch, ...to(mapped, linear).coords);
  }
}
process.stdout.write(out.join("\n") + "\n");
