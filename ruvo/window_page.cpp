// A window's page: which documents are trusted, the messages the page
// posts, the queue of messages to the page (events wait for the document),
// and the window events pages hear: title-bar insets, locale, active state
// and dropped files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "base/json/json.h"
#include "base/unicode.h"
#include "base/url/url.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "ruvo/internal/bridge/bridge.h"
#include "ruvo/launch.h"
#include "ruvo/locale.h"
#include "ruvo/paths.h"
#include "ruvo/page_state.h"
#include "ruvo/protocol.h"
#include "ruvo/service.h"
#include "ruvo/session.h"
#include "ruvo/webview.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

// Counts the whole message with its secret: an untrusted page's 4096 bytes are read, 4097 are
// dropped.
constexpr size_t kUntrustedMessageLimit = 4096;
constexpr size_t kHeldLimit = 1024;
constexpr std::string_view kCallStart = R"({"t":"call",)";

// What the window reads of a page message that is not a call.
struct pageNote {
  // One struct serves several message kinds, and a field the message leaves out keeps its default.
  // K carries the document key, C and N a channel and its acknowledged count.
  std::string T, K, V, L, LT, I, M, S;
  int64_t C = 0, N = 0;
  bool E = false;
  double X = 0, Y = 0, W = 0, H = 0, SW = 0, SH = 0;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("pageMessage", json::Field("t", &pageNote::T), json::Field("k", &pageNote::K),
                        json::Field("x", &pageNote::X),
                        json::Field("y", &pageNote::Y), json::Field("w", &pageNote::W),
                        json::Field("h", &pageNote::H), json::Field("sw", &pageNote::SW),
                        json::Field("sh", &pageNote::SH), json::Field("c", &pageNote::C),
                        json::Field("n", &pageNote::N), json::Field("v", &pageNote::V),
                        json::Field("l", &pageNote::L), json::Field("lt", &pageNote::LT),
                        json::Field("i", &pageNote::I), json::Field("m", &pageNote::M),
                        json::Field("s", &pageNote::S), json::Field("e", &pageNote::E));
  }
};

// Cuts toward zero, so -14.5 becomes -14. The clamp comes before the cast because converting a
// double outside the int64 range is undefined; NaN and infinities give 0.
int64_t truncPoint(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

bool sameFold(std::string_view a, std::string_view b) { return base::ToLower(a) == base::ToLower(b); }

// The fallback "0" keeps the surrounding JSON well formed when the number cannot be written.
void appendFloat(std::string& out, double v) {
  if (!base::json::AppendFloat(out, v)) out += "0";
}

}  // namespace

// ---- trust ----

