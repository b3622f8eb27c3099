/*
 * Runs terminals attached to host streams: it builds them, dials their streams, keeps recently
 * left ones parked for a quick return, and tears them down. Create joins an attach, its stream
 * connection and its emulator, then connect dials in a function handed to d_.go; Park and Adopt
 * move the attach out of view and back, and Dispose ends it. Sockets being closed go to closing_,
 * which dial waits on for the same host before it opens another. The pool's mu_ guards its lists
 * and the attach's mu_ its status and flags. Dispose takes both in turn, so it must be called with
 * neither held.
 */
#include "internal/screens/session/pool.h"

#include <algorithm>
#include <map>

#include "internal/screens/session/lines.h"
#include "internal/screens/session/tivrasock.h"

namespace nadro::screens::session {

namespace {

// Incremented before use, so the first attach gets id 1.
std::atomic<uint64_t> nextAttachID{0};

constexpr std::chrono::seconds kDialLimit{20};
// An APC string, from ESC _ to ESC \, which noteFocus writes to the stream.
constexpr std::string_view kClaim = "\x1b_nadro-claim\x1b\\";

// Null both for no error and for an error of another type, so callers test it before reading a
// field.
const DialStatus* statusOf(const base::Error& e) { return e ? base::As<DialStatus>(e) : nullptr; }

// 429 is HTTP's Too Many Requests. It is the one failure connect answers by evicting parked
// attaches and dialling again.
bool refused(const base::Result<std::shared_ptr<ptySocket>>& r) {
  const DialStatus* s = r ? nullptr : statusOf(r.error());
  return s && s->Status == 429;
}

}  // namespace

term::Font terminalFont(const logic::TerminalPrefs& p) {
  static constexpr std::string_view fallback = "JetBrainsMono Nerd Font, JetBrains Mono, monospace";
  // Only spaces are trimmed. " Foo " becomes "Foo" followed by the fallback list, while a name of
  // spaces alone counts as empty and gives the fallback list by itself.
  std::string_view f = p.TerminalFont;
  while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
  term::Font font;
  font.Family = f.empty() || f == "default" ? std::string(fallback) : std::string(f) + ", " + std::string(fallback);
  font.Size = static_cast<float>(p.FontSize);
  return font;
}

// The pool must be owned by a shared_ptr, because Create hands weak_from_this to the attach and to
// the terminal callbacks.
std::shared_ptr<pool> pool::Make(Deps d) { return std::shared_ptr<pool>(new pool(std::move(d))); }

pool::pool(Deps d)
    : d_(std::move(d)), closing_(d_.go, d_.clock ? *d_.clock : base::RealClock()) {}

void pool::add(const std::shared_ptr<attach>& a) {
  std::lock_guard lock(mu_);
  live_.push_back(a);
}

// The caller needs its own reference to the attach, since the ones erased here may be the last.
void pool::remove(const attach* a) {
  std::lock_guard lock(mu_);
  std::erase_if(live_, [&](const auto& x) { return x.get() == a; });
  std::erase_if(parked_, [&](const auto& x) { return x.get() == a; });
}

// A new object replaces the old one instead of changing it, so a callback still running keeps a
// consistent set of handlers.
void pool::SetHandlers(TerminalHandlers h) {
  std::lock_guard lock(mu_);
  handlers_ = std::make_shared<const TerminalHandlers>(std::move(h));
}

std::shared_ptr<const TerminalHandlers> pool::handlers() {
  std::lock_guard lock(mu_);
  return handlers_;
}

// Returns a copy, so callers can loop over it and call Dispose, which changes live_ under the same
// lock.
std::vector<std::shared_ptr<attach>> pool::attaches() {
  std::lock_guard lock(mu_);
  return live_;
}

std::vector<std::shared_ptr<attach>> pool::parked() {
  std::lock_guard lock(mu_);
  return parked_;
}

std::shared_ptr<const term::Theme> terminalTheme(const theme::Theme& th) {
  // Themes live as long as the program: one converted record per theme.
  static std::mutex mu;
  static std::map<const theme::Theme*, std::shared_ptr<const term::Theme>> made;
  std::lock_guard lock(mu);
  auto& out = made[&th];
  if (!out) {
    const auto& in = th.Terminal();
    auto t = std::make_shared<term::Theme>();
    t->Foreground = in.Foreground;
    t->Background = in.Background;
    t->Cursor = in.Cursor;
    t->CursorText = in.CursorText;
    t->Selection = in.Selection;
    t->SelectionText = in.SelectionText;
    t->Search = in.Search;
    t->SearchText = in.SearchText;
    t->SearchSelected = in.SearchSelected;
    t->SearchSelectedText = in.SearchSelectedText;
    t->Palette = in.Palette;
    out = std::move(t);
  }
  return out;
}

term::Options terminalOptions(std::shared_ptr<streamConn> conn, const theme::Theme& th,
                              const logic::TerminalPrefs& p) {
  term::Options o;
  o.Conn = std::move(conn);
  o.Font = terminalFont(p);
  o.Theme = o.DarkTheme = terminalTheme(th);
  o.Cursor = p.CursorStyle == "bar" ? term::CursorBar : p.CursorStyle == "underline" ? term::CursorUnderline
                                                                                     : term::CursorBlock;
  o.NoBlink = !p.CursorBlink;
  o.OptionAsAlt = p.MacOptionIsMeta;
  o.CopyOnSelect = p.CopyOnSelect ? 1 : 0;
  return o;
}

// Callbacks hold the attach and the pool weakly: the attach owns the connection and terminal that
// store them, and a strong reference would form a cycle that is never freed.
base::Result<std::shared_ptr<Attach>> pool::Create(const AttachSpec& wanted, const logic::TerminalPrefs& p) {
  auto a = std::shared_ptr<attach>(new attach(weak_from_this(), wanted, p));
  a->th_ = th_;
  std::weak_ptr<attach> wa = a;
  // Colour-scheme reporting answers the host through the stream; a pane
  // stream is one pane, never the multiplexer's own client.
  logic::TerminalThemeReportingOptions ro;
  ro.Mux = wanted.StreamPane.empty() ? wanted.Mux : std::string();
  a->report_ = logic::InstallTerminalThemeReporting(
      [wa](std::string_view reply) {
        if (auto a = wa.lock(); a && a->conn_) (void)a->conn_->Write(reply);
      },
      std::move(ro), logic::ThemeReportState{th_->Mode, th_->Xterm});
  streamConn::Options co;
  co.onOutput = [report = a->report_](std::string_view out) { report->Feed(out); };
  co.onEnd = [wa](std::string reason, base::Error) {
    if (auto a = wa.lock()) a->ended(reason);
  };
  if (d_.writeClipboard) {
    // Only the current attach (shown or kept behind the chat) may write the
    // clipboard; a parked one is a pane the user has left.
    co.clipboard = [wa, write = d_.writeClipboard](std::string text) {
      auto a = wa.lock();
      if (a && !a->parked() && !a->Disposed()) write(std::move(text));
    };
  }
  // Snapshots are used only for a vez stream with no host. The token goes out with the dial
  // request, and its presence also rules out a roaming link and enables the focus claim.
  if (wanted.Mux == "vez" && wanted.Host.empty()) {
    a->snapshot_ = newSnapshotToken();
    co.snapshotToken = a->snapshot_;
    co.restore = [wa](std::string snap) {
      auto a = wa.lock();
      if (!a || !a->term_) return;
      if (base::Error err = a->term_->Restore(snap)) a->conn_->write(dimLine("snapshot: " + err.Message()));
    };
  }
  a->conn_ = std::make_shared<streamConn>(std::move(co));

  term::Options o = terminalOptions(a->conn_, *th_, p);
  o.NoClipboardWrite = true;  // OSC 52 is taken out of the stream before the emulator
  std::weak_ptr<pool> wp = weak_from_this();
  // Handlers are looked up at each call, so SetHandlers reaches terminals made earlier. With the
  // pool gone or the handler unset, the link, paste, drop and key callbacks return false.
  o.OpenLink = [wp](const std::string& link) {
    auto p = wp.lock();
    auto h = p ? p->handlers() : nullptr;
    return h && h->OpenLink && h->OpenLink(link);
  };
  o.OnPaste = [wa, wp](const auto&) {
    auto a = wa.lock();
    auto p = wp.lock();
    auto h = p ? p->handlers() : nullptr;
    return a && h && h->PasteFiles && h->PasteFiles(*a);
  };
  o.OnDrop = [wa, wp](const std::vector<std::string>& paths) {
    auto a = wa.lock();
    auto p = wp.lock();
    auto h = p ? p->handlers() : nullptr;
    return a && h && h->DropFiles && h->DropFiles(*a, paths);
  };
  o.OnKey = [wa, wp](ui::Modifiers mods, ui::KeyboardKey k) {
    auto a = wa.lock();
    auto p = wp.lock();
    auto h = p ? p->handlers() : nullptr;
    return a && h && h->Key && h->Key(*a, mods, k);
  };
  o.OnScroll = [wa](float lines) {
    auto a = wa.lock();
    return a && a->scrollStream(lines);
  };
  // Zoom belongs to the block's preferences, never the terminal's own font.
  o.OnZoom = [wp](term::Zoom z) {
    auto p = wp.lock();
    auto h = p ? p->handlers() : nullptr;
    if (h && h->Zoom) h->Zoom(z.Steps, z.Reset);
    // Reported as handled even when no handler is set, which keeps the terminal from zooming by
    // itself.
    return true;
  };
  auto made = d_.newTerminal ? d_.newTerminal(std::move(o)) : term::Terminal::New(std::move(o));
  if (!made) {
    // The attach is not in the pool yet, so nothing else would dispose its report.
    a->report_->Dispose();
    return made.error();
  }
  a->term_ = *made;
  // Listed before dialling, so theme changes and DisposeAll also reach an attach that is still
  // connecting.
  add(a);
  a->connect(wanted.StreamPane);
  return std::shared_ptr<Attach>(a);
}

void pool::Park(std::shared_ptr<Attach> base, const std::string&) {
  auto a = std::dynamic_pointer_cast<attach>(base);
  if (!a) return;
  std::string status;
  {
    std::lock_guard lock(a->mu_);
    if (a->disposed_) return;
    a->parked_ = true;
    // Focus requests are dropped, so a stream that turns live while parked leaves none to be
    // picked up later.
    a->autoFocus_ = a->wantFocus_ = a->termFocused_ = false;
    status = a->status_;
  }
  // An attach whose tab has closed or whose stream has ended is of no use to a later Adopt and
  // goes now.
  if ((!a->wanted.TabID.empty() && d_.tabOpen && !d_.tabOpen(a->wanted.TabID)) || status == "closed" ||
      status == "error") {
    a->Dispose();
    return;
  }
  std::vector<std::shared_ptr<attach>> drop;
  {
    std::lock_guard lock(mu_);
    // Takes this attach out so that it is parked again at the newest end, and drops another one
    // with the same key, leaving Adopt a single match.
    std::erase_if(parked_, [&](const auto& x) {
      if (x == a || x->wanted.Key != a->wanted.Key) return x == a;
      drop.push_back(x);
      return true;
    });
    parked_.push_back(a);
    // At most two parked gateway streams per host; roaming links are not
    // counted against the daemon's limit.
    std::vector<std::shared_ptr<attach>> host;
    for (const auto& x : parked_) {
      auto s = x->conn_->current();
      // An attach still dialling has no socket; the cast of null gives null, so it is counted as a
      // gateway stream.
      if (x->wanted.Host == a->wanted.Host && !dynamic_cast<roamingSocket*>(s.get())) host.push_back(x);
    }
    // The list runs from oldest to newest. With three streams and a limit of two, only i = 0
    // satisfies i + 2 < 3, so the oldest goes and the one just parked stays.
    for (size_t i = 0; i + kParkedPerHost < host.size(); ++i) drop.push_back(host[i]);
    std::erase_if(parked_, [&](const auto& x) { return std::find(drop.begin(), drop.end(), x) != drop.end(); });
    // And at most eight parked in all, so visited sessions do not each keep
    // a terminal and a host process.
    while (parked_.size() > kParkedMax) {
      drop.push_back(parked_.front());
      parked_.erase(parked_.begin());
    }
  }
  // Done after the lock is released, because Dispose calls remove, which locks mu_ again.
  for (const auto& x : drop) x->Dispose();
}

// Returns null when nothing usable is parked under the key. The stream may have ended since it was
// parked, so the status is checked again and a dead attach is disposed instead of returned.
std::shared_ptr<Attach> pool::Adopt(const std::string& key) {
  std::shared_ptr<attach> a;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(parked_.begin(), parked_.end(), [&](const auto& x) { return x->wanted.Key == key; });
    if (it == parked_.end()) return nullptr;
    a = *it;
    parked_.erase(it);
  }
  {
    std::lock_guard lock(a->mu_);
    if (a->status_ != "closed" && a->status_ != "error" && !a->disposed_) {
      a->parked_ = false;
      return a;
    }
  }
  a->Dispose();
  return nullptr;
}

