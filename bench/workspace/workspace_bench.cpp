// Cost of one tree delivery: the attention overlay over a fresh tree of
// 1,000 panes, then the sidebar's outline, order and status sections.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "internal/logic/attention.h"
#include "internal/logic/tree.h"

namespace {

using namespace nadro::logic;

// An in-memory store whose Keys answers an empty list for any prefix, even after Set, so code that
// finds its entries by listing keys sees none of them here.
class BenchKV final : public Storage {
 public:
  void Delete(std::string_view key) override { m.erase(std::string(key)); }
  // The flag tells a missing key from one stored with an empty value, since both come back with an
  // empty string.
  std::pair<std::string, bool> Get(std::string_view key) const override {
    auto it = m.find(std::string(key));
    if (it == m.end()) return {"", false};
    return {it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override { m[std::string(key)] = value; }
  std::vector<std::string> Keys(std::string_view) const override { return {}; }
  std::map<std::string, std::string> m;
};

// Neighbouring entries differ, also from the last back to the first, so moving one step along the
// table changes the status of every pane.
const char* const kStatuses[] = {"working", "idle", "done", "blocked", "idle", "unknown"};

// 10 groups x 10 windows x 10 panes, with agents on half the panes.
WorkspaceTree MakeTree(int round) {
  WorkspaceTree t;
  t.Kind = "tmux";
  t.Groups.emplace();
  for (int g = 0; g < 10; ++g) {
    WorkspaceGroup grp;
    grp.ID = "s" + std::to_string(g);
    grp.Children.emplace();
    for (int w = 0; w < 10; ++w) {
      WorkspaceChild c;
      c.ID = grp.ID + ":" + std::to_string(w);
      c.PaneCount = 10;
      c.ActivityAt = g * 100 + w;
      c.Panes.emplace();
      for (int p = 0; p < 10; ++p) {
        WorkspacePane pane;
        // Pane numbers run from 0 to 999 without repeats: group 2, window 3, pane 4 gives (2 * 10
        // + 3) * 10 + 4, so "%234". The IDs don't depend on round, so two rounds describe the same
        // panes.
        pane.ID = "%" + std::to_string((g * 10 + w) * 10 + p);
        if (p % 2 == 0) {
          pane.Agent = "codex";
          pane.SessionID = "sess-" + pane.ID;
        }
        // Pane 0 of window 0 is "working" in round 0 and "idle" in round 1. Panes without an agent
        // get a status too.
        pane.AgentStatus = kStatuses[(p + w + round) % 6];
        pane.StateChangeOrder = static_cast<uint64_t>(round * 7 + p);
        pane.StatusChangedAt = 1000.0 * round + p;
        c.Panes->push_back(std::move(pane));
      }
      grp.Children->push_back(std::move(c));
    }
    t.Groups->push_back(std::move(grp));
  }
  return t;
}

void BM_TreeCopy(benchmark::State& state) {
  const WorkspaceTree base = MakeTree(0);
  for (auto _ : state) {
    // The copy's destruction at the end of the iteration is timed along with the copy.
    WorkspaceTree t = base;
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_TreeCopy)->Unit(benchmark::kMicrosecond);

// Alternating trees so statuses change between deliveries and the
// completion and seen tables are written.
void BM_OverlayAndSections(benchmark::State& state) {
  const WorkspaceTree trees[2] = {MakeTree(0), MakeTree(1)};
  BenchKV kv;
  AttentionDeps deps;
  deps.ActiveHost = [] { return std::string(); };
  deps.ActiveMux = [] { return std::string("main"); };
  base::FakeClock clock;  // wall clock: 1.7e12 ms
  deps.Clock = &clock;
  AttentionStore store(kv, deps);
  // Two entries are pane IDs and the third is the session ID that MakeTree gives pane %4.
  store.MarkAttentionSeen({"%0", "%2", "sess-%4"});
  int i = 0;
  for (auto _ : state) {
    // The delivered tree is the daemon's fresh copy: not part of the cost.
    state.PauseTiming();
    WorkspaceTree t = trees[i++ & 1];
    state.ResumeTiming();
    store.ApplyAttentionOverlayMux(t, "other", "main");
    auto outline = SortWorkspaceOutline(BuildWorkspaceOutline(*t.Groups), {});
    auto sections = BuildStatusSections(*t.Groups, nullptr);
    auto counts = CountAttention(&t);
    benchmark::DoNotOptimize(outline);
    benchmark::DoNotOptimize(sections);
    benchmark::DoNotOptimize(counts);
    clock.Advance(std::chrono::milliseconds(1));
    state.PauseTiming();
    // Frees the thousand panes while the timer is stopped; otherwise their destruction at the end
    // of the scope would count as delivery cost.
    t = WorkspaceTree();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OverlayAndSections)->Unit(benchmark::kMicrosecond);

void BM_SectionsOnly(benchmark::State& state) {
  const WorkspaceTree t = MakeTree(0);
  for (auto _ : state) {
    auto sections = BuildStatusSections(*t.Groups, nullptr);
    benchmark::DoNotOptimize(sections);
  }
}
BENCHMARK(BM_SectionsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

