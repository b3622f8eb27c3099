// The host page of a web preview and the scripts run in it and in the
// previewed page's frames.
#include <string>
#include <string_view>

#include "internal/webview/embed.h"

namespace nadro::webview {

namespace {

// Builds the host page of a web preview and supplies the scripts that show a page in its iframe,
// let the user comment on picked elements and report to native code. Templates carry fixed
// markers, which the functions at the end fill in. The host script holds the comment mode,
// anchors, pin positions and draft; it sends the bridge configure, reveal and ping messages and
// gets ready, pick and pins back. The adapter posts frame, Escape and URL reports straight to the
// top window, where the host relays them if the frame token matches. Both scripts therefore need
// the same frame token.
constexpr std::string_view kCSSMarker = "/*NADRO_CSS*/";

// Markup and style only: the host page's script is injected into its own
// world, so nothing in the document's world can call it.
constexpr std::string_view kHostPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Preview</title>
<style>
:root { --comment-web: #8b5cf6; --font-unit: 1px; }
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; background: transparent; }
body { font-family: "Space Grotesk", system-ui, sans-serif; color: var(--ink); }
#embed { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; background: #fff; }
#pick { position: fixed; inset: 0; pointer-events: none; z-index: 1;
  background: color-mix(in srgb, var(--accent) 4%, transparent); }
#pick[hidden], #popup[hidden] { display: none; }
#pick-label { position: absolute; top: 12px; left: 50%; transform: translateX(-50%); max-width: calc(100% - 1rem);
  box-sizing: border-box; border: 1px solid var(--line); background: var(--bg-card); color: var(--ink);
  padding: 6px 12px; border-radius: 999px; font-size: 11px; text-align: center; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis;
  box-shadow: 0 10px 15px -3px rgba(0,0,0,.1), 0 4px 6px -4px rgba(0,0,0,.1); }
#pins { position: fixed; inset: 0; pointer-events: none; z-index: 2; }
.pin { position: absolute; width: 24px; height: 24px; margin: -12px 0 0 -12px; padding: 0; border-radius: 50%;
  border: 1px solid var(--bg-card); background: var(--comment-web); color: var(--bg-deep);
  font: 11px "JetBrains Mono", monospace; cursor: pointer; pointer-events: auto;
  box-shadow: 0 10px 15px -3px rgba(0,0,0,.1), 0 4px 6px -4px rgba(0,0,0,.1); }
#popup { position: fixed; z-index: 3; display: flex; flex-direction: column; gap: 8px; width: 320px;
  max-width: calc(100% - 32px); max-height: calc(100% - 32px); overflow: auto; box-sizing: border-box;
  border: 1px solid var(--line); border-radius: 12px; background: var(--bg-card); padding: 12px;
  box-shadow: 0 20px 25px -5px rgba(0,0,0,.1), 0 8px 10px -6px rgba(0,0,0,.1); }
.head { display: flex; align-items: flex-start; gap: 8px; }
.titles { flex: 1; min-width: 0; }
#popup-title { font-size: 12px; font-weight: 500; }
#primary, #secondary { color: var(--ink-dim); white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#primary { font: 10.5px "JetBrains Mono", monospace; }
#secondary { font-size: 11px; }
#cancel { border: 0; background: none; color: var(--ink-dim); border-radius: 4px; padding: 4px; cursor: pointer;
  line-height: 0; }
#cancel:hover { color: var(--ink); }
#text { resize: vertical; border-radius: 8px; border: 1px solid var(--line); background: var(--bg-deep);
  color: var(--ink); padding: 8px; font: 12px "Space Grotesk", system-ui, sans-serif; outline: none; }
#text:focus { border-color: var(--accent); }
.foot { display: flex; align-items: center; justify-content: space-between; }
.hint { display: flex; gap: 2px; }
kbd { font: 10px "JetBrains Mono", monospace; color: var(--ink-faint); border: 1px solid var(--line);
  border-radius: 4px; padding: 0 4px; }
#save { background: var(--accent); color: var(--bg-deep); font-weight: 700; font-size: 11px; border: 0;
  border-radius: 8px; padding: 6px 12px; cursor: pointer; }
#save:disabled { opacity: .4; cursor: default; }
</style>
<style id="nadro-theme">/*NADRO_CSS*/</style>
</head><body>
<iframe id="embed" title="Preview"
  sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-modals allow-downloads allow-pointer-lock"></iframe>