bool Window::isTrusted(const std::string& raw) const {
  // Comes first so that it outranks the app's own scheme and a "*" in the origin list.
  if (untrusted_) return false;
  auto u = base::url::URL::Parse(raw);
  if (!u.ok()) return false;
  std::string scheme = base::ToLower(u->Scheme);
  // Documents that anyone can make (a file on disk, a string, a blob) never
  // carry the app's trust, whatever the origin list says.
  if (scheme == "about" || scheme == "file" || scheme == "data" || scheme == "blob") return false;
  if (scheme == "ruvo" || Protocol().IsHandled(scheme)) return true;
  std::string origin = scheme + "://" + base::ToLower(u->Host);
  if (isDevOrigin(origin)) return true;
  for (std::string_view t : trustedOrigins_) {
    if (t == "*") return true;
    if (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (sameFold(t, origin)) return true;
  }
  // Hostname leaves the port out, so a local server on any port passes outside production. The
  // match is on the full name: "localhost.example.com" fails.
  if (!productionBuild() && (scheme == "http" || scheme == "https")) {
    std::string host = base::ToLower(u->Hostname());
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
  }
  return false;
}

void Window::navigationCommitted(const std::string& url) {
  // An HTML string's record lives through two commits: the one at its base address marks it shown,
  // and the next one discards it, since another document has then replaced it.
  if (html_) {
    if (html_->shown) {
      html_.reset();
    } else if (html_->isAt(url)) {
      html_->shown = true;
    }
  }
  // origin_ is kept only for an untrusted page; willNavigate compares new addresses with it.
  trusted_ = isTrusted(url);
  origin_ = trusted_ ? "" : pageOrigin(url);
  {
    // Nothing queued for the last document reaches the next one.
    std::lock_guard lock(outMu_);
    // flushing_ is left alone: a flush already posted still runs, finds the outbox empty or sends
    // what was queued since, and clears the flag.
    domReady_ = false;
    outbox_.clear();
    held_.clear();
  }
  // An empty key lets the next document's "hello" bind its own. Listeners of onDidNavigate run
  // last, so they see the new trust and the new page context.
  pageKey_.clear();
  resetPage();
  pageCommitted(*this);
  onDidNavigate.fire(url);
}

// Returning false stops the navigation.
bool Window::willNavigate(const platform::Navigation& n) {
  // A reload of a shown HTML string loads the string again, not its base.
  if (n.IsMainFrame && n.Reload && html_ && html_->shown) {
    // The posted task compares this pointer with html_, so a LoadURL, LoadFile or LoadHTML made
    // before it runs wins over the reload.
    auto doc = html_;
    auto self = shared_from_this();
    loop().post([self, doc] {
      if (self->html_ != doc || !self->native_) return;
      // The new record starts with shown false. With the old one, the reload's own commit would
      // discard the record, and a second reload would no longer find the string.
      auto fresh = std::make_shared<htmlDocument>(htmlDocument{doc->html, doc->baseURL, false});
      self->html_ = fresh;
      self->native_->LoadHTML(fresh->html, fresh->baseURL);
    });
    return false;
  }
  if (!n.IsMainFrame && !frameNavs_) return true;
  if (n.Unasked) return true;
  // An untrusted page nobody watches stays within its origin; before the
  // first commit there is no page yet.
  if (n.IsMainFrame && !trusted_ && onWillNavigate.len() == 0)
    return origin_.empty() || pageOrigin(n.URL) == origin_;
  // Once there is a listener, the origin check above no longer applies to an untrusted page; the
  // listener's answer decides.
  NavigateEvent e;
  e.URL = n.URL;
  e.UserInitiated = n.UserInitiated;
  e.InFrame = !n.IsMainFrame;
  onWillNavigate.fire(&e);
  return !e.DefaultPrevented();
}

// ---- loading ----

namespace {

// The URL cut at its first "#", one trailing "/" dropped.
std::string documentAddress(std::string_view u) {
  u = u.substr(0, u.find('#'));
  if (!u.empty() && u.back() == '/') u.remove_suffix(1);
  return std::string(u);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The file LoadFile loads: an absolute path as it is; a relative one in the
// working directory, beside the executable, then in the resources folder.
base::Result<std::string> resolveFile(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return base::Errorf("stat {}: {}", path, std::strerror(errno));
    return path;
  }
  std::vector<std::string> candidates;
  char cwd[PATH_MAX];
  // If the working directory cannot be read, only that candidate is left out; the search goes on
  // beside the executable.
  bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  if (haveCwd) candidates.push_back(base::path::Join(cwd, path));
  const LaunchRecord& lr = launchRecord();
  if (!lr.exeErr && !lr.exePath.empty()) {
    candidates.push_back(base::path::Join(base::path::Dir(lr.exePath), path));
    candidates.push_back(base::path::Join(resourcesDir(lr.exePath, haveCwd ? cwd : "/"), path));
  }
  for (const auto& c : candidates)
    if (exists(c)) return c;
  return base::Errorf("ruvo: file {} not found", base::Quote(path));
}

const base::Error& contentPage() {
  static const base::Error e = base::Error::New("ruvo: the window shows Content, not a web page");
  return e;
}

}  // namespace

bool Window::htmlDocument::isAt(const std::string& url) const {
  return documentAddress(url) == documentAddress(baseURL.empty() ? "about:blank" : baseURL);
}

base::Error Window::LoadURL(const std::string& raw) {
  if (content_) return contentPage();
  auto u = resolveURL(raw);
  if (!u.ok()) return u.error();
  auto self = shared_from_this();
  // The lambda captures locals by reference, which works because onMain returns only after running
  // it; SessionState relies on the same when it reads its results. A window without a native view
  // skips the load and still returns no error.
  loop().onMain([&] {
    settleShow();
    if (!native_) return;
    // Forgets any HTML string, so a later reload is not turned back into it by willNavigate.
    html_.reset();
    native_->LoadURL(*u);
  });
  return {};
}

base::Error Window::LoadFile(const std::string& path) {
  if (content_) return contentPage();
  auto p = resolveFile(path);
  if (!p.ok()) return p.error();
  auto self = shared_from_this();
  loop().onMain([&] {
    settleShow();
    if (!native_) return;
    html_.reset();
    native_->LoadFile(*p, base::path::Dir(*p));
  });
  return {};
}

void Window::LoadHTML(const std::string& html, const std::string& baseURL) {
  if (content_) return;
  auto self = shared_from_this();
  loop().onMain([&] {
    settleShow();
    if (!native_) return;
    // Recorded before the native load starts, so the commit that follows finds it.
    html_ = std::make_shared<htmlDocument>(htmlDocument{html, baseURL, false});
    native_->LoadHTML(html, baseURL);
  });
}

base::Result<std::vector<uint8_t>> Window::SessionState() {
  if (content_) return contentPage();
  std::vector<uint8_t> out;
  // Tells a destroyed window apart from one whose encoded state is merely empty.
  bool have = false;
  auto self = shared_from_this();
  loop().onMain([&] {
    if (!native_) return;
    have = true;
    out = encodeSessionState(kSessionPlatform, native_->URL(), native_->SessionState());
  });
  if (!have) return base::Error::New("ruvo: window has been destroyed");
  return out;
}

// Tries the saved native state first, then the address saved with it, then url. State from another
// platform is not restored natively, but its saved address is still used. With nothing to load it
// returns no error.
base::Error Window::loadPage(const std::vector<uint8_t>& state, const std::string& url) {
  std::string target = url;
  if (!state.empty()) {
    decodedSession d = decodeSessionState(state);
    if (d.ok && d.platform == kSessionPlatform && !d.native.empty()) {
      bool restored = false;
      auto self = shared_from_this();
      loop().onMain([&] { restored = native_ && native_->RestoreSessionState(d.native); });
      if (restored) return {};
    }
    if (d.ok && !d.url.empty()) target = d.url;
  }
  if (target.empty()) return {};
  return LoadURL(target);
}

std::vector<platform::UserScript> Window::userScripts(const PageOptions& o) const {
  bridge::Config c;
  c.platform = std::string(kSessionPlatform);
  WindowPtr h = host();
  // A web view reports its host's id: for a view with id 2 inside window 1, the script says 1.
  c.windowId = h ? h->ID() : id_;
  c.version = std::string(kFrameworkVersion);
  c.secret = secret_;
  auto l = shownLocale();
  c.locale = l ? l->locale : std::string();
  c.dir = appRightToLeft() ? "rtl" : "ltr";
  // The bridge script heads the list, ahead of the app's preload and other scripts, and goes to
  // the main frame only.
  std::vector<platform::UserScript> out{{bridge::Script(c), false, false}};
  auto own = pageScripts(o);
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

std::vector<platform::UserScript> pageScripts(const PageOptions& o) {
  std::vector<platform::UserScript> out;
  if (!o.PreloadScript.empty()) out.push_back({o.PreloadScript, false, o.PreloadAllFrames});
  for (const auto& s : o.Scripts) out.push_back({s.Source, s.AtDocumentEnd, s.AllFrames});
  return out;
}

// ---- the page's document ----

void Window::resetPage() {
  // The new context is in place before the old one is cancelled, so work woken by the cancel
  // already gets the new one from pageContext. The cancel runs outside mu_, which pageContext also
  // takes.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::CancelFunc previous;
  {
    std::lock_guard lock(mu_);
    pageCtx_ = ctx;
    previous = std::exchange(pageCancel_, cancel);
  }
  if (previous) previous();
  // The last document's channels and call count go with it.
  pageState_->resetDocument();
}

base::Context Window::pageContext() const {
  std::lock_guard lock(mu_);
  return pageCtx_;
}

void Window::cancelPage() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    // The context itself stays, so later callers of pageContext get one that is already done.
    cancel = pageCancel_;
  }
  if (cancel) cancel();
}