void pool::DropParked(const std::string& key) {
  if (auto a = Adopt(key)) a->Dispose();
}

void pool::ApplyPrefs(const logic::TerminalPrefs& p) {
  for (const auto& a : attaches()) a->ApplyPrefs(p);
}

void pool::ApplyTheme(const theme::Theme& th) {
  // Themes are compared by address, so the one passed in must outlive the pool's use of it.
  if (th_ == &th) return;
  th_ = &th;
  for (const auto& a : attaches()) a->ApplyTheme(th);
}

void pool::releaseTab(const std::string& tabID) {
  for (const auto& a : attaches())
    if (a->wanted.TabID == tabID) a->Dispose();
}

void pool::DisposeAll() {
  for (const auto& a : attaches()) a->Dispose();
}

// True only when every terminal that was ending at the time of the call has finished and the
// teardowns end within their own limit.
bool pool::Wait(const base::Context& ctx) {
  std::vector<std::shared_ptr<term::Terminal>> ending;
  {
    std::lock_guard lock(mu_);
    ending = ending_;
  }
  // A reader ends once its stream is shut and the socket it was reading has
  // closed in the background; the terminal's Done context says it has.
  bool all = true;
  for (const auto& t : ending) {
    base::Context done = t->Done();
    // Ends at whichever comes first, the caller's context or the terminal's. Done is therefore
    // tested again below to tell a finished reader from a caller that gave up.
    auto [either, cancel] = base::WithCancel(ctx);
    auto stop = done.AfterDone(cancel);
    either.Wait();
    stop();
    cancel();
    if (!done.Done()) {
      all = false;
      break;
    }
  }
  {
    std::lock_guard lock(mu_);
    // Unfinished terminals stay listed for a later Wait.
    std::erase_if(ending_, [](const auto& t) { return t->Done().Done(); });
  }
  // This copy would otherwise keep the terminals alive while their teardown is awaited. The
  // teardown wait runs even if a reader was late, as it stands first in the condition.
  ending.clear();
  // A reader still holding its terminal tears it down on its way out.
  return term::WaitTeardowns(kCloseWait) && all;
}