<div id="pick" hidden><div id="pick-label">Click an element to comment.</div></div>
<div id="pins"></div>
<div id="popup" role="dialog" aria-labelledby="popup-title" hidden>
<div class="head"><div class="titles"><div id="popup-title">Comment</div><div id="primary"></div><div id="secondary"></div></div>
<button id="cancel" type="button" aria-label="Cancel"><svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
<path d="M6 6L18 18M18 6L6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round" fill="none"/></svg></button></div>
<textarea id="text" rows="3" placeholder="Add a comment…" aria-label="Add a comment…" autocorrect="off"
  autocapitalize="off" spellcheck="false"></textarea>
<div class="foot"><span class="hint"><kbd>Ctrl</kbd><kbd>↵</kbd></span><button id="save" type="button" disabled>Add</button></div>
</div>
</body></html>
)HTML";

// The host object and the relay. Runs in the host's world of the top
// document only; TOKEN stamps reports, FRAME_TOKEN is what adapters carry.
constexpr std::string_view kHostScript = R"JS((() => {
"use strict";
const TOKEN = "@TOKEN@", FRAME_TOKEN = "@FRAME_TOKEN@";
if (window.top !== window || location.href !== "about:blank" || window.__nadroHost) return;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.NadroEmbed;
const $ = (id) => document.getElementById(id);
const frame = $("embed"), pickLayer = $("pick"), pinsLayer = $("pins"), popup = $("popup");
const field = $("text"), save = $("save"), cancel = $("cancel");
if (!frame || !pickLayer || !pinsLayer || !popup || !field || !save || !cancel) return;
const BRIDGE = "nadroPreviewComment";
const native = (msg, relayed, origin) => {
  if (!handler) return;
  try { handler.postMessage({t: TOKEN, m: JSON.stringify(msg), f: !!relayed, o: String(origin || "")}); } catch (e) {}
};
let commentMode = false, bridgeReady = false, anchors = [], positions = new Map(), draft = null, pageUrl = "";
const toFrame = (m) => {
  try { if (frame.contentWindow) frame.contentWindow.postMessage(Object.assign({[BRIDGE]: 1}, m), "*"); } catch (e) {}
};
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
function configure() {
  if (!bridgeReady) return;
  const list = anchors.map((a) => ({id: a.id, selector: a.selector, offsetX: a.offsetX, offsetY: a.offsetY}));
  if (draft && draft.pick)
    list.push({id: "__draft", selector: draft.pick.selector, offsetX: draft.pick.offsetX, offsetY: draft.pick.offsetY});
  toFrame({type: "configure", picking: commentMode && !draft, anchors: list});
}
function render() {
  pickLayer.hidden = !(bridgeReady && commentMode && !draft);
  pinsLayer.replaceChildren();
  for (const a of anchors) {
    const p = positions.get(a.id);
    if (!p || !p.visible) continue;
    const b = document.createElement("button");
    b.type = "button";
    b.className = "pin";
    b.textContent = String(a.number);
    b.title = a.comment ? String(a.comment) : String(a.number);
    b.style.left = p.x + "px";
    b.style.top = p.y + "px";
    b.addEventListener("click", (e) => { e.preventDefault(); openExisting(a, p.x, p.y); });
    pinsLayer.appendChild(b);
  }
  if (!draft) { popup.hidden = true; return; }
  const at = positions.get(draft.pick ? "__draft" : draft.id);
  const pt = at && at.visible ? at : draft;
  popup.hidden = false;
  popup.style.left = Math.max(8, Math.min(pt.x + 12, innerWidth - 328)) + "px";
  popup.style.top = Math.max(8, Math.min(pt.y + 12, innerHeight - 228)) + "px";
}
function moved(url) {
  if (typeof url === "string" && url !== pageUrl) { pageUrl = url; native({type: "page", pageUrl: url}); }
}
function sourceLocation(raw) {
  if (typeof raw !== "string" || !raw || raw.length > 1000) return "";
  let rest = raw, suffix = "";
  const m = /:\d+(?::\d+)?$/.exec(rest);
  if (m) { suffix = m[0]; rest = rest.slice(0, m.index); }
  if (/^(https?|file):/i.test(rest)) {
    try { rest = decodeURIComponent(new URL(rest).pathname).replace(/^\//, ""); } catch (e) { return ""; }
  }
  return rest + suffix;
}
function updateSave() { save.disabled = !field.value.trim(); }
function openDraft(d) {
  draft = d;
  let first, second;
  if (d.pick) {
    const loc = sourceLocation(d.pick.source);
    first = loc || d.pick.element;
    second = loc ? d.pick.element : d.pick.selector;
  } else {
    first = d.anchor.primary || d.anchor.selector;
    second = d.anchor.secondary || d.anchor.comment;
  }
  $("primary").textContent = first ? String(first) : "";
  $("secondary").textContent = second ? String(second) : "";
  field.value = d.text || "";
  updateSave();
  configure();
  render();
  field.focus();
  native({type: "draft", on: true});
}
function openExisting(a, x, y) { openDraft({id: a.id, anchor: a, x, y, text: a.comment ? String(a.comment) : ""}); }
function closeDraft() {
  const was = !!draft;
  draft = null;
  configure();
  render();
  if (was) native({type: "draft", on: false});
}
function doSave() {
  if (!draft) return;
  const text = field.value.trim();
  if (!text) return;
  if (draft.pick) native({type: "comment", pick: Object.assign({}, draft.pick, {comment: text})});
  else native({type: "edit", id: draft.id, comment: text});
  closeDraft();
}
function escapeStep() {
  if (draft) { closeDraft(); return; }
  if (commentMode) {
    commentMode = false;
    configure();
    render();
    native({type: "commentMode", on: false});
    return;
  }
  native({type: "escape"});
}
field.addEventListener("input", updateSave);
field.addEventListener("keydown", (e) => {
  if (e.isTrusted && e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.isComposing) {
    e.preventDefault();
    e.stopPropagation();
    doSave();
  }
});
save.addEventListener("click", (e) => { if (e.isTrusted) doSave(); });
cancel.addEventListener("click", (e) => { if (e.isTrusted) closeDraft(); });
document.addEventListener("keydown", (e) => {
  if (!e.isTrusted || e.key !== "Escape" || e.isComposing) return;
  e.preventDefault();
  escapeStep();
});
addEventListener("resize", render);
frame.addEventListener("load", () => {
  bridgeReady = false;
  pageUrl = "";
  if (draft) { draft = null; native({type: "draft", on: false}); }
  positions = new Map();
  render();
  native({type: "load"});
  toFrame({type: "ping"});
});
addEventListener("message", (e) => {
  const d = e.data;
  if (!d || typeof d !== "object") return;
  if (d[BRIDGE] === 1) {
    if (e.source !== frame.contentWindow || e.source === null) return;
    if (d.type === "ready") {
      const first = !bridgeReady;
      bridgeReady = true;
      pageUrl = typeof d.pageUrl === "string" ? d.pageUrl : "";
      native({type: "ready", pageUrl});
      if (first) configure();
      render();
    } else if (d.type === "pick") {
      if (!commentMode || draft || typeof d.selector !== "string" || d.selector.length > 2000) return;
      const pick = {
        pageUrl: typeof d.pageUrl === "string" ? d.pageUrl : "",
        selector: d.selector,
        element: String(d.element == null ? "" : d.element).slice(0, 200),
        offsetX: Number(d.offsetX),
        offsetY: Number(d.offsetY),
        x: num(d.x),
        y: num(d.y),
      };
      if (typeof d.source === "string") pick.source = d.source;
      if (typeof d.component === "string") pick.component = d.component;
      moved(pick.pageUrl);
      native({type: "pick", pick});
      openDraft({pick, x: pick.x, y: pick.y, text: ""});
    } else if (d.type === "pins" && Array.isArray(d.pins)) {
      moved(d.pageUrl);
      positions = new Map();
      for (const p of d.pins)
        if (p && typeof p.id === "string" && Number.isFinite(p.x) && Number.isFinite(p.y))
          positions.set(p.id, {x: p.x, y: p.y, visible: p.visible === true});
      render();
    }
    return;
  }
  if (d.nadroEmbedFrame === 1 && d.token === FRAME_TOKEN && FRAME_TOKEN && e.source !== window &&
      d.message && typeof d.message === "object" && typeof d.message.type === "string") {
    const m = Object.assign({}, d.message);
    if (m.type === "frame") m.top = e.source === frame.contentWindow;
    native(m, true, e.origin);
  }
});
const host = {
  load(url) { if (typeof url === "string") frame.src = url; },
  reload() {
    try { frame.contentWindow.postMessage({nadroEmbedHost: 1, type: "reload"}, "*"); } catch (e) {}
  },
  setCommentMode(on) {
    commentMode = on === true;
    if (!commentMode && draft && draft.pick) { draft = null; native({type: "draft", on: false}); }
    configure();
    render();
  },
  setCSS(text) { $("nadro-theme").textContent = typeof text === "string" ? text : ""; },
  setAnchors(list) {
    anchors = Array.isArray(list) ? list.filter((a) => a && typeof a === "object" && typeof a.id === "string") : [];
    configure();
    render();
  },
  setLabels(labels) {
    if (!labels || typeof labels !== "object") return;
    for (const [id, text] of Object.entries(labels)) {
      const el = $(id);
      if (!el || typeof text !== "string") continue;
      if (el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement) {
        el.placeholder = text;
        el.setAttribute("aria-label", text);
      } else {
        el.textContent = text;
      }
    }
  },
  openComment(id) {
    const a = anchors.find((x) => x.id === id);
    if (!a) return;
    toFrame({type: "reveal", selector: a.selector});
    const p = positions.get(a.id);
    if (p && p.visible) openExisting(a, p.x, p.y);
    else openExisting(a, innerWidth / 2, innerHeight / 2);
  },
  escape() { escapeStep(); },
};
Object.defineProperty(window, "__nadroHost", {value: Object.freeze(host)});
native({type: "host"});
})();)JS";

