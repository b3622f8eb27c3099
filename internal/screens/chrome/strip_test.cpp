// The strip over the real live store: host-tab switches go through the
// store's guard, which probes remote machines on the loopback test daemon
// (behind the bridge's per-host prefix). Steps posted through Update run
// on the test thread, which plays the UI thread.
#include "internal/screens/chrome/strip.h"

#include <gtest/gtest.h>
#include <future>
#include <thread>
#include <atomic>

#include "internal/screens/chrome/strip_test.h"

namespace nadro::screens::chrome {
namespace {

using namespace test;

// ---- Without a store ----

TEST(StripAlone, WithoutStoreShowsTheLocalTabAndIgnoresActions) {
  base::FakeClock clock;
  Strip strip(clock);
  int backs = 0;
  Env e;
  e.Host = "mybox";
  e.Back = [&] { ++backs; };
  struct Row {
    std::string action;
    bool handled;
  };
  for (const Row& r : std::vector<Row>{{"newTab", false},
                                       {"closeTab", false},
                                       {"tabPrevInGroup", false},
                                       {"tabNextInGroup", false},
                                       {"tab1", true},
                                       {"tab9", true},
                                       {"tab0", false},
                                       {"tab10", false},
                                       {"back", true},
                                       {"forward", false},
                                       {"settings", false}})
    EXPECT_EQ(strip.Do(e, r.action), r.handled) << r.action;
  EXPECT_EQ(backs, 1);
  bool called = false;
  strip.Navigate(e, {"alpha", "tmux"}, [&] { called = true; });
  strip.pickTarget(e, {"alpha", "tmux"});
  EXPECT_FALSE(strip.Switching());
  EXPECT_FALSE(strip.PickerOpen());
  EXPECT_FALSE(called);
  auto [labels, active] = strip.Labels(e);
  EXPECT_EQ(labels, (std::vector<TabLabel>{{"|", "mybox", "", false}}));
  EXPECT_EQ(active, "|");
  EXPECT_EQ(strip.MenuTitles(e), std::vector<std::string>{"mybox"});
}

TEST_F(StripTest, StoreWithoutTabStateUsesTheFallbackTab) {
  Open("alpha", "tmux");
  Env e = env();
  e.View.Tabs = nullptr;
  EXPECT_EQ(strip->Labels(e).first, (std::vector<TabLabel>{{"|", "mybox", "", false}}));
  strip->Activate(e, "alpha|tmux");  // not in the fallback state
  EXPECT_FALSE(strip->Switching());
}

// ---- Keys ----

TEST(StripKeys, KeyActionMapsTheStripChords) {
  Strip strip;
  kit::Win w;
  std::vector<std::string> got;
  w.show([&](ui::Context& c) {
    if (std::string a = strip.KeyAction(c); !a.empty()) got.push_back(a);
  });
  struct Row {
    ui::Modifiers mods;
    ui::KeyboardKey key;
    std::string action;  // empty: none
  };
  for (const Row& r : std::vector<Row>{
           {kCmd, Digit(1), "tab1"},
           {kCmd, Digit(5), "tab5"},
           {kCmd, Digit(9), "tab9"},
           {kCmd, Digit(0), ""},
           {kCmd | kOpt, ui::keys::Left, "tabPrevInGroup"},
           {kCmd | kOpt, ui::keys::Right, "tabNextInGroup"},
           {kCmd, ui::keys::Left, ""},
           {kCmd, Letter('t'), "newTab"},
           {kCmd, Letter('w'), "closeTab"},
           {kCmd, ui::keys::LeftBracket, "back"},
           {kCmd, ui::keys::RightBracket, "forward"},
           {kCmd | ui::ModShift, Letter('t'), ""},  // exactly these modifiers
           {kCmd | kOpt, Digit(1), ""},
           {ui::ModControl, Letter('t'), ""},  // Control is not the primary modifier
           {0, Letter('t'), ""},
           {0, Digit(2), ""},
       }) {
    got.clear();
    w.key(r.key, r.mods);
    std::vector<std::string> want;
    if (!r.action.empty()) want.push_back(r.action);
    EXPECT_EQ(got, want) << "mods " << int(r.mods) << " key " << int(r.key);
  }
}

TEST(StripKeys, ActionsInOrder) {
  EXPECT_EQ(Strip::Actions(),
            (std::vector<std::string>{"newTab", "closeTab", "back", "forward", "tabPrevInGroup",
                                      "tabNextInGroup", "tab1", "tab2", "tab3", "tab4", "tab5", "tab6",
                                      "tab7", "tab8", "tab9"}));
}

// ---- Labels, menu titles, tooltips ----

TEST_F(StripTest, LocalMachineLabelComesFromTheBestNameKnown) {
  struct Row {
    std::string hostNames, localHostname, envHost, want;
  };
  for (const Row& r : std::vector<Row>{
           {R"({"":"Home"})", "devbox", "mybox", "Home"},
           {"", "devbox", "mybox", "devbox"},
           {"", "", "mybox", "mybox"},
           {"", "", "", "local machine"},
       }) {
    kv.Set(live::kHostNamesKey, r.hostNames);
    kv.Set(live::kLocalHostnameKey, r.localHostname);
    Env e = env();
    e.Host = r.envHost;
    auto s = std::make_shared<const HostTabsState>(Tabs({Tab("", "")}, "|"));
    e.View.Tabs = s;
    EXPECT_EQ(strip->Labels(e).first.at(0).Machine, r.want) << r.hostNames << r.localHostname << r.envHost;
  }
  EXPECT_EQ(Strip::LocalMachineLabel(""), "local machine");
  EXPECT_EQ(Strip::LocalMachineLabel("devbox"), "devbox (local)");
}

TEST_F(StripTest, LabelsAndMenuTitlesPerTabAndGroup) {
  kv.Set(live::kHostNamesKey, R"({"alpha":"Alpha Box"})");
  kv.Set(live::kLocalHostnameKey, "devbox");
  Env e = env();
  e.View.Tabs = std::make_shared<const HostTabsState>(Tabs(
      {AllTab(), Tab("", ""), Tab("alpha", "tmux:a"), Tab("beta", "herdr:default"), Tab("alpha", "tmux:b"),
       Tab("beta", "", "zellij:z"), Tab("gamma", "")},
      "alpha|tmux:a"));
  auto [labels, active] = strip->Labels(e);
  EXPECT_EQ(active, "alpha|tmux:a");
  EXPECT_EQ(labels, (std::vector<TabLabel>{
                        {"all", "All hosts", "", true},
                        {"|", "devbox", "", false},
                        {"alpha|tmux:a", "Alpha Box", "tmux:a", false},
                        {"beta|herdr:default", "beta", "herdr", false},
                        {"alpha|tmux:b", "Alpha Box", "tmux:b", false},
                        {"beta|", "beta", "zellij:z", false},
                        {"gamma|", "gamma", "", false},
                    }));
  EXPECT_EQ(strip->MenuTitles(e), (std::vector<std::string>{"devbox", "Alpha Box · tmux:a, tmux:b",
                                                            "beta · herdr, zellij:z", "gamma"}));
}

TEST(StripTitles, TooltipPerFaultAndPlace) {
  const std::string refused = "ssh: connect to host alpha port 22: Connection refused";
  struct Row {
    std::optional<Fault> fault;
    std::string mux;
    int group, index;
    TabTitle want;
  };
  for (const Row& r : std::vector<Row>{
           {Fault{"outdated", "0.2.0", ""}, "tmux", 0, 0,
            {"alpha runs nadro-hook 0.2.0 — run `nadro-hook update` there, restart `nadro serve`, then retry.", {}}},
           {Fault{"outdated", "", ""}, "", 0, 0,
            {"alpha runs nadro-hook ? — run `nadro-hook update` there, restart `nadro serve`, then retry.", {}}},
           {Fault{"unreachable", "", refused}, "tmux", 0, 0,
            {"Nothing answered SSH on alpha — check the machine is up, sshd is running, and any ProxyJump or "
             "tunnel hop is alive.\n" +
                 refused,
             {}}},
           {Fault{"unreachable", "", ""}, "", 1, 1,
            {"Could not reach alpha — check `ssh alpha` works without a password and `nadro serve` is running "
             "there.",
             {}}},
           {std::nullopt, "tmux", 0, 2, {"alpha · tmux", {"Ctrl", "1", "3"}}},
           {std::nullopt, "", 8, 8, {"alpha", {"Ctrl", "9", "9"}}},
           {std::nullopt, "", 9, 0, {"alpha", {}}},
           {std::nullopt, "", 0, 9, {"alpha", {}}},
       }) {
    EXPECT_EQ(Strip::tabTitle("alpha", r.mux, r.group, r.index, r.fault ? &*r.fault : nullptr), r.want)
        << r.want.Text;
  }
}

// ---- The guarded switch ----

TEST_F(StripTest, FailedSwitchLeavesTheStateAndRemembersTheFault) {
  struct Row {
    Reply reply;
    Fault want;
  };
  for (const Row& r : std::vector<Row>{
           {Reply::Json(200, R"({"version":"0.2.0","hostname":"beta"})"), {"outdated", "0.2.0", ""}},
           {Reply::Json(404, "{}"), {"outdated", "", ""}},
           {Reply::Error(502, "ssh: connect to host beta port 22: Connection refused"),
            {"unreachable", "", "ssh: connect to host beta port 22: Connection refused"}},
       }) {
    Version("beta", r.reply);
    auto before = store->Tabs().State();
    bool called = false;
    strip->Navigate(env(), {"beta", "tmux"}, [&] { called = true; });
    EXPECT_TRUE(strip->Switching());
    EXPECT_EQ(strip->pendingID(), "beta|tmux");
    Finish();
    EXPECT_FALSE(called);
    EXPECT_EQ(store->Tabs().State(), before);
    ASSERT_NE(strip->fault("beta|tmux"), nullptr);
    EXPECT_EQ(*strip->fault("beta|tmux"), r.want);
  }
  // The next switch to the tab forgets the fault at once; this one works.
  Version("beta", Reply::Json(200, R"({"version":"0.9.0","hostname":"beta"})"));
  bool called = false;
  strip->Navigate(env(), {"beta", "tmux"}, [&] { called = true; });
  EXPECT_EQ(strip->fault("beta|tmux"), nullptr);
  Finish();
  EXPECT_TRUE(called);
  EXPECT_EQ(Active(), "beta|tmux");
  EXPECT_EQ(strip->fault("beta|tmux"), nullptr);
}

TEST_F(StripTest, SecondNavigateWhileSwitchingIsDropped) {
  Version("beta", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  int first = 0, second = 0;
  strip->Navigate(env(), {"beta", "tmux"}, [&] { ++first; });
  ASSERT_TRUE(strip->Switching());
  strip->Navigate(env(), {"gamma", ""}, [&] { ++second; });
  EXPECT_EQ(strip->pendingID(), "beta|tmux");
  Env e = env();
  EXPECT_EQ(strip->destination(e), std::nullopt);  // the target tab does not exist yet
  FinishReleasing();
  ui.Drain();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(Active(), "beta|tmux");
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "gamma|"), nullptr);
  for (const auto& r : daemon.Requests()) EXPECT_NE(r.host, "gamma");
}

TEST_F(StripTest, MachineJumpDuringSwitchRunsAfterSuccessOnly) {
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    Open("alpha", "tmux");
    ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
    Version("beta", Held(succeeds ? Reply::Json(200, R"({"version":"0.9.0"})") : Reply::Json(404, "{}")));
    strip->Navigate(env(), {"beta", "tmux"});
    ASSERT_TRUE(strip->Switching());
    // Machine 2 is alpha (groups in order of first appearance).
    EXPECT_TRUE(strip->Do(env(), "tab2"));
    EXPECT_EQ(strip->queued(), "alpha|tmux");
    clock.Advance(5s);
    FinishReleasing();  // the switch, then the queued jump when it succeeded
    EXPECT_EQ(strip->queued(), "");
    if (succeeds) {
      EXPECT_EQ(Active(), "alpha|tmux");
      EXPECT_EQ(strip->since(), clock.Now());  // the cover counts from the jump's own start
      ASSERT_TRUE(store->Tabs().CloseTabAndActivate("beta|tmux").OK);
    } else {
      EXPECT_EQ(Active(), "|");
      EXPECT_NE(strip->fault("beta|tmux"), nullptr);
    }
  }
}

