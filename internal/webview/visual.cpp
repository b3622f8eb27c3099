/*
 * Builds the sandboxed page that shows a piece of HTML, and carries its messages both ways.
 * VisualDocument wraps the HTML in a frame whose script posts height, scroll and link messages to
 * the host page; the relay script checks them, adds the token and passes them to the native
 * handler, whose values visualReports::Post checks again before calling back. In the other
 * direction scrollSender sends nadroScroll calls from a worker thread. The content policy and the
 * content rules are both built from one host list, so a change there reaches both.
 */
#include "internal/webview/visual.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>

#include "base/ascii.h"
#include "base/json/json.h"
#include "base/strconv.h"

namespace nadro::webview {

namespace {

// Yields a quoted literal that also serves as JavaScript source. Since the encoder escapes <, >
// and &, a "</script>" inside the text can't end the script element that holds it. Text that can't
// be encoded becomes an empty literal.
std::string jsonString(std::string_view s) {
  auto got = base::json::Marshal(std::string(s));
  return got.ok() ? *got : "\"\"";
}

// Each host brings its own leading space, so the result can follow a keyword directly and an empty
// list adds nothing.
std::string sources(const std::vector<std::string>& hosts) {
  std::string out;
  for (const std::string& h : hosts) out += " https://" + h;
  return out;
}

std::string regexEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".*+?^$()[]{}|\\/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The fixed start of the host document, up to the statement that hands the
// frame its document.
std::string hostHead() {
  // With allow-scripts alone the frame gets an opaque origin: it can't read the host document and
  // talks to it by postMessage. That is why both scripts test e.source rather than an origin. The
  // policy stands in the host document, and the srcdoc frame inherits it.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
         visualPolicy() +
         "\">"
         "<style>html,body{margin:0;padding:0;height:100%;background:transparent;overflow:hidden}"
         "#f{display:block;border:0;width:100%;height:100%}</style>"
         "</head><body><iframe id=\"f\" sandbox=\"allow-scripts\"></iframe><script>\n"
         "document.getElementById(\"f\").srcdoc=";
}

// Runs inside the frame: reports the content's height and clicked links to
// the parent, scrolls when the parent asks, and reports the offset when the
// page scrolled itself (keys, find, focus), never the parent's own scrolls,
// whose offsets the parent already knows and whose late echoes would undo
// the parent's newer ones.
constexpr std::string_view kContentScript = R"JS(<script>(() => {
  let last = null;
  const measure = () => {
    const b = document.body;
    if (!b) return;
    const cs = getComputedStyle(b);
    const h = Math.ceil(Math.max(b.getBoundingClientRect().height, b.scrollHeight) +
                        (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0));
    if (h !== last) {
      last = h;
      parent.postMessage({nadro: "height", v: h}, "*");
    }
  };
  const ro = new ResizeObserver(measure);
  ro.observe(document.documentElement);
  document.addEventListener("DOMContentLoaded", () => {
    measure();
    if (document.body) ro.observe(document.body);
  });
  addEventListener("load", measure);
  document.addEventListener("click", (e) => {
    const t = e.target;
    const a = t && t.closest ? t.closest("a[href]") : null;
    if (!a) return;
    if ((a.getAttribute("href") || "").startsWith("#")) return;
    e.preventDefault();
    parent.postMessage({nadro: "link", v: a.href}, "*");
  }, true);
  let known = 0;
  addEventListener("message", (e) => {
    if (e.source !== parent || !e.data || e.data.nadro !== "scroll") return;
    let v = Number(e.data.v);
    if (isNaN(v)) v = 0;
    window.scrollTo({top: v, behavior: "instant"});
    known = scrollY;
  });
  addEventListener("scroll", () => {
    if (scrollY === known) return;
    known = scrollY;
    parent.postMessage({nadro: "scroll", v: known}, "*");
  }, {passive: true});
})();</script>)JS";

}  // namespace

