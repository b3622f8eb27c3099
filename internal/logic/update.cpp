/*
 * Reads release manifests and publishes update state for the daemon and the desktop app. A refresh
 * in UpdateCheck runs a feed half and a host half as separate runner tasks; each stores its result
 * under mu_, then recompute rebuilds info_ from the stored fields. DesktopUpdate has one feed to
 * ask and fills info_ straight from the reply. Both copy their listeners under the lock and call
 * them after releasing it, so a listener may itself call Info or unsubscribe. The cache and the
 * periodic timer come into play with the first Subscribe.
 */
#include "internal/logic/update.h"

#include <atomic>

#include "internal/logic/version.h"

namespace nadro::logic {

namespace {

using base::json::Value;

constexpr auto kFetchLimit = std::chrono::seconds(10);
constexpr auto kPeriod = std::chrono::hours(6);
constexpr auto kFocusGap = std::chrono::hours(1);

const Value* StringMember(const Value& obj, std::string_view key) {
  const Value* v = obj.Find(key);
  return v && v->is_string() ? v : nullptr;
}

// Ids grow and the map is sorted by id, so the copies stand in order of subscription. A listener
// erased after the copy was taken can still get that one call.
std::vector<std::function<void()>> Copy(const std::map<int64_t, std::function<void()>>& m) {
  std::vector<std::function<void()>> out;
  out.reserve(m.size());
  for (const auto& [id, fn] : m) out.push_back(fn);
  return out;
}

void CallAll(const std::vector<std::function<void()>>& fns) {
  for (const auto& fn : fns)
    if (fn) fn();
}

}  // namespace

std::string ReleaseNote::NotesIn(std::string_view tag) const {
  if (Localized) {
    auto it = Localized->find(std::string(tag));
    if (it != Localized->end() && !it->second.empty()) return it->second;
    // Cuts at the first dash and tries nothing in between: "zh-Hant-TW" looks up itself, then
    // "zh", but not "zh-Hant". An empty translation counts as missing in both lookups.
    if (size_t dash = tag.find('-'); dash != std::string_view::npos) {
      it = Localized->find(std::string(tag.substr(0, dash)));
      if (it != Localized->end() && !it->second.empty()) return it->second;
    }
  }
  return Notes;
}

std::optional<UpdateManifest> ParseManifest(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const Value* latest = StringMember(v, "latest");
  const Value* releases = v.Find("releases");
  if (!latest || !releases || !releases->is_array()) return std::nullopt;
  UpdateManifest m;
  m.Latest = latest->string();
  for (const Value& e : releases->array()) {
    if (!e.is_object()) continue;
    const Value* version = StringMember(e, "version");
    const Value* notes = StringMember(e, "notes");
    if (!version || !notes) continue;
    ReleaseNote r;
    r.Version = version->string();
    r.Notes = notes->string();
    if (const Value* date = StringMember(e, "date")) r.Date = date->string();
    if (const Value* loc = e.Find("localized"); loc && loc->is_object()) {
      for (const auto& [tag, text] : loc->object()) {
        if (!text.is_string()) continue;
        // The map is made for the first string translation, so a "localized" object without one
        // leaves Localized unset, and ManifestValue then writes no such key.
        if (!r.Localized) r.Localized.emplace();
        (*r.Localized)[tag] = text.string();
      }
    }
    m.Releases.push_back(std::move(r));
  }
  return m;
}

Value ManifestValue(const UpdateManifest& m) {
  Value releases = Value::MakeArray();
  for (const ReleaseNote& r : m.Releases) {
    Value e = Value::MakeObject();
    e.Set("version", Value::String(r.Version));
    if (!r.Date.empty()) e.Set("date", Value::String(r.Date));
    e.Set("notes", Value::String(r.Notes));
    if (r.Localized) {
      Value loc = Value::MakeObject();
      for (const auto& [tag, text] : *r.Localized) loc.Set(tag, Value::String(text));
      e.Set("localized", std::move(loc));
    }
    releases.Push(std::move(e));
  }
  Value out = Value::MakeObject();
  out.Set("latest", Value::String(m.Latest));
  out.Set("releases", std::move(releases));
  return out;
}

// --- UpdateCheck ---------------------------------------------------------------

UpdateCheck::UpdateCheck(UpdateCheckDeps deps, base::Runner& runner)
    : deps_(std::move(deps)), timers_(deps_.Now ? *deps_.Now : base::RealClock()), runner_(runner.Scope()) {}

UpdateCheck::~UpdateCheck() {
  // The timers go first because their callback starts refreshes. The wait has no limit, as the
  // tasks use this object's fields through the captured pointer.
  timers_.Close();
  (void)runner_->Close();
  runner_->Wait();
}

base::Clock& UpdateCheck::clock() const { return deps_.Now ? *deps_.Now : base::RealClock(); }

std::function<void()> UpdateCheck::Subscribe(std::function<void()> fn) {
  bool start = false, cached = false;
  {
    std::lock_guard lk(mu_);
    if (!started_) {
      started_ = start = true;
      loadCacheLocked();
      cached = manifest_.has_value();
    }
  }
  // Done after the lock is released, since recompute, Refresh and armPeriodic each take mu_, which
  // is not recursive. The new listener is not registered yet, so it gets no call for the cached
  // manifest; the caller finds that in Info.
  if (start) {
    if (cached) recompute();
    Refresh();
    armPeriodic();
  }
  int64_t id;
  {
    std::lock_guard lk(mu_);
    id = nextID_++;
    listeners_[id] = std::move(fn);
  }
  return [this, id] {
    std::lock_guard lk(mu_);
    listeners_.erase(id);
  };
}

void UpdateCheck::armPeriodic() {
  std::lock_guard lk(mu_);
  // Tested under the lock that Close takes, so a tick that overlaps Close cannot arm the timer
  // again.
  if (stopped_) return;
  periodic_ = timers_.AfterFunc(kPeriod, [this] {
    Refresh();
    armPeriodic();
  });
}

void UpdateCheck::Close() {
  std::lock_guard lk(mu_);
  if (!started_ || stopped_) return;
  stopped_ = true;
  periodic_.Stop();
}

bool UpdateCheck::ShutdownWithin(std::chrono::nanoseconds limit) {
  Close();
  (void)runner_->Close();
  return runner_->WaitFor(limit);
}

// Needs mu_ held. A record without a numeric "fetchedAt" is refused, but the number itself is not
// looked at: a cached manifest is used however old it is.
void UpdateCheck::loadCacheLocked() {
  if (!deps_.Storage) return;
  auto [text, ok] = deps_.Storage->Get(kUpdateManifestKey);
  if (!ok || text.empty()) return;
  base::Result<Value> v = base::json::Parse(text);
  if (!v.ok() || !v->is_object()) return;
  const Value* at = v->Find("fetchedAt");
  const Value* m = v->Find("manifest");
  if (!at || !at->is_number() || !m) return;
  if (auto parsed = ParseManifest(*m)) manifest_ = std::move(*parsed);
}

void UpdateCheck::writeCache(const UpdateManifest& m) {
  if (!deps_.Storage) return;
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().WallNow().time_since_epoch()).count();
  Value record = Value::MakeObject();
  record.Set("fetchedAt", Value::Int(ms));
  record.Set("manifest", ManifestValue(m));
  base::Result<std::string> text = base::json::Marshal(record);
  if (text.ok()) deps_.Storage->Set(kUpdateManifestKey, *text);
}

