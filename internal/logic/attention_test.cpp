/*
 * Drives an AttentionStore through sequences of workspace passes and checks both the status each
 * pass writes into the tree and the tables it persists. Run builds a fresh one-window tree for
 * each pass, so what carries over between passes lives in the store or in the fixture's kv. The
 * order of passes matters: a "working" pass comes before the "idle" one that is to count as a
 * completion. Tests steer the store by assigning fixture fields such as activeHost, attended and
 * the clock between calls.
 */
#include "internal/logic/attention.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

WorkspaceTree MakeTree(std::string kind, std::optional<WorkspaceCapabilities> caps = std::nullopt,
                       std::optional<std::vector<WorkspaceGroup>> groups = std::nullopt) {
  WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Capabilities = std::move(caps);
  t.Groups = std::move(groups);
  return t;
}

// A whole number of milliseconds that a double holds exactly, so the casts to int64_t and the
// equality checks on At lose nothing.
constexpr double kT0 = 1'700'000'000'000.0;

// The callbacks capture the fixture and read its fields when called, so a test can change the
// active target or the attended flag after the store is built.
class Attention : public ::testing::Test {
 protected:
  Attention() {
    deps.ActiveHost = [this] { return activeHost; };
    deps.ActiveMux = [this] { return activeMux; };
    deps.ActiveMuxFor = [](const std::string& h) { return h == "remote" ? std::string("rm") : ""; };
    deps.WindowAttended = [this] { return attended; };
    deps.Clock = &clock;
    SetNow(kT0);
  }

  // One tmux tree with one agent window "w" (session "s") and a pane sharing it.
  WorkspaceTree Tree(const std::string& status, uint64_t order, std::string kind = "tmux") {
    WorkspaceChild c;
    c.ID = "w";
    c.Agent = "codex";
    c.AgentStatus = status;
    c.StateChangeOrder = order;
    WorkspaceGroup g;
    g.ID = "g";
    g.Children = std::vector<WorkspaceChild>{c};
    return MakeTree(std::move(kind), std::nullopt, std::vector<WorkspaceGroup>{g});
  }
  // The optionals are dereferenced unchecked, so the tree needs a group with a child. The
  // reference points into the tree and must not outlive it.
  static const std::string& Status(const WorkspaceTree& t) { return (*(*t.Groups)[0].Children)[0].AgentStatus; }

  std::string Run(AttentionStore& st, const std::string& status, uint64_t order,
                  const std::string& host = "", const std::string& mux = "m",
                  const std::string& kind = "tmux") {
    WorkspaceTree t = Tree(status, order, kind);
    st.ApplyAttentionOverlayMux(t, host, mux);
    return Status(t);
  }

  SavedAttentionMap Table(std::string_view key) { return LoadAttentionTable(kv, key, now); }
  // Moves the reading time used by Table and the clock used by the store together; changing only
  // one would make them disagree about which marks have expired.
  void SetNow(double ms) {
    now = ms;
    clock.SetWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<int64_t>(ms))));
  }

  testkv::MapStorage kv;
  AttentionDeps deps;
  std::string activeHost, activeMux = "m";
  bool attended = true;
  double now = kT0;  // the wall clock, in Unix milliseconds
  base::FakeClock clock;
};

TEST_F(Attention, UnseenCompletionShowsDoneUntilViewed) {
  AttentionStore st(kv, deps);
  // The machine "other" is not the active one.
  EXPECT_EQ(Run(st, "working", 5, "other"), "working");
  EXPECT_EQ(Run(st, "idle", 6, "other"), "done");
  EXPECT_EQ(Table(kAttentionKey).at("other|m|w"), (SavedAttention{6, kT0}));
  EXPECT_EQ(Run(st, "idle", 6, "other"), "done");  // persists across passes

  // Now it is the active machine and the user views the node.
  activeHost = "other";
  // The empty and repeated ids do no harm: the mark for "w" is still removed. The key is built
  // from the active host and mux, hence the switch to "other" first.
  st.MarkAttentionSeen({"w", "", "w"});
  EXPECT_TRUE(Table(kAttentionKey).empty());
  EXPECT_EQ(Run(st, "idle", 6, "other"), "idle");
}

