#include "internal/screens/rail/difftab.h"

#include <atomic>
#include <charconv>
#include <type_traits>
#include <utility>

#include "base/utf/utf.h"
#include "internal/screens/rail/diffview.h"
#include "internal/screens/rail/view.h"

namespace nadro::screens::rail {

namespace {

uint64_t nextLoadVer() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

constexpr auto kRequestLimit = std::chrono::seconds(20);
constexpr auto kEventQuiet = std::chrono::milliseconds(200);

using hook::gatewayapi::BranchList;
using hook::gatewayapi::HistoryEntry;
using hook::gatewayapi::RepositoryState;

// The UTF-16 length of a string as the JSON writer quotes it, with <, > and
// & counted as themselves.
int64_t quotedUnits(std::string_view s) {
  int64_t n = 2;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20)
        n += c == '"' || c == '\\' ? 2 : 1;
      else
        n += c == '\n' || c == '\r' || c == '\t' ? 2 : 6;
      i++;
      continue;
    }
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    // An invalid byte becomes \ufffd; the line and paragraph separators are
    // escaped too.
    if (r.size == 1 || r.r == 0x2028 || r.r == 0x2029)
      n += 6;
    else
      n += r.r >= 0x10000 ? 2 : 1;
    i += size_t(r.size);
  }
  return n;
}

// Adds up the UTF-16 length of a value's JSON text by walking its member
// tables as the writer does; values of their own codecs (floats, maps,
// enums, hand-written codecs) are written into a scratch string and counted.
struct jsonMeasure {
  int64_t units = 0;
  bool failed = false;
  std::string scratch;

  template <class T>
  void value(const T& v) {
    namespace json = base::json;
    namespace d = base::json::detail;
    if constexpr (json::Record<T>) {
      record(v);
    } else if constexpr (json::CustomCodec<T>) {
      written(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      units += v ? 4 : 5;
    } else if constexpr (std::is_integral_v<T> && sizeof(T) > 1) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      units += r.ptr - buf;
    } else if constexpr (std::is_same_v<T, std::string>) {
      units += quotedUnits(v);
    } else if constexpr (d::IsOptional<T>::value) {
      if (v)
        value(*v);
      else
        units += 4;
    } else if constexpr (d::IsVector<T>::value) {
      units += 2 + (v.empty() ? 0 : int64_t(v.size()) - 1);
      for (const auto& x : v) value(x);
    } else {
      written(v);
    }
  }

  template <class T>
  void record(const T& obj) {
    namespace json = base::json;
    namespace d = base::json::detail;
    static constexpr auto table = T::JsonMembers();
    units += 2;
    bool first = true;
    table.fields.Each([&](const auto& f) {
      const auto& v = obj.*(f.ptr);
      using M = std::remove_cvref_t<decltype(v)>;
      if ((f.options & json::omitempty) && d::IsEmpty(v)) return;
      if ((f.options & json::omitzero) && d::IsZero(v)) return;
      if constexpr (d::IsOptional<M>::value) {
        if ((f.options & json::omitabsent) && !v.has_value()) return;
      }
      units += (first ? 0 : 1) + quotedUnits(f.name) + 1;
      first = false;
      value(v);
    });
  }

  template <class T>
  void written(const T& v) {
    scratch.clear();
    base::json::Encoder e(scratch);
    base::json::detail::EncodeValue(e, v);
    if (e.err) failed = true;
    units += logic::jsonTextUTF16Bytes(scratch) / 2;
  }
};

}  // namespace

int64_t diffCacheEntryBytes(const diffCacheEntry& e) {
  jsonMeasure m;
  m.value(e);
  return m.failed ? 0 : m.units * 2;
}

