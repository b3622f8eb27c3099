/*
 * Exercises the host tab list at two levels. The first tests call reducers that take one snapshot
 * and return the next, so they need no store. The later ones build a store over a map-backed
 * storage and a fake gateway, then check three things together: the committed snapshot, the stored
 * JSON text and the ordered log of gateway calls. Hooks in the fake gateway run code in the middle
 * of a store operation, which lets a test place a competing change at an exact point without
 * relying on timing.
 */
#include "internal/logic/host_tabs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace nadro::logic {
namespace {

// Text that is not valid JSON fails the expectation, but the test goes on with a default value,
// since dereferencing a failed result is not an option.
HostTabsSnapshot Parse(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return ParseHostTabs(v.ok() ? *v : base::json::Value());
}

std::vector<std::string> Ids(const HostTabsSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& t : s->Tabs) out.push_back(t->ID);
  return out;
}

// Every tab gets the mux "x", so host "a" becomes the tab "a|x". Tabs are appended in argument
// order and the last host ends up active, which the tests below count on.
HostTabsSnapshot Open(HostTabsSnapshot s, std::initializer_list<const char*> hosts) {
  for (const char* h : hosts) s = OpenTab(s, h, "x").first;
  return s;
}

TEST(HostTabs, ParseDropsInvalidElements) {
  // Ids are rebuilt from host and mux, so "ignored" becomes "a|x" and the second element is
  // dropped as its duplicate. An element without a mux, with a numeric host or that is no object
  // is dropped too. Kept are the all tab and nine host tabs (a, c, h1 to h7), so h8 no longer
  // fits. An unknown colour or path is cleared without losing its tab.
  std::string text = R"({"tabs":[
    {"id":"ignored","host":"a","mux":"x","path":"/session/main","name":"  Build  ","color":"red"},
    {"host":"a","mux":"x","name":"dup"},
    {"kind":"all","host":"b","mux":"y","name":"no","color":"red","path":"/other"},
    {"host":"c","mux":"","seenMux":"tmux","color":"magenta","path":"/session"},
    {"host":"d"}, 5, {"host":1,"mux":"x"},
    {"host":"h1","mux":""},{"host":"h2","mux":""},{"host":"h3","mux":""},{"host":"h4","mux":""},
    {"host":"h5","mux":""},{"host":"h6","mux":""},{"host":"h7","mux":"seen","seenMux":"z"},
    {"host":"h8","mux":""}],
    "activeId":"h8|"})";
  auto s = Parse(text);
  EXPECT_EQ(Ids(s), (std::vector<std::string>{"a|x", "all", "c|", "h1|", "h2|", "h3|", "h4|", "h5|",
                                              "h6|", "h7|seen"}));
  EXPECT_EQ(s->ActiveID, "");  // names the dropped tenth tab
  const auto& a = *s->Tabs[0];
  EXPECT_EQ(a.Path, "/session/main");
  EXPECT_EQ(a.Name, "Build");
  EXPECT_EQ(a.Color, "red");
  const auto& all = *s->Tabs[1];
  EXPECT_EQ(all.Kind, "all");
  EXPECT_EQ(all.Name, "");
  EXPECT_EQ(all.Color, "");
  EXPECT_EQ(all.Path, "");
  EXPECT_EQ(s->Tabs[2]->SeenMux, "tmux");
  EXPECT_EQ(s->Tabs[2]->Color, "");
  EXPECT_EQ(s->Tabs[2]->Path, "");
  EXPECT_EQ(s->Tabs[9]->SeenMux, "");  // only for an empty Mux

  // Input of the wrong shape gives an empty list, not a null snapshot. The last case has a
  // well-formed active id, which is cleared because no tab carries it.
  for (const char* junk : {"null", "[]", R"({"tabs":{}})", R"({"tabs":null,"activeId":"a|x"})"}) {
    auto e = Parse(junk);
    EXPECT_TRUE(e->Tabs.empty()) << junk;
    EXPECT_EQ(e->ActiveID, "") << junk;
  }
}