// Picking, selectors, source locations and pins, in the page's own world
// (component data lives in the page's objects).
constexpr std::string_view kFrameBridge = R"JS((() => {
"use strict";
if (window.top === window || window.__nadroPreviewComments) return;
window.__nadroPreviewComments = true;
if (document.documentElement) document.documentElement.setAttribute("data-nadro-bridge", "");
const BRIDGE = "nadroPreviewComment";
const send = (m) => { try { window.parent.postMessage(Object.assign({[BRIDGE]: 1}, m), "*"); } catch (e) {} };
const esc = (s) => (window.CSS && CSS.escape ? CSS.escape(s) : String(s).replace(/[^\w-]/g, (c) => "\\" + c));
const unique = (sel) => { try { return document.querySelectorAll(sel).length === 1; } catch (e) { return false; } };
function selectorOf(el) {
  const steps = [];
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    if (n.id) {
      const s = "#" + esc(n.id);
      if (unique(s)) { steps.unshift(s); break; }
    }
    const tid = n.getAttribute("data-testid");
    if (tid !== null) {
      const s = "[data-testid=\"" + esc(tid) + "\"]";
      if (unique(s)) { steps.unshift(s); break; }
    }
    let step = n.tagName.toLowerCase();
    const parent = n.parentElement;
    if (parent) {
      const same = Array.from(parent.children).filter((c) => c.tagName === n.tagName);
      if (same.length > 1) step += ":nth-of-type(" + (same.indexOf(n) + 1) + ")";
    }
    steps.unshift(step);
  }
  return steps.join(" > ");
}
const STACK_LINE = /((?:https?|file):\/\/[^\s()]+|\/[^\s():]+|[^\s():]+\.(?:ts|tsx|js|jsx|vue|svelte)):(\d+)(?::(\d+))?/;
function stackSource(stack) {
  if (typeof stack !== "string") return "";
  for (const line of stack.split("\n")) {
    if (/webpack-internal:|\/_next\/|turbopack/.test(line)) continue;
    const m = STACK_LINE.exec(line);
    if (!m) continue;
    if (/node_modules|react-dom|react\/cjs|jsx-dev-runtime|vite\/dist/.test(m[1])) continue;
    return m[1] + ":" + m[2] + (m[3] ? ":" + m[3] : "");
  }
  return "";
}
function fiberOf(n) {
  for (const k of Object.keys(n)) if (k.startsWith("__reactFiber$") || k.startsWith("__reactInternalInstance$")) return n[k];
  return null;
}
function nameOf(type) {
  if (!type || typeof type === "string") return "";
  if (typeof type === "function") return type.displayName || type.name || "";
  if (typeof type === "object") {
    if (type.displayName) return type.displayName;
    if (type.render) return type.render.displayName || type.render.name || "";
    if (type.type) return nameOf(type.type);
  }
  return "";
}
function debugSource(f) {
  const s = f && f._debugSource;
  if (s && s.fileName) return s.fileName + ":" + s.lineNumber + (s.columnNumber != null ? ":" + s.columnNumber : "");
  return "";
}
function reactInfo(n) {
  let f = fiberOf(n), name = "", source = "";
  for (let i = 0; f && i < 30 && (!name || !source); i++, f = f._debugOwner) {
    if (!name) name = nameOf(f.type);
    if (!source) source = debugSource(f) || debugSource(f._debugOwner) ||
      stackSource(f._debugStack && f._debugStack.stack);
  }
  return {name, source};
}
const ATTRS = [
  (n) => n.getAttribute("data-tsd-source"),
  (n) => { const f = n.getAttribute("data-astro-source-file"); if (f === null) return null;
    const l = n.getAttribute("data-astro-source-loc"); return l !== null ? f + ":" + l : f; },
  (n) => n.getAttribute("data-v-inspector"),
  (n) => { const p = n.getAttribute("data-insp-path"); return p === null ? null : p.replace(/(:\d+:\d+):[^:]*$/, "$1"); },
  (n) => { const p = n.getAttribute("data-inspector-relative-path"); if (p === null) return null;
    const l = n.getAttribute("data-inspector-line"), c = n.getAttribute("data-inspector-column");
    return p + (l !== null ? ":" + l : "") + (c !== null ? ":" + c : ""); },
  (n) => n.getAttribute("data-source-loc"),
];
function sourceOf(el) {
  let svelte = "", vueFile = "", vueName = "", react = null;
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    const meta = n.__svelte_meta;
    if (!svelte && meta && meta.loc && meta.loc.file)
      svelte = meta.loc.file + ":" + (meta.loc.line + 1) + ":" + (meta.loc.column + 1);
    const vue = n.__vueParentComponent;
    if (vue && vue.type && !vueName && !vueFile) {
      vueFile = vue.type.__file || "";
      vueName = vue.type.name || vue.type.__name || "";
    }
    if (!react || !react.name || !react.source) {
      const r = reactInfo(n);
      if (!react) react = r;
      else { react.name = react.name || r.name; react.source = react.source || r.source; }
    }
    for (const get of ATTRS) {
      const v = get(n);
      if (v) return {source: svelte || v, component: (react && react.name) || vueName};
    }
  }
  return {source: (react && react.source) || svelte || vueFile, component: (react && react.name) || vueName};
}
function labelOf(el) {
  const raw = el.getAttribute("aria-label") || el.textContent || "";
  return raw.replace(/\s+/g, " ").trim().slice(0, 120);
}
let picking = false, anchors = [], outlined = null, outlineWas = "";
function unoutline() {
  if (outlined) { outlined.style.outline = outlineWas; outlined = null; }
}
addEventListener("mouseover", (e) => {
  if (!picking || !(e.target instanceof Element) || e.target === outlined) return;
  unoutline();
  outlined = e.target;
  outlineWas = outlined.style.outline;
  outlined.style.outline = "2px solid #8b5cf6";
}, true);
for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"])
  addEventListener(type, (e) => { if (picking) { e.preventDefault(); e.stopImmediatePropagation(); } }, true);
