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

class CallError extends ErrorC {
  constructor(method, message) {
    super(message);
    this.name = "CallError";
    this.method = method;
  }
}

// Channels of this document by id; ids count from 1.
let nextChannel = 0;
const channels = new MapC();

function call(method) {
  const args = Array.prototype.slice.call(arguments, 1);
  const name = String(method);
  // Channel arguments get their ids now; a channel goes to one call only.
  const mine = [];
  for (const a of args) {
    if (!(a instanceof RuvoChannel)) continue;
    if (a._id || a._closed || mine.indexOf(a) >= 0) {
      for (const c of mine) { channels.delete(c._id); c._id = 0; }
      return PromiseC.reject(new ErrorC("ruvo: a channel can be passed to one call, before it is closed"));
    }
    mine.push(a);
  }
  for (const c of mine) { c._id = ++nextChannel; channels.set(c._id, c); }
  return new PromiseC((resolve, reject) => {
    const id = ++nextID;
    pending.set(id, {method: name, resolve, reject, channels: mine});
    try {
      send({t: "call", id: id, k: key, m: name, a: args});
    } catch (e) {
      pending.delete(id);
      for (const c of mine) c._end();
      reject(e);
    }
  });
}

const later = (e) => setTimeoutF(() => { throw e; });

// The page's end of a channel: values the app streams while the call runs.
class RuvoChannel {
  constructor(handler) {
    this._id = 0;
    this._closed = false;
    this._ended = false;
    this._seq = 0;
    this._queue = [];
    this._waiters = [];
    this._onmessage = null;
    this.onclose = null;
    if (handler !== undefined && handler !== null) this.onmessage = handler;
  }
  get closed() { return this._closed; }
  get onmessage() { return this._onmessage; }
  set onmessage(f) {
    this._onmessage = typeof f === "function" ? f : null;
    while (this._onmessage && this._queue.length) this._hand(this._queue.shift());
  }
  toJSON() { return this._id; }
  _hand(item) {
    if (item.ack) send({t: "chan-ack", c: this._id, k: key, n: item.n});
    if (this._waiters.length) { this._waiters.shift()({value: item.v, done: false}); return; }
    try { this._onmessage(item.v); } catch (e) { later(e); }
  }
  _frame(m) {
    if (this._closed || this._ended) return;
    const item = {v: m.p, n: ++this._seq, ack: m.a === 1};
    if (this._waiters.length || this._onmessage) this._hand(item); else this._queue.push(item);
  }
  _end() {
    if (this._ended) return;
    this._ended = true;
    if (this._id) channels.delete(this._id);
    if (!this._queue.length) {
      for (const w of this._waiters.splice(0)) w({value: undefined, done: true});
    }
    if (typeof this.onclose === "function") { try { this.onclose(); } catch (e) { later(e); } }
  }
  close() {
    if (this._closed) return;
    this._closed = true;
    this._queue = [];
    if (this._id && !this._ended) { try { send({t: "chan-close", c: this._id, k: key}); } catch (e) {} }
    this._end();
  }
  [Symbol.asyncIterator]() {
    const self = this;
    return {
      next() {
        if (self._queue.length) {
          const item = self._queue.shift();
          if (item.ack) send({t: "chan-ack", c: self._id, k: key, n: item.n});
          return PromiseC.resolve({value: item.v, done: false});
        }
        if (self._ended || self._closed) return PromiseC.resolve({value: undefined, done: true});
        return new PromiseC((resolve) => self._waiters.push(resolve));
      },
      return() {
        self.close();
        return PromiseC.resolve({value: undefined, done: true});
      },
    };
  }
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
    for (const c of p.channels) c._end();
    if (m.ok) p.resolve(m.v); else p.reject(new CallError(p.method, m.e === undefined ? "unknown error" : m.e));
  } else if (m.t === "chan") {
    if (m.k !== key) return;
    const c = channels.get(m.c);
    if (!c) return;
    if (m.end) c._end(); else c._frame(m);
  }
}