// Disposes the parked attaches that pick accepts and waits for their hosts' sockets to close, so
// that the daemon has room when the caller dials again. False means nothing was evicted and a
// retry would be pointless.
bool pool::evict(const std::function<bool(const attach&)>& pick) {
  std::vector<std::shared_ptr<attach>> picked;
  {
    std::lock_guard lock(mu_);
    for (const auto& x : parked_)
      if (pick(*x)) picked.push_back(x);
  }
  for (const auto& x : picked) x->Dispose();
  for (const auto& x : picked) (void)closing_.wait(x->wanted.Host, base::Context());
  return !picked.empty();
}

// The sidebar choice is taken from the preferences here and not changed by ApplyPrefs.
attach::attach(std::weak_ptr<pool> p, AttachSpec s, const logic::TerminalPrefs& prefs)
    : id(++nextAttachID),
      wanted(std::move(s)),
      tmuxStream(wanted.Mux == "tmux" && !wanted.StreamPane.empty()),
      pool_(std::move(p)),
      streamPane_(wanted.StreamPane),
      hideSidebar_(prefs.HideHerdrSidebar && !prefs.HerdrPaneStreams),
      prefs_(prefs) {}

std::string attach::Status() {
  std::lock_guard lock(mu_);
  return status_;
}

std::string attach::StreamPane() {
  std::lock_guard lock(mu_);
  return streamPane_;
}

