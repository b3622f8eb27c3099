// The preview host's state: which preview is open and was open last, the
// layout settings, following the session surface, anchored comments, and
// the live web views with what they were last sent.
#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/embed/embed.h"
#include "internal/simplayer/endpoints.h"

namespace nadro::screens::embed {

namespace {

// Only the exact text "1", as ToggleSplit and ToggleWrap write it, turns a setting on.
bool flag(const logic::Storage& s, std::string_view key) { return s.Get(key).first == "1"; }

// The overlay's element ids and their message keys.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"pick-label", "embed.pickCommentPoint"},
    {"popup-title", "composer.quoteSelection"},
    {"text", "composer.quoteCommentPlaceholder"},
    {"save", "embed.saveComment"},
};

// Escaping quotes and backslashes keeps the borders between fields clear, so two different lists
// cannot render to the same text: a"b becomes "a\"b". The result serves only for comparison and is
// not sent to a view.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string render(const std::map<std::string, std::string>& labels) {
  std::string out;
  for (const auto& [k, v] : labels) out += quoted(k) + ":" + quoted(v) + ";";
  return out;
}

// Every field of every anchor; the empty list renders empty.
std::string render(const std::vector<Anchor>& anchors) {
  std::string out;
  for (const Anchor& a : anchors) {
    out += fmt::format("[{} {} {} {} {} {} {} {}]", quoted(a.ID), a.Number, quoted(a.Selector), a.OffsetX,
                       a.OffsetY, quoted(a.Comment), quoted(a.Primary), quoted(a.Secondary));
  }
  return out;
}

// The pointer leads into the given vector, so that vector has to outlive it unchanged.
const logic::QuoteComment* findQuote(const std::vector<logic::QuoteComment>& quotes, const std::string& id) {
  for (const auto& q : quotes)
    if (q.ID == id) return &q;
  return nullptr;
}

}  // namespace

// Title, path and revision are not part of the key, so web previews that differ only there share
// one view.
std::string Embed::VisitKey() const { return "embed:" + Kind + ":" + URL; }

bool Embed::IsVesk() const { return Kind == "simulator" && simplayer::EndpointsFor(URL).second; }

bool Embed::IsWeb() const { return Kind == "web" || (Kind == "simulator" && !IsVesk()); }

bool Embed::ShowsCode() const {
  return ((Kind == "file" || Kind == "diff-file") && !Path.empty()) || Kind == "diff";
}

// self_ is a shared cell holding the host's address. Callbacks keep a weak pointer to the cell,
// not the host itself, and can so tell that it is gone. Without Settings the layout lasts as long
// as the host.
Host::Host(Options o) : opts_(std::move(o)), self_(std::make_shared<Host*>(this)) {
  settings_ = opts_.Settings ? opts_.Settings : std::make_shared<logic::MemoryStorage>();
  split_ = flag(*settings_, kSplitKey);
  wrap_ = flag(*settings_, kWrapKey);
  frac_ = std::make_unique<logic::PanelDrag>(
      logic::NewSplitFraction(*settings_, std::string(kFractionKey), 0.5, 0.2, 0.8));
}

Host::~Host() {
  *self_ = nullptr;
  // The cell is cleared before the views close, so a report made while closing finds no host to
  // act on.
  CloseAll();
}

std::string Host::tr(std::string_view key) const {
  return opts_.Translate ? opts_.Translate(key) : std::string(key);
}

void Host::changed() {
  if (opts_.OnChange) opts_.OnChange();
}

void Host::runQueued(ui::Context& c) {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard l(queue_->mu);
    // The queue is emptied under the lock but run outside it. A report that posts another one
    // would otherwise lock the same mutex again; this way the new one waits for the next call.
    fns.swap(queue_->fns);
    if (c.Valid()) queue_->window = c.Services();
  }
  for (auto& fn : fns) fn();
}

void Host::Open(const Embed& e) {
  Embed copy = e;  // e may be the open preview itself
  // Runs before the state changes, so the callback still finds the former preview in Current().
  if (opts_.OnOpen) opts_.OnOpen(copy);
  open_ = copy;
  last_ = copy;
  changed();
}

void Host::Close() {
  if (!open_) return;
  // last_ is kept, which is what lets TogglePreview bring the preview back.
  open_.reset();
  changed();
}

void Host::TogglePreview() {
  if (open_) {
    Close();
    return;
  }
  if (last_) Open(*last_);
}

