/*
 * Turns the app's requests into scripts for the host page, and that page's messages into callbacks
 * to the app. Requests pass through Call, which runs them at once when the host page has reported
 * "host" and otherwise keeps them for replay in order. Incoming text goes through Handle, where
 * parseHostMessage checks it and the frame flag picks which message types are acted on. Lost
 * resets this state when the page goes away, so later calls wait for the next "host" report.
 */
#include "internal/webview/embed.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf/utf.h"
#include "internal/logic/comments.h"

namespace nadro::webview {

namespace {

constexpr size_t kMaxSelector = 2000;
constexpr size_t kMaxElementRunes = 200;
constexpr int kMaxLosses = 3;
constexpr auto kLossWindow = std::chrono::seconds(60);

double unitOffset(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5; }

// n counts code points, not bytes, so the cut falls between encoded characters: 200 two-byte
// letters keep all 400 bytes.
std::string cutRunes(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) i += size_t(base::utf::DecodeRune(s, i).size);
  return s.substr(0, i);
}

std::string encode(const auto& v) {
  auto out = base::json::Marshal(v);
  return out.ok() ? *out : "null";
}

bool isAbout(std::string_view address) { return address.rfind("about:", 0) == 0; }

}  // namespace

base::Result<hostMessage> parseHostMessage(std::string_view text) {
  if (text.size() > kMaxHostMessage) return base::Error::New("message too large");
  hostMessage m;
  if (base::Error e = base::json::Unmarshal(text, m)) return e;
  if (m.Pick) {
    PreviewPick& p = *m.Pick;
    if (p.Selector.empty() || p.Selector.size() > kMaxSelector) return base::Error::New("bad selector");
    p.Element = cutRunes(p.Element, kMaxElementRunes);
    p.OffsetX = unitOffset(p.OffsetX);
    p.OffsetY = unitOffset(p.OffsetY);
    p.PageURL = logic::PreviewPageURL(p.PageURL);
  }
  return m;
}

std::string hostCall(std::string_view name, const std::vector<std::string>& jsonArgs) {
  // The && test makes the script do nothing when the page has no host object, instead of throwing.
  // Arguments go in verbatim, so a string must arrive with its JSON quotes.
  std::string s = "window.__nadroHost && window.__nadroHost.";
  s += name;
  s += "(";
  for (size_t i = 0; i < jsonArgs.size(); ++i) {
    if (i) s += ",";
    s += jsonArgs[i];
  }
  s += ")";
  return s;
}

// Members are built in declaration order, so opts_ already holds the options when policy_ reads
// the address; o has been moved from by then. The default filled in for OpenExternal lets Decide
// and WindowOpen call it without a test.
embedCore::embedCore(EmbedOptions o, std::function<void(std::string)> eval, base::Clock& clock)
    : opts_(std::move(o)), eval_(std::move(eval)), clock_(clock), policy_(opts_.URL) {
  if (!opts_.OpenExternal)
    opts_.OpenExternal = [](std::string address) {
      if (base::Error e = OpenLink(address); !e.ok()) g_printerr("webview: %s\n", e.Message().c_str());
    };
  if (!opts_.Reveal) opts_.Reveal = [](std::string path) { webview::Reveal(path); };
  if (!opts_.ChooseDestination)
    opts_.ChooseDestination = [](std::string suggested) { return chooseDestination(nullptr, suggested); };
}

void embedCore::Call(std::string_view name, const std::vector<std::string>& jsonArgs) {
  if (name == "load" && !jsonArgs.empty()) {
    auto s = base::json::Decode<std::string>(jsonArgs[0]);
    if (s.ok()) loading_ = *s;
  }
  std::string script = hostCall(name, jsonArgs);
  if (host_)
    eval_(std::move(script));
  else
    pending_.push_back(std::move(script));
}

void embedCore::Start() {
  if (!opts_.Labels.empty()) SetLabels(opts_.Labels);
  Navigate(opts_.URL);
}

void embedCore::Navigate(const std::string& address) { Call("load", {encode(address)}); }
void embedCore::SetCommentMode(bool on) { Call("setCommentMode", {on ? "true" : "false"}); }
void embedCore::SetAnchors(const std::vector<EmbedAnchor>& anchors) { Call("setAnchors", {encode(anchors)}); }
void embedCore::OpenComment(const std::string& id) { Call("openComment", {encode(id)}); }
void embedCore::SetCSS(const std::string& css) { Call("setCSS", {encode(css)}); }
void embedCore::SetLabels(const std::map<std::string, std::string>& labels) { Call("setLabels", {encode(labels)}); }