addEventListener("click", (e) => {
  if (!picking || !(e.target instanceof Element)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  const el = e.target, r = el.getBoundingClientRect();
  unoutline();
  const label = labelOf(el), src = sourceOf(el);
  const m = {
    type: "pick", pageUrl: location.href, selector: selectorOf(el), x: e.clientX, y: e.clientY,
    offsetX: r.width > 0 ? (e.clientX - r.left) / r.width : 0.5,
    offsetY: r.height > 0 ? (e.clientY - r.top) / r.height : 0.5,
    element: el.tagName.toLowerCase() + (label ? " \u201c" + label + "\u201d" : ""),
    source: src.source,
  };
  if (src.component) m.component = src.component;
  send(m);
}, true);
let scheduled = false;
function pins() {
  scheduled = false;
  if (!anchors.length) return;
  const list = anchors.map((a) => {
    let el = null;
    try { el = document.querySelector(a.selector); } catch (e) {}
    if (!el) return {id: a.id, visible: false};
    const r = el.getBoundingClientRect();
    const x = r.left + r.width * a.offsetX, y = r.top + r.height * a.offsetY;
    const visible = r.width > 0 && r.height > 0 && x >= 0 && y >= 0 && x <= innerWidth && y <= innerHeight;
    return {id: a.id, visible, x, y};
  });
  send({type: "pins", pageUrl: location.href, pins: list});
}
function schedule() {
  if (scheduled || !anchors.length) return;
  scheduled = true;
  requestAnimationFrame(pins);
}
addEventListener("scroll", schedule, true);
addEventListener("resize", schedule);
new MutationObserver(schedule).observe(document, {childList: true, subtree: true});
const unit = (v) => (typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5);
addEventListener("message", (e) => {
  const d = e.data;
  if (e.source !== window.parent || !d || typeof d !== "object" || d[BRIDGE] !== 1) return;
  if (d.type === "configure") {
    picking = d.picking === true;
    if (!picking) unoutline();
    anchors = (Array.isArray(d.anchors) ? d.anchors : [])
      .filter((a) => a && typeof a.id === "string" && typeof a.selector === "string").slice(0, 100)
      .map((a) => ({id: a.id, selector: a.selector, offsetX: unit(a.offsetX), offsetY: unit(a.offsetY)}));
    schedule();
  } else if (d.type === "reveal") {
    let el = null;
    try { el = document.querySelector(d.selector); } catch (e) {}
    if (el) el.scrollIntoView({block: "center", inline: "nearest"});
    schedule();
  } else if (d.type === "ping") {
    send({type: "ready", pageUrl: location.href});
  }
});
send({type: "ready", pageUrl: location.href});
})();)JS";