// Find in page: matches in the visible text, highlighted, the active one
// scrolled to the middle of the view.
const skipFind = new SetC(["script", "style", "noscript", "template", "textarea"]);
let findState = null, findSheet = null;
const hasHighlights = typeof CSS !== "undefined" && CSS.highlights && typeof Highlight === "function";
function findStyles() {
  if (!hasHighlights) return;
  if (!findSheet) {
    findSheet = new CSSStyleSheet();
    findSheet.replaceSync("::highlight(ruvo-find){background-color:#fdeb62;color:black}" +
      "::highlight(ruvo-find-active){background-color:#ff9632;color:black}");
  }
  const sheets = Array.from(document.adoptedStyleSheets);
  if (sheets.indexOf(findSheet) < 0) document.adoptedStyleSheets = sheets.concat([findSheet]);
}
function findRanges(text, matchCase) {
  const out = [];
  const root = document.body || document.documentElement;
  if (!root || !text) return out;
  const needle = matchCase ? text : text.toLowerCase();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode(n) {
      const p = n.parentElement;
      if (!p) return NodeFilter.FILTER_REJECT;
      for (let e = p; e; e = e.parentElement) if (skipFind.has(e.localName)) return NodeFilter.FILTER_REJECT;
      if (!p.getClientRects().length || getStyle(p).visibility === "hidden") return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const hay = matchCase ? n.data : n.data.toLowerCase();
    for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + needle.length);
      out.push(r);
    }
  }
  return out;
}
function clearFind() {
  if (hasHighlights) {
    for (const name of ["ruvo-find", "ruvo-find-active"]) {
      const h = CSS.highlights.get(name);
      if (h) h.clear();
      CSS.highlights.delete(name);
    }
    // The engine repaints removed highlights only when their styles go.
    if (findSheet) document.adoptedStyleSheets = Array.from(document.adoptedStyleSheets).filter((x) => x !== findSheet);
  } else if (findState && findState.ranges.length) {
    window.getSelection().removeAllRanges();
  }
}
function find(text, opts) {
  opts = opts || {};
  text = String(text);
  const matchCase = !!opts.matchCase, backward = !!opts.backward;
  if (!findState || !opts.next || findState.text !== text || findState.matchCase !== matchCase) {
    clearFind();
    const ranges = findRanges(text, matchCase);
    findState = {text, matchCase, ranges, active: backward ? ranges.length - 1 : 0};
  } else if (findState.ranges.length) {
    const n = findState.ranges.length;
    findState.active = (findState.active + (backward ? n - 1 : 1)) % n;
  }
  const ranges = findState.ranges;
  if (!ranges.length) {
    clearFind();
    return {matches: 0, active: 0};
  }
  const active = ranges[findState.active];
  if (hasHighlights) {
    findStyles();
    CSS.highlights.set("ruvo-find", new Highlight(...ranges));
    CSS.highlights.set("ruvo-find-active", new Highlight(active));
  } else {
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(active);
  }
  const rect = active.getBoundingClientRect();
  window.scrollBy(0, rect.top + rect.height / 2 - window.innerHeight / 2);
  return {matches: ranges.length, active: findState.active + 1};
}
function stopFind() {
  clearFind();
  findState = null;
}

const ruvo = {
  call: call,
  channel: (handler) => new RuvoChannel(handler),
  on: (name, f) => listen(name, f, false),
  once: (name, f) => listen(name, f, true),
  platform: cfg.platform,
  windowId: cfg.windowId,
  version: cfg.version,
  get preferences() { return preferences; },
  get locale() { return locale; },
  get dir() { return dir; },
  get active() { return active; },
  get windowActive() { return active; },
  window: freeze({
    minimize: () => call("ruvo:window.Minimize"),
    maximize: () => call("ruvo:window.Maximize"),
    unmaximize: () => call("ruvo:window.Unmaximize"),
    toggleMaximize: () => call("ruvo:window.ToggleMaximize"),
    isMaximized: () => call("ruvo:window.IsMaximized"),
    toggleFullScreen: () => call("ruvo:window.ToggleFullScreen"),
    close: () => call("ruvo:window.Close"),
    setTitle: (title) => call("ruvo:window.SetTitle", title),
  }),
};
define(window, "ruvo", {value: freeze(ruvo), writable: false, enumerable: true, configurable: false});
define(window, "__ruvo", {
  value: freeze({
    find: find,
    stopFind: stopFind,
    receive(ms, k) {
      if (k !== key) return;
      if (Array.isArray(ms)) { for (const m of ms) receiveOne(m); } else { receiveOne(ms); }
    },
  }),
  writable: false, enumerable: false, configurable: false,
});