const visualHosts& allowedHosts() {
  static const visualHosts hosts{
      {"cdn.jsdelivr.net", "unpkg.com", "cdnjs.cloudflare.com", "esm.sh"},
      {"cdn.jsdelivr.net", "unpkg.com", "cdnjs.cloudflare.com", "fonts.googleapis.com"},
      {"fonts.gstatic.com", "cdn.jsdelivr.net"},
  };
  return hosts;
}

std::string visualPolicy() {
  const visualHosts& h = allowedHosts();
  return "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'" + sources(h.scripts) +
         "; style-src 'unsafe-inline'" + sources(h.styles) + "; font-src data:" + sources(h.fonts) +
         "; img-src data: blob:; media-src data: blob:; frame-src about: data:; child-src about: data:"
         "; connect-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string visualContentRules() {
  const visualHosts& h = allowedHosts();
  std::vector<std::string> hosts;
  // A host may be in several lists, as cdn.jsdelivr.net is in all three; it gets one rule.
  for (const auto* list : {&h.scripts, &h.styles, &h.fonts})
    for (const std::string& s : *list)
      if (std::find(hosts.begin(), hosts.end(), s) == hosts.end()) hosts.push_back(s);
  // The order matters: the first rule blocks every load, and each later one lifts the rules before
  // it for the addresses it matches.
  std::string rules = R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}})";
  auto allow = [&](const std::string& filter) {
    rules += R"(,{"trigger":{"url-filter":)" + jsonString(filter) + R"(},"action":{"type":"ignore-previous-rules"}})";
  };
  for (const std::string& host : hosts) allow("^https://" + regexEscape(host) + "/");
  for (const char* scheme : {"data:", "blob:", "about:"}) allow(std::string("^") + scheme);
  return rules + "]";
}

std::string injectHead(std::string_view html, std::string_view text) {
  // Lowering ASCII letters keeps the length, so offsets found in the copy are valid in html.
  std::string lower = base::ToLowerASCII(html);
  // Tried from the innermost place outwards. Text put ahead of a doctype would switch the page to
  // quirks mode, so the very front is used only when none of the tags is found with a closing
  // bracket. "<HTML lang=en><p>" gets the text just before "<p>".
  for (std::string_view tag : {"<head", "<html", "<!doctype"}) {
    size_t at = lower.find(tag);
    if (at == std::string::npos) continue;
    size_t close = lower.find('>', at);
    if (close == std::string::npos) continue;
    std::string out(html.substr(0, close + 1));
    out += text;
    out += html.substr(close + 1);
    return out;
  }
  return std::string(text) + std::string(html);
}

std::string VisualDocument(std::string_view html, std::string_view css) {
  std::string text = "<style>" + std::string(css) + "</style>\n";
  text +=
      "<style>html{color-scheme:light dark}html,body{background:var(--background);color:var(--foreground);"
      "font-family:-apple-system,system-ui,sans-serif}</style>";
  // The script can run before there is a body, hence its null check and its second measurement on
  // DOMContentLoaded.
  text += kContentScript;
  return hostHead() + jsonString(injectHead(html, text)) + ";\n</script></body></html>";
}

// The token stays inside the closure, out of the frame's reach; only nadroScroll is put on window,
// for scrollScript to call. A link passes only during a user activation and at least a second
// after the last one passed.
std::string visualRelayScript(std::string_view token) {
  return "(() => {\nconst token = " + jsonString(token) + ";\n" + R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.NadroVisual;
  if (!handler) return;
  const post = (kind, value) => {
    try { handler.postMessage({t: token, k: kind, v: String(value)}); } catch (e) {}
  };
  const frame = () => document.getElementById("f");
  let lastLink = -Infinity;
  window.addEventListener("message", (e) => {
    const f = frame();
    if (!f || e.source !== f.contentWindow || !e.data || typeof e.data !== "object") return;
    const d = e.data;
    if (d.nadro === "height") {
      let v = Number(d.v);
      if (isNaN(v)) v = 0;
      post("height", Math.min(100000, Math.max(0, v)));
    } else if (d.nadro === "scroll") {
      let v = Number(d.v);
      if (isNaN(v)) v = 0;
      post("scroll", Math.min(100000, Math.max(0, v)));
    } else if (d.nadro === "link") {
      const ua = navigator.userActivation;
      if (!ua || !ua.isActive) return;
      const now = performance.now();
      if (now - lastLink < 1000) return;
      lastLink = now;
      post("link", d.v);
    }
  });
  window.nadroScroll = (y) => {
    const f = frame();
    if (f && f.contentWindow) f.contentWindow.postMessage({nadro: "scroll", v: y}, "*");
  };
})();
)JS";
}