// Frame reports, Escape and reload, in the adapter's own world so the page
// can neither read its token nor send as it.
constexpr std::string_view kFrameAdapter = R"JS((() => {
"use strict";
const TOKEN = "@FRAME_TOKEN@";
if (window.top === window || window.__nadroEmbedAdapter || location.protocol === "about:") return;
window.__nadroEmbedAdapter = true;
const post = (m) => { try { window.top.postMessage({nadroEmbedFrame: 1, token: TOKEN, message: m}, "*"); } catch (e) {} };
// After the other document-end scripts (the bridge marks the document).
setTimeout(() => {
  const root = document.documentElement;
  post({type: "frame", url: location.href, bridge: !!root && root.hasAttribute("data-nadro-bridge")});
}, 0);
addEventListener("keydown", (e) => {
  if (e.isTrusted && e.key === "Escape" && !e.defaultPrevented && !e.isComposing) post({type: "escape-frame"});
});
if (window.parent === window.top)
  addEventListener("message", (e) => {
    const d = e.data;
    if (e.source === window.parent && d && typeof d === "object" && d.nadroEmbedHost === 1 && d.type === "reload")
      location.reload();
  });
})();)JS";

// Replaces each non-overlapping match from left to right and returns the result. The string is
// taken by value, so the edits happen on a private copy and the two views stay valid even if they
// point into the caller's text. The search text must not be empty: an empty one matches at every
// position, and the loop would not reach an end. The callers here pass fixed, non-empty literals.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, not at it, so a replacement that contains the
  // search text is not matched again. Replacing "b" with "bb" in "abc" finds position 1, gives
  // "abbc" and goes on from position 3, where nothing is left to find; resuming at 1 would grow
  // the string forever. A match at the very end leaves the position equal to the size, for which
  // find returns npos.
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  // With no match the input comes back as it was. A missing marker is therefore not reported, so a
  // marker renamed in a script must be renamed in the function that fills it too, or the script
  // would run with the marker itself as its token.
  return s;
}

