// Writes mix_vectors.txt: premultiplied colour mixing in Oklab and in sRGB
// computed by colorjs.io, for color_test.cpp.
//
// Run once, with colorjs.io installed somewhere outside the repository:
//   cd /tmp/x && npm install colorjs.io@0.5.2
//   node gen_mix.mjs /tmp/x/node_modules/colorjs.io > mix_vectors.txt
//
// Each line: the space, the two colours as 8-bit R G B A, t, then the mixed
// colour's sRGB components (unclamped) and alpha.
import path from "node:path";
import { pathToFileURL } from "node:url";

const root = process.argv[2] ?? path.join(process.cwd(), "node_modules", "colorjs.io");
const fn = await import(pathToFileURL(path.join(root, "src", "index-fn.js")).href);
const { ColorSpace, mix, sRGB, sRGB_Linear, OKLab, XYZ_D65 } = fn;
for (const s of [sRGB, sRGB_Linear, OKLab, XYZ_D65]) ColorSpace.register(s);

let seed = 0x6d1c0de;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const byte = () => Math.floor(rand() * 256);
const alphas = [255, 255, 128, 0, 64, 200];
const out = [];
for (let i = 0; i < 400; i++) {
  const a = [byte(), byte(), byte(), i < 200 ? 255 : alphas[i % alphas.length]];
  const b = [byte(), byte(), byte(), i < 200 ? 255 : alphas[(i * 7 + 3) % alphas.length]];
  const t = [0, 0.25, 0.5, 0.75, 1, rand()][i % 6];
  const space = i % 2 ? "oklab" : "srgb";
  const c = (x) => ({ space: "srgb", coords: [x[0] / 255, x[1] / 255, x[2] / 255], alpha: x[3] / 255 });
  const m = mix(c(a), c(b), t, { space, outputSpace: "srgb", premultiplied: true });
  const alpha = m.alpha ?? 1;
  out.push([space, ...a, ...b, t.toPrecision(17), ...m.coords.map((v) => (Number.isNaN(v) ? 0 : v).toPrecision(17)), alpha.toPrecision(17)].join(" "));
}
console.log(out.join("\n"));