SignalPtr UpdateCheck::Refresh() {
  SignalPtr sig;
  {
    std::lock_guard lk(mu_);
    // Callers during a refresh share its signal, and joining does not move lastRefreshAt_.
    if (pending_) return pending_;
    sig = pending_ = std::make_shared<Signal>();
    lastRefreshAt_ = clock().Now();
    refreshedOnce_ = true;
  }
  std::string host = deps_.ActiveHost ? deps_.ActiveHost() : std::string();
  // The two halves run side by side; the one that ends last completes the
  // refresh. A half refused at once (the scope has closed) counts as ended.
  auto left = std::make_shared<std::atomic<int>>(2);
  // The count goes from 2 to 1 for the half that ends first, which returns; the other reaches 0
  // and completes. pending_ is cleared before the signal fires, so a waiter that calls Refresh on
  // waking starts a new one instead of getting the spent signal.
  auto finish = [this, sig, host, left] {
    if (--*left > 0) return;
    {
      std::lock_guard lk(mu_);
      pending_.reset();
    }
    sig->Fire();
    if (runner_->Closed()) return;
    std::string now = deps_.ActiveHost ? deps_.ActiveHost() : std::string();
    // A host change during the refresh could only join it, and its host half had asked the old
    // host. So a refresh begun for "a" that ends with "b" active is followed by one for "b".
    if (now != host) Refresh();
  };
  if (runner_->Start([this, finish](const base::Context& ctx) {
        manifestHalf(ctx);
        finish();
      }).Canceled())
    finish();
  if (runner_->Start([this, host, finish](const base::Context& ctx) {
        hostHalf(ctx, host);
        finish();
      }).Canceled())
    finish();
  return sig;
}

void UpdateCheck::manifestHalf(const base::Context& root) {
  std::string_view path = deps_.Desktop ? kHookFeedPath : kGatewayFeedPath;
  std::optional<UpdateManifest> m;
  if (deps_.FetchManifest) {
    auto [ctx, cancel] = base::WithTimeout(root, kFetchLimit);
    base::Result<Value> v = deps_.FetchManifest(ctx, path, false);
    cancel();
    if (v.ok()) m = ParseManifest(*v);
  }
  {
    std::lock_guard lk(mu_);
    if (m) {
      // Only a good reply replaces the manifest; after a failure the last one stays and just the
      // flag changes. A reply that does not parse counts as a failure too.
      manifest_ = *m;
      fetchFailed_ = false;
    } else {
      fetchFailed_ = true;
    }
  }
  if (m) writeCache(*m);
  recompute();
}

