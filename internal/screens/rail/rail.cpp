/*
 * Keeps the rail's panel sizes, the badge watch of the current folder and the open diff or files
 * tab in step with the props it is given. Sync stores the props and replaces the badge watch when
 * its key changes; syncTabs does the same for the two tabs. OpenFile and FileSource read the
 * session held by the badge watch, so they yield nothing until that session has a URL. Close ends
 * it all, after which Sync, syncTabs and OpenFile return at once.
 */
#include "internal/logic/memory_storage.h"
#include "internal/screens/rail/rail.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/json/json.h"
#include "ruvo/ui/ui.h"
#include "base/path/path.h"
#include "internal/screens/rail/difftab.h"
#include "internal/screens/rail/files.h"

namespace nadro::screens::rail {

namespace {

// JSON quoting keeps the parts apart whatever characters they hold: "a,b" and "c" give another key
// than "a" and "b,c". A failed marshal gives an empty string.
std::string compact(const std::vector<std::string>& parts) {
  auto text = base::json::Marshal(parts);
  return text.ok() ? *text : std::string();
}

constexpr double kDefaultWidth = 280, kMinWidth = 220, kMaxWidth = 480;
constexpr double kDefaultHistory = 200, kMinHistory = 90;

}  // namespace

std::string sessionKey(const std::string& host, const std::string& mux, const std::string& folder) {
  return compact({host, mux, folder});
}

// Host and mux are encoded first, and that text is encoded again as a single part. The result is
// an array of two strings where sessionKey has three, so the keys of one folder differ.
std::string badgeKey(const std::string& host, const std::string& mux, const std::string& folder) {
  return compact({compact({host, mux}), folder});
}

std::string FileDrag::PromptInsertion() const {
  if (RelPath.starts_with("@")) return RelPath + " ";
  return "@" + RelPath + " ";
}

debouncer::debouncer(Rail& r, base::Runner& owner, std::chrono::nanoseconds d, std::function<void()> fn)
    : r_(r), d_(d), st_(std::make_shared<state>()), send_(owner.Sender()) {
  st_->fn = std::move(fn);
}

debouncer::~debouncer() { stop(); }

// Each call restarts the wait, so a burst of kicks runs fn once, d_ after the last of them.
void debouncer::kick() {
  if (t_) t_.Stop();
  uint64_t gen = ++st_->n;
  st_->pending = true;
  // Held weakly so that a waiting timer does not keep the state alive once the debouncer is gone.
  std::weak_ptr<state> w = st_;
  t_ = r_.timers().AfterFunc(d_, [send = send_, w, gen] {
    // The timer only posts the call; the check happens on delivery. A kick or stop in between has
    // raised n: after two kicks, the call with gen 1 finds n at 2 and returns, and the one with
    // gen 2 runs fn.
    send([w, gen] {
      auto st = w.lock();
      if (!st || st->n != gen) return;
      st->pending = false;
      st->fn();
    });
  });
}

// Raising n also voids a call that is already posted, which stopping the timer cannot reach.
void debouncer::stop() {
  ++st_->n;
  st_->pending = false;
  if (t_) t_.Stop();
}

Rail::Rail(Deps d) : d_(std::move(d)) {
  if (!d_.Runner) throw ui::Misuse("rail: no runner");
  kv_ = d_.Settings ? d_.Settings : std::make_shared<logic::MemoryStorage>();
  width_ = std::make_unique<logic::PanelDrag>(
      logic::NewPanelWidth(*kv_, std::string(kWidthKey), "left", kDefaultWidth, kMinWidth, kMaxWidth));
  history_ = std::make_unique<logic::PanelDrag>(logic::NewPanelHeight(
      *kv_, std::string(kHistoryKey), kDefaultHistory, kMinHistory, std::numeric_limits<double>::infinity()));
  sessions_ = std::make_unique<rail::sessions>(*this);
  diffCache_ = std::make_unique<rail::diffCache>();
  filesCache_ = std::make_unique<rail::filesCache>();
  timers_ = std::make_unique<base::Timers>(d_.Clock ? *d_.Clock : base::RealClock());
  runner_ = d_.Runner->Scope();
  if (d_.Hub) {
    unsubReset_ = d_.Hub->WatchSocketReset([send = runner_->Sender(), this] {
      send([this] { sessions_->redialAll(); });
    });
  }
}

Rail::~Rail() { Close(); }

// The tabs and the badge watch hold a reference to this rail, so they close while its timers and
// runner still work. A repeated call does nothing, which lets the destructor follow an explicit
// Close.
void Rail::Close() {
  if (closed_) return;
  unmountTabs();
  if (badge_) {
    badge_->close();
    badge_.reset();
  }
  if (unsubReset_) {
    unsubReset_();
    unsubReset_ = nullptr;
  }
  closed_ = true;
  timers_->Close();
  runner_->Close();
}

void Rail::Sync(const Props& p) {
  if (closed_) return;
  p_ = p;
  // The folder is left out of this key, so changing folders on the same host and mux keeps a
  // reveal request.
  if (std::string k = sessionKey(p.Host, p.Mux, ""); k != hostKey_) {
    hostKey_ = std::move(k);
    reveal_.reset();
  }
  // An empty key means no watch is wanted, so suspending closes a running one.
  std::string want = !p.Suspended && !p.Cwd.empty() ? badgeKey(p.Host, p.Mux, p.Cwd) : std::string();
  if (badge_ && badge_->cacheKey() != want) {
    badge_->close();
    badge_.reset();
  }
  if (!badge_ && !want.empty()) badge_ = std::make_unique<badgeWatch>(*this, p.Host, p.Mux, p.Cwd);
  if (badge_) badge_->sync();
}

void Rail::resizeFrame(bool dragged, float dx) {
  if (!dragged) {
    if (!resizing_) return;
    resizing_ = false;
    width_->End();
    return;
  }
  if (!resizing_) {
    resizing_ = true;
    resizeAcc_ = 0;
    width_->Begin(0, 0);
  }
  // The distance is summed over the drag so that clamping at a bound does
  // not lose the pointer's position.
  resizeAcc_ += dx;
  // Move gets the whole distance since Begin, not the last step: steps of 5, 5 and -3 pass 5, 10
  // and 7.
  width_->Move(resizeAcc_);
}

void Rail::Show(const rail::Tab& t) {
  tab_ = t;
  if (d_.SetCollapsed) d_.SetCollapsed(false);
}

std::pair<Badge, bool> Rail::DiffBadge() const {
  if (!badge_ || !badge_->badge()) return {Badge{}, false};
  return {*badge_->badge(), true};
}

void Rail::NoteRepoBranch(const std::string& host, const std::string& mux, const std::string& folder, bool flag) {
  sessions_->noteRepoBranch(host, mux, folder, flag);
}

void Rail::ResetSessions() { sessions_->clear(); }

// The nonce tells a repeated request for the same path from the one before: first 1, then 2.
void Rail::Locate(const std::string& path) {
  reveal_ = revealRequest{path, reveal_ ? reveal_->nonce + 1 : 1};
  tab_ = std::string(kTabFiles);
}

// A tab is tied to its host, mux and folder; when one changes, it is closed and a new one built
// instead of being reused.
void Rail::syncTabs(const rail::Tab& tab, const Props& p) {
  if (closed_) return;
  std::string key = sessionKey(p.Host, p.Mux, p.Cwd);
  bool wantFiles = tab == kTabFiles && !p.Cwd.empty() && !p.Suspended;
  if (files_ && (!wantFiles || files_->key != key)) {
    files_->close();
    files_.reset();
  }
  bool want = tab == kTabDiff && !p.Cwd.empty() && !p.Suspended;
  if (diff_ && (!want || diff_->key != key)) {
    diff_->close();
    diff_.reset();
  }
  if (want && !diff_) diff_ = std::make_unique<rail::diffTab>(*this, p.Host, p.Mux, p.Cwd);
  if (diff_) diff_->sync();
  if (wantFiles && !files_) files_ = std::make_unique<rail::filesTab>(*this, p.Host, p.Mux, p.Cwd);
  if (files_) files_->sync();
}

void Rail::unmountTabs() {
  if (files_) {
    files_->close();
    files_.reset();
  }
  if (!diff_) return;
  diff_->close();
  diff_.reset();
}

// The last value tells whether there is a source at all. An unset Git counts as true.
std::tuple<std::string, std::string, bool, bool> Rail::FileSource() const {
  if (!badge_ || !badge_->session() || badge_->session()->URL.empty()) return {"", "", false, false};
  const diffSession& s = *badge_->session();
  return {s.host, s.URL, s.Git.value_or(true), true};
}

namespace {

// The path relative to the files root of folder, and whether it lies
// strictly inside it. The root is the daemon's answer, else the folder.
std::pair<std::string, bool> relToRoot(const base::Context& ctx, FilesGateway& gw, const std::string& host,
                                       const std::string& folder, const std::string& path) {
  std::string root = gw.FilesRoot(ctx, host, folder).value_or(folder);
  while (!root.empty() && root.back() == '/') root.pop_back();
  // The slash keeps siblings out: with root /a/b, the path /a/bc does not match. A root of "/" was
  // stripped to nothing and becomes "/" again here.
  std::string prefix = root + "/";
  if (path.starts_with(prefix) && path.size() > prefix.size()) return {path.substr(prefix.size()), true};
  return {path, false};
}

}  // namespace

void Rail::OpenFile(const std::string& path) {
  if (closed_ || !badge_ || !d_.OpenEmbed) return;
  const sessionPtr& s = badge_->session();
  auto* gw = dynamic_cast<FilesGateway*>(d_.Gateway.get());
  // Only absolute paths name a file of the host.
  if (!s || s->URL.empty() || !gw || !path.starts_with("/")) return;
  std::string url = s->URL, folder = s->cwd, host = p_.Host, clean = base::path::Clean(path);
  struct target {
    std::string rel, url;
  };
  // The session may be replaced while this runs, hence the copied strings; the captured g keeps
  // the gateway behind the raw gw alive. A file outside the session's root is served from a diff
  // started on its parent folder.
  start(
      std::chrono::seconds(10),
      [g = d_.Gateway, gw, url, folder, host, clean](const base::Context& ctx) -> std::optional<target> {
        auto [rel, inside] = relToRoot(ctx, *gw, host, folder, clean);
        if (inside) return target{rel, url};
        // For /x the last slash is at 0, and the minimum of 1 makes the parent "/" instead of an
        // empty path.
        std::string parent = clean.substr(0, std::max<size_t>(clean.rfind('/'), 1));
        auto started = g->StartDiff(ctx, host, parent);
        if (!started.ok() || started->URL.empty()) return std::nullopt;
        std::tie(rel, inside) = relToRoot(ctx, *gw, host, parent, clean);
        if (!inside) return std::nullopt;
        return target{rel, started->URL};
      },
      [this](std::optional<target> t) {
        if (!t) return;
        if (files_) files_->located.clear();
        if (d_.OpenEmbed) d_.OpenEmbed(Embed{"file", t->rel, t->url, t->rel, ""});
      });
}

base::Error Rail::revealLocal(const std::string& path) {
  if (d_.Reveal) return d_.Reveal(path);
  return base::Error::New("no file manager");
}

// An argument without a value keeps the cached part, so each part can be updated on its own.
void Rail::updateDiffCache(const std::string& key, std::optional<diffLoad> load, std::optional<historyLoad> history,
                           std::optional<hook::gatewayapi::BranchList> branches) {
  diffCacheEntry old = diffCache_->Take(key).value_or(diffCacheEntry{});
  diffCacheEntry e;
  e.Load = load ? std::move(load) : std::move(old.Load);
  e.History = history ? std::move(history) : std::move(old.History);
  e.Branches = branches ? std::move(branches) : std::move(old.Branches);
  diffCache_->Set(key, std::move(e));
}

}  // namespace nadro::screens::rail