TEST(HostTabs, PersistedFormRoundTrips) {
  // An empty host is valid and gives the id "|tmux". The all tab is opened second yet stands first
  // in the list, and opening it makes it active.
  auto s = OpenTab(EmptyHostTabs(), "", "tmux").first;
  s = OpenAllTab(s, "", "tmux").first;
  s = NameTab(s, "|tmux", " Local ");
  s = RecordTabPath(s, "|tmux", "/session/main?view=chat");
  auto text = MarshalHostTabs(*s);
  ASSERT_TRUE(text);
  // The text is compared exactly, so field order counts. Host and mux are written even when empty,
  // while an empty kind, path or name is left out.
  EXPECT_EQ(*text,
            R"({"tabs":[{"id":"all","kind":"all","host":"","mux":"tmux"},)"
            R"({"id":"|tmux","host":"","mux":"tmux","path":"/session/main?view=chat","name":"Local"}],)"
            R"("activeId":"all"})");
  auto back = Parse(*text);
  ASSERT_EQ(back->Tabs.size(), 2u);
  // Parsing creates new tab objects, so the tabs are compared by value through the pointers.
  EXPECT_EQ(*back->Tabs[1], *s->Tabs[1]);
  EXPECT_EQ(back->ActiveID, "all");
  // Having no active tab is written as null, not as an empty string.
  EXPECT_EQ(*MarshalHostTabs(*EmptyHostTabs()), R"({"tabs":[],"activeId":null})");
}

TEST(HostTabs, ReducersKeepIdentityWhenNothingChanges) {
  auto s = Open(EmptyHostTabs(), {"a", "b"});
  auto [same, tab] = OpenTab(s, "b", "x");
  // This compares the snapshots themselves, not their contents: a reducer with nothing to change
  // must hand back the very snapshot it was given, so that callers can detect a change by
  // comparing.
  EXPECT_EQ(same, s);
  EXPECT_EQ(tab->ID, "b|x");
  EXPECT_EQ(MoveTab(s, "a|x", 0), s);
  EXPECT_EQ(MoveTab(s, "nope", 1), s);
  EXPECT_EQ(RecordTabPath(s, "nope", "/session/x"), s);
  s = RecordTabPath(s, "a|x", "/session/x");
  EXPECT_EQ(RecordTabPath(s, "a|x", "/session/x"), s);
  EXPECT_EQ(RecordTabSeenMux(s, "a|x", "tmux"), s);  // Mux is set
  // An unknown colour counts as no colour, and the tab has none, so nothing changes. The empty
  // string further down clears a colour that is set.
  EXPECT_EQ(ColorTab(s, "a|x", "magenta"), s);
  auto red = ColorTab(s, "a|x", "red");
  EXPECT_NE(red, s);
  EXPECT_EQ(s->Tabs[0]->Color, "");  // the old snapshot is untouched
  EXPECT_EQ(ColorTab(red, "a|x", "red"), red);
  EXPECT_EQ(ColorTab(red, "a|x", "")->Tabs[0]->Color, "");
  // The name is trimmed first; blanks become an empty name, which the tab already has.
  EXPECT_EQ(NameTab(s, "a|x", "   "), s);
  auto all = OpenAllTab(s, "a", "x").first;
  // Opening the all tab again keeps the pair it already shows, here a and x. ViewAllTab is the
  // call that moves it to another pair, and it leaves the all tab active.
  EXPECT_EQ(OpenAllTab(all, "b", "x").first, all);
  EXPECT_EQ(NameTab(all, "all", "x"), all);
  EXPECT_EQ(ViewAllTab(all, "a", "x").first, all);
  auto viewed = ViewAllTab(all, "b", "x");
  EXPECT_EQ(viewed.second->Host, "b");
  EXPECT_EQ(viewed.first->ActiveID, "all");
}