// Quitting while a switch waits on a slow machine: the strip's end cancels
// the switch instead of waiting for the machine's answer, and the switch
// changes nothing afterwards. Each kind of switch, with the probe held.
TEST_F(StripTest, GoingAwayDuringASwitchCancelsIt) {
  struct Case {
    const char* name;
    std::function<void(Strip&, const Env&)> start;
  };
  const std::vector<Case> cases = {
      {"navigate", [](Strip& s, const Env& e) { s.Navigate(e, {"beta", "tmux"}); }},
      {"activate", [](Strip& s, const Env& e) { s.Activate(e, "beta|tmux"); }},
      {"pick", [](Strip& s, const Env& e) { s.pickTarget(e, {"beta", "tmux"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "activate") {
      // A cold tab of its own to go back to.
      Version("beta", Reply::Json(200, R"({"version":"0.9.0"})"));
      ASSERT_TRUE(store->Tabs().OpenTabAndActivate({"beta", "tmux"}).OK);
      ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
    }
    daemon.ClearRequests();
    Version("beta", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
    const logic::HostTabsSnapshot before = store->Tabs().State();
    c.start(*strip, env());
    ASSERT_TRUE(strip->Switching());
    // The probe is at the daemon, held there.
    ASSERT_TRUE(ui.RunUntil([&] { return !daemon.Requests("/v1/version").empty(); }));
    // Nothing releases the probe while the strip goes away, unless it is
    // still going after a minute (then the test has failed).
    std::promise<void> gone;
    std::atomic<bool> rescued{false};
    std::thread rescue([&, done = gone.get_future()] {
      if (done.wait_for(60s) == std::future_status::ready) return;
      rescued = true;
      daemon.Release();
    });
    strip.reset();
    gone.set_value();
    rescue.join();
    EXPECT_FALSE(rescued) << "the strip waited for the machine";
    daemon.Release();
    EXPECT_EQ(store->Tabs().State(), before) << "a cancelled switch changed the tabs";
    EXPECT_EQ(Active(), "|");
    ui.Drain();
    strip = std::make_unique<Strip>(clock);
  }
}

TEST_F(StripTest, NavigateFromTheAllTabOvertakenSkipsItsThen) {
  Open("alpha", "tmux");
  ASSERT_TRUE(store->Tabs().OpenAllTabAndActivate().OK);
  Version("beta", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  bool first = false, second = false;
  strip->Navigate(env(), {"beta", "tmux"}, [&] { first = true; });
  EXPECT_EQ(strip->pendingID(), "all");
  strip->Navigate(env(), {"alpha", "tmux"}, [&] { second = true; });  // dropped, but newer
  FinishReleasing();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);

  // Not overtaken: the then-function runs.
  Version("beta", Reply::Json(200, R"({"version":"0.9.0"})"));
  strip->Navigate(env(), {"beta", "tmux"}, [&] { first = true; });
  Finish();
  EXPECT_TRUE(first);
  EXPECT_EQ(Active(), "all");
}

TEST_F(StripTest, ClosePendsOnTheTabThatBecomesActive) {
  Open("alpha", "tmux");
  Open("beta", "tmux");
  // Already active: nothing runs.
  strip->Activate(env(), "beta|tmux");
  EXPECT_FALSE(strip->Switching());
  // Not active: the closed tab's own id.
  Env frame = env();
  strip->close(frame, "alpha|tmux");
  EXPECT_EQ(strip->pendingID(), "alpha|tmux");
  EXPECT_EQ(strip->destination(frame), "alpha");
  Finish();
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "alpha|tmux"), nullptr);
  // Active: the tab before it.
  EXPECT_TRUE(strip->Do(env(), "closeTab"));
  EXPECT_EQ(strip->pendingID(), "|");
  Finish();
  EXPECT_EQ(Active(), "|");
  // The only tab stays.
  EXPECT_TRUE(strip->Do(env(), "closeTab"));
  Finish();
  EXPECT_EQ(store->Tabs().State()->Tabs.size(), 1u);
  // A machine with no tabs: nothing runs.
  strip->closeHost(env(), "nowhere");
  EXPECT_FALSE(strip->Switching());
}

TEST_F(StripTest, CloseHostAndOpenAllRunThroughTheRunner) {
  Open("alpha", "a");
  Open("alpha", "b");
  Open("beta", "");
  ASSERT_TRUE(store->Tabs().ActivateTab("alpha|b").OK);
  // The active machine goes: the tab that takes its place is pending.
  strip->closeHost(env(), "alpha");
  EXPECT_EQ(strip->pendingID(), "|");
  Finish();
  EXPECT_EQ(Active(), "|");
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "alpha|a"), nullptr);
  // Another machine goes: the active tab stays and is the pending id.
  strip->closeHost(env(), "beta");
  EXPECT_EQ(strip->pendingID(), "|");
  Finish();
  EXPECT_EQ(store->Tabs().State()->Tabs.size(), 1u);

  strip->openAll(env());
  EXPECT_EQ(strip->pendingID(), "all");
  Finish();
  EXPECT_EQ(Active(), "all");
}

