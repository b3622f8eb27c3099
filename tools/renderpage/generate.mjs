// Writes the render page: one self-contained HTML document with KaTeX's
// style sheet and fonts, Space Grotesk and the page's script bundle inline,
// and a Content-Security-Policy that allows only those scripts (by hash),
// inline styles, and data: images and fonts.
//
// usage: node generate.mjs <out.html> <folder with SpaceGrotesk-400.ttf, -500.ttf>
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const [outPath, fontDir] = process.argv.slice(2);
if (!outPath || !fontDir) {
  console.error('usage: node generate.mjs <out.html> <font folder>');
  process.exit(2);
}

const bundle = await build({
  entryPoints: [join(here, 'page.mjs')],
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: 'es2020',
  minify: true,
  write: false,
  legalComments: 'none',
  logLevel: 'warning',
});
const script = bundle.outputFiles[0].text;
if (/<\/script/i.test(script)) throw new Error('the bundle holds a closing script tag');

// KaTeX's style sheet with its woff2 fonts as data: URLs; the other
// formats are dropped.
const katexDir = dirname(require.resolve('katex/dist/katex.css'));
let katexCss = readFileSync(join(katexDir, 'katex.min.css'), 'utf8');
katexCss = katexCss.replace(/src:([^;}]*)/g, (m, list) => {
  const woff2 = list.match(/url\((fonts\/[^)]+\.woff2)\)/);
  if (!woff2) return m;
  const data = readFileSync(join(katexDir, woff2[1])).toString('base64');
  return `src:url(data:font/woff2;base64,${data}) format("woff2")`;
});
if (/url\((?!data:)/.test(katexCss)) throw new Error('KaTeX style sheet still refers to outside files');

const face = (weight) => {
  const data = readFileSync(join(fontDir, `SpaceGrotesk-${weight}.ttf`)).toString('base64');
  return `@font-face{font-family:"Space Grotesk";font-weight:${weight};src:url(data:font/ttf;base64,${data}) format("truetype")}`;
};

const own = [
  'html,body{margin:0;padding:0;background:transparent}',
  'body{font-family:"Space Grotesk",system-ui,sans-serif;-webkit-font-smoothing:antialiased}',
  '#out{display:inline-block;padding:4px;line-height:1.5}',
  '#out .katex-display{margin:0}',
  '#out .katex-mathml{display:none}',
  '#out .bl{display:inline-block;width:0;height:0}',
  '#out.mermaid{padding:0;line-height:0}',
  '#out.mermaid svg{display:block}',
].join('');

const ready = 'window.nadroReady=new Promise(function(r){window.__nadroReady=r});';
const hash = (s) => `'sha256-${createHash('sha256').update(s, 'utf8').digest('base64')}'`;
const csp = [
  "default-src 'none'",
  `script-src ${hash(ready)} ${hash(script)}`,
  "style-src 'unsafe-inline'",
  'img-src data:',
  'font-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const html = `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${csp}">
<style>${face(400)}${face(500)}${katexCss}${own}</style>
<script>${ready}</script>
</head><body><div id="out"></div>
<script type="module">${script}</script>
</body></html>
`;
mkdirSync(dirname(outPath), { recursive: true });
writeFileSync(outPath, html);