TEST_F(Attention, CompletionWhileViewingLeavesNoMark) {
  AttentionStore st(kv, deps);
  st.MarkAttentionSeen({"w"});
  EXPECT_EQ(Run(st, "working", 1), "working");
  EXPECT_EQ(Run(st, "idle", 2), "idle");
  EXPECT_TRUE(Table(kAttentionKey).empty());
}

TEST_F(Attention, DoneSeenAtOrderThenNewRunIsUnseen) {
  AttentionStore st(kv, deps);
  st.MarkAttentionSeen({"w"});
  EXPECT_EQ(Run(st, "done", 4), "idle");
  EXPECT_EQ(Table(kAttentionSeenKey).at("|m|w"), (SavedAttention{4, kT0}));
  st.MarkAttentionSeen({});  // the user looks away
  EXPECT_EQ(Run(st, "done", 4), "idle");  // already seen at this order
  // Order 9 is above the seen order 4, so the seen entry is dropped and an unseen mark with the
  // new order takes its place.
  EXPECT_EQ(Run(st, "done", 9), "done");  // a new run
  EXPECT_TRUE(Table(kAttentionSeenKey).empty());
  EXPECT_EQ(Table(kAttentionKey).at("|m|w").Order, 9);
}

TEST_F(Attention, DoneAtOrderZeroWhileViewedRecordsNothing) {
  AttentionStore st(kv, deps);
  st.MarkAttentionSeen({"w"});
  // Order 0 still shows as "idle" while viewed, but leaves no seen entry behind.
  EXPECT_EQ(Run(st, "done", 0), "idle");
  EXPECT_TRUE(Table(kAttentionSeenKey).empty());
}

TEST_F(Attention, EntriesExpireAfterSevenDays) {
  AttentionStore st(kv, deps);
  Run(st, "working", 1, "other");
  EXPECT_EQ(Run(st, "idle", 1, "other"), "done");
  SetNow(kT0 + kAttentionTTLMillis - 1);
  EXPECT_EQ(Run(st, "idle", 1, "other"), "done");  // the pass re-reads, still valid
  // The limit is exclusive: a mark aged exactly the TTL is gone, one a millisecond younger still
  // holds. The previous pass was also "idle", so no new completion is found to replace it.
  SetNow(kT0 + kAttentionTTLMillis);
  EXPECT_EQ(Run(st, "idle", 1, "other"), "idle");
}

TEST_F(Attention, LoadMigratesKeysAndDropsMalformed) {
  // Two members survive. "abc" gains an empty host and mux, "h|abc" gains an empty mux, and its
  // absent order reads as 0. "a|b|c" is well formed but dated 1, far past the TTL; the others lack
  // a usable "at" or are not objects of the right shape.
  kv.m[std::string(kAttentionKey)] =
      R"({"abc":{"order":1,"at":)" + std::to_string(static_cast<int64_t>(kT0)) +
      R"(},"h|abc":{"at":)" + std::to_string(static_cast<int64_t>(kT0)) +
      R"(},"a|b|c":{"order":2,"at":1},"noat":{"order":3},"bad":5,"str":{"order":"x","at":1},"nul":{"at":null}})";
  auto t = Table(kAttentionKey);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("||abc"), (SavedAttention{1, kT0}));
  EXPECT_EQ(t.at("h||abc"), (SavedAttention{0, kT0}));
  for (const char* junk : {"", "not json", "[1,2]", "null"}) {
    kv.m[std::string(kAttentionKey)] = junk;
    EXPECT_TRUE(Table(kAttentionKey).empty()) << junk;
  }
}

TEST_F(Attention, HerdrMarksOnlyLastViewedNodes) {
  AttentionStore st(kv, deps);
  // Last viewed on the machine "remote" (its mux "rm") were the nodes x and w.
  activeHost = "remote";
  activeMux = "rm";
  // The last-viewed record takes the host and mux active at the time of this call, so both are set
  // before it and switched back afterwards to make "remote" an inactive target.
  st.MarkAttentionSeen({"x"});
  activeHost = "";
  activeMux = "m";
  EXPECT_EQ(Run(st, "working", 1, "remote", "rm", "herdr"), "working");
  EXPECT_EQ(Run(st, "idle", 1, "remote", "rm", "herdr"), "idle");  // w was not last viewed

  activeHost = "remote";
  activeMux = "rm";
  st.MarkAttentionSeen({"w"});
  activeHost = "";
  activeMux = "m";
  EXPECT_EQ(Run(st, "working", 2, "remote", "rm", "herdr"), "working");
  EXPECT_EQ(Run(st, "idle", 2, "remote", "rm", "herdr"), "done");
}

