#include "internal/logic/integrations.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/thread_pool.h"
#include "internal/logic/tasks.h"

namespace nadro::logic {
namespace {

IntegrationRow Row(std::string target, std::string status, bool notInstalled = false) {
  IntegrationRow r;
  r.Target = std::move(target);
  r.Status = std::move(status);
  r.NotInstalled = notInstalled;
  return r;
}

std::vector<std::string> Targets(const std::vector<IntegrationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Target);
  return out;
}

TEST(SortIntegrations, StatusRank) {
  auto got = SortIntegrations({Row("nf", "not_found"), Row("err", "error"), Row("cur", "current"),
                               Row("staleNI", "stale", true), Row("stale", "stale"), Row("odd", "weird"),
                               Row("cur2", "current")});
  EXPECT_EQ(Targets(got), (std::vector<std::string>{"cur", "cur2", "stale", "staleNI", "err", "nf", "odd"}));
  EXPECT_EQ(Targets(KeepOrder({Row("claude", "error"), Row("codex", "current"), Row("gemini", "current")},
                              {"codex", "claude"})),
            (std::vector<std::string>{"codex", "claude", "gemini"}));
  // Unnamed rows keep their status order after the named ones.
  EXPECT_EQ(Targets(KeepOrder({Row("a", "error"), Row("b", "current"), Row("c", "stale")}, {"a"})),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IntegrationRow, JsonLeavesOutEmptyMembers) {
  IntegrationRow r = Row("claude", "stale");
  EXPECT_EQ(*base::json::Marshal(r), R"({"target":"claude","status":"stale"})");
  r.Path = "/p";
  r.Missing = {"m"};
  r.NotInstalled = true;
  EXPECT_EQ(*base::json::Marshal(r),
            R"({"target":"claude","status":"stale","path":"/p","missing":["m"],"notInstalled":true})");
}

TEST(IntegrationLabels, OrderAndNames) {
  const auto& l = IntegrationLabels();
  ASSERT_EQ(l.size(), 20u);
  EXPECT_EQ(l.front(), (std::pair<std::string, std::string>{"claude", "Claude Code"}));
  EXPECT_EQ(l[9], (std::pair<std::string, std::string>{"droid", "Factory Droid"}));
  EXPECT_EQ(l.back(), (std::pair<std::string, std::string>{"hermes", "Hermes"}));
}

// Runs spawned work at once on the calling thread.
struct Store {
  std::optional<std::vector<IntegrationRow>> active;
  std::map<std::string, std::optional<std::vector<IntegrationRow>>> hosts;
  int activeCalls = 0, hostCalls = 0;
  base::Runner runner{base::BackgroundPool(), nullptr};
  std::unique_ptr<IntegrationsStatus> s = NewIntegrationsStatus(
      {[this](const base::Context&) {
         ++activeCalls;
         return active;
       },
       [this](const base::Context&, const std::string& h) {
         ++hostCalls;
         return hosts[h];
       }},
      runner);
  Store() {
    s->spawn = [](std::function<void(const base::Context&)> f) { f(base::Context()); };
  }
};

TEST(IntegrationsStatus, ActiveSnapshotAndStale) {
  Store st;
  EXPECT_EQ(st.s->Snapshot().second, false);
  st.active = std::vector{Row("claude", "stale", true)};
  int calls = 0;
  st.s->Subscribe([&] { ++calls; });
  EXPECT_EQ(st.activeCalls, 1);
  EXPECT_TRUE(st.s->Snapshot().second);
  EXPECT_FALSE(st.s->Stale());  // the agent itself is not installed
  st.s->Subscribe([] {});
  EXPECT_EQ(st.activeCalls, 1);  // started once
  st.active.reset();
  st.s->Refresh();  // a failure shows as loaded and empty
  EXPECT_TRUE(st.s->Snapshot().first.empty());
  EXPECT_TRUE(st.s->Snapshot().second);
  st.s->SetRows({Row("codex", "stale")});
  EXPECT_TRUE(st.s->Stale());
  EXPECT_EQ(calls, 2);  // the refresh and SetRows; the first subscriber missed its own start
}

TEST(IntegrationsStatus, HostSnapshots) {
  Store st;
  EXPECT_EQ(st.s->SnapshotFor("never"), (std::pair<std::vector<IntegrationRow>, bool>{{}, false}));
  st.hosts["h"] = std::vector<IntegrationRow>{};
  int calls = 0;
  st.s->SubscribeFor("h", [&] { ++calls; });
  EXPECT_EQ(st.s->SnapshotFor("h"), (std::pair<std::vector<IntegrationRow>, bool>{{}, true}));
  st.hosts["h"] = std::vector{Row("claude", "current")};
  st.s->RefreshFor("h");
  EXPECT_EQ(calls, 1);
  st.s->SubscribeFor("h", [] {});
  EXPECT_EQ(st.hostCalls, 2);  // already fetched: no new fetch
  st.hosts["h"].reset();
  st.s->RefreshFor("h");
  EXPECT_EQ(Targets(st.s->SnapshotFor("h").first), std::vector<std::string>{"claude"});  // earlier rows stay
  st.s->SubscribeFor("h", [] {});
  EXPECT_EQ(st.hostCalls, 4);  // the failure lets the next subscription fetch again
  // A failing first fetch for another host stores an empty loaded snapshot
  // and tells the listeners of every host.
  st.s->RefreshFor("g");
  EXPECT_EQ(st.s->SnapshotFor("g"), (std::pair<std::vector<IntegrationRow>, bool>{{}, true}));
  EXPECT_EQ(calls, 4);
}

// The store ends while its fetch runs: the end cancels the fetch and waits for
// it, and its answer reaches no listener. A bounded shutdown does the same.
TEST(IntegrationsStatus, EndsWhileItsFetchRuns) {
  for (bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "shut down" : "destroyed");
    base::Runner runner(base::BackgroundPool(), nullptr);
    Signal started;
    std::atomic<bool> cancelled{false}, heard{false};
    auto s = NewIntegrationsStatus({[&](const base::Context& ctx) -> std::optional<std::vector<IntegrationRow>> {
                                      started.Fire();
                                      ctx.Wait();
                                      cancelled = ctx.Done();
                                      return std::nullopt;
                                    },
                                    nullptr},
                                   runner);
    auto unsub = s->Subscribe([&] { heard = true; });
    ASSERT_TRUE(started.WaitFor(std::chrono::seconds(30)));
    if (shutdown) {
      EXPECT_TRUE(s->ShutdownWithin(std::chrono::seconds(30)));
      EXPECT_TRUE(cancelled);
      unsub();
    }
    s.reset();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(runner.WaitFor(std::chrono::seconds(0)));
    EXPECT_FALSE(heard);
  }
}

}  // namespace
}  // namespace nadro::logic