TEST_F(StripTest, StepInGroupWraps) {
  Open("alpha", "a");
  Open("alpha", "b");
  Open("alpha", "c");
  ASSERT_TRUE(store->Tabs().ActivateTab("alpha|a").OK);
  struct Row {
    std::string action, want;
  };
  for (const Row& r : std::vector<Row>{{"tabPrevInGroup", "alpha|c"},
                                       {"tabNextInGroup", "alpha|a"},
                                       {"tabNextInGroup", "alpha|b"}}) {
    EXPECT_TRUE(strip->Do(env(), r.action));
    Finish();
    EXPECT_EQ(Active(), r.want) << r.action;
  }
  // The local machine's group has one tab: nothing moves.
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  EXPECT_TRUE(strip->Do(env(), "tabNextInGroup"));
  EXPECT_FALSE(strip->Switching());
}

TEST_F(StripTest, PickClosesThePickerOrShowsWhyItFailed) {
  EXPECT_TRUE(strip->Do(env(), "newTab"));
  EXPECT_TRUE(strip->PickerOpen());
  Version("beta", Reply::Json(200, R"({"version":"0.1.0"})"));
  strip->pickTarget(env(), {"beta", ""});
  EXPECT_EQ(strip->Pick(), (logic::HostTarget{"beta", ""}));
  EXPECT_EQ(strip->destination(env()), "beta");
  Finish();
  EXPECT_TRUE(strip->PickerOpen());
  EXPECT_EQ(strip->blocked(), (Blocked{"beta", "outdated", "0.1.0", ""}));
  EXPECT_EQ(Active(), "|");

  Version("beta", Reply::Json(200, R"({"version":"0.9.0"})"));
  strip->pickTarget(env(), {"beta", ""});
  EXPECT_EQ(strip->blocked(), std::nullopt);
  Finish();
  EXPECT_FALSE(strip->PickerOpen());
  EXPECT_EQ(Active(), "beta|");
}