TEST_F(Attention, UnattendedActiveTargetUsesViewedAsLastViewed) {
  AttentionStore st(kv, deps);
  st.MarkAttentionSeen({"w"});
  // With the window attended, the same passes in CompletionWhileViewingLeavesNoMark end in "idle".
  attended = false;
  EXPECT_EQ(Run(st, "working", 1), "working");
  EXPECT_EQ(Run(st, "idle", 2), "done");  // viewed, but the window is not attended
}

TEST_F(Attention, MarkSeenListenersAndLastViewed) {
  AttentionStore st(kv, deps);
  int calls = 0;
  auto unsub = st.OnAttentionOverlayChange([&] { ++calls; });
  st.MarkAttentionSeen({"a", "b"});
  EXPECT_EQ(calls, 1);
  // Listeners stay silent because the ids are compared as a set, yet the stored record is
  // rewritten: it now has the new order, with the duplicate dropped.
  st.MarkAttentionSeen({"b", "a", "a"});
  EXPECT_EQ(calls, 1);  // same set
  const std::string stored = kv.m.at(std::string(kAttentionLastViewedKey));
  EXPECT_EQ(stored, R"({"host":"","mux":"m","ids":["b","a"]})");
  st.MarkAttentionSeen({});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(kv.m.at(std::string(kAttentionLastViewedKey)), stored);  // left in place
  st.WindowAttentionChanged();
  EXPECT_EQ(calls, 3);
  unsub();
  st.WindowAttentionChanged();
  EXPECT_EQ(calls, 3);
}

TEST_F(Attention, PaneAndWindowSharingSessionEvaluatedOnce) {
  AttentionStore st(kv, deps);
  auto tree = [&](const std::string& status) {
    WorkspaceTree t = Tree(status, 3);
    auto& c = (*(*t.Groups)[0].Children)[0];
    // With a session id set, the mark is filed under "s" instead of the window id "w", and the
    // pane's equal session id gives it the same key.
    c.SessionID = "s";
    WorkspacePane p;
    p.ID = "p";
    p.SessionID = "s";
    p.AgentStatus = status == "working" ? "idle" : "idle";
    c.Panes = std::vector<WorkspacePane>{p};
    return t;
  };
  WorkspaceTree a = tree("working");
  st.ApplyAttentionOverlayMux(a, "other", "m");
  // Window went working -> idle; the pane (same session key, status idle)
  // is not tested again, so it cannot overwrite the window's transition.
  WorkspaceTree b = tree("idle");
  st.ApplyAttentionOverlayMux(b, "other", "m");
  EXPECT_EQ(Status(b), "done");
  EXPECT_EQ((*(*(*b.Groups)[0].Children)[0].Panes)[0].AgentStatus, "done");
  EXPECT_EQ(Table(kAttentionKey).count("other|m|s"), 1u);
}

TEST(CountAttention, CountsPanesWhenListed) {
  WorkspaceChild split;
  split.PaneCount = 2;
  WorkspacePane p1, p2;
  p1.AgentStatus = "working";
  p2.AgentStatus = "done";
  split.Panes = std::vector<WorkspacePane>{p1, p2};
  split.AgentStatus = "blocked";  // ignored: the panes count
  WorkspaceChild single;
  single.PaneCount = 2;
  single.AgentStatus = "blocked";
  // An empty pane list does not count as listed panes, so this window's own "blocked" is counted
  // although PaneCount is 2. The split window gives one working and one done, and the idle one
  // adds nothing.
  single.Panes = std::vector<WorkspacePane>{};
  WorkspaceChild idle;
  idle.AgentStatus = "idle";
  WorkspaceGroup g;
  g.Children = std::vector<WorkspaceChild>{split, single, idle};
  WorkspaceTree t = MakeTree("tmux", std::nullopt, std::vector<WorkspaceGroup>{g});
  EXPECT_EQ(CountAttention(&t), (HostAttentionCounts{1, 1, 1}));
  EXPECT_EQ(CountAttention(nullptr), (HostAttentionCounts{}));
}

}  // namespace
}  // namespace nadro::logic