void UpdateCheck::hostHalf(const base::Context& ctx, const std::string& host) {
  std::pair<std::string, bool> answer{"", false};
  if (deps_.CheckHostVersion) answer = deps_.CheckHostVersion(ctx, host);
  std::string active = deps_.ActiveHost ? deps_.ActiveHost() : std::string();
  // Storing a late answer would bring back the old host's version after ActiveHostChanged had
  // cleared it.
  if (active != host) return;
  {
    std::lock_guard lk(mu_);
    currentVersion_ = answer.second ? answer.first : std::string();
  }
  recompute();
}

void UpdateCheck::recompute() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lk(mu_);
    UpdateInfo info;
    info.Current = currentVersion_;
    // A failed fetch is reported only when there is no manifest at all, cached or fetched.
    info.Failed = fetchFailed_ && !manifest_;
    if (manifest_) {
      info.Latest = manifest_->Latest;
      info.Releases = manifest_->Releases;
      // An empty version means the host's is not known, which is not reported as behind.
      info.UpdateAvailable = !currentVersion_.empty() && IsVersionBehind(currentVersion_, manifest_->Latest);
    }
    info_ = std::move(info);
    fns = Copy(listeners_);
  }
  CallAll(fns);
}

SignalPtr UpdateCheck::Focused() {
  bool due;
  {
    std::lock_guard lk(mu_);
    due = !refreshedOnce_ || clock().Now() - lastRefreshAt_ >= kFocusGap;
  }
  return due ? Refresh() : nullptr;
}

void UpdateCheck::ActiveHostChanged() {
  {
    std::lock_guard lk(mu_);
    currentVersion_.clear();
  }
  recompute();
  Refresh();
}

UpdateInfo UpdateCheck::Info() const {
  std::lock_guard lk(mu_);
  return info_;
}

// --- DesktopUpdate -------------------------------------------------------------

DesktopUpdate::DesktopUpdate(DesktopUpdateDeps deps, base::Runner& runner)
    : deps_(std::move(deps)), runner_(runner.Scope()) {}

bool DesktopUpdate::ShutdownWithin(std::chrono::nanoseconds limit) {
  (void)runner_->Close();
  return runner_->WaitFor(limit);
}

SignalPtr DesktopUpdate::Start(std::string version) {
  {
    std::lock_guard lk(mu_);
    bool already = started_;
    started_ = true;
    // Even an empty version uses up the single start, so a later call with a real one does
    // nothing.
    if (already || version.empty()) return FiredSignal();
    info_ = DesktopUpdateInfo{true, version, "", false, {}};
  }
  auto sig = std::make_shared<Signal>();
  if (runner_->Start([this, sig, version](const base::Context& ctx) {
        refresh(ctx, false, version);
        sig->Fire();
      }).Canceled())
    sig->Fire();
  return sig;
}

SignalPtr DesktopUpdate::Refresh() {
  std::string version;
  {
    std::lock_guard lk(mu_);
    // Unlike the daemon check, an overlapping call does not join the running one: it gets a signal
    // that has already fired.
    if (!info_.IsDesktop || refreshing_) return FiredSignal();
    refreshing_ = true;
    version = info_.Current;
  }
  auto sig = std::make_shared<Signal>();
  auto over = [this, sig] {
    {
      std::lock_guard lk(mu_);
      refreshing_ = false;
    }
    sig->Fire();
  };
  if (runner_->Start([this, over, version](const base::Context& ctx) {
        refresh(ctx, true, version);
        over();
      }).Canceled())
    over();
  // A refused task never runs its body, so over was called above; otherwise refreshing_ would stay
  // set and turn away later calls.
  return sig;
}

void DesktopUpdate::refresh(const base::Context& root, bool freshFeed, const std::string& version) {
  if (!deps_.FetchManifest) return;
  auto [ctx, cancel] = base::WithTimeout(root, kFetchLimit);
  base::Result<Value> v = deps_.FetchManifest(ctx, kDesktopFeedPath, freshFeed);
  cancel();
  if (!v.ok()) return;
  std::optional<UpdateManifest> m = ParseManifest(*v);
  // Each early return leaves info_ as it was and calls no listener.
  if (!m) return;
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lk(mu_);
    info_ = DesktopUpdateInfo{true, version, m->Latest, IsVersionBehind(version, m->Latest), m->Releases};
    fns = Copy(listeners_);
  }
  CallAll(fns);
}

std::function<void()> DesktopUpdate::Subscribe(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  int64_t id = nextID_++;
  listeners_[id] = std::move(fn);
  return [this, id] {
    std::lock_guard lk(mu_);
    listeners_.erase(id);
  };
}

DesktopUpdateInfo DesktopUpdate::Info() const {
  std::lock_guard lk(mu_);
  return info_;
}

}  // namespace nadro::logic