bool attach::Disposed() {
  std::lock_guard lock(mu_);
  return disposed_;
}

bool attach::parked() {
  std::lock_guard lock(mu_);
  return parked_;
}

void attach::SetAutoFocus(bool on) {
  std::lock_guard lock(mu_);
  autoFocus_ = on;
}

// Reading the request clears it, so one request gives focus once.
bool attach::takeFocus() {
  std::lock_guard lock(mu_);
  return std::exchange(wantFocus_, false);
}

void attach::noteFocus(bool focused) {
  bool claim;
  {
    std::lock_guard lock(mu_);
    // Only the change from unfocused to focused sends a claim; repeated focus reports do not.
    claim = focused && !termFocused_ && !snapshot_.empty() && status_ == "live";
    termFocused_ = focused;
  }
  if (claim) (void)conn_->Write(kClaim);
}

std::string attach::Text() { return term_->Text(); }

void attach::Type(const std::string& bytes) { term_->Send(bytes); }

void attach::Paste(const std::string& text) { term_->Paste(text); }

// Notifies only on a change, and after unlocking, since a listener that asks for Status would lock
// mu_ again.
void attach::setStatus(const std::string& s) {
  bool changed, disposed;
  {
    std::lock_guard lock(mu_);
    changed = status_ != s;
    status_ = s;
    if (s == "live" && autoFocus_) wantFocus_ = true;
    disposed = disposed_;
  }
  if (changed && !disposed)
    if (auto p = pool_.lock(); p && p->d_.notify) p->d_.notify();
}