TEST(HostTabs, OpenTenthEvictsLeftmostInactive) {
  auto s = Open(EmptyHostTabs(), {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"});
  s = OpenTab(s, "h1", "x").first;  // h1 active
  s = OpenAllTab(s, "h1", "x").first;
  // Opening the all tab made it active, so h1 is activated once more. Now h1 is protected as the
  // active tab and the all tab is exempt, which leaves h2 as the leftmost tab that can go when h10
  // arrives.
  s = OpenTab(s, "h1", "x").first;
  auto [next, tab] = OpenTab(s, "h10", "x");
  EXPECT_EQ(Ids(next), (std::vector<std::string>{"all", "h1|x", "h3|x", "h4|x", "h5|x", "h6|x", "h7|x",
                                                 "h8|x", "h9|x", "h10|x"}));
  EXPECT_EQ(next->ActiveID, "h10|x");
}

TEST(HostTabs, CloseActivatesLeftNeighbour) {
  auto s = Open(EmptyHostTabs(), {"a", "b", "c"});
  auto only = Open(EmptyHostTabs(), {"a"});
  // The last remaining tab cannot be closed, and an unknown id is ignored; both return the same
  // snapshot.
  EXPECT_EQ(CloseTab(only, "a|x").first, only);
  EXPECT_EQ(CloseTab(s, "zz|x").first, s);
  auto [c1, t1] = CloseTab(s, "c|x");  // active third
  EXPECT_EQ(t1->ID, "b|x");
  EXPECT_EQ(c1->ActiveID, "b|x");
  auto first = OpenTab(s, "a", "x").first;
  // The first tab has no left neighbour, so the one to its right takes over.
  auto [c2, t2] = CloseTab(first, "a|x");  // active first
  EXPECT_EQ(t2->ID, "b|x");
  auto [c3, t3] = CloseTab(first, "b|x");  // inactive
  // A null tab tells the caller that the active tab did not change and no switch is needed.
  EXPECT_EQ(t3, nullptr);
  EXPECT_EQ(c3->ActiveID, "a|x");
}

TEST(HostTabs, SplitKeyAndMoveClamp) {
  // The split is at the first bar, so a mux may contain bars itself. Without a bar the whole text
  // is the host and the mux is empty.
  EXPECT_EQ(hostTabsSplitKey("h|m|x"), (std::pair<std::string, std::string>{"h", "m|x"}));
  EXPECT_EQ(hostTabsSplitKey("h"), (std::pair<std::string, std::string>{"h", ""}));
  auto s = Open(EmptyHostTabs(), {"a", "b", "c"});
  // Positions outside the list are clamped: 99 means the last place and -4 the first.
  EXPECT_EQ(Ids(MoveTab(s, "a|x", 99)), (std::vector<std::string>{"b|x", "c|x", "a|x"}));
  EXPECT_EQ(Ids(MoveTab(s, "c|x", -4)), (std::vector<std::string>{"c|x", "a|x", "b|x"}));
}

}  // namespace
}  // namespace nadro::logic

#include <thread>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

// Logs the calls that act on a host in the order they arrive. The plain queries, such as the
// active host or the warm check, are not logged, so they never show up in an expected call list.
struct FakeGateway : HostTabsGateway {
  std::string ActiveHost() override {
    // The hook runs before the host is returned, so a tab change it makes lands between the start
    // of an adoption and the answer that adoption works with.
    if (onActiveHost) onActiveHost();
    return host;
  }
  std::string ActiveMux() override { return mux; }
  std::string ActiveMuxFor(const std::string& h) override { return h.empty() ? "local-mux" : mux; }
  HostSwitchGate GuardHostSwitch(const std::string& h, const base::Context& ctx) override {
    calls.push_back("guard " + h);
    // When set, this hook replaces the fixed gate and receives the context, so a test can hold the
    // check open.
    if (onGuard) return onGuard(ctx);
    return gate;
  }
  bool HasWarmEventsConnection(const std::string&, const std::string&) override { return warm; }
  void ReleaseEventsConnection(const std::string& h, const std::string& m) override {
    calls.push_back("release " + h + "|" + m);
  }
  void SelectHost(const std::string& h) override { calls.push_back("select " + h); }
  void SetActiveMuxFor(const std::string& h, const std::string& m) override {
    calls.push_back("mux " + h + "|" + m);
    // In a tab switch this point lies after the store's commit and before the gateway selects or
    // switches the host.
    if (onSetMux) onSetMux();
  }
  void SwitchToHost(const std::string& h, const std::string& route) override {
    calls.push_back("switch " + h + " " + route);
  }
  std::string host, mux = "x";
  HostSwitchGate gate;
  bool warm = false;
  std::function<void()> onActiveHost, onSetMux;
  std::function<HostSwitchGate(const base::Context&)> onGuard;
  std::vector<std::string> calls;
};