// ---- the outgoing queue ----

void Window::enqueue(pageMessage m, bool needsDOM) {
  if (content_) return;
  {
    std::lock_guard lock(outMu_);
    // Events wait here until "dom-ready"; replies pass needsDOM false and go straight to the
    // outbox. When full, the oldest event goes: of e0 to e1024 sent early, e0 is lost.
    if (needsDOM && !domReady_) {
      if (held_.size() >= kHeldLimit) held_.erase(held_.begin());
      held_.push_back(std::move(m));
      return;
    }
    outbox_.push_back(std::move(m));
    // One posted flush serves a whole burst: three events sent in one turn leave as one script
    // with three elements.
    if (flushing_) return;
    flushing_ = true;
  }
  auto self = shared_from_this();
  loop().post([self] { self->flush(); });
}

// The payload must already be valid JSON, as it is inserted unchanged; only the name is quoted
// here. Name "a" with payload "1" gives {"t":"event","n":"a","p":1}.
void Window::sendEvent(std::string_view name, std::string payload) {
  pageMessage m;
  m.head = R"({"t":"event","n":)";
  base::json::AppendString(m.head, name);
  m.head += R"(,"p":)";
  m.value = std::move(payload);
  m.tail = "}";
  enqueue(std::move(m), true);
}

void Window::flush() {
  std::vector<pageMessage> out;
  {
    // Taking the batch and clearing the flag under one lock means a message queued from now on
    // posts its own flush. The lock is free again before Eval.
    std::lock_guard lock(outMu_);
    out.swap(outbox_);
    flushing_ = false;
  }
  // A batch taken after the native view is gone is dropped.
  if (!native_ || out.empty()) return;
  // Only an estimate to spare reallocations: 64 for the wrapper text, one per comma.
  size_t size = 64 + pageKey_.size();
  for (const auto& m : out) size += m.len() + 1;
  std::string script;
  script.reserve(size);
  script += "__ruvo.receive([";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) script += ',';
    script += out[i].head;
    script += out[i].value;
    script += out[i].tail;
  }
  // The page drops a batch whose key is not its own before reading it, so
  // a script that lands in the next document gives that document nothing.
  script += "],";
  base::json::AppendString(script, pageKey_);
  script += ")";
  native_->Eval(script);
}