// Sets the state without calling OnOpen or OnChange and leaves last_ alone. With the key recorded
// as followed, a Follow with the same key keeps the restored preview open.
void Host::Restore(const std::optional<Embed>& e, const std::string& followKey) {
  open_ = e;
  followKey_ = followKey;
  followed_ = true;
}

void Host::Retarget(const std::string& address) {
  if (!open_ || open_->URL == address) return;
  // Compared before the address changes, since afterwards the two would differ. For a web preview
  // the new address also means a new visit key, so the next Sync drops the old view and makes
  // another.
  bool lastSame = last_ && *last_ == *open_;
  open_->URL = address;
  if (lastSame) last_->URL = address;
}

// The first key is only recorded. After Follow("s1"), Follow("s2") closes the preview, unless the
// layout is side by side, where it stays open beside the new surface.
void Host::Follow(const std::string& key) {
  if (followed_ && key == followKey_) return;
  bool was = followed_;
  followKey_ = key;
  followed_ = true;
  if (!was || split_) return;
  Close();
}

bool Host::EscapeCloses() const {
  if (!open_) return false;
  // Side by side, Escape belongs to the session while it has the focus. A web page in comment mode
  // or with a draft keeps it too, so that unfinished comment is not closed away.
  if (split_ && surfaceFocus_) return false;
  if (open_->IsWeb()) {
    if (auto it = webs_.find(open_->VisitKey()); it != webs_.end())
      return !(it->second->comment || it->second->draft);
  }
  return true;
}

bool Host::Escape() {
  if (!EscapeCloses()) return false;
  Close();
  return true;
}

void Host::ToggleSplit() {
  split_ = !split_;
  settings_->Set(kSplitKey, split_ ? "1" : "0");
}

void Host::ToggleWrap() {
  wrap_ = !wrap_;
  settings_->Set(kWrapKey, wrap_ ? "1" : "0");
}

void Host::OpenAnchoredQuote(const logic::QuoteComment& q) {
  if (q.Code) {
    const logic::CodeLocation& loc = *q.Code;
    // Turns on the side-by-side layout without storing it; only ToggleSplit writes the setting.
    split_ = true;
    Embed e;
    if (loc.Section == "file") {
      e.Kind = "file";
      e.Title = loc.Path;
      e.Path = loc.Path;
      e.URL = loc.DiffURL;
    } else {
      e.Kind = "diff-file";
      e.Path = loc.Path;
      e.URL = loc.DiffURL;
      e.Ref = loc.Ref;
      // A revision is cut to eight characters: "0123456789ab" with a.cpp gives "01234567 · a.cpp".
      e.Title = loc.Ref.empty() ? "diff · " + loc.Path : loc.Ref.substr(0, 8) + " · " + loc.Path;
    }
    Open(e);
    // The fresh token makes a second request for the same comment count as new.
    focus_ = logic::CommentFocus{q.ID, ++focusToken_};
    return;
  }
  if (q.Preview) {
    Embed e;
    e.Kind = "web";
    e.Title = q.Preview->PageURL;
    e.URL = q.Preview->EmbedURL;
    // If the page is already open, its own Embed is used again and keeps its title.
    if (open_ && open_->Kind == "web" && open_->URL == e.URL) e = *open_;
    split_ = true;
    Open(e);
    // The request is kept after it is served; each view remembers the token it handled. Counting
    // starts at 1 because 0 in webState means none so far.
    edit_ = editRequest{q.ID, q.Preview->EmbedURL, edit_ ? edit_->token + 1 : 1};
  }
}

void Host::SetQuotes(std::shared_ptr<QuoteSink> sink) { opts_.Quotes = std::move(sink); }

std::optional<logic::Comments> Host::comments() {
  auto sink = opts_.Quotes;
  if (!sink || !sink->CanComment()) return std::nullopt;
  logic::Comments out;
  out.Quotes = sink->Quotes();
  // The callbacks own the sink they were made with, so a later SetQuotes neither redirects nor
  // invalidates them.
  out.OnAdd = [sink](logic::QuoteComment q) { sink->AddQuote(std::move(q)); };
  out.OnEdit = [sink](std::string id, std::string text) { sink->EditQuote(id, text); };
  out.OnRemove = [sink](std::string id) { sink->RemoveQuote(id); };
  out.Focus = focus_;
  std::weak_ptr<Host*> self = self_;
  out.OnFocusHandled = [self](int64_t token) {
    auto h = self.lock();
    if (!h || !*h) return;
    Host& host = **h;
    // A late report carries an old token and must not clear a newer focus.
    if (host.focus_ && host.focus_->Token == token) host.focus_.reset();
  };
  return out;
}