// Starts a dial and cancels the one before it. The function passed to go holds a strong reference,
// so the attach lives until that dial has been dealt with.
void attach::connect(const std::string& pane) {
  auto p = pool_.lock();
  if (!p) return;
  base::Context ctx;
  base::CancelFunc cancel;
  bool hide;
  {
    std::lock_guard lock(mu_);
    if (disposed_) return;
    // Cancelling and replacing happen under one lock, so Dispose finds the newest dial's cancel
    // function.
    if (cancelDial_) cancelDial_();
    std::tie(ctx, cancel) = base::WithCancel(base::Context());
    cancelDial_ = cancel;
    hide = hideSidebar_;
  }
  setStatus("connecting");
  p->d_.go([self = shared_from_this(), ctx, cancel, pane, hide] {
    auto p = self->pool_.lock();
    if (!p) return cancel();
    auto r = self->dial(ctx, pane, hide);
    // First makes room among this host's parked attaches. If the daemon still reports too many
    // streams, those of all hosts go, which makes three dials at most.
    if (refused(r) && p->evict([&](const attach& x) { return x.wanted.Host == self->wanted.Host; }))
      r = self->dial(ctx, pane, hide);
    if (refused(r) && statusOf(r.error())->DaemonError == "too many pty streams" &&
        p->evict([](const attach&) { return true; }))
      r = self->dial(ctx, pane, hide);
    bool stale;
    std::string want;
    {
      std::lock_guard lock(self->mu_);
      want = self->streamPane_;
      // The result is unwanted if the attach was disposed, a newer connect cancelled this dial, or
      // the pane changed meanwhile. A tmux stream is exempt from the last, as it can switch panes
      // once connected.
      stale = self->disposed_ || ctx.Done() || (!pane.empty() && !self->tmuxStream && want != pane);
    }
    if (stale) {
      // The socket did open, so it must still be closed and counted as closing for its host.
      if (r) p->closing_.track(self->wanted.Host, *r);
    } else if (!r) {
      const DialStatus* st = statusOf(r.error());
      self->conn_->write(dimLine(st && !st->DaemonError.empty() ? st->DaemonError : r.error().Message()));
      self->dialFailed();
    } else if (self->conn_->install(*r)) {
      // Retarget had no socket to switch during the dial. Dialled for %1 and moved to %2
      // meanwhile, the stream is told to select %2 here.
      if (self->tmuxStream && !want.empty() && want != pane) (void)(*r)->Select(want);
      self->setStatus("live");
    }
    cancel();
  });
}