// Writes to a log owned by the test. The reset callback writes to the same log, so its place among
// the navigator's steps can be checked; the log must outlive the navigator.
struct FakeNav : TabNavigator {
  explicit FakeNav(std::vector<std::string>& log) : log(log) {}
  void AfterUnmount() override { log.push_back("unmount"); }
  void Invalidate() override { log.push_back("invalidate"); }
  void Navigate(const std::string& route) override { log.push_back("navigate " + route); }
  std::vector<std::string>& log;
};

// A store created in a test body is destroyed before these members, so the storage and gateway it
// was built on outlive it.
class HostTabsStore : public ::testing::Test {
 protected:
  testkv::MapStorage kv;
  FakeGateway gw;
};

TEST_F(HostTabsStore, LoadsPersistsAndNotifiesOncePerChange) {
  // Stored text that does not parse starts the store with an empty list.
  kv.m[std::string(kHostTabsKey)] = "{not json";
  HostTabs bad(kv, gw);
  EXPECT_TRUE(bad.State()->Tabs.empty());

  // The two tabs of host b are apart here. Loading keeps all three tabs, and the grouping shows in
  // the stored text after the first real change.
  kv.m[std::string(kHostTabsKey)] =
      R"({"tabs":[{"host":"b","mux":"x"},{"host":"a","mux":"x"},{"host":"b","mux":"y"}],"activeId":"a|x"})";
  HostTabs tabs(kv, gw);
  EXPECT_EQ(tabs.State()->Tabs.size(), 3u);
  int calls = 0;
  auto unsub = tabs.Subscribe([&] { ++calls; });
  tabs.SetTabName("a|x", "A");
  EXPECT_EQ(calls, 1);
  tabs.SetTabName("a|x", "A");  // unchanged: no commit
  EXPECT_EQ(calls, 1);
  // The commit regrouped by host.
  EXPECT_EQ(kv.m.at(std::string(kHostTabsKey)),
            R"({"tabs":[{"id":"b|x","host":"b","mux":"x"},{"id":"b|y","host":"b","mux":"y"},)"
            R"({"id":"a|x","host":"a","mux":"x","name":"A"}],"activeId":"a|x"})");
  // A second store on the same storage sees what the first one wrote; "a|x" is now at index 2
  // because of the regrouping.
  HostTabs reread(kv, gw);
  EXPECT_EQ(reread.State()->Tabs[2]->Name, "A");
}

TEST_F(HostTabsStore, SwitchGuardNavigatorAndFlag) {
  HostTabs tabs(kv, gw);
  // Adopting a tab makes it active without any gateway call, so the log further down starts with
  // the guard.
  tabs.AdoptTab({"a", "x"});
  gw.gate = HostSwitchGate{false, "outdated", "1.0", ""};
  // A refused guard comes back to the caller with its reason, before anything is committed: the
  // active tab stays and neither the mux nor the host is touched.
  EXPECT_EQ(tabs.OpenTabAndActivate({"b", "x"}).Reason, "outdated");
  EXPECT_EQ(tabs.State()->ActiveID, "a|x");
  EXPECT_EQ(gw.calls, (std::vector<std::string>{"guard b"}));

  gw.gate = HostSwitchGate{};
  gw.calls.clear();
  EXPECT_TRUE(tabs.OpenTabAndActivate({"b", "x"}).OK);
  // With no navigator registered the switch goes through SwitchToHost. A tab without a recorded
  // path gets the default route.
  EXPECT_EQ(gw.calls, (std::vector<std::string>{"guard b", "mux b|x", "switch b /session/main?view=chat"}));
  EXPECT_FALSE(tabs.Switching());

  std::vector<std::string> log;
  auto nav = std::make_shared<FakeNav>(log);
  int flagChanges = 0;
  bool sawSwitching = false;
  auto unsubSwitch = tabs.SubscribeSwitching([&] { ++flagChanges; });
  auto unreg = tabs.RegisterTabSwitching(nav, {[&] {
                                          sawSwitching = tabs.Switching();
                                          log.push_back("reset");
                                        }});
  // Stored on "b|x", the active tab; the later return to that tab must navigate here instead of to
  // the default route.
  tabs.RecordActiveTabPath("/session/b-route");
  gw.warm = true;
  gw.calls.clear();
  EXPECT_TRUE(tabs.ActivateTab("a|x").OK);
  EXPECT_EQ(gw.calls, (std::vector<std::string>{"mux a|x", "select a"}));  // warm: no guard
  // The order matters: the reset runs after the old view is unmounted and before the new route
  // opens, while the switching flag is still set.
  EXPECT_EQ(log, (std::vector<std::string>{"unmount", "reset", "navigate /session/main?view=chat",
                                           "invalidate"}));
  EXPECT_TRUE(sawSwitching);
  // One change for the flag going up and one for it going down.
  EXPECT_EQ(flagChanges, 2);
  log.clear();
  EXPECT_TRUE(tabs.ActivateTab("b|x").OK);
  EXPECT_EQ(log[2], "navigate /session/b-route");
  log.clear();
  EXPECT_TRUE(tabs.ActivateTab("b|x").OK);  // already active: nothing
  EXPECT_TRUE(log.empty());
  // Once unregistered, the navigator and the reset callback are left out of later switches.
  unreg();
  EXPECT_TRUE(tabs.ActivateTab("a|x").OK);
  EXPECT_TRUE(log.empty());
}

