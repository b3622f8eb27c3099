// A window's page: which documents are trusted, the messages the page
// posts, the queue of messages to the page (events wait for the document),
// and the window events pages hear: title-bar insets, locale, active state
// and dropped files.
#include <cmath>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "base/json/json.h"
#include "base/unicode.h"
#include "base/url/url.h"
#include "ruvo/locale.h"
#include "ruvo/webview.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

constexpr size_t kUntrustedMessageLimit = 4096;
constexpr size_t kHeldLimit = 1024;
constexpr std::string_view kCallStart = R"({"t":"call",)";

// What the window reads of a page message that is not a call.
struct pageNote {
  std::string T;
  double X = 0, Y = 0, W = 0, H = 0, SW = 0, SH = 0;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("pageMessage", json::Field("t", &pageNote::T), json::Field("x", &pageNote::X),
                        json::Field("y", &pageNote::Y), json::Field("w", &pageNote::W),
                        json::Field("h", &pageNote::H), json::Field("sw", &pageNote::SW),
                        json::Field("sh", &pageNote::SH));
  }
};

int64_t truncPoint(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

bool sameFold(std::string_view a, std::string_view b) { return base::ToLower(a) == base::ToLower(b); }

// "scheme://host" of the development URL in builds that are not production.
std::string devOrigin() {
  if (productionBuild()) return "";
  const char* dev = std::getenv("RUVO_DEV_URL");
  if (!dev || !*dev) return "";
  auto u = base::url::URL::Parse(dev);
  if (!u.ok()) return "";
  return u->Scheme + "://" + u->Host;
}

void appendFloat(std::string& out, double v) {
  if (!base::json::AppendFloat(out, v)) out += "0";
}

}  // namespace

// ---- trust ----

bool Window::isTrusted(const std::string& raw) const {
  if (untrusted_) return false;
  auto u = base::url::URL::Parse(raw);
  if (!u.ok()) return false;
  std::string scheme = base::ToLower(u->Scheme);
  if (scheme == "about" || scheme == "file" || scheme == "ruvo") return true;
  std::string origin = scheme + "://" + base::ToLower(u->Host);
  if (std::string dev = devOrigin(); !dev.empty() && sameFold(dev, origin)) return true;
  for (std::string_view t : trustedOrigins_) {
    if (t == "*") return true;
    if (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (sameFold(t, origin)) return true;
  }
  if (!productionBuild() && (scheme == "http" || scheme == "https")) {
    std::string host = base::ToLower(u->Hostname());
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
  }
  return false;
}

void Window::navigationCommitted(const std::string& url) {
  trusted_ = isTrusted(url);
  {
    std::lock_guard lock(outMu_);
    domReady_ = false;
  }
  resetPage();
}

// ---- the page's document ----

void Window::resetPage() {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::CancelFunc previous;
  {
    std::lock_guard lock(mu_);
    pageCtx_ = ctx;
    previous = std::exchange(pageCancel_, cancel);
  }
  if (previous) previous();
}

base::Context Window::pageContext() const {
  std::lock_guard lock(mu_);
  return pageCtx_;
}

void Window::cancelPage() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = pageCancel_;
  }
  if (cancel) cancel();
}

// ---- the outgoing queue ----

void Window::enqueue(pageMessage m, bool needsDOM) {
  if (content_) return;
  {
    std::lock_guard lock(outMu_);
    if (needsDOM && !domReady_) {
      if (held_.size() >= kHeldLimit) held_.erase(held_.begin());
      held_.push_back(std::move(m));
      return;
    }
    outbox_.push_back(std::move(m));
    if (flushing_) return;
    flushing_ = true;
  }
  auto self = shared_from_this();
  loop().post([self] { self->flush(); });
}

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
    std::lock_guard lock(outMu_);
    out.swap(outbox_);
    flushing_ = false;
  }
  if (!native_ || out.empty()) return;
  size_t size = 64;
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
  script += "])";
  native_->Eval(script);
}

// ---- events pages hear ----

void Window::sendTitleBar() {
  if (content_ || !hiddenTitleBar_ || !native_) return;
  platform::TitleBar t = native_->TitleBar();
  double z = native_->Zoom();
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

void pagesLocaleChanged(const std::string& tag, bool rightToLeft) {
  for (const auto& w : pageWindows()) w->sendLocale(tag, rightToLeft);
}

void Window::sendActive() {
  std::string p = active_ ? "true" : "false";
  sendEvent("ruvo:window-active", p);
  for (const auto& v : webViews()) v->sendEvent("ruvo:window-active", p);
}

void Window::filesDropped(const std::vector<std::string>& paths, double x, double y) {
  if (paths.empty()) return;
  WindowPtr h;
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
  if (untrusted_ && message.size() > kUntrustedMessageLimit) return;
  if (secret_.empty() || message.compare(0, secret_.size(), secret_) != 0) return;
  std::string_view text = std::string_view(message).substr(secret_.size());
  // Calls of the page's services are answered by the page bridge.
  if (text.size() > kCallStart.size() && text.starts_with(kCallStart)) return;
  pageNote m;
  if (base::json::Unmarshal(text, m)) return;
  auto self = shared_from_this();
  if (m.T == "drag") {
    if (!untrusted_ && native_) native_->StartDrag();
  } else if (m.T == "dblclick") {
    if (!untrusted_ && native_) native_->TitleBarDoubleClicked();
  } else if (m.T == "drop") {
    if (native_) filesDropped(native_->DroppedFiles(), m.X, m.Y);
  } else if (m.T == "escape") {
    escape();
  } else if (m.T == "dom-ready") {
    {
      std::lock_guard lock(outMu_);
      domReady_ = true;
      for (auto& h : held_) outbox_.push_back(std::move(h));
      held_.clear();
    }
    sendTitleBar();
    sendLocale();
    WindowPtr h = host();
    if (!(h ? h->active_ : active_)) sendEvent("ruvo:window-active", "false");
    flush();
    if (!readyShow_) {
      readyShow_ = true;
      onReadyToShow.fire();
    }
  } else if (m.T == "content-size") {
    fitContentSize(m.W, m.H, m.SW, m.SH);
  }
}

}  // namespace ruvo