base::Result<std::shared_ptr<ptySocket>> attach::dial(const base::Context& ctx, const std::string& pane, bool hide) {
  auto p = pool_.lock();
  if (!p) return base::Canceled;
  base::Clock& clock = p->d_.clock ? *p->d_.clock : base::RealClock();
  // Runs before the dial's time limit starts, so waiting for old sockets does not use up the 20
  // seconds; only ctx can cut it short.
  if (base::Error err = p->closing_.wait(wanted.Host, ctx)) return err;
  auto [cols, rows] = conn_->size();
  // Until the connection has been given a size, the emulator's own is used.
  if (cols <= 0 || rows <= 0) std::tie(cols, rows) = term_->Size();
  auto [dctx, cancel] = base::WithTimeout(ctx, kDialLimit, clock);
  // The roaming link comes first. Once a link and a command are found, a failure to open it is
  // returned and the gateway is not tried.
  if (auto roam = tivraArgv(dctx, pane, hide)) {
    const theme::Theme* th;
    {
      std::lock_guard lock(mu_);
      // Copied under the lock because ApplyTheme may replace the pointer during a dial.
      th = th_;
    }
    TivraStats stats;
    if (p->d_.onTivraStats)
      stats = [f = p->d_.onTivraStats, host = wanted.Host](std::chrono::nanoseconds rtt, const std::string& text) {
        f(host, rtt, text);
      };
    auto r = openTivra(dctx, *roam->first, roam->second, cols, rows, tivraAppearance(*th), std::move(stats));
    cancel();
    if (!r.ok()) return r.error();
    return std::shared_ptr<ptySocket>(*r);
  }
  DialRequest req;
  // A named tmux server travels inside the mux field: server "work" gives "tmux:work", and an
  // empty one plain "tmux".
  req.Mux = wanted.Mux == "tmux" && !wanted.TmuxServer.empty() ? "tmux:" + wanted.TmuxServer : wanted.Mux;
  req.MuxSession = wanted.MuxSession;
  req.Pane = pane;
  req.Cols = cols;
  req.Rows = rows;
  req.HideSidebar = hide;
  req.Snapshot = snapshot_;
  req.Host = wanted.Host;
  auto r = p->d_.dialPTY ? p->d_.dialPTY(dctx, req)
                         : base::Result<std::shared_ptr<ptySocket>>(base::Error::New("no terminal streams"));
  cancel();
  return r;
}

std::optional<std::pair<std::shared_ptr<tivra::Link>, std::vector<std::string>>> attach::tivraArgv(
    const base::Context& ctx, const std::string& pane, bool hide) {
  auto p = pool_.lock();
  // Pane streams, snapshot streams and attaches with no host go through the gateway, as does any
  // pool without the two link hooks.
  if (!p || !pane.empty() || !snapshot_.empty() || wanted.Host.empty() || !p->d_.tivraLink || !p->d_.attachCommand)
    return std::nullopt;
  auto link = p->d_.tivraLink(wanted.Host);
  if (!link) return std::nullopt;
  DialRequest req;
  req.Mux = wanted.Mux == "tmux" && !wanted.TmuxServer.empty() ? "tmux:" + wanted.TmuxServer : wanted.Mux;
  req.MuxSession = wanted.MuxSession;
  req.HideSidebar = hide;
  req.Host = wanted.Host;
  auto argv = p->d_.attachCommand(ctx, req);
  if (argv.empty()) return std::nullopt;  // the gateway stream instead
  return std::make_pair(std::move(link), std::move(argv));
}