// ---- events pages hear ----

void Window::sendTitleBar() {
  if (content_ || !hiddenTitleBar_ || !native_) return;
  platform::TitleBar t = native_->TitleBar();
  // Native insets are divided by the zoom to give page units: a bar 28 high at zoom 2 is reported
  // as 14.
  double z = native_->Zoom();
  // Written as a negation so that NaN also falls back to 1.
  if (!(z > 0)) z = 1;
  std::string p = R"({"height":)";
  appendFloat(p, static_cast<double>(t.Height) / z);
  p += R"(,"left":)";
  appendFloat(p, static_cast<double>(t.Left) / z);
  p += R"(,"right":)";
  appendFloat(p, static_cast<double>(t.Right) / z);
  p += R"(,"bottom":)";
  appendFloat(p, static_cast<double>(t.Bottom) / z);
  p += "}";
  sendEvent("ruvo:title-bar", std::move(p));
}

void Window::sendLocale() {
  auto l = shownLocale();
  sendLocale(l ? l->locale : std::string(), appRightToLeft());
}

void Window::sendLocale(const std::string& tag, bool rightToLeft) {
  std::string p = R"({"locale":)";
  base::json::AppendString(p, tag);
  p += R"(,"dir":)";
  p += rightToLeft ? R"("rtl")" : R"("ltr")";
  p += "}";
  sendEvent("ruvo:locale", std::move(p));
}

// pageWindows lists web views' records too, so no inner loop is needed. Windows showing native
// content drop the event in enqueue.
void pagesLocaleChanged(const std::string& tag, bool rightToLeft) {
  for (const auto& w : pageWindows()) w->sendLocale(tag, rightToLeft);
}

void Window::sendActive() {
  std::string p = active_ ? "true" : "false";
  sendEvent("ruvo:window-active", p);
  // The web views share their host's active state, so they are told along with it.
  for (const auto& v : webViews()) v->sendEvent("ruvo:window-active", p);
}

void Window::filesDropped(const std::vector<std::string>& paths, double x, double y) {
  if (paths.empty()) return;
  WindowPtr h;
  // For a web view, the point is converted to the host's coordinates and the host's listeners hear
  // the drop. At scale 2 and frame origin (100, 50), point (10, 5) becomes (120, 60). A scale of 0
  // counts as 1. The lock ends with this block, before listeners run.
  if (auto* a = dynamic_cast<webViewNative*>(native_.get())) {
    h = host_.lock();
    std::lock_guard lock(globals().mu);
    double sx = a->scaleX == 0 ? 1 : a->scaleX, sy = a->scaleY == 0 ? 1 : a->scaleY;
    x = x * sx + a->frame.X;
    y = y * sy + a->frame.Y;
  }
  FileDropEvent fe;
  fe.Paths = paths;
  fe.X = truncPoint(x);
  fe.Y = truncPoint(y);
  (h ? h.get() : this)->onFileDrop.fire(fe);
  // The app's listeners have heard the drop by now whatever the trust; file paths go on to trusted
  // pages only.
  if (!trusted_) return;
  std::string p = R"({"paths":[)";
  for (size_t i = 0; i < fe.Paths.size(); ++i) {
    if (i) p += ',';
    base::json::AppendString(p, fe.Paths[i]);
  }
  p += R"(],"x":)";
  base::json::AppendInt(p, fe.X);
  p += R"(,"y":)";
  base::json::AppendInt(p, fe.Y);
  p += "}";
  sendEvent("ruvo:file-drop", std::move(p));
}