// A switch whose caller gives up ends with its context: a check that would
// never end on its own returns refused, and a check that passed after the
// caller gave up changes nothing either.
TEST_F(HostTabsStore, SwitchEndsWithItsContextAndChangesNothing) {
  struct Case {
    const char* name;
    bool checkPasses;  // the check answers OK once the context is done
  };
  for (const Case& c : {Case{"held check", false}, Case{"check passed too late", true}}) {
    SCOPED_TRACE(c.name);
    testkv::MapStorage store;
    FakeGateway g;
    HostTabs tabs(store, g);
    tabs.AdoptTab({"a", "x"});
    const HostTabsSnapshot before = tabs.State();
    // The cancel must come after the check has begun, otherwise the test would not cover a check
    // in progress. A promise accepts one value, so a second guard call in the same case would
    // throw.
    std::promise<void> entered;
    std::atomic<bool> giveUp{false};  // set only when the test has failed
    g.onGuard = [&](const base::Context& ctx) {
      entered.set_value();
      // Nothing but the context ends this check.
      while (!ctx.WaitFor(std::chrono::milliseconds(100)) && !giveUp) {
      }
      return c.checkPasses ? HostSwitchGate{} : HostSwitchGate{false, "unreachable", "", "cancelled"};
    };
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // The task holds its own copy of the context, while the store and gateway are captured by
    // reference and must last until the result is fetched.
    auto running = std::async(std::launch::async, [&, ctx = ctx] { return tabs.OpenTabAndActivate({"b", "x"}, ctx); });
    entered.get_future().wait();
    cancel();
    // The time limit only matters on failure. Setting the flag then releases the guard loop, since
    // fetching the result would otherwise block forever.
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      giveUp = true;
      ADD_FAILURE() << "the switch outlived its context";
    }
    HostSwitchGate gate = running.get();
    EXPECT_FALSE(gate.OK);
    // The same snapshot object means that nothing was committed, not even an equal list.
    EXPECT_EQ(tabs.State(), before);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"guard b"}));
  }
}

TEST_F(HostTabsStore, EvictionReleasesTabAndPair) {
  HostTabs tabs(kv, gw);
  std::vector<std::string> released;
  auto unreg = tabs.RegisterTabResourceRelease([&](const std::string& id) { released.push_back(id); });
  for (int i = 1; i <= 9; ++i) tabs.AdoptTab({"h" + std::to_string(i), "x"});
  gw.calls.clear();
  // A tenth host tab evicts "h1|x", the leftmost inactive one. The tab's own resources are
  // released by id through the callback, and the gateway's connection by host and mux.
  tabs.AdoptTab({"h10", "x"});
  EXPECT_EQ(released, (std::vector<std::string>{"h1|x"}));
  EXPECT_EQ(gw.calls, (std::vector<std::string>{"release h1|x"}));
  // Closing an unknown id is no error: it returns the default gate, which is OK.
  EXPECT_EQ(tabs.CloseTabAndActivate("only-not"), HostSwitchGate{});
}