// The first message of a document binds its key; a page restored from the
// back-forward cache binds it again.
send({t: "hello", k: key});
on(window, "pageshow", (e) => { if (e.persisted) send({t: "hello", k: key}); }, false);

// The theme colour the page's "theme-color" meta names, as #rrggbbaa.
let themeColor = null, themeQueries = [];
function normalColour(text) {
  const probe = document.createElement("canvas");
  probe.width = probe.height = 1;
  const g = probe.getContext("2d");
  if (!g) return "";
  const valid = (c) => { g.fillStyle = "#000001"; g.fillStyle = c; const a = g.fillStyle; g.fillStyle = "#000002"; g.fillStyle = c; return a === g.fillStyle; };
  if (!valid(text)) return "";
  g.clearRect(0, 0, 1, 1);
  g.fillStyle = text;
  g.fillRect(0, 0, 1, 1);
  const d = g.getImageData(0, 0, 1, 1).data;
  return "#" + Array.from(d).map((v) => v.toString(16).padStart(2, "0")).join("");
}
function checkThemeColor(ready) {
  for (const q of themeQueries) q.removeEventListener("change", themeChanged);
  themeQueries = [];
  let found = "";
  const metas = document.head ? document.head.querySelectorAll("meta[name]") : [];
  for (const m of metas) {
    if (String(m.getAttribute("name")).toLowerCase() !== "theme-color") continue;
    const media = m.getAttribute("media");
    if (media) {
      const q = window.matchMedia(media);
      themeQueries.push(q);
      q.addEventListener("change", themeChanged);
      if (!q.matches) continue;
    }
    const c = normalColour(m.getAttribute("content") || "");
    if (c) { found = c; break; }
  }
  if (found === themeColor && !ready) return;
  if (!found && themeColor === null && !ready) return;
  themeColor = found;
  send({t: "theme-color", v: found});
}
function themeChanged() { checkThemeColor(false); }
function watchThemeColor() {
  checkThemeColor(true);
  if (!document.head) return;
  new MutationObserver(themeChanged).observe(document.head, {
    childList: true, subtree: true, attributes: true, attributeFilter: ["name", "content", "media"],
  });
}

const ready = () => {
  try { watchThemeColor(); } catch (e) { later(e); }
  send({t: "dom-ready", k: key});
};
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

// The target of a context menu, as the page sees it.
const textTypes = new SetC(["", "text", "search", "url", "tel", "email", "password", "number"]);
function isTextInput(e) {
  return e instanceof HTMLTextAreaElement || (e instanceof HTMLInputElement && textTypes.has(e.type));
}
on(window, "contextmenu", (e) => {
  const t = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);
  const m = {t: "context-menu", x: e.clientX, y: e.clientY};
  if (t) {
    const field = t.closest("input,textarea");
    if ((field && isTextInput(field) && !field.readOnly && !field.disabled) || t.isContentEditable) m.e = true;
    let sel = "";
    if (field && isTextInput(field)) {
      if (field.type !== "password") {
        try { sel = field.value.substring(field.selectionStart, field.selectionEnd); } catch (err) { sel = ""; }
      }
    } else {
      sel = String(window.getSelection() || "");
    }
    if (sel) m.s = sel;
    const link = t.closest("a[href], area[href]") || t.closest("a");
    if (link) {
      const href = link.href && typeof link.href === "object" ? link.href.baseVal : link.href;
      if (href) m.l = String(href);
      const lt = (link.textContent || "").trim();
      if (lt) m.lt = lt;
    }
    const img = t.closest("img");
    if (img && img.currentSrc) m.i = img.currentSrc;
    const media = t.closest("video,audio");
    if (media && media.currentSrc) m.m = media.currentSrc;
  }
  send(m);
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