void Host::drop(const std::string& key) {
  auto it = webs_.find(key);
  if (it == webs_.end()) return;
  // Keeps the state alive past the erase, which comes before Close so that a report made while
  // closing no longer finds it in the map. CloseAll passes a key that lives in the map itself, so
  // key must not be read after the erase.
  std::shared_ptr<webState> st = it->second;
  webs_.erase(it);
  if (st->view) st->view->Close();
}

void Host::CloseAll() {
  while (!webs_.empty()) drop(webs_.begin()->first);
}

// ---- web previews ----

webState* Host::activeWeb() {
  if (!open_ || !open_->IsWeb()) return nullptr;
  auto it = webs_.find(open_->VisitKey());
  return it == webs_.end() ? nullptr : it->second.get();
}

bool Host::CommentMode() const {
  if (!open_ || !open_->IsWeb()) return false;
  auto it = webs_.find(open_->VisitKey());
  return it != webs_.end() && it->second->comment;
}

void Host::ToggleCommentMode() {
  webState* st = activeWeb();
  if (!st) return;
  st->comment = !st->comment;
  if (st->view) st->view->SetCommentMode(st->comment);
}

void Host::SetTheme(const std::string& css, ui::Color bg) {
  if (css == css_ && bg == bg_) return;
  css_ = css;
  bg_ = bg;
  for (auto& [k, st] : webs_) {
    if (!st->view) continue;
    st->view->SetCSS(css_);
    st->view->SetBackground(bg_);
  }
}

webState* Host::ensureWeb(const Embed& e) {
  const std::string key = e.VisitKey();
  if (auto it = webs_.find(key); it != webs_.end()) return it->second.get();
  auto st = std::make_shared<webState>();
  st->pageURL = logic::PreviewPageURL(e.URL);
  // Stored before the view is made and kept if that fails, so the error stays on show and the
  // factory is not called again on each frame.
  webs_[key] = st;
  if (!opts_.NewWebView) {
    st->err = tr("embed.commentUnavailable");
    return st.get();
  }

  // The reports run on the UI thread; a state dropped meanwhile (or a host
  // gone) takes them without effect.
  std::weak_ptr<Host*> self = self_;
  std::weak_ptr<webState> weak = st;
  // Gives the host only if this very state is still in the map. A preview closed and reopened has
  // a new state under the same key, and reports from the old view are then ignored.
  auto current = [self, weak, key]() -> Host* {
    auto h = self.lock();
    auto s = weak.lock();
    if (!h || !*h || !s) return nullptr;
    auto it = (*h)->webs_.find(key);
    return it != (*h)->webs_.end() && it->second == s ? *h : nullptr;
  };
  // Reached from the view's thread: it touches only its own copy of
  // Update and the shared queue, never the host.
  std::weak_ptr<queue> q = queue_;
  auto post = [update = opts_.Update, q](std::function<void()> fn) {
    if (update) {
      update(std::move(fn));
      return;
    }
    auto qq = q.lock();
    if (!qq) return;
    ui::Services window;
    {
      std::lock_guard l(qq->mu);
      qq->fns.push_back(std::move(fn));
      window = qq->window;
    }
    // Asked for outside the lock; the next View or Sync runs the queued report.
    window.Repaint();
  };
  const std::string embedURL = e.URL;

  WebConfig cfg;
  cfg.Embed = e;
  cfg.CSS = css_;
  cfg.Labels = labels_;
  cfg.Background = bg_;
  cfg.OnReady = [post, weak](std::string address) {
    post([weak, address] {
      auto s = weak.lock();
      if (!s) return;
      s->ready = true;
      if (!address.empty()) s->pageURL = logic::PreviewPageURL(address);
    });
  };
  cfg.OnCommentMode = [post, weak](bool on) {
    post([weak, on] {
      if (auto s = weak.lock()) s->comment = on;
    });
  };
  cfg.OnDraft = [post, weak](bool on) {
    post([weak, on] {
      if (auto s = weak.lock()) s->draft = on;
    });
  };
  cfg.OnComment = [post, current, embedURL](logic::PreviewPick pick) {
    post([current, embedURL, pick]() mutable {
      Host* h = current();
      if (!h) return;
      auto sink = h->opts_.Quotes;
      if (!sink || !sink->CanComment()) return;
      // The pick is tied to the address the preview was opened with, even if the page has moved on
      // since; syncAnchors looks pins up by that address.
      pick.EmbedURL = embedURL;
      sink->AddQuote(logic::NewPreviewComment(pick));
    });
  };
  cfg.OnEdit = [post, current](std::string id, std::string text) {
    post([current, id, text] {
      std::string trimmed(base::TrimSpace(text));
      Host* h = current();
      // Text that is blank after trimming is ignored, so it cannot empty an existing comment.
      if (!h || trimmed.empty()) return;
      auto sink = h->opts_.Quotes;
      if (!sink || !sink->CanComment()) return;
      sink->EditQuote(id, trimmed);
    });
  };
  cfg.OnEscape = [post, current, key] {
    post([current, key] {
      Host* h = current();
      // An Escape from a view that is no longer the open preview must not close the one that
      // replaced it.
      if (!h || !h->open_ || h->open_->VisitKey() != key) return;
      h->Close();
    });
  };

  auto made = opts_.NewWebView(std::move(cfg));
  if (!made.ok()) {
    st->err = made.error().Message();
  } else {
    st->view = made.value();
  }
  return st.get();
}