// ---- The machine chord ----

class ChordTest : public StripTest {
 protected:
  ChordTest() {
    Open("alpha", "a");
    Open("alpha", "b");
    Open("alpha", "c");
    for (const char* h : {"m3", "m4", "m5"}) Open(h, "");
    EXPECT_TRUE(store->Tabs().ActivateTab("|").OK);
    w.show([this](ui::Context& c) {
      Env e = env();
      e.TerminalFocused = terminalFocused;
      if (std::string a = strip->KeyAction(c); !a.empty()) strip->Do(e, a);
      strip->View(c, e);
    });
    // The start's own tasks (adoption, multiplexer lookup) post their steps.
    ui.Drain();
  }
  // A key press, the switch it starts, and the frame its result asks for.
  void Press(ui::KeyboardKey k, ui::Modifiers mods = 0) {
    w.key(k, mods);
    Finish();
    w.t->Frame();
    w.settle();
  }
  // Fires the chord timers due after d and runs their steps.
  void Wait(base::Clock::duration d) {
    clock.Advance(d);
    ui.Drain();
  }
  bool terminalFocused = false;
  kit::Win w;
};

TEST_F(ChordTest, SecondDigitPicksTheMachinesTab) {
  Press(Digit(2), kCmd);
  EXPECT_EQ(Active(), "alpha|a");
  EXPECT_TRUE(strip->chordOn());
  Press(Digit(3));
  EXPECT_EQ(Active(), "alpha|c");
  EXPECT_FALSE(strip->chordOn());
  // The machine's last tab is where primary + 2 goes next.
  Press(Digit(1), kCmd);
  EXPECT_EQ(Active(), "|");
  EXPECT_FALSE(strip->chordOn());  // one tab: no chord
  Press(Digit(2), kCmd);
  EXPECT_EQ(Active(), "alpha|c");
}