TEST_F(HostTabsStore, CloseRemoteViewedByAllTabPointsItHome) {
  HostTabs tabs(kv, gw);
  tabs.AdoptTab({"", "local-mux"});
  tabs.AdoptTab({"remote", "x"});
  // The gateway and the active tab now agree on the remote pair, so the all tab opens showing it.
  // Closing that remote tab would leave the all tab on a pair that is gone.
  gw.host = "remote";
  tabs.OpenAllTabAndActivate();
  ASSERT_TRUE(tabs.IsAllTabActive());
  gw.calls.clear();
  EXPECT_TRUE(tabs.CloseTabAndActivate("remote|x").OK);
  auto all = FindTab(*tabs.State(), "all");
  EXPECT_EQ(all->Host, "");
  EXPECT_EQ(all->Mux, "local-mux");
  EXPECT_TRUE(tabs.IsAllTabActive());
  // The double space comes from the empty host in the logged text.
  EXPECT_EQ(gw.calls.back(), "switch  /session/main?view=chat");
}

TEST_F(HostTabsStore, JumpOvertakenByTabChange) {
  HostTabs tabs(kv, gw);
  tabs.AdoptTab({"a", "x"});
  tabs.AdoptTab({"b", "x"});
  auto check = tabs.BeginAllJump();
  EXPECT_TRUE(check());
  tabs.ActivateTab("a|x");
  EXPECT_FALSE(check());
  gw.calls.clear();
  // An overtaken jump still reports OK, but it must not move the gateway away from the tab the
  // user chose meanwhile.
  EXPECT_TRUE(tabs.ViewInAllTab({"b", "x"}, "/session/r", check).OK);
  EXPECT_TRUE(gw.calls.empty());
}

// A background adoption computes its change from the pair the live store
// reports; a user's close made meanwhile must survive it.
TEST_F(HostTabsStore, AdoptionDoesNotUndoConcurrentClose) {
  HostTabs tabs(kv, gw);
  tabs.AdoptTab({"a", "x"});
  tabs.AdoptTab({"b", "x"});
  tabs.AdoptTab({"c", "x"});
  gw.host = "c";
  bool once = false;
  gw.onActiveHost = [&] {
    // The hook acts once. Without this, a read of the active host from within the close or the
    // move would run it again.
    if (std::exchange(once, true)) return;
    tabs.CloseTabAndActivate("a|x");
    tabs.MoveTabTo("c|x", 0);
  };
  auto adopted = tabs.AdoptCurrentTab();
  EXPECT_EQ(adopted->ID, "c|x");
  // Both user changes survive: "a|x" stays closed and "c|x" keeps its new first place.
  EXPECT_EQ(Ids(tabs.State()), (std::vector<std::string>{"c|x", "b|x"}));
}