// Tokens are hex digits; anything else would end the script's string.
std::string hexOnly(std::string_view t) {
  // Collects the accepted characters in their order, so the result is as long as the input or
  // shorter. Rejected characters are dropped and the rest is kept: "3fA-09z" becomes "3f09". No
  // error is raised for a token that had to be cut.
  std::string out;
  // Capital A to F are dropped as well, so a caller has to pass lowercase hex if the token in the
  // script is to equal the one it holds. Bytes of non-ASCII text lie outside both ranges, whether
  // char is signed or not, and drop out too. No quote, backslash or line break can get through,
  // which keeps the result inside the double-quoted string of the script.
  for (char c : t)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
  // The result may be empty. As a frame token, an empty one turns the relay off, since the host
  // script tests that FRAME_TOKEN is non-empty besides comparing it. As a host token, it leaves
  // reports flowing, but with an empty stamp in their t field.
  return out;
}

}  // namespace

// Returns the complete document with the given theme in its second style element. The theme has to
// define the colour variables the markup uses but does not set, such as --ink, --bg-card, --line
// and --accent. Since its element follows the page's own style, it can also override --comment-web
// by an equally specific rule. The document must be loaded under the address about:blank, because
// the host script exits at once for another one.
std::string embedHostPage(std::string_view css) {
  // Works on a copy, since the template is constant. The markup and the host script depend on each
  // other: the script gives up, without its "host" report, if embed, pick, pins, popup, text, save
  // or cancel is missing. Sizes are shared too. The script limits the popup's left edge to the
  // window width minus 328, which is its 320px width plus a gap of 8px; in a window 1000 wide, a
  // point at x 900 gives min(912, 672), so 672. Change both together.
  std::string page(kHostPage);
  // "<" as a CSS escape: the theme (with the user's font names) cannot
  // close its style element.
  std::string safe = replaceAll(std::string(css), "<", "\\3c ");
  // The search runs on the template before the theme goes in, so the same marker text inside the
  // theme has no effect. The trailing space of the escape made above matters as well: it ends the
  // hex number, without which a following letter such as "a" would be read as one more digit,
  // turning 3c into 3ca.
  size_t at = page.find(kCSSMarker);
  // A single replacement is enough, as the template holds the marker once. It must match the text
  // in the nadro-theme element character for character. Without a match the page is returned with
  // no theme, and because the marker is itself a CSS comment, that element would still parse as an
  // empty style sheet.
  if (at != std::string::npos) page.replace(at, kCSSMarker.size(), safe);
  // Later theme changes don't need a new page: setCSS of the host object replaces the whole
  // content of the same style element. It assigns textContent, which is not parsed as HTML, so the
  // escaping done here is not needed on that path.
  return page;
}

