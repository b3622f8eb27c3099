// Diff-app sessions shared by the rail's holders of one folder, and the
// repository badge.
#include <algorithm>
#include <charconv>
#include <utility>

#include "internal/screens/rail/rail.h"

namespace nadro::screens::rail {

namespace {

// Each limit bounds one background call: the first a StartDiff, the second a State or a Branches
// call.
constexpr auto kDialLimit = std::chrono::seconds(10);
constexpr auto kRefreshLimit = std::chrono::seconds(15);
constexpr auto kDebounce = std::chrono::milliseconds(200);

// Whether the daemon answered the request and refused it: a 4xx other than
// a time-out (408) or too many requests (429). Transport failures and 5xx
// are worth trying again soon; a refusal is not.
bool refusal(const base::Error& err) {
  // Without a KeyedFailure that has a numeric "status", the error counts as worth a retry. A
  // status of "404" gives true here; "429" and "503" give false.
  const KeyedFailure* f = base::As<KeyedFailure>(err);
  if (!f) return false;
  auto it = f->Params.find("status");
  if (it == f->Params.end()) return false;
  int status = 0;
  const std::string& v = it->second;
  if (std::from_chars(v.data(), v.data() + v.size(), status).ec != std::errc()) return false;
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

sessions::sessions(Rail& r) : r_(r) {}

// Holders with the same key share one session, and each acquire needs its own release. The session
// is returned before its dial has answered, so URL is empty at first unless the address was
// cached.
sessionPtr sessions::acquire(const std::string& host, const std::string& mux, const std::string& folder) {
  std::string key = sessionKey(host, mux, folder);
  if (auto it = live_.find(key); it != live_.end()) {
    it->second->refs++;
    // A new holder (the tab opened again) asks again after a refusal.
    if (it->second->refused) dial(it->second);
    return it->second;
  }
  auto s = std::make_shared<diffSession>();
  s->key = key;
  s->host = host;
  s->cwd = folder;
  s->refs = 1;
  // Holders use the last known address at once, before the dial returns.
  if (auto [e, ok] = dialCache_.Get(key); ok) {
    s->URL = e.URL;
    s->Git = e.Git;
  }
  // The session is in the map before the dial starts, so a second acquire of the same key joins it
  // instead of dialling on its own.
  live_[key] = s;
  dial(s);
  return s;
}

// The last release marks the session as disposed. A running dial or a retry already posted may
// still hold it, and both check this flag before they act.
void sessions::release(const sessionPtr& s) {
  if (--s->refs > 0) return;
  s->disposed = true;
  s->retry.Stop();
  if (auto it = live_.find(s->key); it != live_.end() && it->second == s) live_.erase(it);
}

// At most one dial runs per session. Calls that come meanwhile are folded into one follow-up:
// three calls during a dial lead to one more dial, not three.
void sessions::dial(const sessionPtr& s) {
  if (s->dialing) {
    s->again = true;
    return;
  }
  auto gw = r_.deps().Gateway;
  if (!gw) return;
  // This dial takes the place of a retry still waiting on its timer.
  s->retry.Stop();
  s->dialing = true;
  r_.start(
      kDialLimit,
      [gw, host = s->host, cwd = s->cwd](const base::Context& ctx) { return gw->StartDiff(ctx, host, cwd); },
      [this, s](base::Result<DiffAppInfo> res) {
        s->dialing = false;
        // The answer for a disposed session is dropped whole: it is not cached and sets no retry.
        if (s->disposed) return;
        s->refused = !res.ok() && refusal(res.error());
        if (!res.ok()) {
          // A failure leaves URL and Git alone, so holders keep the last known address while Err
          // tells what went wrong.
          s->Err = res.error().Message();
          // A refusal is an answer: the back-off of failures starts again.
          s->fails = s->refused ? 0 : s->fails + 1;
        } else {
          s->fails = 0;
          dialCache_.Set(s->key, dialEntry{res->URL, res->Git});
          // Once the folder is known as a repository, its mark goes, so that noteRepoBranch can
          // ask again should a later answer say otherwise.
          if (res->Git) branchRedialed_.Delete(s->key);
          s->URL = res->URL;
          s->Git = res->Git;
          s->Err.clear();
        }
        // A dial asked for meanwhile starts at once, even after a failure or a refusal; the
        // back-off applies when nobody asked.
        if (s->again) {
          s->again = false;
          dial(s);
        } else if (!res.ok() && !s->refused) {
          retryLater(s);
        }
      });
}

void sessions::retryLater(const sessionPtr& s) {
  // 1, 2, 4, then every 8 seconds, as the gateway's sockets reconnect.
  const auto wait = std::chrono::seconds(1LL << std::min(std::max(s->fails, 1) - 1, 3));
  // The session stores this timer, so the callback holds it weakly and does not keep it alive.
  // Whether it is disposed is checked when the posted function runs, since the last release may
  // come after the timer fired.
  std::weak_ptr<diffSession> w = s;
  Rail* r = &r_;
  s->retry = r_.timers().AfterFunc(wait, [this, r, w] {
    r->post([this, w] {
      auto s = w.lock();
      if (!s || s->disposed) return;
      dial(s);
    });
  });
}

void sessions::redialAll() {
  // A dial can end a session's life only from its result, so the map is
  // stable while dialling.
  for (auto& [_, s] : live_) dial(s);
}

// Handles a cached answer of "no repository" for a folder that is now reported with a branch. The
// mark in branchRedialed_ limits this to one round of dials per key; without it, each further
// report would dial again while the daemon keeps its answer.
void sessions::noteRepoBranch(const std::string& host, const std::string& mux, const std::string& folder,
                              bool flag) {
  if (folder.empty() || !flag) return;
  std::string key = sessionKey(host, mux, folder);
  auto [e, cached] = dialCache_.Get(key);
  if (!cached || e.Git) return;
  if (branchRedialed_.Get(key).second) return;
  branchRedialed_.Set(key, true);
  redialAll();
}

// Live sessions are untouched: they keep their address and their pending retries.
void sessions::clear() {
  dialCache_.Clear();
  branchRedialed_.Clear();
}

// Shows the cached badge, if there is one, and takes a hold on the session that close gives back.
// Nothing is asked for the badge until sync runs.
badgeWatch::badgeWatch(Rail& r, const std::string& host, const std::string& mux, const std::string& folder)
    : r_(r), cacheKey_(badgeKey(host, mux, folder)), runner_(r.scope()) {
  if (auto [b, ok] = r_.badgeCache().Get(cacheKey_); ok) badge_ = b;
  sess_ = r_.diffSessions().acquire(host, mux, folder);
  debounce_ = std::make_unique<debouncer>(r_, *runner_, kDebounce, [this] { refresh(); });
}

badgeWatch::~badgeWatch() { close(); }

void badgeWatch::unsubscribe() {
  if (!unsub_) return;
  // The function is moved out and the member emptied before the call, so a nested call finds
  // nothing left to do.
  auto u = std::move(unsub_);
  unsub_ = nullptr;
  u();
}

void badgeWatch::sync() {
  if (runner_->Closed()) return;
  // Repeated calls cost nothing while address and kind are unchanged. watched_ tells the first
  // call apart from one where the session simply has no address yet.
  if (watched_ && sess_->URL == watch_.url && sess_->Git == watch_.git) return;
  watched_ = true;
  watch_ = {sess_->URL, sess_->Git};
  unsubscribe();
  // With no address, or for a plain directory, the old subscription is already gone and no new one
  // is made.
  if (sess_->URL.empty() || sess_->plainDir()) return;
  refresh();
  auto gw = r_.deps().Gateway;
  if (!gw) return;
  debouncer* d = debounce_.get();
  // The listener does not touch the watch directly; it hands the kick to the runner, which close
  // shuts. Events of type "tree" cause no refresh. An unknown Git counts as a repository.
  unsub_ = gw->SubscribeEvents(sess_->host, DiffAppInfo{sess_->URL, sess_->Git.value_or(true)},
                               [send = runner_->Sender(), d](std::string type) {
                                 if (type == "tree") return;
                                 send([d] { d->kick(); });
                               });
}

void badgeWatch::refresh() {
  auto gw = r_.deps().Gateway;
  if (runner_->Closed() || sess_->URL.empty() || !gw) return;
  // A newer refresh outdates the answers of older ones, which answered then drops.
  uint64_t gen = ++gen_;
  // The state and the branches are asked side by side; the badge is made
  // once both have answered.
  struct outcome {
    std::optional<hook::gatewayapi::RepositoryState> state;
    base::Error stateErr;
    std::optional<hook::gatewayapi::BranchList> branches;
    base::Error branchesErr;
  };
  // Both result handlers share this; whichever comes second finds the other half filled and calls
  // answered. Errors are stored beside the values, so a failed call still counts as having
  // answered.
  auto o = std::make_shared<outcome>();
  DiffAppInfo app{sess_->URL, sess_->Git.value_or(true)};
  struct stateAnswer {
    hook::gatewayapi::RepositoryState state;
    base::Error err;
  };
  struct branchesAnswer {
    hook::gatewayapi::BranchList branches;
    base::Error err;
  };
  r_.start(
      *runner_, kRefreshLimit,
      [gw, host = sess_->host, app](const base::Context& ctx) {
        stateAnswer a;
        a.err = gw->State(ctx, host, app, "", a.state);
        return a;
      },
      [this, o, gen](stateAnswer a) {
        o->state = std::move(a.state);
        o->stateErr = std::move(a.err);
        if (o->branches) answered(gen, *o->state, o->stateErr, *o->branches, o->branchesErr);
      });
  r_.start(
      *runner_, kRefreshLimit,
      [gw, host = sess_->host, app](const base::Context& ctx) {
        branchesAnswer a;
        a.err = gw->Branches(ctx, host, app, a.branches);
        return a;
      },
      [this, o, gen](branchesAnswer a) {
        o->branches = std::move(a.branches);
        o->branchesErr = std::move(a.err);
        if (o->state) answered(gen, *o->state, o->stateErr, *o->branches, o->branchesErr);
      });
}

void badgeWatch::answered(uint64_t gen, const hook::gatewayapi::RepositoryState& state, const base::Error& stateErr,
                          const hook::gatewayapi::BranchList& branches, const base::Error& branchesErr) {
  // Each half falls back on its own: if the state fails and the branches report 2 ahead, Dirty
  // comes from the cached badge and Ahead is 2. With no cached badge the failed half keeps the
  // defaults of Badge.
  if (gen != gen_) return;
  auto [prev, hasPrev] = r_.badgeCache().Get(cacheKey_);
  Badge b;
  if (!stateErr)
    b.Dirty = state.Dirty;
  else if (hasPrev)
    b.Dirty = prev.Dirty;
  if (!branchesErr) {
    for (const auto& br : branches.Branches.value_or(std::vector<hook::gatewayapi::BranchInfo>{})) {
      // The counts come from the current local branch; if there is none, they stay at their
      // defaults.
      if (!br.Current || br.Remote) continue;
      b.Ahead = br.Ahead;
      b.Behind = br.Behind;
      break;
    }
  } else if (hasPrev) {
    b.Ahead = prev.Ahead;
    b.Behind = prev.Behind;
  }
  r_.badgeCache().Set(cacheKey_, b);
  badge_ = b;
}

void badgeWatch::close() {
  // The closed runner doubles as the mark that close has run, so an explicit close followed by the
  // destructor releases the session once.
  if (runner_->Closed()) return;
  (void)runner_->Close();
  debounce_->stop();
  unsubscribe();
  r_.diffSessions().release(sess_);
}

}  // namespace nadro::screens::rail