diffTab::diffTab(Rail& rail, const std::string& h, const std::string& m, const std::string& c)
    : r(rail), key(sessionKey(h, m, c)), host(h), mux(m), cwd(c), runner_(rail.scope()) {
  load.Status = kLoading;
  history.Status = kLoading;
  if (auto [e, hit] = r.diffCacheOf().Get(key); hit) {
    if (e.Load) setLoad(e.Load->Status, e.Load->Message, e.Load->State, {});
    if (e.History) setHistory(*e.History);
    setBranches(e.Branches);
  }
  debounce_ = std::make_unique<debouncer>(r, *runner_, kEventQuiet, [this] { refresh(); });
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
  if (runner_->Closed()) return;
  if (sess->URL == watch.url && sess->Git == watch.git) return;
  watch = {sess->URL, sess->Git};
  unsubscribe();
  if (!active()) return;
  refresh();
  auto gw = r.deps().Gateway;
  if (!gw) return;
  debouncer* d = debounce_.get();
  unsub_ = gw->SubscribeEvents(sess->host, app(), [send = runner_->Sender(), d](std::string type) {
    send([d, type = std::move(type)] {
      if (type == "tree") return;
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
  if (runner_->Closed() || !active() || !gw) return;
  uint64_t gen = ++stateGen;
  std::string ref = selected;
  struct outcome {
    RepositoryState state;
    base::Error err;
  };
  r.start(
      *runner_, kRequestLimit,
      [gw, h = sess->host, a = app(), ref](const base::Context& ctx) {
        auto o = std::make_shared<outcome>();
        o->err = gw->State(ctx, h, a, ref, o->state);
        return o;
      },
      [this, gen, ref](std::shared_ptr<outcome> o) {
        if (gen != stateGen) return;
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
  if (runner_->Closed() || !active() || !gw) return;
  uint64_t gen = ++histGen;
  struct historyOutcome {
    std::vector<HistoryEntry> entries;
    base::Error err;
  };
  struct branchOutcome {
    BranchList list;
    base::Error err;
  };
  std::string h = sess->host;
  DiffAppInfo a = app();
  r.start(
      *runner_, kRequestLimit,
      [gw, h, a](const base::Context& ctx) {
        auto o = std::make_shared<historyOutcome>();
        o->err = gw->History(ctx, h, a, o->entries);
        return o;
      },
      [this, gen](std::shared_ptr<historyOutcome> o) {
        if (gen != histGen) return;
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
      *runner_, kRequestLimit,
      [gw, h, a](const base::Context& ctx) {
        auto o = std::make_shared<branchOutcome>();
        o->err = gw->Branches(ctx, h, a, o->list);
        return o;
      },
      [this, gen](std::shared_ptr<branchOutcome> o) {
        // A failed branch request keeps the chips shown.
        if (o->err) return;
        if (gen != histGen) return;
        r.updateDiffCache(key, std::nullopt, std::nullopt, o->list);
        setBranches(std::move(o->list));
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
  loadVer = nextLoadVer();
}

void diffTab::setHistory(historyLoad h) {
  graph_.clear();
  graphBuilt_ = false;
  history = std::move(h);
  histVer++;
}

void diffTab::setBranches(std::optional<hook::gatewayapi::BranchList> list) {
  branches = std::move(list);
  BranchMap next = BuildBranchMap(branches);
  if (next == branchMap) return;
  branchMap = std::move(next);
  branchVer_++;
}

void diffTab::selectRef(const std::string& ref) {
  if (ref == selected) return;
  selected = ref;
  load.Status = kLoading;
  load.Message.clear();
  load.State.reset();
  load.groups = {};
  loadVer = nextLoadVer();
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

const std::vector<commitRow>& diffTab::commitRows() {
  const std::vector<GraphRow>& graph = graphRows();
  if (rowsBuilt_ && rowsVer_ == histVer && rowsWorking_ == dirty && rowsBranchVer_ == branchVer_) return rows_;
  rowsBuilt_ = true;
  rowsVer_ = histVer;
  rowsWorking_ = dirty;
  rowsBranchVer_ = branchVer_;
  const auto& entries = history.Entries;
  std::vector<commitRow> rows(entries.size());
  for (size_t i = 0; i < entries.size(); i++) {
    const auto& e = entries[i];
    commitRow& row = rows[i];
    row.key = "commit:" + e.Ref;
    row.subject = plain(e.Subject);
    row.hover = commitHoverText(e);
    row.shortRef = plain(e.ShortRef);
    if (auto it = branchMap.find(e.ShortRef); it != branchMap.end()) {
      row.chips = it->second;
      for (const std::string& name : it->second) row.chipLabels.push_back(plain(name));
    }
    if (i < graph.size()) {
      row.graphed = true;
      row.column = graph[i].Column;
      row.cell = GraphRailLayout(graph[i], i + 1 < entries.size());
    }
  }
  rows_ = std::move(rows);
  return rows_;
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
  if (runner_->Closed()) return;
  (void)runner_->Close();
  debounce_->stop();
  unsubscribe();
  r.diffSessions().release(sess);
}

}  // namespace nadro::screens::rail

namespace nadro::logic {
template <>
int64_t jsonUTF16Bytes<screens::rail::diffCacheEntry>(const screens::rail::diffCacheEntry& e) {
  return screens::rail::diffCacheEntryBytes(e);
}
}  // namespace nadro::logic