// Returns the script for the top document, to be run once the host page's elements exist. It
// defines the frozen __nadroHost object and then reports "host", the sign that its methods can be
// called. When the iframe finishes loading, the script drops the draft, the positions and the
// bridge's ready state, then sends a ping. The ping is needed because the bridge may have
// announced itself before the load event; its second "ready" brings the anchors and the picking
// state back to the page. Comment mode and anchors survive a load.
std::string embedHostScript(std::string_view token, std::string_view frameToken) {
  // This token goes into the t field of every report, beside the message as JSON, a flag for
  // relayed messages and the sender's origin. The order of the two replacements doesn't matter:
  // "@TOKEN@" does not occur within "@FRAME_TOKEN@", where an underscore stands before TOKEN, and
  // a filtered token has no "@" to form a new marker.
  std::string s = replaceAll(std::string(kHostScript), "@TOKEN@", hexOnly(token));
  // The host compares this value with the token in each adapter message and ignores those that
  // differ. For an accepted "frame" report it sets the top field itself, from whether the sender
  // is the embedded frame's window, so a value sent in the message does not count. The string is
  // moved in, which spares a second copy of the whole script.
  return replaceAll(std::move(s), "@FRAME_TOKEN@", hexOnly(frameToken));
}

// The view refers to a constant that lives as long as the program, so the caller neither owns nor
// frees it. There is no token to fill in, as this script shares the page's world; the host accepts
// its messages by sender window instead. Pins are kept as fractions of the element's box: a click
// at x 150 on an element that starts at 100 and is 200 wide gives 0.25, and if the width becomes
// 400 the pin moves to 200. Offsets are clamped to 0 through 1, and the first 100 valid anchors
// are kept.
std::string_view frameBridgeScript() { return kFrameBridge; }

// Returns the script for the frames below the host page; in the top window and in about: documents
// it exits without doing anything. It posts to the top window directly, so a frame nested several
// levels deep needs no help from those between. Just the direct child of the host listens for the
// reload message, which makes a reload restart the previewed page as a whole and not its inner
// frames one by one.
std::string frameAdapterScript(std::string_view frameToken) {
  // The result depends on the token alone, so one string serves all frames. The bridge flag in its
  // first report is read in a zero timeout, so the bridge has to run in the same document before
  // that fires, or the flag is false. Escape is posted unless the page has called preventDefault
  // on it, and the host passes it on as "escape-frame" without closing a draft itself; that step
  // happens when escape() is called on the host object.
  return replaceAll(std::string(kFrameAdapter), "@FRAME_TOKEN@", hexOnly(frameToken));
}

}  // namespace nadro::webview
