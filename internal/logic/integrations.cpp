/*
 * Keeps the integration rows for the default source and for each named host, and tells listeners
 * when they change. The first subscription starts a fetch on a scoped runner; its result is stored
 * under the mutex, and the listeners are copied there and called after it is released. The two
 * sides treat a failed fetch differently: the default one stores an empty list, the per-host one
 * keeps earlier rows and allows another try. The free functions at the end order rows for display.
 */
#include "internal/logic/integrations.h"

#include <algorithm>

namespace nadro::logic {

namespace {

// Walks the map by id, which is the order of subscription. The copy lets the callbacks run without
// the lock, so the caller must hold it here.
std::vector<std::function<void()>> Copy(const std::map<int64_t, std::function<void()>>& m) {
  std::vector<std::function<void()>> out;
  for (const auto& [id, fn] : m) out.push_back(fn);
  return out;
}

void CallAll(const std::vector<std::function<void()>>& fns) {
  for (const auto& fn : fns)
    if (fn) fn();
}

// Lower ranks sort first: current 0, stale but installed 1, stale and not installed 2, error 3,
// and 4 for any other status.
int Rank(const IntegrationRow& r) {
  if (r.Status == "current") return 0;
  if (r.Status == "stale") return r.NotInstalled ? 2 : 1;
  if (r.Status == "error") return 3;
  return 4;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& IntegrationLabels() {
  static const std::vector<std::pair<std::string, std::string>> kLabels = {
      {"claude", "Claude Code"}, {"codex", "Codex"},          {"opencode", "OpenCode"},
      {"gemini", "Gemini CLI"},  {"antigravity", "Antigravity"}, {"cursor", "Cursor"},
      {"kimi", "Kimi CLI"},      {"qwen", "Qwen Code"},      {"qoder", "Qoder CLI"},
      {"droid", "Factory Droid"}, {"copilot", "GitHub Copilot"}, {"amp", "Amp"},
      {"devin", "Devin CLI"},    {"grok", "Grok"},           {"omp", "OMP"},
      {"pi", "Pi"},              {"omo", "OmO"},             {"jcode", "jcode"},
      {"goose", "Goose"},        {"hermes", "Hermes"}};
  return kLabels;
}

IntegrationsStatus::IntegrationsStatus(IntegrationsFetcher fetch, base::Runner& runner)
    : fetch_(std::move(fetch)), runner_(runner.Scope()) {
  // Captures a plain pointer to the scoped runner, so this function must not be used after runner_
  // is gone.
  spawn = [r = runner_.get()](std::function<void(const base::Context&)> f) { r->Start(std::move(f)); };
}

std::unique_ptr<IntegrationsStatus> NewIntegrationsStatus(IntegrationsFetcher fetch, base::Runner& runner) {
  return std::unique_ptr<IntegrationsStatus>(new IntegrationsStatus(std::move(fetch), runner));
}

void IntegrationsStatus::emit(std::vector<IntegrationRow> rows) {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lk(mu_);
    snapshot_ = {std::move(rows), true};
    fns = Copy(listeners_);
  }
  // Runs outside the lock because a listener may call Snapshot or unsubscribe, and both take the
  // same mutex.
  CallAll(fns);
}

void IntegrationsStatus::Refresh() {
  {
    std::lock_guard lk(mu_);
    // Set before the fetch starts, so a Subscribe arriving while it runs does not start another
    // one.
    fetchStarted_ = true;
  }
  spawn([this](const base::Context& ctx) {
    std::optional<std::vector<IntegrationRow>> rows;
    if (fetch_.Active) rows = fetch_.Active(ctx);
    if (ctx.Done()) return;  // ended with the store: the answer means nothing
    // A missing answer is stored as an empty list that counts as loaded, replacing any earlier
    // rows.
    emit(rows ? std::move(*rows) : std::vector<IntegrationRow>{});
  });
}

void IntegrationsStatus::SetRows(std::vector<IntegrationRow> rows) { emit(std::move(rows)); }

std::function<void()> IntegrationsStatus::Subscribe(std::function<void()> fn) {
  bool started;
  {
    std::lock_guard lk(mu_);
    started = fetchStarted_;
  }
  // Refresh takes the mutex itself, so the check above has to release it first.
  if (!started) Refresh();
  std::lock_guard lk(mu_);
  int64_t id = nextID_++;
  listeners_[id] = std::move(fn);
  // The returned function uses the store and must not outlive it. Calling it twice does no harm,
  // since ids are not reused and erasing an absent one does nothing.
  return [this, id] {
    std::lock_guard lk(mu_);
    listeners_.erase(id);
  };
}

std::pair<std::vector<IntegrationRow>, bool> IntegrationsStatus::Snapshot() const {
  std::lock_guard lk(mu_);
  return {snapshot_.Rows, snapshot_.Loaded};
}

void IntegrationsStatus::RefreshFor(const std::string& host) {
  {
    std::lock_guard lk(mu_);
    hostFetchStarted_[host] = true;
  }
  spawn([this, host](const base::Context& ctx) {
    std::optional<std::vector<IntegrationRow>> rows;
    if (fetch_.Host) rows = fetch_.Host(ctx, host);
    if (ctx.Done()) return;
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lk(mu_);
      if (rows) {
        byHost_[host] = {std::move(*rows), true};
      } else {
        // The next SubscribeFor tries again; earlier good rows stay.
        hostFetchStarted_.erase(host);
        // Adds an empty, loaded entry if the host has none, so its readers can tell a finished
        // attempt from one still pending.
        byHost_.try_emplace(host, IntegrationsSnapshot{{}, true});
      }
      // Listeners are not tied to a host: each is called for a change on any host and has to read
      // SnapshotFor for its own.
      fns = Copy(hostListeners_);
    }
    CallAll(fns);
  });
}

std::function<void()> IntegrationsStatus::SubscribeFor(const std::string& host, std::function<void()> fn) {
  bool started;
  {
    std::lock_guard lk(mu_);
    auto it = hostFetchStarted_.find(host);
    started = it != hostFetchStarted_.end() && it->second;
  }
  if (!started) RefreshFor(host);
  std::lock_guard lk(mu_);
  int64_t id = nextID_++;
  hostListeners_[id] = std::move(fn);
  return [this, id] {
    std::lock_guard lk(mu_);
    hostListeners_.erase(id);
  };
}

std::pair<std::vector<IntegrationRow>, bool> IntegrationsStatus::SnapshotFor(const std::string& host) const {
  std::lock_guard lk(mu_);
  auto it = byHost_.find(host);
  if (it == byHost_.end()) return {{}, false};
  return {it->second.Rows, it->second.Loaded};
}

bool IntegrationsStatus::Stale() const {
  std::lock_guard lk(mu_);
  return std::any_of(snapshot_.Rows.begin(), snapshot_.Rows.end(),
                     [](const IntegrationRow& r) { return r.Status == "stale" && !r.NotInstalled; });
}

std::vector<IntegrationRow> SortIntegrations(std::vector<IntegrationRow> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const IntegrationRow& a, const IntegrationRow& b) { return Rank(a) < Rank(b); });
  return rows;
}

std::vector<IntegrationRow> KeepOrder(std::vector<IntegrationRow> rows, const std::vector<std::string>& order) {
  // Ranking first decides the order of targets missing from the given order, as the second stable
  // sort leaves them as they are. With order b, a and rows a (current), c (current), b (error), d
  // (stale), ranking gives a, c, d, b and the result is b, a, c, d.
  rows = SortIntegrations(std::move(rows));
  auto pos = [&](const std::string& target) {
    auto it = std::find(order.begin(), order.end(), target);
    return static_cast<size_t>(it - order.begin());  // absent: just after the last entry
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const IntegrationRow& a, const IntegrationRow& b) { return pos(a.Target) < pos(b.Target); });
  return rows;
}

}  // namespace nadro::logic
