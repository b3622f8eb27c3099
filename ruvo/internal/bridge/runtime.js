// The page runtime: window.ruvo for page code and window.__ruvo for the
// app's messages. Wrapped by the app as (function(__RUVO_CONFIG__){ ... })(config).
"use strict";
if (window.__ruvo) return;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ruvo;
if (!handler) return;
// Built-ins are taken now, before page code can replace them.
const post = handler.postMessage.bind(handler);
const stringify = JSON.stringify, freeze = Object.freeze, define = Object.defineProperty;
const PromiseC = Promise, MapC = Map, SetC = Set, ErrorC = Error, TypeErrorC = TypeError;
const setTimeoutF = window.setTimeout.bind(window);
const getStyle = window.getComputedStyle.bind(window);
const addListener = EventTarget.prototype.addEventListener;
const cfg = __RUVO_CONFIG__;
const secret = cfg.secret;
const key = Math.random().toString(36).slice(2) + Date.now().toString(36);
const send = (m) => post(secret + stringify(m));
const on = (target, type, f, capture) => addListener.call(target, type, f, capture);

let nextID = 0;
const pending = new MapC();
const listeners = new MapC();
let locale = cfg.locale, dir = cfg.dir, active = true;
let preferences = freeze({accent: null, reduceMotion: false, reduceTransparency: false, highContrast: false, textScale: 1});

function call(method) {
  const args = Array.prototype.slice.call(arguments, 1);
  return new PromiseC((resolve, reject) => {
    const id = ++nextID;
    pending.set(id, {resolve, reject});
    send({t: "call", id: id, k: key, m: String(method), a: args});
  });
}

function listen(name, f, once) {
  if (typeof f !== "function") throw new TypeErrorC("listener must be a function");
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new SetC()));
  const entry = once ? function (p) { set.delete(entry); f(p); } : f;
  set.add(entry);
  return () => { set.delete(entry); };
}

function dispatch(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  for (const f of Array.from(set)) {
    try { f(payload); } catch (e) { setTimeoutF(() => { throw e; }); }
  }
}

function receiveOne(m) {
  if (!m || typeof m !== "object") return;
  if (m.t === "event") {
    if (m.n === "ruvo:preferences") {
      preferences = freeze(Object.assign({}, m.p));
    } else if (m.n === "ruvo:window-active") {
      if (typeof m.p !== "boolean" || m.p === active) return;
      active = m.p;
      document.documentElement && document.documentElement.toggleAttribute("data-ruvo-window-inactive", !active);
    } else if (m.n === "ruvo:locale") {
      if (!m.p || typeof m.p.locale !== "string" || m.p.locale === locale) return;
      locale = m.p.locale;
      dir = m.p.dir === "rtl" ? "rtl" : "ltr";
    }
    dispatch(m.n, m.p);
  } else if (m.t === "reply") {
    if (m.k !== key) return;
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.v); else p.reject(new ErrorC(m.e));
  }
}

const ruvo = {
  call: call,
  on: (name, f) => listen(name, f, false),
  once: (name, f) => listen(name, f, true),
  platform: cfg.platform,
  windowId: cfg.windowId,
  version: cfg.version,
  get preferences() { return preferences; },
  get locale() { return locale; },
  get dir() { return dir; },
  get active() { return active; },
};
define(window, "ruvo", {value: freeze(ruvo), writable: false, enumerable: true, configurable: false});
define(window, "__ruvo", {
  value: freeze({
    receive(ms) {
      if (Array.isArray(ms)) { for (const m of ms) receiveOne(m); } else { receiveOne(ms); }
    },
  }),
  writable: false, enumerable: false, configurable: false,
});

// The first message of a document binds its key; a page restored from the
// back-forward cache binds it again.
send({t: "hello", k: key});
on(window, "pageshow", (e) => { if (e.persisted) send({t: "hello", k: key}); }, false);

const ready = () => send({t: "dom-ready", k: key});
if (document.readyState === "loading") on(document, "DOMContentLoaded", ready, false); else ready();

// Window dragging by --app-region.
const interactive = "input,textarea,select,button,a[href],summary,label,[contenteditable]:not([contenteditable=false]),video[controls],audio[controls]";
on(window, "mousedown", (e) => {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  if (e.target.closest(interactive)) return;
  if (getStyle(e.target).getPropertyValue("--app-region").trim() !== "drag") return;
  e.preventDefault();
  send({t: e.detail === 2 ? "dblclick" : "drag"});
}, true);

// Escape the page left alone.
on(window, "keydown", (e) => {
  if (e.key !== "Escape" || e.isComposing) return;
  setTimeoutF(() => { if (!e.defaultPrevented) send({t: "escape"}); });
}, false);

// Dropped files go to the app; the page never navigates to them.
let inside = false;
on(window, "dragstart", () => { inside = true; }, true);
on(window, "dragend", () => { inside = false; }, true);
const hasFiles = (e) => !inside && e.dataTransfer &&
  Array.from(e.dataTransfer.types || []).some((t) => t === "Files" || t === "text/uri-list");
on(window, "dragover", (e) => { if (hasFiles(e)) e.preventDefault(); }, true);
on(window, "drop", (e) => {
  if (!hasFiles(e)) return;
  e.preventDefault();
  send({t: "drop", x: Math.round(e.clientX), y: Math.round(e.clientY)});
}, true);