TEST_F(ChordTest, DigitPastTheMachinesTabsGoesToThatMachine) {
  Press(Digit(2), kCmd);
  Press(Digit(5));
  EXPECT_EQ(Active(), "m5|");
  EXPECT_FALSE(strip->chordOn());
}

TEST_F(ChordTest, ChordEndsAfterOneSecondAndOlderTimersAreHarmless) {
  Press(Digit(2), kCmd);
  ASSERT_TRUE(strip->chordOn());
  Wait(300ms);
  Press(Digit(1));  // ends the chord on alpha's first tab, already active
  EXPECT_FALSE(strip->chordOn());
  Wait(300ms);
  Press(Digit(2), kCmd);  // a newer chord for the same machine
  ASSERT_TRUE(strip->chordOn());
  Wait(400ms);  // the first timer fires: its generation is stale
  EXPECT_TRUE(strip->chordOn());
  Wait(600ms);  // the second one ends the chord
  EXPECT_FALSE(strip->chordOn());
  Press(Digit(3));  // a bare digit now does nothing
  EXPECT_EQ(Active(), "alpha|a");
}

TEST_F(ChordTest, TerminalHandsDigitsThroughChordKey) {
  terminalFocused = true;
  Press(Digit(2), kCmd);
  ASSERT_TRUE(strip->chordOn());
  Press(Digit(3));  // not polled while the terminal has focus
  EXPECT_EQ(Active(), "alpha|a");
  struct Row {
    ui::Modifiers mods;
    ui::KeyboardKey key;
    bool taken;
  };
  for (const Row& r : std::vector<Row>{{kCmd, Digit(3), false},
                                       {ui::ModShift, Digit(3), false},
                                       {0, Digit(0), false},
                                       {0, Letter('a'), false},
                                       {0, Digit(2), true}})
    EXPECT_EQ(strip->ChordKey(env(), r.mods, r.key), r.taken) << int(r.mods) << " " << int(r.key);
  Finish();
  EXPECT_EQ(Active(), "alpha|b");
  EXPECT_FALSE(strip->ChordKey(env(), 0, Digit(2)));  // the chord is over
}

