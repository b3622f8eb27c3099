// The live store's two hot paths: Snapshot(), which every screen reads once
// per frame, and one delivery of the active tree at 1,000 panes (attention
// overlay, tab recount, commit and notification).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/live/store.h"

namespace {

using namespace nadro::live;
namespace gw = hook::gatewayapi;

const char* const kStatuses[] = {"working", "idle", "done", "blocked", "idle", "unknown"};

// 10 groups x 10 windows x 10 panes, agents on half of the panes; the
// windows carry their pane lists, so nothing is fetched.
TreePtr BigTree(int round) {
  auto t = std::make_shared<gw::WorkspaceTree>();
  t->Kind = "tmux";
  t->Groups.emplace();
  for (int g = 0; g < 10; ++g) {
    gw::WorkspaceGroup grp;
    grp.ID = "s" + std::to_string(g);
    grp.Children.emplace();
    for (int w = 0; w < 10; ++w) {
      gw::WorkspaceChild c;
      c.ID = grp.ID + ":" + std::to_string(w);
      c.PaneCount = 10;
      c.Panes.emplace();
      for (int p = 0; p < 10; ++p) {
        gw::WorkspacePane pane;
        pane.ID = "%" + std::to_string((g * 10 + w) * 10 + p);
        if (p % 2 == 0) {
          pane.Agent = "codex";
          pane.SessionID = "sess-" + pane.ID;
        }
        pane.AgentStatus = kStatuses[(p + w + round) % 6];
        pane.StateChangeOrder = static_cast<uint64_t>(round * 7 + p);
        c.Panes->push_back(std::move(pane));
      }
      grp.Children->push_back(std::move(c));
    }
    t->Groups->push_back(std::move(grp));
  }
  return t;
}

struct Fixture {
  testhub::FakeHub hub;
  fixtures::LockedStorage kv;
  std::unique_ptr<Store> store;
  Fixture() {
    Deps d;
    nadro::gateway::Client c;
    c.Addr = "127.0.0.1:9";  // nothing listens: the forwards refresh fails fast
    d.Client = c;
    d.Hub = &hub;
    d.Settings = &kv;
    store = std::make_unique<Store>(std::move(d));
    store->Start();
    store->WaitIdle();
    // One host tab of the active target, so each delivery recounts it.
    hub.SetHealthFor("", "", SocketHealth::Connected);
    store->Tabs().OpenTabAndActivate({"", ""});
  }
};

void BM_Snapshot(benchmark::State& state) {
  Fixture f;
  f.hub.Tree("", BigTree(0));
  for (auto _ : state) {
    View v = f.store->Snapshot();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Snapshot);

// The same read while the selected connection reports usage of 10 accounts,
// which every snapshot combines anew.
void BM_SnapshotWithUsage(benchmark::State& state) {
  Fixture f;
  f.hub.Tree("", BigTree(0));
  std::vector<gw::UsageAccount> accounts;
  for (int i = 0; i < 10; ++i) {
    gw::UsageAccount a;
    a.AccountID = "acc" + std::to_string(i);
    a.Agent = i % 2 ? "codex" : "claude-code";
    a.AccountLabel = "user" + std::to_string(i);
    a.CapturedAt = base::Time::Now();
    accounts.push_back(a);
  }
  f.hub.Usage("active", HubUsageReport{false, accounts});
  for (auto _ : state) {
    View v = f.store->Snapshot();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SnapshotWithUsage);

void BM_TreeDelivery1000Panes(benchmark::State& state) {
  Fixture f;
  std::vector<TreePtr> trees;
  for (int i = 0; i < 6; ++i) trees.push_back(BigTree(i));
  size_t i = 0;
  for (auto _ : state) {
    f.hub.SetCachedTree("", "", trees[i % trees.size()]);
    f.hub.Tree("", trees[i % trees.size()]);
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
BENCHMARK(BM_TreeDelivery1000Panes)->Unit(benchmark::kMicrosecond);

}  // namespace