// A parked attach has nobody to show the error to, so it is disposed; one in use stays with its
// message on screen.
void attach::dialFailed() {
  if (parked())
    Dispose();
  else
    setStatus("error");
}

// Dispose also ends the stream, so a disposed attach returns before it writes a line or changes
// its status.
void attach::ended(const std::string& reason) {
  if (parked()) return Dispose();
  if (Disposed()) return;
  if (!reason.empty()) conn_->write(dimLine(reason));
  setStatus("closed");
}

// Has an effect only on an attach made for a single pane; one with an empty pane shows the whole
// multiplexer and is left alone.
void attach::Retarget(const std::string& pane) {
  {
    std::lock_guard lock(mu_);
    if (disposed_ || streamPane_.empty() || streamPane_ == pane) return;
    streamPane_ = pane;
  }
  if (tmuxStream) {
    // With no socket yet, the new pane is already recorded and connect selects it after installing
    // the stream.
    if (auto s = conn_->current()) (void)s->Select(pane);
    return;
  }
  if (auto old = conn_->detach())
    if (auto p = pool_.lock()) p->closing_.track(wanted.Host, std::move(old));
  // ESC c is the terminal's full reset. It clears the old pane's screen and modes, and comes
  // before connect so that it cannot wipe the new pane's output.
  conn_->write("\x1b" "c");
  connect(pane);
}

void attach::ApplyPrefs(const logic::TerminalPrefs& p) {
  logic::TerminalPrefs old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(prefs_, p);
  }
  if (old.FontSize != p.FontSize || old.TerminalFont != p.TerminalFont) term_->SetFont(terminalFont(p));
  // Fed to the emulator and not to the stream, so the host never receives it.
  if (old.CursorStyle != p.CursorStyle || old.CursorBlink != p.CursorBlink)
    term_->Feed(cursorShape(p.CursorStyle, p.CursorBlink));
}

void attach::ApplyTheme(const theme::Theme& th) {
  const theme::Theme* old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(th_, &th);
  }
  if (old == &th) return;
  term_->SetTheme(terminalTheme(th), terminalTheme(th));
  report_->Update({th.Mode, th.Xterm});
}

// True means the scroll was taken, even while no socket is there to receive it; false leaves it to
// the terminal's own scrolling.
bool attach::scrollStream(float lines) {
  if (wanted.Mux != "herdr") return false;
  std::string pane;
  {
    std::lock_guard lock(mu_);
    pane = streamPane_;
  }
  if (pane.empty()) return false;
  if (auto s = conn_->current()) {
    // Capped before the cast, since converting a float beyond int's range is undefined. For -2.7
    // lines the call is Scroll(true, 2).
    int n = static_cast<int>(std::min(std::abs(lines), 1000.0f));
    (void)s->Scroll(lines < 0, n);
  }
  return true;
}

void attach::Dispose() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    if (disposed_) return;
    // Set before anything is torn down, so a second call returns at once, a dial in progress sees
    // its result as stale, and setStatus no longer notifies.
    disposed_ = true;
    cancel = std::move(cancelDial_);
  }
  // Called without the lock, in case cancelling runs code that needs it.
  if (cancel) cancel();
  auto p = pool_.lock();
  if (p) p->remove(this);
  // Closing is left to closing_, which makes the next dial to this host wait for it; with the pool
  // gone the socket is closed here.
  if (auto s = conn_->shut()) {
    if (p)
      p->closing_.track(wanted.Host, std::move(s));
    else
      (void)s->Close();
  }
  report_->Dispose();
  if (term_) {
    (void)term_->Close();
    if (p) {
      std::lock_guard lock(p->mu_);
      // Finished terminals are cleared on each disposal, so the list does not grow between calls
      // to Wait.
      std::erase_if(p->ending_, [](const auto& t) { return t->Done().Done(); });
      p->ending_.push_back(term_);
    }
  }
  // Comes last, so a listener finds the attach already out of the pool's lists.
  if (p && p->d_.notify) p->d_.notify();
}

}  // namespace nadro::screens::session