// ---- Background lookups of the per-frame start ----

TEST_F(StripTest, LocalHostNameIsAskedUntilStored) {
  kit::Win w;
  w.show([&](ui::Context& c) { strip->View(c, env()); });
  ASSERT_TRUE(ui.RunUntil([&] { return ui.Redraws() > 0; }));
  EXPECT_EQ(kv.Get(live::kLocalHostnameKey).first, "devbox.example.com");
  EXPECT_EQ(strip->Labels(env()).first.at(0).Machine, "devbox.example.com");

  EXPECT_EQ(strip->NameFault(env()), "");
  // A probe the daemon fails (by status or by a broken reply) is asked
  // again after 1, 2, 4, then 8 s, until it answers; meanwhile the local
  // label says the gateway could not be reached.
  auto asked = [&] {
    size_t n = 0;
    for (const auto& r : daemon.Requests("/v1/version")) n += r.host.empty();
    return n;
  };
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"status 500", Reply::Error(500, "down")},
      {"short body", Reply::Faulty(Reply::Fault::kShortBody, R"({"version":"0.9.0","hostname":"devbox.example.com"})")},
      {"bad chunk", Reply::Faulty(Reply::Fault::kBadChunk, R"({"version":"0.9.0","hostname":"devbox.example.com"})")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kv.Delete(live::kLocalHostnameKey);
    Version("", tc.reply);
    // The other timers on the clock stay as they are while nothing is due.
    const size_t others = clock.PendingTimers();
    Strip other(clock);
    size_t want = asked() + 1;
    EXPECT_EQ(other.NameFault(env()), "") << "before the first ask ends";
    other.begin(env());
    for (auto wait : {1s, 2s, 4s, 8s, 8s}) {
      ASSERT_TRUE(RunReleasing([&] { return asked() == want && clock.PendingTimers() > others; }));
      EXPECT_EQ(other.NameFault(env()), "could not reach the gateway");
      if (wait == 1s) {
        // Drawn: the machine's label says so to a screen reader.
        kit::Win drawn(900, 60);
        drawn.show([&](ui::Context& c) { other.View(c, env()); });
        std::string said;
        if (drawn.host().access) {
          for (const auto& n : drawn.host().access->Nodes)
            if (n.Description.find("could not reach the gateway") != std::string::npos) said = n.Label;
        }
        EXPECT_EQ(said, "mybox") << "this machine's label says the gateway could not be reached";
      }
      for (int i = 0; i < 3; ++i) other.begin(env());
      clock.Advance(wait - 1ms);
      ui.Drain();
      other.begin(env());
      EXPECT_EQ(asked(), want) << "asked again before " << wait.count() << " s";
      clock.Advance(1ms);
      ASSERT_TRUE(RunReleasing([&] {
        other.begin(env());
        return asked() == want + 1;
      }));
      ++want;
    }
    EXPECT_EQ(kv.Get(live::kLocalHostnameKey).second, false);
    // The ask made last may already get the answer; else the next one does.
    Version("", Reply::Json(200, R"({"version":"0.9.0","hostname":"devbox.example.com"})"));
    ASSERT_TRUE(RunReleasing([&] {
      other.begin(env());
      if (kv.Get(live::kLocalHostnameKey).first == "devbox.example.com") return true;
      if (clock.PendingTimers() > others) clock.Advance(8s);
      return false;
    }));
    EXPECT_EQ(other.NameFault(env()), "") << "the name came";
  }
}