// ---- reports ----

void visualReports::SetOnScroll(std::function<void(float)> f) {
  std::lock_guard lock(mu);
  onScroll = std::move(f);
}

void visualReports::SetToken(std::string t) {
  std::lock_guard lock(mu);
  token = std::move(t);
}

void visualReports::Post(std::string_view t, std::string_view kind, std::string_view value) {
  std::unique_lock lock(mu);
  // The empty test is needed because NewToken may return an empty string, which a report with an
  // empty token would otherwise match.
  if (token.empty() || t != token) return;
  if (kind == "link") {
    if (!value.starts_with("https://") && !value.starts_with("http://")) return;
    auto now = clock.Now();
    // A dropped link doesn't restart the second: of links at 0, 0.6 and 1.1 seconds, the first and
    // third open. The linked flag lets the first through whatever the clock reads.
    if (linked && now - lastLink < std::chrono::seconds(1)) return;
    linked = true;
    lastLink = now;
    // Released before the callback, so that it may call SetToken or SetOnScroll without
    // deadlocking on mu.
    lock.unlock();
    if (open) open(std::string(value));
  } else if (kind == "height" || kind == "scroll") {
    auto v = base::ParseFloat(value, 32);
    // NaN has to go before the clamp, which would pass it through. Other values are pulled into
    // range: -5 becomes 0 and 1e9 becomes 100000.
    if (!v.ok() || std::isnan(*v)) return;
    float f = std::clamp(float(*v), 0.0f, 100000.0f);
    // Copied under the lock, so SetOnScroll can replace the handler while the old one is running.
    std::function<void(float)> to = kind == "height" ? onHeight : onScroll;
    lock.unlock();
    if (to) to(f);
  }
}

// ---- scrolling ----

std::string scrollScript(float y) { return fmt::format("nadroScroll({:.1f})", y); }

// The worker uses this object's members, so it must have ended before they are destroyed.
scrollSender::~scrollSender() { Wait(); }

void scrollSender::Wait() {
  std::thread t;
  {
    std::lock_guard lock(mu);
    // Taken out under the lock but joined without it, because run needs mu to finish. For the same
    // reason send and onError, which run on the worker, must not call Wait.
    t = std::move(task);
  }
  if (t.joinable()) t.join();
}

void scrollSender::ScrollTo(float y) {
  std::thread old;
  {
    std::lock_guard lock(mu);
    latest = y;
    // A running worker picks up latest by itself, so offsets arriving during a send collapse into
    // the newest: 10 in flight, then 20 and 30, sends 10 and 30.
    if (scrolling) return;
    scrolling = true;
    // Moved out first, since assigning to a thread that is still joinable terminates the program.
    old = std::move(task);
    task = std::thread([this] { run(); });
  }
  // The previous task had finished (it cleared the mark); reap it.
  if (old.joinable()) old.join();
}

void scrollSender::run() {
  float sent = -1;
  bool first = true;
  while (true) {
    float y;
    {
      std::lock_guard lock(mu);
      // The comparison and the clearing of the mark share one lock, so a concurrent ScrollTo
      // either has its offset seen here or finds the mark cleared and starts a new worker. The
      // first flag makes every worker send at least once, even for an offset of -1, the starting
      // value of sent.
      if (!first && latest == sent) {
        scrolling = false;
        return;
      }
      y = latest;
    }
    first = false;
    // A failed offset still counts as sent, so it isn't retried in this loop; a later ScrollTo to
    // the same offset, once the worker has finished, sends it again.
    if (base::Error e = send(scrollScript(y)); !e.ok() && onError) onError(e);
    sent = y;
  }
}

}  // namespace nadro::webview
