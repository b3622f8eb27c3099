// The render page's module: typesets one request at a time into #out and
// answers with the reply record as JSON text.
import katex from 'katex';
import { renderMermaidSVG } from 'beautiful-mermaid';
import { katexOptions } from './options.mjs';
import { spaceLinks } from './flowchart.mjs';

const out = document.getElementById('out');
const FONT = 'ui-sans-serif, system-ui, sans-serif';

// Drops what could run or reach outside the page: script elements, event
// attributes, style imports and links other than in-document ones.
function clean(svgText) {
  const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
  const root = doc.documentElement;
  if (!root || root.nodeName !== 'svg') throw new Error('diagram renderer returned no SVG');
  for (const s of Array.from(root.querySelectorAll('script'))) s.remove();
  // Remote style sheets (the diagram package imports a web font).
  for (const s of root.querySelectorAll('style')) s.textContent = s.textContent.replace(/@import[^;]*;?/g, '');
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const a of Array.from(el.attributes)) {
      const name = a.name.toLowerCase();
      if (name.startsWith('on')) el.removeAttribute(a.name);
      else if ((name === 'href' || name === 'xlink:href') && !a.value.trim().startsWith('#')) el.removeAttribute(a.name);
    }
  }
  return root;
}

// Moves the SVG's own top-level `svg { … }` rule into its style attribute.
function inlineRootRule(svg) {
  let moved = '';
  for (const style of svg.querySelectorAll('style')) {
    style.textContent = style.textContent.replace(/(^|})\s*svg\s*\{([^}]*)\}/, (m, pre, body) => {
      moved += body.trim();
      if (moved && !moved.endsWith(';')) moved += ';';
      return pre;
    });
  }
  svg.setAttribute('style', `${moved}${svg.getAttribute('style') || ''};font-family:${FONT}`);
}

function viewBox(svg) {
  const v = (svg.getAttribute('viewBox') || '').trim().split(/[\s,]+/).map(Number);
  return v.length === 4 && v.every(Number.isFinite) && v[2] > 0 && v[3] > 0 ? v : null;
}

function selfSizing(svg) {
  const vb = viewBox(svg);
  if (!vb) return svg.outerHTML;
  const copy = svg.cloneNode(true);
  copy.setAttribute('width', '100%');
  copy.removeAttribute('height');
  copy.style.removeProperty('width');
  copy.style.removeProperty('height');
  copy.style.removeProperty('max-width');
  return new XMLSerializer().serializeToString(copy);
}

// Every face of the page's own (inline) fonts, loaded once. A face is
// otherwise fetched only when a render first lays out text in it, and
// `document.fonts.ready` may already have settled then: a display formula's
// large operators after an inline formula were measured with a fallback's
// narrower widths, so the image cut the formula short.
let faces = null;
function allFaces() {
  if (!faces) faces = Promise.all(Array.from(document.fonts, f => f.load().catch(() => null)));
  return faces;
}

async function render(req) {
  const start = performance.now();
  await allFaces();
  let error = null, svgText = null, box = null;
  out.style.fontSize = `${req.fontSize || 13.5}px`;
  out.style.color = req.ink || '#fcfcf9';
  out.style.width = '';
  out.replaceChildren();
  if (req.kind === 'math') {
    out.className = req.display ? 'math display' : 'math';
    out.innerHTML = katex.renderToString(req.source || '', katexOptions(req.display));
    const bl = document.createElement('span');
    bl.className = 'bl';
    out.appendChild(bl);
  } else {
    out.className = 'mermaid';
    try {
      const c = req.diagram || {};
      const text = renderMermaidSVG(spaceLinks((req.source || '').trim()), {
        bg: c.bg, fg: c.fg, line: c.line, accent: c.accent, muted: c.muted, surface: c.surface, border: c.border,
        font: FONT, transparent: false,
      });
      const svg = document.importNode(clean(text), true);
      inlineRootRule(svg);
      svgText = selfSizing(svg);
      const vb = viewBox(svg);
      const w = req.width > 0 ? req.width : vb ? vb[2] : 0;
      if (w > 0) {
        svg.setAttribute('width', String(w));
        if (vb) svg.setAttribute('height', String((w * vb[3]) / vb[2]));
      }
      out.appendChild(svg);
    } catch (e) {
      error = String((e && e.message) || e);
      svgText = null;
      out.replaceChildren();
    }
  }
  void out.offsetWidth;
  await document.fonts.ready;
  const r = out.getBoundingClientRect();
  const width = Math.ceil(Math.max(r.width, out.scrollWidth));
  const height = Math.ceil(Math.max(r.height, out.scrollHeight));
  if (req.kind === 'math') {
    const parts = out.querySelectorAll('.katex-html .katex-base, .katex-html .base, .katex-error');
    if (parts.length) {
      let l = Infinity, t = Infinity, rr = -Infinity, b = -Infinity;
      for (const p of parts) {
        const q = p.getBoundingClientRect();
        l = Math.min(l, q.left); t = Math.min(t, q.top); rr = Math.max(rr, q.right); b = Math.max(b, q.bottom);
      }
      const bl = out.querySelector('.bl').getBoundingClientRect();
      box = { x: l - r.left, w: rr - l, top: t - r.top, bottom: b - r.top, baseline: bl.top - r.top };
    }
  }
  return JSON.stringify({ width, height, error, jsMs: performance.now() - start, box, svg: svgText });
}

window.nadroRender = render;
allFaces();
window.__nadroReady();