TEST_F(StripTest, ActiveTabsMultiplexerIsResolvedOncePerTab) {
  daemon.Script("/v1/muxes", Reply::Json(200, R"({"muxes":[{"id":"tmux:x","kind":"tmux"},)"
                                               R"({"id":"zellij:main","kind":"zellij","active":true}]})"));
  kv.Set(live::kLocalHostnameKey, "devbox");
  Env before = env();
  int ran = ui.Ran();
  strip->begin(before);
  ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() > ran; }));
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "|")->SeenMux, "zellij:main");
  // A snapshot from before the lookup shows the resolved multiplexer too.
  EXPECT_EQ(strip->Labels(before).first.at(0).Mux, "zellij:main");
  size_t asked = daemon.Requests("/v1/muxes").size();
  for (int i = 0; i < 3; ++i) strip->begin(env());
  ui.Drain();
  EXPECT_EQ(daemon.Requests("/v1/muxes").size(), asked);

  // Another active tab is looked up on its own host; a failure gives no
  // multiplexer and is not retried while that tab stays active.
  Open("alpha", "");
  daemon.Script("/v1/muxes", Reply::Error(500, "boom"));
  Env e = env();
  e.View.ActiveHost = "alpha";
  ran = ui.Ran();
  strip->begin(e);
  ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() > ran; }));
  strip->begin(e);
  ui.Drain();
  EXPECT_EQ(daemon.Requests("/v1/muxes").size(), asked + 1);
  EXPECT_EQ(daemon.Requests("/v1/muxes").back().host, "alpha");
  EXPECT_EQ(strip->Labels(env()).first.back().Mux, "");
  // The local tab keeps the multiplexer it remembered.
  EXPECT_EQ(strip->Labels(env()).first.at(0).Mux, "zellij:main");

  // A lookup that ends after the active tab changed records nothing on the
  // new tab.
  Open("beta", "");
  daemon.Script("/v1/muxes", Held(Reply::Json(200, R"({"muxes":[{"id":"tmux:b","active":true}]})")));
  e = env();
  e.View.ActiveHost = "beta";
  ran = ui.Ran();
  strip->begin(e);
  Open("gamma", "");
  ASSERT_TRUE(RunReleasing([&] { return ui.Ran() > ran; }));
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "gamma|")->SeenMux, "");
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "beta|")->SeenMux, "");
}

}  // namespace
}  // namespace nadro::screens::chrome
