#include "internal/screens/rail/difftab.h"

#include <utility>

namespace nadro::screens::rail {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(20);
constexpr auto kEventQuiet = std::chrono::milliseconds(200);

using hook::gatewayapi::BranchList;
using hook::gatewayapi::HistoryEntry;
using hook::gatewayapi::RepositoryState;

}  // namespace

diffTab::diffTab(Rail& rail, const std::string& h, const std::string& m, const std::string& c)
    : r(rail), key(sessionKey(h, m, c)), host(h), mux(m), cwd(c) {
  load.Status = kLoading;
  history.Status = kLoading;
  if (auto [e, hit] = r.diffCacheOf().Get(key); hit) {
    if (e.Load) setLoad(e.Load->Status, e.Load->Message, e.Load->State, {});
    if (e.History) setHistory(*e.History);
    branches = e.Branches;
    branchMap = BuildBranchMap(branches);
  }
  debounce_ = std::make_unique<debouncer>(r, kEventQuiet, [this] { refresh(); });
  sess = r.diffSessions().acquire(h, m, c);
}

diffTab::~diffTab() { close(); }

bool diffTab::active() const { return !sess->URL.empty() && sess->Git.value_or(true); }

DiffAppInfo diffTab::app() const { return DiffAppInfo{sess->URL, sess->Git.value_or(true)}; }

void diffTab::unsubscribe() {
  if (!unsub_) return;
  auto u = std::move(unsub_);
  unsub_ = nullptr;
  u();
}

void diffTab::sync() {
  if (*closed_) return;
  if (sess->URL == watch.url && sess->Git == watch.git) return;
  watch = {sess->URL, sess->Git};
  unsubscribe();
  if (!active()) return;
  refresh();
  auto gw = r.deps().Gateway;
  if (!gw) return;
  std::weak_ptr<bool> closed = closed_;
  Rail* rail = &r;
  debouncer* d = debounce_.get();
  unsub_ = gw->SubscribeEvents(sess->host, app(), [rail, closed, d](std::string type) {
    rail->post([closed, d, type = std::move(type)] {
      auto c = closed.lock();
      if (!c || *c || type == "tree") return;
      d->kick();
    });
  });
}

void diffTab::refresh() {
  fetchState();
  fetchHistory();
}

void diffTab::fetchState() {
  auto gw = r.deps().Gateway;
  if (*closed_ || !active() || !gw) return;
  uint64_t gen = ++stateGen;
  std::string ref = selected;
  struct outcome {
    RepositoryState state;
    base::Error err;
  };
  std::weak_ptr<bool> closed = closed_;
  r.start(
      kRequestLimit,
      [gw, h = sess->host, a = app(), ref](const base::Context& ctx) {
        auto o = std::make_shared<outcome>();
        o->err = gw->State(ctx, h, a, ref, o->state);
        return o;
      },
      [this, closed, gen, ref](std::shared_ptr<outcome> o) {
        auto c = closed.lock();
        if (!c || *c || gen != stateGen) return;
        if (o->err) {
          if (load.Status == kReady) return;
          setLoad(std::string(kError), localizeError(o->err), std::nullopt, {});
          return;
        }
        // Only the working tree is cached: a commit's state ends with the tab.
        if (ref.empty()) {
          diffLoad cached;
          cached.Status = kReady;
          cached.State = o->state;
          r.updateDiffCache(key, std::move(cached), std::nullopt, std::nullopt);
        }
        setLoad(std::string(kReady), "", std::move(o->state), {});
      });
}

void diffTab::fetchHistory() {
  auto gw = r.deps().Gateway;
  if (*closed_ || !active() || !gw) return;
  uint64_t gen = ++histGen;
  struct historyOutcome {
    std::vector<HistoryEntry> entries;
    base::Error err;
  };
  struct branchOutcome {
    BranchList list;
    base::Error err;
  };
  std::weak_ptr<bool> closed = closed_;
  std::string h = sess->host;
  DiffAppInfo a = app();
  r.start(
      kRequestLimit,
      [gw, h, a](const base::Context& ctx) {
        auto o = std::make_shared<historyOutcome>();
        o->err = gw->History(ctx, h, a, o->entries);
        return o;
      },
      [this, closed, gen](std::shared_ptr<historyOutcome> o) {
        auto c = closed.lock();
        if (!c || *c || gen != histGen) return;
        if (o->err) {
          if (history.Status == kReady) return;
          setHistory({std::string(kError), localizeError(o->err), {}});
          return;
        }
        historyLoad next{std::string(kReady), "", std::move(o->entries)};
        r.updateDiffCache(key, std::nullopt, next, std::nullopt);
        setHistory(std::move(next));
      });
  r.start(
      kRequestLimit,
      [gw, h, a](const base::Context& ctx) {
        auto o = std::make_shared<branchOutcome>();
        o->err = gw->Branches(ctx, h, a, o->list);
        return o;
      },
      [this, closed, gen](std::shared_ptr<branchOutcome> o) {
        // A failed branch request keeps the chips shown.
        if (o->err) return;
        auto c = closed.lock();
        if (!c || *c || gen != histGen) return;
        r.updateDiffCache(key, std::nullopt, std::nullopt, o->list);
        branches = std::move(o->list);
        branchMap = BuildBranchMap(branches);
      });
}

void diffTab::setLoad(std::string status, std::string message, std::optional<RepositoryState> state,
                      FileGroups groups) {
  if (status == kReady && state) {
    auto gw = r.deps().Gateway;
    static const std::vector<hook::gatewayapi::ChangedFile> none;
    groups = gw ? gw->GroupChangedFiles(state->Files ? *state->Files : none) : FileGroups{};
    dirty = state->Dirty;
  }
  load.Status = std::move(status);
  load.Message = std::move(message);
  load.State = std::move(state);
  load.groups = std::move(groups);
}

void diffTab::setHistory(historyLoad h) {
  graph_.clear();
  graphBuilt_ = false;
  history = std::move(h);
  histVer++;
}

void diffTab::selectRef(const std::string& ref) {
  if (ref == selected) return;
  selected = ref;
  load.Status = kLoading;
  load.Message.clear();
  load.State.reset();
  load.groups = {};
  fetchState();
}

const std::vector<GraphRow>& diffTab::graphRows() {
  if (!graphBuilt_ || graphVer_ != histVer || graphWorking_ != dirty) {
    graphBuilt_ = true;
    graphVer_ = histVer;
    graphWorking_ = dirty;
    graph_ = BuildGraphRows(history.Entries, dirty);
  }
  return graph_;
}

void diffTab::openDiff(const std::string& path) {
  if (sess->URL.empty() || !r.deps().OpenEmbed) return;
  Embed e;
  e.Kind = "diff-file";
  e.Title = selected.empty() ? "diff · " + path : selected.substr(0, 8) + " · " + path;
  e.URL = sess->URL;
  e.Path = path;
  e.Ref = selected;
  r.deps().OpenEmbed(e);
}

bool diffTab::viewFile(const std::string& path) {
  if (sess->URL.empty()) return false;
  if (!r.deps().OpenEmbed) return true;
  r.deps().OpenEmbed(Embed{"file", path, sess->URL, path, ""});
  return true;
}

void diffTab::close() {
  if (*closed_) return;
  *closed_ = true;
  debounce_->stop();
  unsubscribe();
  r.diffSessions().release(sess);
}

}  // namespace nadro::screens::rail