void Host::syncAnchors(const Embed& e, webState& st) {
  std::vector<logic::QuoteComment> quotes;
  if (opts_.Quotes) quotes = opts_.Quotes->Quotes();
  std::vector<Anchor> anchors;
  for (const logic::PreviewPin& p : logic::PreviewPins(quotes, e.URL, st.pageURL)) {
    Anchor a{p.ID, p.Number, p.Selector, p.OffsetX, p.OffsetY, p.Comment, "", ""};
    if (const logic::QuoteComment* q = findQuote(quotes, p.ID)) {
      logic::CommentDisplay d = logic::PreviewCommentDisplay(*q);
      a.Primary = d[0];
      a.Secondary = d[1];
    }
    anchors.push_back(std::move(a));
  }
  std::string text = render(anchors);
  // Called on every Sync, so the view is told only of changes. With no pins the text is empty, as
  // in a new state, and nothing is sent until the first pin; removing the last pin does send the
  // empty list.
  if (text == st.anchors) return;
  st.anchors = std::move(text);
  st.view->SetAnchors(anchors);
}

// Takes several frames when the comment is on another page. With page /a shown and the comment on
// /b, the first call navigates and clears ready; once OnReady has reported /b, a later call opens
// the comment and marks the token handled. If the page lands elsewhere, navigated stops a second
// attempt for the same token.
void Host::syncEdit(const Embed& e, webState& st) {
  if (!edit_ || !st.ready) return;
  const editRequest req = *edit_;
  if (req.embedURL != e.URL || st.handled == req.token) return;
  std::vector<logic::QuoteComment> quotes;
  if (opts_.Quotes) quotes = opts_.Quotes->Quotes();
  const logic::QuoteComment* q = findQuote(quotes, req.id);
  if (!q || !q->Preview) return;
  if (st.pageURL == q->Preview->PageURL) {
    st.handled = req.token;
    st.view->OpenComment(req.id);
    return;
  }
  if (st.navigated == req.token) return;
  st.navigated = req.token;
  st.ready = false;
  st.view->Navigate(q->Preview->PageURL);
}

void Host::Sync(ui::Context& c) {
  // Reports come first, so that the steps below see the current page and ready state. Labels are
  // settled before ensureWeb, which hands them to a new view in its config.
  runQueued(c);

  std::map<std::string, std::string> labels;
  for (const auto& [id, key] : kLabels) labels[std::string(id)] = tr(key);
  std::string labelsKey = render(labels);
  if (labelsKey != labelsKey_) {
    labelsKey_ = std::move(labelsKey);
    labels_ = std::move(labels);
    for (auto& [k, st] : webs_)
      if (st->view) st->view->SetLabels(labels_);
  }

  const std::string openKey = open_ && open_->IsWeb() ? open_->VisitKey() : "";
  // Collected first because drop erases from the map being walked.
  std::vector<std::string> stale;
  for (const auto& [k, st] : webs_)
    if (k != openKey) stale.push_back(k);
  for (const std::string& k : stale) drop(k);

  if (openKey.empty()) return;
  const Embed e = *open_;
  webState* st = ensureWeb(e);
  if (!st->view) return;
  syncAnchors(e, *st);
  syncEdit(e, *st);
}

void Host::reload() {
  if (webState* st = activeWeb(); st && st->view) st->view->Reload();
}

void Host::closeButton() {
  if (webState* st = activeWeb(); st && st->comment) {
    // Comment mode ends before the preview closes, since the view lives on until the next Sync and
    // would still be in that mode if reopened before then.
    st->comment = false;
    if (st->view) st->view->SetCommentMode(false);
  }
  Close();
}

}  // namespace nadro::screens::embed