void embedCore::Handle(std::string_view text, bool frame, std::string_view origin) {
  auto m = parseHostMessage(text);
  if (!m.ok()) return;
  if (frame)
    relayed(*m, origin);
  else
    trusted(*m);
}

void embedCore::trusted(const hostMessage& m) {
  const std::string& t = m.Type;
  if (t == "host") {
    host_ = true;
    std::vector<std::string> calls = std::move(pending_);
    pending_.clear();
    for (auto& c : calls) eval_(std::move(c));
  } else if (t == "ready") {
    // An about: document such as about:blank does not count as the preview, so it neither sets
    // ready_ nor reaches OnReady.
    if (isAbout(m.PageURL)) return;
    ready_ = true;
    if (opts_.OnReady) opts_.OnReady(logic::PreviewPageURL(m.PageURL));
  } else if (t == "page") {
    if (!ready_ || isAbout(m.PageURL)) return;
    if (opts_.OnReady) opts_.OnReady(logic::PreviewPageURL(m.PageURL));
  } else if (t == "pick" || t == "comment") {
    if (!m.Pick) return;
    PreviewPick p = *m.Pick;
    p.EmbedURL = opts_.URL;
    auto& cb = t == "pick" ? opts_.OnPick : opts_.OnComment;
    if (cb) cb(std::move(p));
  } else if (t == "edit") {
    if (!m.ID.empty() && opts_.OnEdit) opts_.OnEdit(m.ID, m.Comment);
  } else if (t == "draft") {
    if (opts_.OnDraft) opts_.OnDraft(m.On);
  } else if (t == "commentMode") {
    if (opts_.OnCommentMode) opts_.OnCommentMode(m.On);
  } else if (t == "escape") {
    if (opts_.OnEscape) opts_.OnEscape();
  }
}

void embedCore::relayed(const hostMessage& m, std::string_view origin) {
  if (m.Type == "frame") {
    FrameInfo f{m.URL, std::string(origin), m.Top, m.Bridge};
    // A report from the iframe's own document replaces the whole list, which drops the frames of
    // the page before it; other frames are appended.
    if (f.Top) {
      pageURL_ = f.URL;
      frames_ = {f};
    } else {
      frames_.push_back(f);
    }
    if (opts_.OnFrame) opts_.OnFrame(f);
  } else if (m.Type == "escape-frame") {
    Escape();
  }
}

Decision embedCore::Decide(const Navigation& n) {
  Decision d = policy_.Decide(n);
  if (d == Decision::External)
    opts_.OpenExternal(n.URL);
  else if (d == Decision::LoadInEmbed)
    Navigate(n.URL);
  if (opts_.OnNavigate) opts_.OnNavigate(n, d);
  return d;
}

void embedCore::WindowOpen(const std::string& address) {
  // Other schemes end here: a mailto: or file: address neither opens nor reaches OnNavigate.
  if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return;
  opts_.OpenExternal(address);
  Navigation n;
  n.URL = address;
  n.UserLink = true;
  if (opts_.OnNavigate) opts_.OnNavigate(n, Decision::External);
}

bool embedCore::Lost(std::string_view reason) {
  auto now = clock_.Now();
  // A loss exactly 60 s old no longer counts. Losses at 0, 30 and 59 s stop the view; at 0, 30 and
  // 60 s the first is dropped, two remain and the page is loaded again.
  losses_.push_back(now);
  while (!losses_.empty() && now - losses_.front() >= kLossWindow) losses_.pop_front();
  // These resets must come before Navigate below: with host_ still true its script would be run at
  // once in the lost page, and clearing pending_ afterwards would discard the new load.
  host_ = false;
  ready_ = false;
  pending_.clear();
  frames_.clear();
  if (losses_.size() >= size_t(kMaxLosses)) {
    stopped_ = "The preview of " + opts_.URL + " stopped: its page was lost " + std::to_string(kMaxLosses) +
               " times within a minute (" + std::string(reason) + ").";
    if (opts_.OnStopped) opts_.OnStopped(stopped_);
    return false;
  }
  Navigate(opts_.URL);
  return true;
}

}  // namespace nadro::webview