// ---- messages from the page ----

void Window::handleMessage(const std::string& message) {
  // Pages without trust may not flood the main thread nor move the window.
  if (!trusted_ && message.size() > kUntrustedMessageLimit) return;
  // An empty secret would be a prefix of every message, so it refuses them all.
  if (secret_.empty() || message.compare(0, secret_.size(), secret_) != 0) return;
  std::string_view text = std::string_view(message).substr(secret_.size());
  // Calls are recognised by their exact opening bytes, before any parsing. The bare opening with
  // nothing after it falls through and fails as JSON.
  if (text.size() > kCallStart.size() && text.starts_with(kCallStart)) {
    handleCall(text);
    return;
  }
  pageNote m;
  // Unmarshal returns an error, so true here means the text could not be read.
  if (base::json::Unmarshal(text, m)) return;
  if (m.T == "hello") {
    // The document's first message binds its key until the next commit.
    if (pageKey_.empty()) pageKey_ = m.K;
    return;
  }
  // With K1 bound, readiness carrying K2 is ignored. If no "hello" came, an absent key equals the
  // empty pageKey_ and passes.
  if (m.T == "dom-ready" && m.K != pageKey_) return;
  // Keeps the window alive through the handlers below, which may close it, as "escape" does for a
  // panel.
  auto self = shared_from_this();
  if (m.T == "drag") {
    if (trusted_ && native_) native_->StartDrag();
  } else if (m.T == "dblclick") {
    if (trusted_ && native_) native_->TitleBarDoubleClicked();
  } else if (m.T == "drop") {
    // The paths come from the native view, never from the message, which supplies only the point.
    if (native_) filesDropped(native_->DroppedFiles(), m.X, m.Y);
  } else if (m.T == "escape") {
    escape();
  } else if (m.T == "dom-ready") {
    {
      // Held events join the outbox first, so they precede the title bar, locale and active events
      // queued next. The lock must be released before those, because enqueue takes it again.
      std::lock_guard lock(outMu_);
      domReady_ = true;
      for (auto& h : held_) outbox_.push_back(std::move(h));
      held_.clear();
    }
    sendTitleBar();
    sendLocale();
    WindowPtr h = host();
    if (!(h ? h->active_ : active_)) sendEvent("ruvo:window-active", "false");
    // Sends everything in one script now, without waiting for the loop; what onDOMReady listeners
    // send follows in a later one.
    flush();
    onDOMReady.fire();
    // onReadyToShow fires once in the window's life, onDOMReady for each document that reports
    // ready.
    if (!readyShow_) {
      readyShow_ = true;
      onReadyToShow.fire();
    }
  } else if (m.T == "content-size") {
    fitContentSize(m.W, m.H, m.SW, m.SH);
  } else if (m.T == "chan-ack") {
    // An acknowledgement for a channel that is not found is ignored.
    if (auto c = findChannel(*this, m.C, m.K)) c->ack(m.N);
  } else if (m.T == "chan-close") {
    pageClosedChannel(*this, m.C, m.K);
  } else if (m.T == "theme-color") {
    pageThemeColor(*this, m.V);
  } else if (m.T == "context-menu") {
    pageState& ps = pageServices();
    // The target is stored only when a context menu is set, and is built before taking the lock to
    // hold it briefly.
    if (!ps.contextMenu.Empty()) {
      pageContextTarget t;
      t.target.LinkURL = m.L;
      t.target.LinkText = m.LT;
      t.target.ImageURL = m.I;
      t.target.MediaURL = m.M;
      t.target.SelectionText = m.S;
      t.target.Editable = m.E;
      t.X = m.X;
      t.Y = m.Y;
      std::lock_guard lock(ps.mu);
      ps.contextTarget = std::move(t);
    }
  }
}

// Both flags are passed because the refusal differs: an untrusted window's reply names
// PageOptions.Untrusted, an outside page's names PageOptions.TrustedOrigins.
void Window::handleCall(std::string_view text) { handlePageCall(*this, text, pageKey_, untrusted_, trusted_); }

}  // namespace ruvo