// The strip adopts in the background what the gateway reports; a switch
// that commits meanwhile moves the gateway only after its commit, so the pair
// read may be the tab the switch left. Adoption bound to the switches seen
// when it was started leaves such a switch alone, even one that came back.
TEST_F(HostTabsStore, AdoptionLeavesASwitchMadeMeanwhile) {
  struct Case {
    const char* how;
    // Runs while the adoption reads the gateway, or (during) from inside a
    // switch to a|x, between its commit and the gateway's move.
    std::function<void(HostTabs&)> meanwhile;
    bool during;
    const char* active;
  };
  for (const Case& c : std::vector<Case>{
           {"a switch to another tab", [](HostTabs& t) { EXPECT_TRUE(t.ActivateTab("a|x").OK); }, false, "a|x"},
           {"a switch away and back",
            [](HostTabs& t) {
              EXPECT_TRUE(t.ActivateTab("a|x").OK);
              // The active id ends as it began, so comparing ids would miss this case; the
              // switches have to be counted.
              EXPECT_TRUE(t.ActivateTab("b|x").OK);
            },
            false, "b|x"},
           {"a switch under way", nullptr, true, "a|x"},
       }) {
    testkv::MapStorage store;
    FakeGateway g;
    HostTabs tabs(store, g);
    tabs.AdoptTab({"a", "x"});
    tabs.AdoptTab({"b", "x"});
    g.host = "c";  // what the gateway reports: the pair the switch left
    // Starts non-null with an empty id. If the adoption never ran, the check for "none" below
    // would fail instead of passing by accident.
    HostTabPtr adopted = std::make_shared<HostTab>();
    bool once = false;  // the hooks stay set: clearing one would destroy it while it runs
    if (c.during) {
      g.onSetMux = [&] {
        // The serial is read inside the switch, so it may already include it. The adoption must
        // therefore also hold back while a switch is under way.
        if (!std::exchange(once, true)) adopted = tabs.AdoptCurrentTab(tabs.SwitchSerial());
      };
      EXPECT_TRUE(tabs.ActivateTab("a|x").OK) << c.how;
    } else {
      g.onActiveHost = [&] {
        if (!std::exchange(once, true)) c.meanwhile(tabs);
      };
      // The serial is evaluated before the call, and the hook switches tabs during it, so the
      // serial is out of date by the time the host is known.
      adopted = tabs.AdoptCurrentTab(tabs.SwitchSerial());
    }
    EXPECT_EQ(adopted ? adopted->ID : "none", "none") << c.how;
    EXPECT_EQ(tabs.State()->ActiveID, c.active) << c.how;
    EXPECT_EQ(Ids(tabs.State()), (std::vector<std::string>{"a|x", "b|x"})) << c.how;
    // With no switch since, it opens the gateway's host.
    auto later = tabs.AdoptCurrentTab(tabs.SwitchSerial());
    ASSERT_TRUE(later) << c.how;
    EXPECT_EQ(later->ID, "c|x") << c.how;
    EXPECT_EQ(tabs.State()->ActiveID, "c|x") << c.how;
  }
}

// The multiplexer the strip looked up for one tab is recorded on that tab
// only, whatever is active by the time it is recorded.
TEST_F(HostTabsStore, SeenMuxIsRecordedOnTheTabItWasLookedUpFor) {
  HostTabs tabs(kv, gw);
  // The mux is left empty on purpose, because a seen mux is kept only on tabs without a mux of
  // their own.
  tabs.AdoptTab({"a", ""});
  tabs.AdoptTab({"b", ""});
  // Here b is active and the lookup was for a. The late result is dropped altogether, not stored
  // on either tab.
  tabs.RecordActiveTabSeenMux("tmux:1", "a|");
  EXPECT_EQ(FindTab(*tabs.State(), "b|")->SeenMux, "");
  EXPECT_EQ(FindTab(*tabs.State(), "a|")->SeenMux, "");
  tabs.RecordActiveTabSeenMux("tmux:2", "b|");
  EXPECT_EQ(FindTab(*tabs.State(), "b|")->SeenMux, "tmux:2");
}

TEST_F(HostTabsStore, ConcurrentCommitsLoseNothing) {
  HostTabs tabs(kv, gw);
  tabs.AdoptTab({"keep", "x"});
  std::thread adopt([&] {
    // The remainder gives just three tabs, "bg|0" to "bg|2". With "keep|x" that makes four, well
    // under the limit of nine, so no eviction can explain a missing tab.
    for (int i = 0; i < 200; ++i) tabs.AdoptTab({"bg", std::to_string(i % 3)});
  });
  std::thread user([&] {
    for (int i = 0; i < 200; ++i) tabs.SetTabName("keep|x", "n" + std::to_string(i));
  });
  adopt.join();
  user.join();
  auto s = tabs.State();
  EXPECT_EQ(FindTab(*s, "keep|x")->Name, "n199");
  for (int m = 0; m < 3; ++m) EXPECT_TRUE(FindTab(*s, "bg|" + std::to_string(m)));
  // The stored tabs are the last committed ones, not an older commit's
  // write that landed late.
  EXPECT_EQ(kv.m.at(std::string(kHostTabsKey)), *MarshalHostTabs(*s));
}

}  // namespace
}  // namespace nadro::logic
