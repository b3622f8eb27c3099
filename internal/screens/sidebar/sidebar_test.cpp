/*
 * Drives a sidebar in a headless window against a scripted daemon and checks what it draws, what
 * it asks the daemon for and which row it opens. Fixture passes its Input to the sidebar on each
 * drawn frame; requests run on another thread, and their results are posted to the window and run
 * on the test's thread. The daemon's records are shared between those threads, so its methods take
 * one mutex before touching them. A test that must look between a request and its result has the
 * fixture hold the results and runs them by hand. Other tests call plain functions over tables of
 * cases, and the last pins the English texts by which rows are looked up.
 */
#include "internal/screens/sidebar/sidebar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <set>
#include <thread>

#include "base/update_runner.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/kit/toast.h"
#include "testing/ui_queue.h"

namespace nadro::screens::sidebar {
namespace {

using namespace std::chrono_literals;
using ui::Role;

// Records every focus request with the thread it ran on; fails with `fail`.
struct recordingDaemon final : Daemon {
  struct focus {
    std::string host, mux;
    logic::WorkspaceFocusBody body;
    std::thread::id thread;
  };
  // Guards the records below, which requests write on the runner's threads while the test reads
  // them. hold lets go of it while it waits, because a waiting request that kept it would block
  // waitHeld and the other requests.
  std::mutex mu;
  std::vector<focus> focuses;
  // One answer for focus, close, create, rename, launch and move; left empty it means success.
  // Integrations, PrepareWorktree and CreateWorktree do not look at it and have scripts of their
  // own.
  base::Error fail;
  // The request kind ("create", "prepare", "integrations") that, once asked,
  // waits for its context to be done before it answers; the requests that
  // waited and how each ended.
  std::string holdKind;
  // Wakes waitHeld when a request has entered its wait.
  std::condition_variable heldCv;
  std::vector<std::string> held, ended;
  // Blocks a request of the chosen kind until its context is done or 30 s have passed, then
  // records which of the two ended the wait. The create and prepare requests call it before they
  // record themselves, so while one waits it is in held but not yet in requests.
  void hold(const base::Context& ctx, const std::string& kind) {
    {
      std::lock_guard l(mu);
      // Until a test sets holdKind no request kind matches it, so requests pass straight through.
      if (holdKind != kind) return;
      held.push_back(kind);
    }
    heldCv.notify_all();
    // Waited for without the lock, which is taken again only to write down the ending.
    bool done = ctx.WaitFor(30s);
    std::lock_guard l(mu);
    ended.push_back(kind + (done ? " cancelled" : " not cancelled"));
  }
  // Returns false when fewer than n requests are waiting after 30 s, so a request that was not
  // sent fails the test instead of hanging it. The condition is tested before sleeping, so a
  // request that began to wait earlier is not missed.
  bool waitHeld(size_t n) {
    std::unique_lock l(mu);
    return heldCv.wait_for(l, 30s, [&] { return held.size() >= n; });
  }
  base::Error FocusWorkspace(const base::Context&, const std::string& host, const std::string& mux,
                             const logic::WorkspaceFocusBody& body) override {
    std::lock_guard l(mu);
    focuses.push_back({host, mux, body, std::this_thread::get_id()});
    return fail;
  }
  std::vector<std::string> requests;  // "close", "create", "rename" with the body's JSON-free fields
  base::Error CloseWorkspace(const base::Context&, const std::string&, const std::string&,
                             const logic::WorkspaceCloseBody& b) override {
    std::lock_guard l(mu);
    // Unused parts keep their slash, which shows exactly which ids were sent: closing window 3 of
    // session dev reads "close dev/3///".
    requests.push_back("close " + b.Session + "/" + b.Window + "/" + b.WorkspaceID + "/" + b.TabID + "/" + b.PaneID);
    return fail;
  }
  base::Error CreateWorkspace(const base::Context& ctx, const std::string&, const std::string&,
                              const logic::WorkspaceCreateBody& b) override {
    hold(ctx, "create");
    std::lock_guard l(mu);
    // The agent and its label are added only when an agent is launched, as in "create dev////
    // claude [reviewer]". A create without a target or agent is just "create ////".
    requests.push_back("create " + b.Session + "/" + b.Window + "/" + b.WorkspaceID + "/" + b.TabID + "/" + b.PaneID +
                       (b.Agent.empty() ? "" : " " + b.Agent + " [" + b.Label + "]"));
    return fail;
  }
  base::Error RenameWorkspace(const base::Context&, const std::string&, const std::string&,
                              const logic::WorkspaceRenameBody& b) override {
    std::lock_guard l(mu);
    requests.push_back("rename " + b.Session + "/" + b.Window + "/" + b.PaneID + " " + b.Label);
    return fail;
  }
  base::Error LaunchWorkspace(const base::Context&, const std::string&, const std::string&,
                              const logic::WorkspaceLaunchBody& b) override {
    std::lock_guard l(mu);
    requests.push_back("launch " + b.Session + "/" + b.Window + "/" + b.PaneID + " " + b.Agent);
    return fail;
  }
  // Integration answers in call order; each call takes the next one.
  std::vector<std::vector<std::string>> integrations;
  size_t integrationCalls = 0;
  // Answers by call number, not by host. A call past the end of the script gets an empty list and
  // no error, which a dialog sees as a host with no agents installed.
  base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx, const std::string&) override {
    hold(ctx, "integrations");
    std::lock_guard l(mu);
    std::vector<logic::IntegrationRow> rows;
    if (integrationCalls < integrations.size())
      for (const auto& t : integrations[integrationCalls]) {
        logic::IntegrationRow r;
        r.Target = t;
        r.Status = "current";
        rows.push_back(r);
      }
    ++integrationCalls;
    return rows;
  }
  std::vector<logic::WorkspaceMoveBody> moves;
  base::Error MoveWorkspace(const base::Context&, const std::string&, const std::string&,
                            const logic::WorkspaceMoveBody& body) override {
    std::lock_guard l(mu);
    moves.push_back(body);
    return fail;
  }
  // The worktree suggestion (or its failure) and the creation's failure.
  base::Result<hook::gatewayapi::WorktreePrepareResult> seed = base::Error::New("unscripted");
  // Kept apart from fail and seed, so a test can refuse one creation and let the next through
  // while the suggestion stays as it was.
  base::Error worktreeFail;
  base::Result<hook::gatewayapi::WorktreePrepareResult> PrepareWorktree(const base::Context& ctx, const std::string& host,
                                                                        const std::string& mux,
                                                                        const std::string& id) override {
    hold(ctx, "prepare");
    std::lock_guard l(mu);
    requests.push_back("prepare " + host + "|" + mux + " " + id);
    return seed;
  }
  base::Error CreateWorktree(const base::Context&, const std::string& host, const std::string& mux,
                             const std::string& id, const std::string& branch, const std::string& path) override {
    std::lock_guard l(mu);
    requests.push_back("worktree " + host + "|" + mux + " " + id + " [" + branch + "] [" + path + "]");
    return worktreeFail;
  }
  // Returns a copy made under the lock, so the caller can compare it while other requests are
  // still writing. The same goes for taken.
  std::vector<std::string> sent() {
    std::lock_guard l(mu);
    return requests;
  }
  std::vector<focus> taken() {
    std::lock_guard l(mu);
    return focuses;
  }
};

// Builds a single-pane tab; without an agent it is a plain shell. Only PaneCount is set and Panes
// stays unset, so a test that wants a split tab has to set both.
WorkspaceChild tab(std::string id, std::string label, std::string agent = "", std::string session = "",
                   std::string status = "") {
  WorkspaceChild t;
  t.ID = std::move(id);
  t.Label = std::move(label);
  t.Agent = std::move(agent);
  t.SessionID = std::move(session);
  t.AgentStatus = std::move(status);
  t.PaneCount = 1;
  return t;
}

WorkspacePane pane(std::string id, std::string label, std::string agent = "", std::string session = "") {
  WorkspacePane p;
  p.ID = std::move(id);
  p.Label = std::move(label);
  p.Agent = std::move(agent);
  p.SessionID = std::move(session);
  return p;
}

WorkspaceGroup group(std::string id, std::string label, std::vector<WorkspaceChild> tabs) {
  WorkspaceGroup g;
  g.ID = std::move(id);
  g.Label = std::move(label);
  g.Children = std::move(tabs);
  return g;
}

// Builds a snapshot of one host's spaces. Leaving mutations out is not the same as passing an
// empty list: without them the sidebar goes by the kind, so tmux still offers creation, while an
// empty list declares that nothing on the host may be changed.
TreePtr tree(std::string kind, std::vector<WorkspaceGroup> groups,
             std::optional<std::vector<std::string>> mutations = std::nullopt) {
  auto t = std::make_shared<WorkspaceTree>();
  t->Kind = std::move(kind);
  t->Groups = std::move(groups);
  if (mutations) {
    t->Capabilities.emplace();
    t->Capabilities->Mutations = std::move(mutations);
  }
  return t;
}

using Settings = std::map<std::string, std::string>;

// A sidebar in a headless window, fed `in` every frame, with a fixed wall
// clock and quiet rows off unless the settings say otherwise.
struct Fixture {
  // Shared with the sidebar, so a test can seed settings and read back what the sidebar stored.
  std::shared_ptr<logic::MemoryStorage> kv = std::make_shared<logic::MemoryStorage>();
  std::shared_ptr<recordingDaemon> daemon = std::make_shared<recordingDaemon>();
  std::vector<Selection> picks;
  // The sidebar reads this through Options.Now. Tests move it by hand, so quiet thresholds and
  // waits for a created tab do not depend on how fast the test runs.
  WallTime now = WallTime(std::chrono::seconds(1'800'000'000));
  // The frame callback reads this object itself, so a change made here reaches the sidebar with
  // the next drawn frame and not before.
  Input in;
  std::unique_ptr<Sidebar> sb;
  kit::Win w{360, 900};

  // Results the runner brought back to the UI thread, run only when the
  // test says so.
  std::vector<std::function<void()>> held;
  // Looked at when a posted result is run, not when its request starts. A held result has still
  // left the window's queue and still asks for a frame; only its effect is put off until the test
  // calls it.
  bool holdUpdates = false;
  bool shown = true;  // the window draws the sidebar
  // The window's runner: results are posted to the window and run (or
  // held) there, then a frame is asked for. Destroyed before the window,
  // so nothing posts to it once it has gone.
  std::unique_ptr<base::Runner> runner = base::UpdateRunner([this](std::function<void()> fn) {
    // Called when work has a result, off the UI thread, so all it does is post. The function is
    // moved into the posted one because this call ends before the result is run.
    w.host().post([this, fn = std::move(fn)] {
      if (holdUpdates)
        held.push_back(fn);
      else
        fn();
      // Asked for after the result has run, so that the frame shows what it changed.
      w.host().invalidate();
    });
  });

  // The default settings turn quiet rows off with a threshold of 0. A test that passes a map of
  // its own replaces that default and has to name the threshold again to keep it.
  explicit Fixture(Settings settings = {{"nadro.desktop.sidebarQuietAfter", "0"}}, bool hold = false)
      : holdUpdates(hold) {
    // Stored before the sidebar is built, so whatever it reads while it is being made is already
    // there.
    for (const auto& [k, v] : settings) kv->Set(k, v);
    Options o;
    o.Client = daemon;
    o.Settings = kv;
    o.OnSelect = [this](const Selection& s) { picks.push_back(s); };
    o.Now = [this] { return now; };
    o.Runner = runner.get();
    sb = std::make_unique<Sidebar>(o);
    in.FromDaemon = true;
    // Whether the sidebar exists is asked in each frame, because some tests destroy it and go on
    // drawing. Toasts are drawn apart from it, so a failure reported after its end would still be
    // seen.
    w.show([this](ui::Context& c) {
      // Stretched to the window's height, as the app lays the sidebar out.
      if (sb && shown) ui::Row(c).Fill().AlignItems(ui::AlignStretch).Children([&] { sb->View(c, in); });
      kit::Toasts(c);
    });
  }
  // Swaps the snapshot and draws until the window is at rest. FromDaemon follows the tree, so a
  // test that wants a tree not from the daemon must clear the flag after this call.
  void feed(TreePtr t) {
    in.Tree = std::move(t);
    in.FromDaemon = in.Tree != nullptr;
    w.settle();
  }
  // Runs what has been posted to the window so far, without waiting.
  void runPosted() {
    // Goes round until the queue is found empty, so work posted by an item that has just run is
    // run as well.
    for (;;) {
      {
        std::lock_guard l(w.host().postedMu);
        if (w.host().posted.empty()) return;
      }
      // Run after the lock of the check above has been released, since the item may itself need
      // the queue.
      ASSERT_TRUE(w.host().runPosted());
    }
  }
  // Finds the first accessibility node with exactly this label. A hit shows that the node was
  // built, not that it is on screen, and when a label occurs twice only the earlier node is seen.
  std::optional<ruvo::platform::AccessNode> labelled(const std::string& label) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
  // Clicks the middle of the labelled node. When nothing has the label, the ASSERT marks the test
  // as failed but leaves only this helper, so the calling test goes on.
  void clickLabel(const std::string& label) {
    auto n = labelled(label);
    ASSERT_TRUE(n) << "nothing labelled " << label;
    w.click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
  }
};

TEST(MemStorage, KeysSortedByPrefix) {
  logic::MemoryStorage s;
  s.Set("x.2", "b");
  s.Set("x.1", "a");
  s.Set("y", "c");
  // The keys were set as x.2, then x.1, so this fails if they come back in the order of insertion.
  // The key y lies outside the prefix.
  EXPECT_EQ(s.Keys("x."), (std::vector<std::string>{"x.1", "x.2"}));
  s.Delete("x.1");
  EXPECT_EQ(s.Keys("x."), (std::vector<std::string>{"x.2"}));
}

// A stored width counts only when it is a finite number from 200 to 420, both ends included;
// anything else gives 260. Values outside the range are dropped, not clamped: "421" becomes 260
// and not 420. Blanks around the number are ignored.
TEST(Sidebar, StoredWidth) {
  struct Case {
    std::optional<std::string> stored;
    float width;
  } cases[] = {{std::nullopt, 260}, {"199", 260}, {"x", 260},     {"421", 260}, {"inf", 260},
               {"300.4", 300.4f},   {" 420 ", 420}, {"200", 200}};
  for (const auto& k : cases) {
    auto kv = std::make_shared<logic::MemoryStorage>();
    if (k.stored) kv->Set("nadro.sidebar.width", *k.stored);
    // The queue and the runner are declared before the sidebar so that they outlive it; the
    // sidebar is given the runner as a bare pointer.
    testkit::UiQueue ui;
    auto runner = base::UpdateRunner(ui.Update());
    Options o;
    o.Settings = kv;
    o.Runner = runner.get();
    Sidebar sb(o);
    EXPECT_FLOAT_EQ(sb.Width(), k.width) << k.stored.value_or("(none)");
  }
}

TEST(Sidebar, ResizeDragClampsAndStoresOnRelease) {
  struct Case {
    std::string stored;
    float dx;
    float during;
    std::string written;
  } cases[] = {{"260", 300, 420, "420"}, {"260", -100, 200, "200"}, {"300.4", 0, 300.4f, "300"}};
  for (const auto& k : cases) {
    Fixture f(Settings{{"nadro.sidebar.width", k.stored}});
    // One pixel inside the right edge, where the press has to land on the resize handle.
    float x = f.sb->Width() - 1, y = 450;
    f.w.press(x, y);
    f.w.move(x + k.dx / 2, y);
    f.w.move(x + k.dx, y);
    EXPECT_FLOAT_EQ(f.sb->Width(), k.during) << k.dx;
    EXPECT_EQ(f.kv->Get("nadro.sidebar.width").first, k.stored) << "written before the release";
    f.w.release(x + k.dx, y);
    f.w.settle();
    EXPECT_EQ(f.kv->Get("nadro.sidebar.width").first, k.written) << k.dx;
  }
}

TEST(Sidebar, HeadWithoutTree) {
  Fixture f;
  f.feed(nullptr);
  EXPECT_TRUE(f.labelled("Nadro"));
  EXPECT_TRUE(f.labelled("Search"));
  EXPECT_TRUE(f.labelled("Ctrl+K")) << "the jump hint names the Linux keys joined with +";
  // Looked up by role as well as by label, because the mode switch is also called Spaces and the
  // label alone would not prove that the section heading is there.
  EXPECT_FALSE(f.w.nodes(Role::RoleHeading, "Spaces").empty());
  EXPECT_TRUE(f.labelled("Inbox"));
}

// The mode is kept in the settings under nadro.sidebar.view, so both ways of changing it, the
// click and the shortcut, are judged by the stored value.
TEST(Sidebar, ModeSwitchAndShortcut) {
  Fixture f;
  f.feed(tree("tmux", {group("dev", "dev", {tab("dev:1", "build", "claude", "s1", "done")})}));
  f.clickLabel("Inbox");
  EXPECT_EQ(f.kv->Get("nadro.sidebar.view").first, "agents");
  f.w.settle();
  EXPECT_TRUE(f.labelled("Done")) << "the inbox shows its Done section";
  // The chord is converted to a window key first, so the test presses what the platform uses for
  // it. It has no value when the chord has no such key.
  auto key = logic::ChordToUI(logic::Chord{true, false, false, "e"});
  ASSERT_TRUE(key);
  f.w.key(key->Key, key->Mods);
  EXPECT_EQ(f.kv->Get("nadro.sidebar.view").first, "workspaces");
}

// A chat with a session is recognised by its session, so its node is left out of the keys. A
// terminal view keeps the node, and so does a selection without a session, which is why the third
// case has n although its view is still chat.
TEST(Sidebar, ActiveKeysOfSelection) {
  Selection chat;
  chat.PaneID = "p";
  chat.SessionID = "s";
  chat.NodeID = "n";
  chat.View = "chat";
  EXPECT_EQ(chat.ActiveKeys(), (ActiveKeys{"p", "s", ""}));
  Selection term = chat;
  term.View = "term";
  EXPECT_EQ(term.ActiveKeys(), (ActiveKeys{"p", "s", "n"}));
  Selection shell = chat;
  shell.SessionID = "";
  EXPECT_EQ(shell.ActiveKeys(), (ActiveKeys{"p", "", "n"}));
}

// A Selection holds two ids: PaneID names the row and NodeID the node inside it. For the split tab
// opened on its first pane they are dev:3 and %7, and source and session come from that pane. A
// row without an agent opens as term even when chat is asked for, as the plain shell shows.
TEST(Selection, Rows) {
  Fixture f;
  WorkspaceChild shell = tab("dev:1", "zsh");
  WorkspaceChild agent = tab("dev:2", "claude", "claude", "s2");
  WorkspaceChild two = tab("dev:3", "pair");
  two.PaneCount = 2;
  two.Panes = std::vector<WorkspacePane>{pane("%7", "a", "codex", "s7"), pane("%8", "b")};
  WorkspaceGroup g = group("dev", "dev", {shell, agent, two});
  f.in.Host = "h";
  f.in.Mux = "m";
  f.feed(tree("tmux", {g}));
  f.sb->Stores().Surfaces->RememberSurface("h", "m", {"dev:2"}, "term");
  struct Case {
    std::string name;
    std::optional<Selection> got;
    std::string paneID, view, nodeID, source, session;
  } cases[] = {
      {"plain shell", f.sb->tabSelection(g, shell, nullptr, nullptr, nullptr, "chat"), "dev:1", "term", "dev:1", "", ""},
      {"remembered term", f.sb->tabSelection(g, agent, nullptr, nullptr, nullptr, "term"), "dev:2", "term", "dev:2",
       "claude", "s2"},
      {"never viewed", f.sb->nodeSelection(g, agent, nullptr, nullptr, nullptr, "chat"), "dev:2", "chat", "dev:2",
       "claude", "s2"},
      {"two panes", f.sb->tabSelection(g, two, &(*two.Panes)[0], nullptr, nullptr, "chat"), "dev:3", "chat", "%7",
       "codex", "s7"},
      {"pane row", f.sb->paneSelection(g, two, (*two.Panes)[1], nullptr, nullptr), "%8", "term", "%8", "", ""},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(k.got) << k.name;
    EXPECT_EQ(k.got->PaneID, k.paneID) << k.name;
    EXPECT_EQ(k.got->View, k.view) << k.name;
    EXPECT_EQ(k.got->NodeID, k.nodeID) << k.name;
    EXPECT_EQ(k.got->Source, k.source) << k.name;
    EXPECT_EQ(k.got->SessionID, k.session) << k.name;
  }
  // Not from the daemon and without the group's record: nothing to open.
  f.in.FromDaemon = false;
  // tabSelection takes no input of its own, so a frame has to hand the changed flag to the sidebar
  // before the next call.
  f.w.settle();
  EXPECT_FALSE(f.sb->tabSelection(g, shell, nullptr, nullptr, nullptr, "chat"));
  // With a local record the row can be opened again, under the record's id: local-7 in place of
  // the tree's dev:1.
  LocalPane rec{"local-7", "", "", "/src", ""};
  auto local = f.sb->tabSelection(g, shell, nullptr, nullptr, &rec, "chat");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->PaneID, "local-7");
  EXPECT_EQ(local->View, "term");
}

// A click makes the pick at once and sends a focus request if the kind says how to address the
// tab. For tmux the tab id is taken apart, so dev:3 goes out as session dev and window 3; herdr
// gets its workspace and tab ids unchanged. Without a kind there is only the pick.
TEST(Selection, ClickFocusesByKind) {
  struct Case {
    std::string kind, groupID, tabID;
    std::optional<logic::WorkspaceFocusBody> body;
  } cases[] = {
      {"tmux", "dev", "dev:3", logic::WorkspaceFocusBody{"", "", "dev", "3", "", true}},
      {"herdr", "w1", "t1", logic::WorkspaceFocusBody{"w1", "t1", "", "", "", true}},
      {"", "dev", "dev:3", std::nullopt},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.in.Host = "box";
    f.in.Mux = "mx";
    f.feed(tree(k.kind, {group(k.groupID, "space", {tab(k.tabID, "shell-row")})}));
    f.clickLabel("shell-row");
    ASSERT_EQ(f.picks.size(), 1u) << k.kind;
    EXPECT_EQ(f.picks[0].Host, "box");
    EXPECT_EQ(f.picks[0].Kind, k.kind);
    EXPECT_EQ(f.picks[0].View, "term");
    if (!k.body) {
      EXPECT_TRUE(f.daemon->taken().empty()) << "no kind, no request";
      std::lock_guard l(f.w.host().postedMu);
      EXPECT_TRUE(f.w.host().posted.empty());
      continue;
    }
    // A result is posted after its request has returned, so once one has been run here the
    // daemon's record of the focus is complete.
    ASSERT_TRUE(f.w.host().runPosted()) << "the request's result comes back to the UI thread";
    auto got = f.daemon->taken();
    ASSERT_EQ(got.size(), 1u) << k.kind;
    EXPECT_EQ(got[0].host, "box");
    EXPECT_EQ(got[0].mux, "mx");
    EXPECT_EQ(got[0].body, *k.body) << k.kind;
    EXPECT_NE(got[0].thread, std::this_thread::get_id()) << "the request runs off the UI thread";
  }
}

// The work runs on another thread and the callback on the UI thread, whether the work failed or
// not. A toast needs both an error and a title; a caller that passes no title gets the error in
// its callback and nothing on screen.
TEST(Call, ResultsRunOnTheUIThreadAndFailuresToast) {
  struct Case {
    std::string title;
    bool fail;
    bool toast;
  } cases[] = {{"Rename failed", true, true}, {"", true, false}, {"Rename failed", false, false}};
  for (const auto& k : cases) {
    Fixture f;
    f.feed(nullptr);
    std::thread::id workThread, doneThread;
    bool doneRan = false;
    // Both functions refer to locals of this loop, so the result has to be run before the round
    // ends. workThread is written on the other thread and read only after the result has come back
    // through the window's queue.
    f.sb->call(
        k.title,
        [&](const base::Context&) {
          workThread = std::this_thread::get_id();
          return k.fail ? base::Error::New("boom") : base::Error();
        },
        [&](base::Error err) {
          doneThread = std::this_thread::get_id();
          doneRan = true;
          EXPECT_EQ(bool(err), k.fail);
        });
    ASSERT_TRUE(f.w.host().runPosted());
    EXPECT_TRUE(doneRan);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    f.w.settle();
    f.w.settle();
    EXPECT_EQ(f.labelled("Rename failed").has_value(), k.toast) << k.title << k.fail;
  }
}

TEST(Call, ResultAfterTheSidebarIsGoneIsDropped) {
  Fixture f;
  f.feed(nullptr);
  bool ran = false;
  f.sb->call("Rename failed", [](const base::Context&) { return base::Error::New("late"); },
             [&](base::Error) { ran = true; });
  // Ends the calls that belong to the sidebar. The callback must not run after this, even if its
  // result is already in the window's queue.
  f.sb.reset();
  f.runPosted();  // the work may have ended before it ran, or posted its result
  EXPECT_FALSE(ran);
}

// After a create request the sidebar watches the group for a tab it did not know and opens it. The
// cases put the time limit between 9 s, which still opens, and 11 s, which does not. A launched
// agent opens as chat with its kind as the source, a shell as term.
TEST(Selection, CreatedTabOpensWhenItShowsUp) {
  struct Case {
    std::string name;
    std::string agent;     // launched agent kind
    WallTime::duration after;  // time between arming and the tree showing the tab
    bool opens;
    std::string view, source;
  } cases[] = {
      {"shell", "", 1s, true, "term", ""},
      {"agent", "claude", 9s, true, "chat", "claude"},
      {"too late", "", 11s, false, "", ""},
  };
  for (const auto& k : cases) {
    Fixture f;
    WorkspaceGroup g = group("dev", "dev", {tab("dev:1", "one")});
    f.feed(tree("tmux", {g}));
    // watchCreate returns the function that arms the wait, so the second pair of parentheses is
    // needed for anything to be watched.
    f.sb->watchCreate("", "", g, nullptr, k.agent)();
    EXPECT_TRUE(f.picks.empty()) << k.name << ": nothing new yet";
    // The clock moves before the tree arrives, because the age of the wait is judged when the new
    // tab is seen.
    f.now += k.after;
    f.feed(tree("tmux", {group("dev", "dev", {tab("dev:1", "one"), tab("dev:2", "two")})}));
    ASSERT_EQ(f.picks.size(), k.opens ? 1u : 0u) << k.name;
    if (!k.opens) continue;
    EXPECT_EQ(f.picks[0].NodeID, "dev:2");
    EXPECT_EQ(f.picks[0].View, k.view) << k.name;
    EXPECT_EQ(f.picks[0].Source, k.source) << k.name;
    // dev:3 appears while the time limit has not yet passed, so only the fact that dev:2 has used
    // up the wait keeps it from opening.
    f.feed(tree("tmux", {group("dev", "dev", {tab("dev:1", "one"), tab("dev:2", "two"), tab("dev:3", "x")})}));
    EXPECT_EQ(f.picks.size(), 1u) << "a wait opens once";
  }
}

// A host that can move its spaces keeps its own order and the saved one is ignored; otherwise the
// saved order b, a is used. Herdr can move them by default and tmux cannot. A declared list
// overrules the kind: herdr with only close takes the saved order, and an unknown kind with move
// keeps its own.
TEST(Tree, SpaceOrder) {
  struct Case {
    std::string kind;
    std::optional<std::vector<std::string>> mutations;
    std::vector<std::string> order;
  } cases[] = {
      {"tmux", std::nullopt, {"beta", "alpha"}},
      {"herdr", std::nullopt, {"alpha", "beta"}},
      {"herdr", std::vector<std::string>{"close"}, {"beta", "alpha"}},
      {"zz", std::vector<std::string>{"move"}, {"alpha", "beta"}},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.in.Host = "h";
    f.feed(tree(k.kind, {group("a", "alpha", {tab("a:1", "x")}), group("b", "beta", {tab("b:1", "y")})},
                k.mutations));
    f.sb->Stores().SpaceOrder->SaveSpaceOrder({"b", "a"});
    f.w.settle();
    auto a = f.labelled("alpha"), b = f.labelled("beta");
    ASSERT_TRUE(a && b);
    // Judged by where the two rows are drawn, not by their place in the node list.
    std::vector<std::string> got = a->Bounds.Y < b->Bounds.Y ? std::vector<std::string>{"alpha", "beta"}
                                                              : std::vector<std::string>{"beta", "alpha"};
    EXPECT_EQ(got, k.order) << k.kind;
  }
}

// A space folds when all its rows are quiet. Plain shells count as quiet from the start, an agent
// only after it has been idle past the threshold, and a working agent keeps its space open.
TEST(Tree, QuietSpaceStartsClosedAndOpensOnClick) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "60"}});
  WorkspaceChild idle = tab("b:1", "old-agent", "claude", "s1", "idle");
  // Counted in seconds since the epoch from the fixture's own clock: 1,800,000,000 - 7,200 =
  // 1,799,992,800. Using the real clock here would make the age meaningless to the sidebar.
  idle.StatusChangedAt = double(std::chrono::duration_cast<std::chrono::seconds>(
                                    (f.now - 2h).time_since_epoch())
                                    .count());
  WorkspaceChild fresh = tab("c:1", "fresh-agent", "claude", "s2", "working");
  f.feed(tree("tmux", {group("a", "shells", {tab("a:1", "zsh-row")}), group("b", "sleepy", {idle}),
                       group("c", "busy", {fresh})}));
  EXPECT_FALSE(f.labelled("zsh-row")) << "a space of plain shells starts closed";
  EXPECT_FALSE(f.labelled("old-agent")) << "an agent idle past the threshold is folded";
  EXPECT_TRUE(f.labelled("fresh-agent"));
  f.clickLabel("shells");
  ASSERT_EQ(f.picks.size(), 1u) << "a click on a closed space opens its focused tab";
  EXPECT_EQ(f.picks[0].NodeID, "a:1");
  f.w.settle();
  EXPECT_TRUE(f.labelled("zsh-row")) << "and shows its quiet rows";
  EXPECT_TRUE(f.labelled("Hide quiet rows"));
}

// The exemption covers the active row alone. Its neighbour is just as quiet and stays hidden, so
// the space is open without its quiet rows being shown.
TEST(Tree, ActiveRowIsNeverQuiet) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "30"}});
  f.in.Active = ActiveKeys{"a:1", "", "a:1"};
  f.feed(tree("tmux", {group("a", "shells", {tab("a:1", "zsh-row"), tab("a:2", "other-row")})}));
  EXPECT_TRUE(f.labelled("zsh-row"));
  EXPECT_FALSE(f.labelled("other-row"));
}

TEST(Tree, SearchAndInbox) {
  Fixture f;
  WorkspaceChild api = tab("d:1", "t1", "claude", "s1", "done");
  // An agent's row is drawn and searched by its title when it has one, so this tab appears as "api
  // server" and not as t1.
  api.Title = "api server";
  f.feed(tree("tmux", {group("d", "dev", {api, tab("d:2", "zsh")})}));
  // Set on the sidebar directly instead of typed into the field. Matching ignores case, so API
  // finds "api server".
  f.sb->query_ = "API";
  f.w.settle();
  EXPECT_TRUE(f.labelled("api server"));
  EXPECT_TRUE(f.w.nodes(Role::RoleHeading, "Spaces").empty()) << "search replaces the list";
  f.sb->query_ = "nothing-like-it";
  f.w.settle();
  EXPECT_TRUE(f.labelled(i18n::T("sidebar.noMatches")));
  // A query of blanks counts as no query, so the list of spaces comes back.
  f.sb->query_ = "   ";
  f.w.settle();
  EXPECT_FALSE(f.w.nodes(Role::RoleHeading, "Spaces").empty());
  // Pinned rows leave their section.
  f.sb->Stores().Pins->ToggleAgentPin("|s1");
  f.sb->Stores().Mode->SetSidebarMode("agents");
  f.w.settle();
  EXPECT_TRUE(f.labelled("Pinned"));
  EXPECT_FALSE(f.labelled("Done")) << "the only done row is pinned, so Done is empty";
}

// Names come from the host and have to be drawn letter for letter. A label that passed through the
// filling of {{…}} placeholders, or through markup or entities, would lose part of these.
TEST(Tree, LabelsArePlainText) {
  Fixture f;
  const std::string label = "<b>x</b> {{count}} &amp;";
  f.feed(tree("tmux", {group("g", label, {tab("g:1", "{{name}} <i>")})}));
  EXPECT_TRUE(f.labelled(label));
  EXPECT_TRUE(f.labelled("{{name}} <i>"));
}

// A name given to an agent at creation is kept until a new tab with that label turns up, then
// stored for the tab and removed from the waiting list. The second wait shows that an appearing
// tab only satisfies the wait whose name matches.
TEST(Sidebar, NamedAgentCapturedOnce) {
  Fixture f;
  f.feed(tree("tmux", {group("g", "g", {tab("g:1", "one")})}));
  // Placed straight into the list, without a dialog. The set holds the tabs known at the time, so
  // g:1 cannot be taken for the new one.
  f.sb->pendingCreated_.push_back({"", "", "g", {"g:1"}, "reviewer"});
  f.sb->pendingCreated_.push_back({"", "", "g", {"g:1"}, "never"});
  f.feed(tree("tmux", {group("g", "g", {tab("g:1", "one"), tab("g:2", "reviewer")})}));
  auto names = f.sb->Stores().Names->Names();
  ASSERT_TRUE(names);
  // With no host set, the key is a bar followed by the tab's id.
  EXPECT_EQ(names->count("|g:2"), 1u);
  EXPECT_EQ(names->at("|g:2"), "reviewer");
  ASSERT_EQ(f.sb->pendingCreated_.size(), 1u);
  EXPECT_EQ(f.sb->pendingCreated_[0].name, "never");
}

TEST(Tree, ExpandTreeOpensWhatTheUserClosed) {
  Fixture f;
  WorkspaceChild two = tab("d:1", "pair", "", "", "working");
  two.PaneCount = 2;
  two.Panes = std::vector<WorkspacePane>{pane("%1", "left-pane"), pane("%2", "right-pane")};
  // Written to the store behind the sidebar, so Reload has to follow before it counts. With
  // flattenPanes off the split tab gets a chevron of its own, which the test needs to close it.
  f.kv->Set("nadro.sidebar.prefs", R"({"flattenPanes":false})");
  f.sb->Stores().Prefs->Reload();
  f.feed(tree("tmux", {group("d", "dev", {two})}));
  EXPECT_TRUE(f.labelled("left-pane")) << "a working two-pane tab opens by itself";
  // The tab's chevron is the last "Collapse" (the space's comes first).
  auto chevrons = f.w.nodes(Role::RoleButton, "Collapse");
  // One chevron for the space and one for the tab. Had the tab none, back() would be the space's
  // and the click would fold the wrong thing.
  ASSERT_EQ(chevrons.size(), 2u);
  const auto& b = chevrons.back().Bounds;
  f.w.click(float(b.X + b.W / 2), float(b.Y + b.H / 2));
  EXPECT_FALSE(f.labelled("left-pane")) << "and stays closed once the user closes it";
  f.sb->ExpandTree(true);
  f.w.settle();
  EXPECT_TRUE(f.labelled("left-pane"));
}

// A drop is drawn at once on top of the host's order and has to be undone alone when its request
// fails. Two drops are made before either failure is let through, to see that the first failure
// does not disturb the second drop.
TEST(Drag, FailedMoveRestoresOnlyItsOwnMove) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
  f.daemon->fail = base::Error::New("refused");
  f.feed(tree("herdr", {group("w", "work", {tab("t1", "one"), tab("t2", "two"), tab("t3", "three")})}));
  // Reads the order the sidebar plans to draw, which changes with the drop itself, so no frame is
  // needed between the checks.
  auto order = [&] {
    std::vector<std::string> ids;
    for (const auto& g : f.sb->displayGroups())
      for (const auto& t : *g.Children) ids.push_back(t.ID);
    return ids;
  };
  // The target comes first and the dragged tab second: t1 goes below t3, turning t1, t2, t3 into
  // t2, t3, t1.
  f.sb->dropTab(f.sb->displayGroups()[0], "t3", "t1", "below");
  EXPECT_EQ(order(), (std::vector<std::string>{"t2", "t3", "t1"})) << "drawn at once";
  while (f.held.size() < 1) ASSERT_TRUE(f.w.host().runPosted()) << "the first result comes back";
  // Builds on what the first drop left: t2 below t1 turns t2, t3, t1 into t3, t1, t2.
  f.sb->dropTab(f.sb->displayGroups()[0], "t1", "t2", "below");
  EXPECT_EQ(order(), (std::vector<std::string>{"t3", "t1", "t2"}));
  while (f.held.size() < 2) ASSERT_TRUE(f.w.host().runPosted()) << "the second result comes back";
  auto moves = f.daemon->moves;
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].TabID, "t1");
  // The index counts the gaps of the order before the move, with t1 still in its place. Below t3,
  // the third tab, is gap 3, although t1 ends up at position 2 counted from 0.
  EXPECT_EQ(moves[0].Index, 3);
  // The first drop's failure leaves the second drop's order.
  f.held[0]();
  EXPECT_EQ(order(), (std::vector<std::string>{"t3", "t1", "t2"}));
  f.held[1]();
  EXPECT_EQ(order(), (std::vector<std::string>{"t1", "t2", "t3"})) << "the host's order is back";
}

// A tmux host cannot move spaces, so the sidebar's saved order is what changes. Dropping a above b
// asks for the gap that a already fills; like a drop onto itself it saves nothing, and the order
// stays empty.
TEST(Drag, SpacesOnALocalOrderAreSaved) {
  struct Case {
    std::string dragged, target, edge;
    std::vector<std::string> saved;  // empty: nothing moves
  } cases[] = {
      {"a", "c", "below", {"b", "c", "a"}},
      {"c", "a", "above", {"c", "a", "b"}},
      {"a", "a", "below", {}},
      {"a", "b", "above", {}},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.in.Host = "h";
    f.feed(tree("tmux", {group("a", "A", {tab("a:1", "x")}), group("b", "B", {tab("b:1", "y")}),
                         group("c", "C", {tab("c:1", "z")})}));
    // Here the dragged space comes first and the target second, the other way round from dropTab.
    f.sb->dropGroup(k.dragged, k.target, k.edge);
    EXPECT_EQ(f.sb->Stores().SpaceOrder->Order(), k.saved) << k.dragged << " " << k.edge << " " << k.target;
    EXPECT_TRUE(f.daemon->moves.empty()) << "a tmux host keeps no order of its own";
  }
}

// A step counts only the rows of the active row's space and wraps at both ends: 7 steps over three
// rows is 7 mod 3 = 1, from a to b. Without an active row a forward step opens the first row of
// all and a backward step the last.
TEST(StepRow, WrapsWithinTheActiveSpace) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, std::string, bool>> rows;  // node, space, active
    int delta;
    std::string opened;
  } cases[] = {
      {"next", {{"a", "s", false}, {"b", "s", true}, {"c", "s", false}}, 1, "c"},
      {"wraps forward", {{"a", "s", false}, {"b", "s", false}, {"c", "s", true}}, 1, "a"},
      {"wraps back", {{"a", "s", true}, {"b", "s", false}, {"c", "s", false}}, -1, "c"},
      {"twice round", {{"a", "s", true}, {"b", "s", false}, {"c", "s", false}}, 7, "b"},
      {"other space skipped", {{"a", "s", true}, {"x", "t", false}, {"b", "s", false}}, 1, "b"},
      {"alone", {{"a", "s", true}, {"x", "t", false}}, 1, "a"},
      {"no active, forward", {{"a", "s", false}, {"b", "t", false}}, 1, "a"},
      {"no active, back", {{"a", "s", false}, {"b", "t", false}}, -1, "b"},
      {"twice drawn counts once", {{"a", "s", true}, {"b", "s", false}, {"a", "s", false}}, 1, "b"},
  };
  for (const auto& k : cases) {
    Fixture f;
    std::vector<std::string> opened;
    // This list is what drawing leaves behind for StepRow. The test fills it itself and draws
    // nothing afterwards, since a frame would replace it.
    f.sb->leaves_.drawn.clear();
    for (const auto& [node, space, active] : k.rows)
      f.sb->leaves_.drawn.push_back({node, space, active, [&opened, n = node] { opened.push_back(n); }});
    // Calls the open function of the row it lands on, which here just notes the node.
    f.sb->StepRow(k.delta);
    EXPECT_EQ(opened, std::vector<std::string>{k.opened}) << k.name;
  }
}

// The same rule over rows the sidebar drew itself. The space "else" is there to show that a step
// does not leave the active row's space.
TEST(StepRow, WalksTheDrawnRows) {
  Fixture f;
  f.in.Active = ActiveKeys{"d:2", "", "d:2"};
  f.feed(tree("tmux", {group("d", "dev", {tab("d:1", "one"), tab("d:2", "two"), tab("d:3", "three")}),
                       group("e", "else", {tab("e:1", "four")})}));
  f.sb->StepRow(1);
  ASSERT_EQ(f.picks.size(), 1u);
  EXPECT_EQ(f.picks[0].NodeID, "d:3");
  // The first step made a pick, but the input still says that d:2 is active, so this step starts
  // there too: d:2, d:3, then round to d:1.
  f.sb->StepRow(2);
  ASSERT_EQ(f.picks.size(), 2u);
  EXPECT_EQ(f.picks[1].NodeID, "d:1") << "wraps within the active row's space";
}

// 40 spaces of 10 single-pane tabs: 440 rows, far more than the window shows.
TreePtr bigTree() {
  std::vector<WorkspaceGroup> groups;
  for (int g = 0; g < 40; g++) {
    std::vector<WorkspaceChild> tabs;
    for (int t = 0; t < 10; t++) {
      std::string id = "s" + std::to_string(g) + ":" + std::to_string(t);
      tabs.push_back(tab(id, "tab-" + std::to_string(g) + "-" + std::to_string(t)));
    }
    groups.push_back(group("s" + std::to_string(g), "space-" + std::to_string(g), std::move(tabs)));
  }
  return tree("tmux", std::move(groups));
}

// The list plans all rows but builds only those near the window, so the plan, the number built and
// what can be found by label are checked apart. After that the test makes sure that scrolling,
// stepping and clicking still reach rows that were not built at first.
TEST(Tree, ABigTreeBuildsOnlyTheRowsInView) {
  Fixture f;
  f.kv->Set("nadro.sidebar.prefs", R"({"flattenPanes":false})");
  f.sb->Stores().Prefs->Reload();
  f.feed(bigTree());
  ui::ListState& s = *f.sb->list_;
  auto [first, last] = s.Visible();
  ASSERT_GE(last, first);
  EXPECT_EQ(f.sb->rows_.size(), 1u + 40 * 11) << "the section, and every space with its tabs, planned";
  // Visible gives the first and last row in view, both included, hence the + 1. The 8 is the room
  // allowed for rows built beyond the window's edges.
  EXPECT_LE(int64_t(s.Built()), last - first + 1 + 8) << "only the rows in view and a small overscan are built";
  EXPECT_TRUE(f.labelled("space-0"));
  EXPECT_FALSE(f.labelled("tab-39-9")) << "a row far below is not built";
  // Every row stays reachable: the end scrolls into view.
  s.ScrollToEnd();
  f.w.settle();
  EXPECT_TRUE(f.labelled("tab-39-9"));
  EXPECT_FALSE(f.labelled("space-0"));
  // Rows are numbered from 0, so the last one in view is the size of the plan less one.
  EXPECT_EQ(s.Visible().second, int64_t(f.sb->rows_.size()) - 1);
  // Stepping to the previous row from the top of a space wraps to its last
  // row, far below; once it is the active row it scrolls into view.
  s.ScrollTo(0, 0);
  // The list is back at its top with space 20 far below, so only the change of the active row can
  // bring tab-20-0 into view.
  f.in.Active = ActiveKeys{"s20:0", "", "s20:0"};
  f.w.settle();
  EXPECT_TRUE(f.labelled("tab-20-0")) << "the active row comes into view";
  f.sb->StepRow(-1);
  ASSERT_EQ(f.picks.size(), 1u);
  EXPECT_EQ(f.picks[0].NodeID, "s20:9");
  // The fixture only records picks. Making the opened row the active one is left to the test, and
  // without it the list has no reason to scroll.
  f.in.Active = f.picks[0].ActiveKeys();
  f.w.settle();
  auto row = f.labelled("tab-20-9");
  ASSERT_TRUE(row) << "the row opened by keys is built";
  // A label can also be found on a row built just outside the window, so the flag is needed to
  // tell that this one is really in view.
  EXPECT_FALSE(row->States & ruvo::platform::AccessOffscreen) << "and on screen";
  // A click on a row scrolled in opens it.
  f.clickLabel("tab-20-8");
  ASSERT_EQ(f.picks.size(), 2u);
  EXPECT_EQ(f.picks[1].NodeID, "s20:8");
}

// An expected share strictly between 0 and 100 splits the meter there; any other gives one
// segment. A segment is its start, its end and how full it is in percent: with 75 used and 50
// expected the first half is full and the second (75 - 50) / 50 = 50 % full. Used is clamped to 0
// to 100, and a value that is not finite counts as 0.
TEST(Usage, Meter) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double used, expected;
    std::vector<meterSegment> segments;
    // Set from 80 used upwards. The comparison is made on the unrounded value, so 79.5 does not
    // warn.
    bool warn;
  } cases[] = {
      {120, -1, {{0, 100, 100}}, true},
      {80, -1, {{0, 100, 80}}, true},
      {79.5, -1, {{0, 100, 79.5}}, false},
      {-5, -1, {{0, 100, 0}}, false},
      {nan, -1, {{0, 100, 0}}, false},
      {inf, -1, {{0, 100, 0}}, false},
      {75, 50, {{0, 50, 100}, {50, 100, 50}}, false},
      {25, 50, {{0, 50, 50}, {50, 100, 0}}, false},
      {30, 0, {{0, 100, 30}}, false},
      {30, 100, {{0, 100, 30}}, false},
      {30, nan, {{0, 100, 30}}, false},
  };
  for (const auto& k : cases) {
    meterSpec m = meterOf(k.used, k.expected);
    EXPECT_EQ(m.segments, k.segments) << k.used << " " << k.expected;
    EXPECT_EQ(m.warn, k.warn) << k.used;
  }
}

// Whole units are cut off, not rounded: 3599 s is 59m and 47 h is 1d. A time a few seconds old
// reads "just now", and so does one 30 s in the future, which differing clocks can produce.
TEST(Usage, RelativeTime) {
  base::Time at = base::Time::Unix(1'800'000'000, 0);
  struct Case {
    int64_t after;  // seconds
    std::string text;
  } cases[] = {{-30, "just now"}, {4, "just now"},    {12, "12s ago"},      {600, "10m ago"},
               {3599, "59m ago"}, {7200, "2h ago"}, {47 * 3600, "1d ago"}};
  for (const auto& k : cases)
    EXPECT_EQ(relativeTime(at, base::Time::Unix(1'800'000'000 + k.after, 0)), k.text) << k.after;
  // A time that was not set gives no text, instead of an age counted from the zero time.
  EXPECT_EQ(relativeTime(base::Time(), at), "");
}

// The two parts are decided separately: turning usage off removes only the bar, and the All tab
// removes only the Integrations button. Settings stays in all three cases.
TEST(Usage, Footer) {
  struct Case {
    std::string name;
    bool usageOff, all;
    bool bar, integrations;
  } cases[] = {
      {"no report", false, false, true, true},
      {"off", true, false, false, true},
      {"all tab", false, true, true, false},
  };
  for (const auto& k : cases) {
    Fixture f;
    int opened = 0;
    // Put into the sidebar's options after it was built, so the button has to look the callback up
    // when it is clicked.
    f.sb->opts_.OnOpenHost = [&] { ++opened; };
    f.in.UsageOff = k.usageOff;
    // A view without entries is enough: it is the pointer being set that puts the sidebar on the
    // All tab.
    if (k.all) f.in.All = std::make_shared<live::AllHostsView>();
    f.feed(nullptr);
    EXPECT_EQ(f.labelled("Open usage details").has_value(), k.bar) << k.name;
    EXPECT_EQ(f.labelled("Integrations").has_value(), k.integrations) << k.name;
    EXPECT_TRUE(f.labelled("Settings")) << k.name;
    if (!k.integrations) continue;
    f.clickLabel("Integrations");
    EXPECT_EQ(opened, 1) << k.name;
  }
}

std::vector<std::string> keysOf(const std::vector<kit::MenuItem>& items) {
  std::vector<std::string> keys;
  for (const auto& it : items) keys.push_back(it.Key);
  return keys;
}

// Items that change the host depend on the declared mutations or, without any, on the kind: tmux
// and herdr allow them, an unknown kind does not. An agent tab keeps rename even with an empty
// list, while a space loses it. Input that is not from the daemon is not held to the list, but
// then copy-mux-id is left out.
TEST(Menus, MutationGate) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name, kind;
    std::optional<V> mutations;
    bool fromDaemon;
    V space, agentTab;
  } cases[] = {
      {"tmux", "tmux", std::nullopt, true, {"create-agent", "new-tab", "rename", "close"},
       {"create-agent", "new-pane", "rename", "copy-session", "copy-mux-id", "close"}},
      {"herdr", "herdr", std::nullopt, true, {"create-agent", "new-tab", "new-worktree", "rename", "close"},
       {"create-agent", "new-pane", "rename", "copy-session", "copy-mux-id", "close"}},
      {"empty list", "tmux", V{}, true, {}, {"rename", "copy-session", "copy-mux-id"}},
      {"close only", "herdr", V{"close"}, true, {"close"}, {"rename", "copy-session", "copy-mux-id", "close"}},
      {"not from daemon", "tmux", V{}, false, {"create-agent", "new-tab", "rename", "close"},
       {"create-agent", "new-pane", "rename", "copy-session", "close"}},
      {"other kind", "zz", std::nullopt, true, {}, {"rename", "copy-session", "copy-mux-id"}},
  };
  for (const auto& k : cases) {
    Fixture f;
    WorkspaceChild agent = tab("g:1", "claude", "claude", "s1");
    WorkspaceGroup g = group("g", "space", {agent});
    f.feed(tree(k.kind, {g}, k.mutations));
    // feed has set the input's own flag to true in all the cases. The flag under test goes in
    // here, so menuItems has to go by the environment it is given.
    menuEnv env = f.sb->makeMenuEnv("", "", f.in.Tree.get(), k.fromDaemon);
    EXPECT_EQ(keysOf(f.sb->menuItems(menuTarget{std::make_shared<const WorkspaceGroup>(g), std::nullopt, std::nullopt, false, false}, env)), k.space)
        << k.name;
    EXPECT_EQ(keysOf(f.sb->menuItems(menuTarget{std::make_shared<const WorkspaceGroup>(g), agent, std::nullopt, false, false}, env)), k.agentTab) << k.name;
  }
}

// The text is made for pasting into a shell, so characters with a meaning there get a backslash,
// such as the blank in "t 1", while % and : stay as they are. What follows the colon in the
// multiplexer is the session: "herdr:my work" adds --session and "hc:work" sets HC_SESSION.
// Without a colon neither appears.
TEST(Menus, CopyMuxIDIsShellText) {
  // An hc terminal is addressed by pane, so for a tab the focused pane is used, here p2. A tab
  // without panes has nothing to copy and gives no text.
  WorkspaceChild hcTab = tab("t", "x");
  hcTab.Panes = std::vector<WorkspacePane>{pane("p1", "a"), pane("p2", "b")};
  (*hcTab.Panes)[1].Focused = true;
  struct Case {
    std::string kind, mux;
    WorkspaceChild child;
    std::optional<WorkspacePane> pane;
    std::optional<std::string> text;
  } cases[] = {
      {"tmux", "tmux", tab("dev:3", "x"), std::nullopt, "tmux window dev:3"},
      {"tmux", "tmux", tab("dev:3", "x"), pane("%7", "p"), "tmux pane %7"},
      {"herdr", "herdr:my work", tab("t 1", "x"), std::nullopt, "herdr tab t\\ 1 --session my\\ work"},
      {"herdr", "herdr", tab("t1", "x"), pane("$(rm -rf ~);", "p"), "herdr pane \\$\\(rm\\ -rf\\ \\~\\)\\;"},
      {"hc", "hc:work", hcTab, std::nullopt, "HC_SESSION=work hc terminal p2"},
      {"hc", "hc", tab("t", "x"), std::nullopt, std::nullopt},
      {"zz", "zz", tab("a'b", "x"), std::nullopt, "zz a\\'b"},
      {"", "", tab("t", "x"), std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    menuEnv env;
    env.Kind = k.kind;
    env.Mux = k.mux;
    env.FromDaemon = true;
    EXPECT_EQ(copyMuxIDText(menuTarget{std::make_shared<const WorkspaceGroup>(group("g", "g", {})), k.child, k.pane, false, false}, env), k.text)
        << k.kind << " " << k.child.ID;
  }
}

TEST(Menus, CopiesGoToTheWindowsClipboard) {
  Fixture f;
  WorkspaceChild agent = tab("dev:1", "claude", "claude", "s-1");
  // The blank in the path shows that it is copied as it is, not escaped like the multiplexer id.
  agent.Cwd = "/src/my app";
  WorkspaceGroup g = group("dev", "dev", {agent});
  f.feed(tree("tmux", {g}));
  auto items = f.sb->menuItems(menuTarget{std::make_shared<const WorkspaceGroup>(g), agent, std::nullopt, false, false},
                               f.sb->makeMenuEnv("", "tmux", f.in.Tree.get(), true));
  struct Case {
    std::string key, text;
  } cases[] = {{"copy-path", "/src/my app"}, {"copy-session", "s-1"}, {"copy-mux-id", "tmux window dev:1"}};
  for (const auto& k : cases) {
    auto it = std::find_if(items.begin(), items.end(), [&](const kit::MenuItem& i) { return i.Key == k.key; });
    ASSERT_NE(it, items.end()) << k.key;
    // Emptied for each item, so the text of the one before cannot pass for this one's.
    f.w.host().clipboard.clear();
    it->Do();
    EXPECT_EQ(f.w.host().clipboard, k.text) << k.key;
  }
}

TEST(Menus, CloseTabFromTheMenu) {
  Fixture f;
  f.in.Host = "box";
  f.feed(tree("tmux", {group("dev", "dev", {tab("dev:3", "zsh-row"), tab("dev:4", "other")})}));
  auto row = f.labelled("zsh-row");
  ASSERT_TRUE(row);
  // The last argument is the mouse button: 1 brings up the row's menu, while clickLabel's plain
  // click would open the row.
  f.w.click(float(row->Bounds.X + row->Bounds.W / 2), float(row->Bounds.Y + row->Bounds.H / 2), 1);
  f.clickLabel("Close tab");
  EXPECT_TRUE(f.daemon->requests.empty()) << "close asks for confirmation first";
  f.clickLabel("Confirm close");
  ASSERT_TRUE(f.w.host().runPosted());
  std::lock_guard l(f.daemon->mu);
  // The tab's id dev:3 has been taken apart into session and window, as for a focus request.
  EXPECT_EQ(f.daemon->requests, std::vector<std::string>{"close dev/3///"});
}

// The new label is laid over the tree at once and taken away when the request fails. The tree that
// was fed still says dev throughout, so that is what shows through again.
TEST(Menus, FailedMuxRenamePutsTheOldLabelBack) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
  f.daemon->fail = base::Error::New("refused");
  WorkspaceGroup g = group("dev", "dev", {tab("dev:1", "zsh")});
  f.feed(tree("tmux", {g}));
  auto items = f.sb->menuItems(menuTarget{std::make_shared<const WorkspaceGroup>(g), std::nullopt, std::nullopt, false, false},
                               f.sb->makeMenuEnv("", "", f.in.Tree.get(), true));
  auto it = std::find_if(items.begin(), items.end(), [](const kit::MenuItem& i) { return i.Key == "rename"; });
  ASSERT_NE(it, items.end());
  EXPECT_EQ(it->Initial, "dev");
  // Unset as long as the rename has not been answered, which keeps "no answer yet" apart from a
  // failure.
  std::optional<bool> ok;
  // Run takes the typed text and a callback for the outcome. Blanks around the name are dropped
  // before it is shown or sent.
  it->Run("  build  ", [&](bool r) { ok = r; });
  EXPECT_EQ(f.sb->displayGroups()[0].Label, "build") << "shown at once";
  while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted());
  EXPECT_EQ(f.daemon->requests, std::vector<std::string>{"rename dev// build"});
  f.held[0]();
  EXPECT_EQ(ok, false);
  EXPECT_EQ(f.sb->displayGroups()[0].Label, "dev");
}

TEST(Create, NewWorkspaceOnceAndOpensIt) {
  Fixture f;
  f.in.Host = "box";
  f.in.Mux = "mx";
  f.feed(tree("tmux", {group("a", "alpha", {tab("a:1", "x")})}));
  EXPECT_TRUE(f.sb->CanCreateWorkspace("box", "mx"));
  f.clickLabel("New workspace");
  // The first creation is still under way, since its result has not been run yet. A second one for
  // the same host and multiplexer is dropped while that lasts.
  f.clickLabel("New workspace");
  EXPECT_TRUE(f.sb->CreatingWorkspace("box", "mx"));
  ASSERT_TRUE(f.w.host().runPosted());
  f.w.settle();
  EXPECT_FALSE(f.sb->CreatingWorkspace("box", "mx"));
  {
    std::lock_guard l(f.daemon->mu);
    EXPECT_EQ(f.daemon->requests, std::vector<std::string>{"create ////"}) << "two clicks, one request";
  }
  // The daemon's answer is an error or nothing and does not say what was created. The new space is
  // therefore recognised later, as one that was not in the tree before.
  EXPECT_TRUE(f.picks.empty());
  f.feed(tree("tmux", {group("a", "alpha", {tab("a:1", "x")}), group("n", "new", {tab("n:1", "zsh")})}));
  ASSERT_EQ(f.picks.size(), 1u) << "the new space opens when it shows up";
  EXPECT_EQ(f.picks[0].NodeID, "n:1");
}

// While the sidebar is not drawn (hidden, the window switching) its work
// still runs on the window's runner: a creation asked for then (the palette
// runs a workspace command as it brings the sidebar back) goes out at once,
// and once.
TEST(Create, WhileNotDrawnGoesOutAtOnce) {
  Fixture f;
  f.in.Host = "box";
  f.in.Mux = "mx";
  f.feed(tree("tmux", {group("a", "alpha", {tab("a:1", "x")})}));
  // The sidebar stays alive and is only left out of the frames, unlike in the tests that destroy
  // it.
  f.shown = false;
  f.w.settle();
  // Called directly, since there is no button to click while the sidebar is hidden.
  f.sb->NewWorkspace("box", "mx");
  EXPECT_TRUE(f.sb->CreatingWorkspace("box", "mx"));
  ASSERT_TRUE(f.w.host().runPosted()) << "the creation's answer comes back while hidden";
  EXPECT_FALSE(f.sb->CreatingWorkspace("box", "mx"));
  {
    std::lock_guard l(f.daemon->mu);
    EXPECT_EQ(f.daemon->requests, std::vector<std::string>{"create ////"});
  }
  f.shown = true;
  f.w.settle();
  EXPECT_FALSE(f.labelled("Create failed"));
  std::lock_guard l(f.daemon->mu);
  EXPECT_EQ(f.daemon->requests, std::vector<std::string>{"create ////"}) << "drawn again, nothing is sent again";
}

// The button, CanCreateWorkspace and NewWorkspace have to agree, so each case asks all three.
TEST(Create, NewWorkspaceGate) {
  struct Case {
    std::string name, kind;
    std::optional<std::vector<std::string>> mutations;
    bool button, can;
  } cases[] = {
      {"tmux", "tmux", std::nullopt, true, true},
      {"no create", "herdr", std::vector<std::string>{"close"}, false, false},
      {"other kind", "zz", std::nullopt, false, false},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.feed(tree(k.kind, {group("a", "alpha", {tab("a:1", "x")})}, k.mutations));
    EXPECT_EQ(f.labelled("New workspace").has_value(), k.button) << k.name;
    EXPECT_EQ(f.sb->CanCreateWorkspace("", ""), k.can) << k.name;
    // Called with the gate shut as well: a command can come in without the button, and then it
    // must neither mark a creation as running nor send a request.
    f.sb->NewWorkspace("", "");
    EXPECT_EQ(f.sb->CreatingWorkspace("", ""), k.can) << k.name;
    // Only an allowed creation has a result to wait for.
    if (k.can) {
      ASSERT_TRUE(f.w.host().runPosted());
    }
    std::lock_guard l(f.daemon->mu);
    EXPECT_EQ(f.daemon->requests.size(), k.can ? 1u : 0u) << k.name;
  }
  Fixture none;
  none.feed(nullptr);
  EXPECT_TRUE(none.labelled("New workspace")) << "without a tree the button is offered";
}

// Once a finished agent has been opened its status turns from done to idle. The row is kept under
// Done all the same, so that it does not jump away from where it was clicked, until the mode
// changes.
TEST(Tree, OpenedDoneRowStaysUnderDone) {
  Fixture f(Settings{{"nadro.sidebar.view", "agents"}, {"nadro.desktop.sidebarQuietAfter", "0"}});
  WorkspaceChild done = tab("d:1", "t", "claude", "s1", "done");
  done.Title = "reviewer";
  f.feed(tree("tmux", {group("d", "dev", {done, tab("d:2", "t2", "codex", "s2", "working")})}));
  ASSERT_TRUE(f.labelled("Done"));
  f.clickLabel("reviewer");
  ASSERT_EQ(f.picks.size(), 1u);
  EXPECT_EQ(f.picks[0].SessionID, "s1");
  done.AgentStatus = "idle";
  f.feed(tree("tmux", {group("d", "dev", {done, tab("d:2", "t2", "codex", "s2", "working")})}));
  EXPECT_TRUE(f.labelled("Done")) << "the opened row keeps its section";
  EXPECT_FALSE(f.labelled("Idle"));
  // Each mode gets a frame of its own. Two changes before a single frame would leave the sidebar
  // drawing only the inbox.
  f.sb->Stores().Mode->SetSidebarMode("workspaces");
  f.w.settle();
  f.sb->Stores().Mode->SetSidebarMode("agents");
  f.w.settle();
  EXPECT_FALSE(f.labelled("Done")) << "a change of mode ends the hold";
  EXPECT_TRUE(f.labelled("Idle"));
}

// A target with neither tab nor pane stands for the space itself. The group is copied, so the
// target does not depend on how long the caller keeps its own.
menuTarget spaceTarget(const WorkspaceGroup& g) {
  menuTarget t;
  t.Group = std::make_shared<const WorkspaceGroup>(g);
  return t;
}

TEST(AgentDialog, ALaterDialogDropsTheFirstAnswer) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
  // Both calls get the same answer, so it does not matter which of the two requests reaches the
  // daemon first.
  f.daemon->integrations = {{"claude", "codex"}, {"claude", "codex"}};
  WorkspaceGroup g = group("dev", "dev", {tab("dev:1", "x")});
  f.feed(tree("tmux", {g}));
  f.sb->openAgentDialog(spaceTarget(g), "", "", "tmux");
  // Holding on to the dialog lets the test look at it after the second call has put another in its
  // place.
  auto first = f.sb->agent_;
  f.sb->openAgentDialog(spaceTarget(g), "", "", "tmux");
  auto second = f.sb->agent_;
  while (f.held.size() < 2) ASSERT_TRUE(f.w.host().runPosted());
  for (auto& fn : f.held) fn();
  EXPECT_FALSE(first->loaded);
  EXPECT_TRUE(first->rows.empty());
  EXPECT_TRUE(second->loaded);
  EXPECT_EQ(second->rows.size(), 2u);
}

// The stored usage has codex as the last agent and the most used. If installed it is selected and
// moved to the front, while the others keep their order. If not, the first installed agent is
// selected, and with none installed the selection stays empty.
TEST(AgentDialog, DefaultAgent) {
  struct Case {
    std::vector<std::string> installed;
    std::string selected;
    std::vector<std::string> order;
  } cases[] = {
      {{"claude", "opencode"}, "claude", {"claude", "opencode"}},
      {{"claude", "opencode", "codex"}, "codex", {"codex", "claude", "opencode"}},
      {{}, "", {}},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.kv->Set("nadro.agentUsage", R"({"counts":{"codex":5},"last":"codex"})");
    f.daemon->integrations = {k.installed};
    WorkspaceGroup g = group("dev", "dev", {tab("dev:1", "x")});
    f.feed(tree("tmux", {g}));
    f.sb->openAgentDialog(spaceTarget(g), "", "", "tmux");
    ASSERT_TRUE(f.w.host().runPosted());
    ASSERT_TRUE(f.sb->agent_ && f.sb->agent_->loaded);
    EXPECT_EQ(f.sb->agent_->agent, k.selected);
    EXPECT_EQ(f.sb->agent_->installed(), k.order);
  }
}

// Follows a named agent from the dialog to its row. The one creation leaves two things waiting for
// the new tab: it has to be opened, and the name has to be stored for it.
TEST(AgentDialog, NamedAgentInANewTab) {
  Fixture f;
  f.daemon->integrations = {{"claude"}};
  WorkspaceGroup g = group("dev", "dev", {tab("dev:1", "x")});
  f.feed(tree("tmux", {g}));
  f.sb->openAgentDialog(spaceTarget(g), "", "", "tmux");
  ASSERT_TRUE(f.w.host().runPosted());
  f.w.settle();
  // Written into the dialog's state instead of typed. The blanks are dropped before the name is
  // sent, as the request below shows.
  f.sb->agent_->name = "  reviewer ";
  const auto& labels = logic::UsageAgentLabels();
  // The button carries the agent's display name if there is one and its plain kind otherwise, so
  // the test looks the name up in the same table.
  f.clickLabel(labels.count("claude") ? labels.at("claude") : "claude");
  ASSERT_TRUE(f.w.host().runPosted());
  f.w.settle();
  {
    std::lock_guard l(f.daemon->mu);
    EXPECT_EQ(f.daemon->requests, std::vector<std::string>{"create dev//// claude [reviewer]"});
  }
  EXPECT_FALSE(f.sb->agent_) << "the dialog closes once the request succeeded";
  // The tab's label equals the name that was asked for, which is what ties the name to dev:2. That
  // an agent was launched is why it opens as chat.
  f.feed(tree("tmux", {group("dev", "dev", {tab("dev:1", "x"), tab("dev:2", "reviewer", "claude")})}));
  ASSERT_EQ(f.picks.size(), 1u);
  EXPECT_EQ(f.picks[0].NodeID, "dev:2");
  EXPECT_EQ(f.picks[0].View, "chat");
  EXPECT_EQ(f.sb->Stores().Names->Names()->at("|dev:2"), "reviewer");
}

// "New worktree…" is offered on a space's own menu where the host's tree
// allows worktrees, never on a linked worktree's space or a tab.
TEST(Menus, NewWorktreeWhereTheTreeAllowsIt) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name, kind;
    // Unset means the kind decides: herdr allows worktrees and tmux does not. A declared list
    // replaces that default as a whole, so herdr declaring only create loses them.
    std::optional<V> mutations;
    bool linked, fromDaemon, offered;
  } cases[] = {
      {"herdr", "herdr", std::nullopt, false, true, true},
      {"tmux", "tmux", std::nullopt, false, true, false},
      {"tmux declaring worktrees", "tmux", V{"worktree"}, false, true, true},
      {"herdr declaring none", "herdr", V{"create"}, false, true, false},
      {"a linked worktree", "herdr", std::nullopt, true, true, false},
      {"not from a daemon", "herdr", std::nullopt, false, false, false},
  };
  for (const auto& k : cases) {
    Fixture f;
    WorkspaceChild t = tab("t1", "zsh");
    WorkspaceGroup g = group("w1", "work", {t});
    if (k.linked) {
      g.Worktree = hook::gatewayapi::WorkspaceWorktree{};
      g.Worktree->IsLinkedWorktree = true;
    }
    f.feed(tree(k.kind, {g}, k.mutations));
    menuEnv env = f.sb->makeMenuEnv("h", "m", f.in.Tree.get(), k.fromDaemon);
    auto space = keysOf(f.sb->menuItems(spaceTarget(g), env));
    EXPECT_EQ(std::count(space.begin(), space.end(), "new-worktree"), k.offered ? 1 : 0) << k.name;
    auto onTab = keysOf(f.sb->menuItems(menuTarget{std::make_shared<const WorkspaceGroup>(g), t, std::nullopt}, env));
    EXPECT_EQ(std::count(onTab.begin(), onTab.end(), "new-worktree"), 0) << k.name;
  }
}

// A row's menu target is shared while the row is built over the same
// snapshot values, made anew over new values (a renamed tab in a new tree),
// and let go once a list pass no longer asks for it, so no old tree stays.
TEST(Menus, RowTargetsFollowTheirSnapshot) {
  Fixture f;
  auto first = std::make_shared<const WorkspaceGroup>(group("w1", "work", {tab("t1", "one"), tab("t2", "two")}));
  // A weak pointer tells when the last owner has let go without being an owner itself.
  std::weak_ptr<const WorkspaceGroup> firstHeld = first;
  // These refer into the shared group, as a row's values do. They end with it, so they must not be
  // used once first has been reset below.
  const WorkspaceChild& one = (*first->Children)[0];
  const WorkspaceChild& two = (*first->Children)[1];
  auto a = f.sb->menuOf(first, one, nullptr, false, false);
  struct ask {
    const char* name;
    const WorkspaceChild* t;
    bool agentRow, agentSpace;
    bool shared;
  };
  for (const ask& k : std::vector<ask>{{"the same tab", &one, false, false, true},
                                       {"another tab", &two, false, false, false},
                                       {"the tab as an agent row", &one, true, false, false},
                                       {"the tab in a flat space", &one, false, true, false}}) {
    auto b = f.sb->menuOf(first, *k.t, nullptr, k.agentRow, k.agentSpace);
    // Compares the pointers: shared means the very same target object, not one with equal
    // contents.
    EXPECT_EQ(b == a, k.shared) << k.name;
    EXPECT_EQ(b->Child->Label, k.t->Label) << k.name;
    EXPECT_EQ(b->AgentRow, k.agentRow) << k.name;
    EXPECT_EQ(b->AgentSpace, k.agentSpace) << k.name;
  }
  // Ends the first pass. The targets asked for so far are kept as those of the last pass and go at
  // the next sweep unless they are asked for again.
  f.sb->sweepMenuTargets();
  // A new tree renames the tab.
  auto second = std::make_shared<const WorkspaceGroup>(group("w1", "work", {tab("t1", "renamed")}));
  auto c = f.sb->menuOf(second, (*second->Children)[0], nullptr, false, false);
  EXPECT_EQ(c->Child->Label, "renamed");
  // Both of the test's own holds have to go, since the target a owns the group as well. After this
  // only the sidebar's targets can keep the group alive.
  a.reset();
  first.reset();
  EXPECT_FALSE(firstHeld.expired()) << "the last pass's targets are kept";
  f.sb->sweepMenuTargets();
  EXPECT_TRUE(firstHeld.expired()) << "a pass that did not ask for them drops them";
  // c was asked for between the two sweeps, so the second one kept it and the same object comes
  // back.
  EXPECT_EQ(f.sb->menuOf(second, (*second->Children)[0], nullptr, false, false), c);
}

// The text is chosen by the error's cause or payload, and in none of the cases is the error's own
// wording shown. A refusal's message is passed on as it is; a refusal without one gets the general
// text, like an unknown error.
TEST(Worktree, ErrorTexts) {
  struct Case {
    std::string name;
    base::Error err;
    std::string text;
  } cases[] = {
      {"old hook", base::Error::WithCauses("hook-too-old", {ErrHookTooOld}), "Update nadro-hook on this machine to create worktrees"},
      {"the daemon's message", base::Error::WithPayload(DaemonRefusal{"branch exists"}, "failed (409)"), "branch exists"},
      {"a refusal without a message", base::Error::WithPayload(DaemonRefusal{}, "failed (500)"), "Couldn't create the worktree"},
      {"anything else", base::Error::New("connection reset"), "Couldn't create the worktree"},
  };
  for (const auto& k : cases) EXPECT_EQ(worktreeError(k.err), k.text) << k.name;
}

// A suggestion as the daemon might send it. Root ends in a slash and the branch contains one, yet
// Path has no double slash and makes a single folder of the branch: wt/seed becomes wt-seed.
hook::gatewayapi::WorktreePrepareResult worktreeSeed() {
  hook::gatewayapi::WorktreePrepareResult r;
  r.OK = true;
  r.Kind = "git";
  r.RepoName = "app";
  r.RepoRoot = "/src/app";
  r.Root = "/wt/";
  r.Branch = "wt/seed";
  r.Path = "/wt/app/wt-seed";
  return r;
}

// The dialog opened from a space's menu asks for the daemon's suggestion,
// fills its fields from it and focuses the branch; a branch typed there
// moves the suggested path until the path is edited by hand.
TEST(Worktree, OpensFromTheMenuWithTheSuggestion) {
  Fixture f;
  f.in.Host = "box";
  f.in.Mux = "herdr";
  f.daemon->seed = worktreeSeed();
  f.feed(tree("herdr", {group("w1", "work", {tab("t1", "zsh")})}));
  auto row = f.labelled("work");
  ASSERT_TRUE(row);
  f.w.click(float(row->Bounds.X + row->Bounds.W / 2), float(row->Bounds.Y + row->Bounds.H / 2), 1);
  f.clickLabel("New worktree…");
  ASSERT_TRUE(f.sb->worktree_);
  EXPECT_EQ(f.sb->worktree_->state, "loading");
  EXPECT_TRUE(f.labelled("Reading repository…")) << "the branch field's placeholder while loading";
  ASSERT_TRUE(f.w.host().runPosted());
  f.w.settle();
  // The test shares the dialog's state, so the checks below read the same fields the form writes
  // to.
  auto d = f.sb->worktree_;
  ASSERT_TRUE(d && d->seed);
  EXPECT_EQ(f.daemon->sent(), std::vector<std::string>{"prepare box|herdr w1"});
  EXPECT_EQ(d->state, "");
  EXPECT_EQ(d->branch, "wt/seed");
  EXPECT_EQ(d->path, "/wt/app/wt-seed");
  EXPECT_TRUE(f.labelled("app")) << "the title's detail is the repository";

  // The branch field has the focus: typing there moves the path along.
  f.w.type("-two");
  f.w.settle();
  // Only asked to differ, so the test does not depend on where in the field the text went. The
  // path is then worked out from whatever the branch has become.
  EXPECT_NE(d->branch, "wt/seed");
  EXPECT_EQ(d->path, logic::WorktreeCheckoutPath("/wt/", "app", d->branch));
  EXPECT_FALSE(d->pathEdited);

  // Once the path is edited, the branch no longer rewrites it.
  f.w.clickNode(Role::RoleTextBox, "Checkout path");
  f.w.type("-mine");
  f.w.settle();
  EXPECT_TRUE(d->pathEdited);
  // Remembered before the branch gets another letter, which would have changed a path still tied
  // to it.
  std::string edited = d->path;
  f.w.clickNode(Role::RoleTextBox, "worktree/my-branch");
  f.w.type("x");
  f.w.settle();
  EXPECT_EQ(d->path, edited);
}

// Create and open: a blank branch is refused without a request; otherwise
// the trimmed branch and path go to the daemon; its refusal shows under the
// form, which stays usable, and a success closes the dialog.
TEST(Worktree, CreateSendsTheTrimmedFieldsAndShowsTheRefusal) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
  f.daemon->seed = worktreeSeed();
  WorkspaceGroup g = group("w1", "work", {tab("t1", "zsh")});
  f.feed(tree("herdr", {g}));
  f.sb->openWorktreeDialog(std::make_shared<const WorkspaceGroup>(g), "box", "herdr:s");
  while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted());
  // Empties held before the result runs, so the next wait on held can only be ended by a later
  // result.
  std::exchange(f.held, {})[0]();
  f.w.settle();
  auto d = f.sb->worktree_;
  ASSERT_TRUE(d && d->seed);

  d->branch = "   ";
  f.w.clickNode(Role::RoleButton, "Create and open");
  EXPECT_TRUE(f.labelled("Branch is required"));
  EXPECT_EQ(f.daemon->sent(), std::vector<std::string>{"prepare box|herdr:s w1"});

  d->branch = "  feat/login ";
  d->path = " /wt/app/feat-login  ";
  f.daemon->worktreeFail = base::Error::WithPayload(DaemonRefusal{"fatal: a branch named 'feat/login' already exists"},
                                                     "failed (409)");
  f.w.clickNode(Role::RoleButton, "Create and open");
  // The result is being held, so the dialog is still busy here even if the daemon has already
  // answered.
  EXPECT_EQ(d->state, "busy");
  EXPECT_FALSE(f.labelled("Branch is required")) << "a new try clears the old error";
  // Escape while the request runs leaves the dialog open.
  f.w.key(ui::keys::Escape);
  f.w.settle();
  EXPECT_EQ(f.sb->worktree_, d);
  while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted());
  std::exchange(f.held, {})[0]();
  f.w.settle();
  EXPECT_EQ(f.daemon->sent().back(), "worktree box|herdr:s w1 [feat/login] [/wt/app/feat-login]");
  EXPECT_EQ(d->state, "");
  EXPECT_TRUE(f.labelled("fatal: a branch named 'feat/login' already exists"));
  EXPECT_EQ(f.sb->worktree_, d) << "a refusal keeps the dialog";

  f.daemon->worktreeFail = base::Error();
  // Only the branch is required. An empty path is not refused and goes out as it is, which the
  // request below shows as [].
  d->path = "";
  f.w.clickNode(Role::RoleButton, "Create and open");
  while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted());
  std::exchange(f.held, {})[0]();
  f.w.settle();
  EXPECT_EQ(f.daemon->sent().back(), "worktree box|herdr:s w1 [feat/login] []");
  EXPECT_FALSE(f.sb->worktree_) << "the dialog closes once the worktree exists";
}

// A failed suggestion leaves the form disabled with its reason; a later
// dialog drops the first one's answer; Escape closes a dialog at rest.
TEST(Worktree, AFailedSuggestionAndALaterDialog) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
  f.daemon->seed = base::Error::WithCauses("hook-too-old", {ErrHookTooOld});
  WorkspaceGroup a = group("a", "alpha", {tab("a1", "zsh")}), b = group("b", "beta", {tab("b1", "zsh")});
  f.feed(tree("herdr", {a, b}));
  f.sb->openWorktreeDialog(std::make_shared<const WorkspaceGroup>(a), "", "herdr");
  auto first = f.sb->worktree_;
  while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted());
  std::exchange(f.held, {})[0]();
  f.w.settle();
  EXPECT_FALSE(first->seed);
  EXPECT_EQ(first->state, "");
  EXPECT_TRUE(f.labelled("Update nadro-hook on this machine to create worktrees"));
  f.w.clickNode(Role::RoleButton, "Create and open");
  // The button was pressed without effect: the suggestion's request is still the only one.
  EXPECT_EQ(f.daemon->sent(), std::vector<std::string>{"prepare |herdr a"}) << "nothing to create without a seed";

  f.daemon->seed = worktreeSeed();
  f.sb->openWorktreeDialog(std::make_shared<const WorkspaceGroup>(a), "", "herdr");
  auto second = f.sb->worktree_;
  f.sb->openWorktreeDialog(std::make_shared<const WorkspaceGroup>(b), "", "herdr");
  auto third = f.sb->worktree_;
  while (f.held.size() < 2) ASSERT_TRUE(f.w.host().runPosted());
  // The loop runs over a vector of its own, so held is already empty while the results run.
  for (auto& fn : std::exchange(f.held, {})) fn();
  EXPECT_FALSE(second->seed);
  // The replaced dialog stays as it was. Its answer is dropped before it touches any field, so it
  // does not even leave the loading state.
  EXPECT_EQ(second->state, "loading");
  ASSERT_TRUE(third->seed);
  f.w.settle();
  f.w.key(ui::keys::Escape);
  f.w.settle();
  EXPECT_FALSE(f.sb->worktree_);
}

// The menus go from the active row outwards, ending with its space. Session s2 belongs to a pane,
// so that pane comes first and the tab around it is left out; when the tab itself is active it
// takes the pane's place. Keys that match no row give no menus.
TEST(Menus, ActiveMenus) {
  Fixture f;
  WorkspaceChild two = tab("d:1", "pair");
  two.PaneCount = 2;
  two.Panes = std::vector<WorkspacePane>{pane("%1", "left"), pane("%2", "right-pane", "claude", "s2")};
  f.feed(tree("tmux", {group("d", "dev", {two})}));
  struct Case {
    ActiveKeys active;
    std::vector<std::string> titles;
  } cases[] = {
      {{"", "s2", ""}, {"right-pane", "dev"}},
      {{"d:1", "", "d:1"}, {"pair", "dev"}},
      {{"x", "", "gone"}, {}},
  };
  for (const auto& k : cases) {
    // A changed copy is passed in without being drawn, so the answer has to come from this
    // argument and not from the last frame.
    Input in = f.in;
    in.Active = k.active;
    std::vector<std::string> titles;
    for (const auto& m : f.sb->ActiveMenus(in)) {
      titles.push_back(m.Title);
      EXPECT_FALSE(m.Items.empty()) << m.Title;
    }
    EXPECT_EQ(titles, k.titles) << k.active.NodeID << k.active.SessionID;
  }
}

// One host tab of the All tab: its host, multiplexer, health and tree.
struct hostTab {
  std::string host, mux, health;
  TreePtr tree;
};

// Builds the combined view of several host tabs. A tab without a tree still gets an entry, with a
// null tree, because its header has to be drawn while the host connects.
std::shared_ptr<live::AllHostsView> allView(const std::vector<hostTab>& tabs) {
  auto v = std::make_shared<live::AllHostsView>();
  for (const auto& t : tabs) {
    logic::AllHostsEntry e;
    e.Host = t.host;
    e.Mux = t.mux;
    // Joins host and multiplexer, so one host open under two multiplexers gives two different ids.
    e.TabID = t.host + "|" + t.mux;
    e.Health = t.health;
    // The entry holds a bare pointer. The view therefore also takes a share of the tree in Trees,
    // without which the tree would be gone as soon as the caller's list is.
    e.Tree = t.tree.get();
    v->Entries.push_back(e);
    if (t.tree) v->Trees.push_back(t.tree);
  }
  return v;
}

// The local host has no name and is titled "local machine", me@mini is shortened to mini, and the
// multiplexer is shown only up to its colon, so herdr:default reads "· herdr". The hint to open
// more tabs belongs to the case of a single tab.
TEST(AllHosts, SectionsTitlesAndHint) {
  const std::string hint = "Open more host tabs (Ctrl+T) and they combine here.";
  struct Case {
    std::string name;
    std::vector<hostTab> tabs;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"one tab", {{"", "tmux", "connected", tree("tmux", {group("a", "alpha", {tab("a:1", "zsh-a")})})}},
       {hint, "local machine", "· tmux", "alpha", "zsh-a"}, {}},
      {"two tabs",
       {{"", "tmux", "connected", tree("tmux", {group("a", "alpha", {tab("a:1", "zsh-a")})})},
        {"me@mini", "herdr:default", "connected", tree("herdr", {group("w", "work", {tab("t1", "zsh-w")})})}},
       {"local machine", "mini", "· herdr", "work", "zsh-w"}, {hint, "· herdr:default"}},
      {"no tree yet", {{"box", "tmux", "connecting", nullptr}, {"", "tmux", "connected", nullptr}},
       {"box", "connecting…"}, {hint}},
      {"plain text", {{"<b>x</b>", "tmux", "connected", tree("tmux", {group("g", "{{name}} &amp;", {tab("g:1", "<i>t</i>")})})}},
       {"<b>x</b>", "{{name}} &amp;", "<i>t</i>"}, {}},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.in.All = allView(k.tabs);
    // The current host has no tree here, so the rows that appear come from the combined view
    // alone.
    f.feed(nullptr);
    for (const auto& s : k.shown) EXPECT_TRUE(f.labelled(s)) << k.name << ": " << s;
    for (const auto& s : k.hidden) EXPECT_FALSE(f.labelled(s)) << k.name << ": " << s;
    EXPECT_TRUE(f.w.nodes(Role::RoleHeading, "Spaces").empty()) << k.name << ": the host's own tree is not drawn";
  }
}

// Sections go by status: blocked is Waiting, and both unknown and a missing status are Idle, hence
// its count of 2. An agent on an offline host goes under Offline even though its status says
// working, and plain shells are left out. A search also matches the host's name in any case, so
// MINI finds the agent on me@mini.
TEST(AllHosts, InboxSectionsAndSearch) {
  WorkspaceChild waiting = tab("a:1", "w", "claude", "s1", "blocked");
  waiting.Title = "waiting-agent";
  WorkspaceChild unknown = tab("a:2", "u", "codex", "s2", "unknown");
  unknown.Title = "unknown-agent";
  WorkspaceChild blank = tab("a:3", "b", "codex", "s3", "");
  blank.Title = "blank-agent";
  WorkspaceChild away = tab("w:1", "x", "claude", "s4", "working");
  away.Title = "offline-agent";
  auto local = tree("tmux", {group("a", "alpha", {waiting, unknown, blank, tab("a:4", "plain-shell")})});
  auto mini = tree("herdr", {group("w", "work", {away})});
  struct Case {
    std::string name, mode, query;
    std::vector<std::pair<std::string, int>> sections;  // heading and count, in order
    std::vector<std::string> rows, absent;
  } cases[] = {
      {"inbox", "agents", "", {{"Waiting", 1}, {"Idle", 2}, {"Offline", 1}},
       {"waiting-agent", "unknown-agent", "blank-agent", "offline-agent"}, {"plain-shell", "Working"}},
      {"spaces only", "workspaces", "   ", {}, {"alpha", "plain-shell", "work"}, {"No matches"}},
      {"found by host", "workspaces", "MINI", {}, {"offline-agent"}, {"alpha", "waiting-agent"}},
      {"nothing", "workspaces", "zzz", {}, {"No matches"}, {"alpha", "work", "local machine"}},
  };
  for (const auto& k : cases) {
    Fixture f(Settings{{"nadro.sidebar.view", k.mode}, {"nadro.desktop.sidebarQuietAfter", "0"}});
    f.in.All = allView({{"", "tmux", "connected", local}, {"me@mini", "herdr", "offline", mini}});
    f.sb->query_ = k.query;
    f.feed(nullptr);
    std::vector<std::pair<std::string, int>> got;
    // Headings are collected by id first, because the walk below needs the full node list to see
    // what follows each of them.
    std::set<uint64_t> headings;
    for (const auto& h : f.w.nodes(Role::RoleHeading)) headings.insert(h.ID);
    auto nodes = f.w.host().access->Nodes;
    // Pairs each heading with its count, which is drawn as a node of its own after it. Only the
    // next two nodes are tried, and -1 is left when neither is a number.
    for (size_t i = 0; i < nodes.size(); ++i)
      if (headings.count(nodes[i].ID)) {
        int count = -1;
        // An empty label has to be ruled out first: all_of is true for an empty range, and stoi
        // would then throw.
        for (size_t j = i + 1; j < nodes.size() && j < i + 3; ++j)
          if (!nodes[j].Label.empty() && std::all_of(nodes[j].Label.begin(), nodes[j].Label.end(), ::isdigit)) {
            count = std::stoi(nodes[j].Label);
            break;
          }
        got.push_back({nodes[i].Label, count});
      }
    EXPECT_EQ(got, k.sections) << k.name;
    for (const auto& r : k.rows) EXPECT_TRUE(f.labelled(r)) << k.name << ": " << r;
    for (const auto& r : k.absent) EXPECT_FALSE(f.labelled(r)) << k.name << ": " << r;
  }
}

// Rows open only on a connected host. While a host reconnects its header says "connecting…", but
// its rows are already marked unavailable, since a click on them could not be carried out.
TEST(AllHosts, AnOfflineHostIsDimmedAndCannotBeOpened) {
  Fixture f;
  f.in.All = allView({{"", "tmux", "connected", tree("tmux", {group("a", "alpha", {tab("a:1", "here")})})},
                      {"me@mini", "tmux", "offline", tree("tmux", {group("m", "far", {tab("m:1", "there")})})},
                      {"box", "tmux", "reconnecting", tree("tmux", {group("b", "boxed", {tab("b:1", "wait")})})},
                      {"<i>{{host}}</i>", "tmux", "offline", nullptr}});
  f.feed(nullptr);
  // The tooltip of the row or header carrying the label.
  auto tip = [&](const std::string& label) {
    // Goes on past nodes that match but have no description. labelled would stop at the first of
    // them, which may be just the row's text.
    for (const auto& n : f.w.host().access->Nodes)
      if (n.Label == label && !n.Description.empty()) return n.Description;
    return std::string();
  };
  EXPECT_EQ(tip("mini"), "mini is unavailable");
  EXPECT_EQ(tip("box"), "connecting…");
  EXPECT_EQ(tip("there"), "mini is unavailable");
  EXPECT_EQ(tip("wait"), "box is unavailable");
  EXPECT_EQ(tip("here"), "");
  EXPECT_EQ(tip("<i>{{host}}</i>"), "<i>{{host}}</i> is unavailable") << "a host name is plain text in the tooltip";
  f.clickLabel("there");
  // A click on a workspace normally opens a row or folds it, so the space of the offline host is
  // tried as well as its tab.
  f.clickLabel("far");
  f.w.settle();
  EXPECT_TRUE(f.picks.empty()) << "an offline host's rows do not open";
  EXPECT_TRUE(f.daemon->taken().empty());
  std::vector<std::string> stepped;
  // StepRow walks this list, so a row that is missing from it cannot be opened by keys either.
  for (const auto& l : f.sb->leaves_.drawn) stepped.push_back(l.node);
  EXPECT_EQ(stepped, std::vector<std::string>{"a:1"}) << "only live hosts' rows are stepped to";
}

// A row on another host is picked only once its focus request has come back, one on the current
// host at once. While a jump runs, clicks on other hosts' rows are ignored. A click on the current
// host's row wins instead: the jump's request still goes out, but its pick is dropped, so two
// results leave a single pick.
TEST(AllHosts, AJumpFocusesTheOtherHostFirstAndOneRunsAtATime) {
  struct Case {
    std::string name;
    std::string second;  // clicked while the first jump is in flight
    size_t results;      // background results handed back
    std::vector<std::string> picks;
    std::vector<std::string> focusHosts;  // sorted
  } cases[] = {
      {"alone", "", 1, {"mini m:1"}, {"me@mini"}},
      {"another host's row meanwhile", "other", 1, {"mini m:1"}, {"me@mini"}},
      {"the current host's row meanwhile", "here", 2, {" a:1"}, {"", "me@mini"}},
  };
  for (const auto& k : cases) {
    Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
    f.in.Host = "";
    f.in.Mux = "tmux";
    f.in.All = allView({{"", "tmux", "connected", tree("tmux", {group("a", "alpha", {tab("a:1", "here")})})},
                        {"me@mini", "tmux", "connected",
                         tree("tmux", {group("m", "far", {tab("m:1", "there"), tab("m:2", "other")})})}});
    f.feed(nullptr);
    f.clickLabel("there");
    EXPECT_TRUE(f.picks.empty()) << k.name << ": the pick waits for the focus request";
    if (!k.second.empty()) f.clickLabel(k.second);
    // Every background result comes back to the UI thread, then runs.
    while (f.held.size() < k.results) ASSERT_TRUE(f.w.host().runPosted()) << k.name;
    for (size_t i = 0; i < f.held.size(); ++i) f.held[i]();
    std::vector<std::string> picks;
    // Written as host and node, with nothing in front of the blank for the local host: "mini m:1"
    // or " a:1".
    for (const auto& p : f.picks) picks.push_back((p.Host.empty() ? "" : "mini") + std::string(" ") + p.NodeID);
    EXPECT_EQ(picks, k.picks) << k.name;
    std::vector<std::string> hosts;
    for (const auto& fr : f.daemon->taken()) hosts.push_back(fr.host);
    // Sorted because the requests run off the UI thread and may reach the daemon in either order.
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, k.focusHosts) << k.name;
    // Skipped when the current host's row won, since these values belong to the jump.
    if (!f.picks.empty() && !f.picks[0].Host.empty()) {
      EXPECT_EQ(f.picks[0].Mux, "tmux");
      EXPECT_EQ(f.picks[0].Kind, "tmux");
      EXPECT_EQ(f.picks[0].Group.ID, "m");
      EXPECT_EQ(f.daemon->taken()[0].body, (logic::WorkspaceFocusBody{"", "", "m", "1", "", true}));
    }
    // The wait below ends as soon as held contains anything, so results that have already run have
    // to be removed first.
    f.held.clear();
    f.clickLabel("other");
    while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted()) << k.name;
    for (size_t i = 0; i < f.held.size(); ++i) f.held[i]();
    ASSERT_FALSE(f.picks.empty());
    EXPECT_EQ(f.picks.back().NodeID, "m:2") << k.name << ": the next jump runs once the first is done";
  }
}

// While a jump is in flight the other hosts' rows pulse (their ink changes
// from frame to frame); the current host's rows stay still, and so does
// every row before the jump and after it ended.
TEST(AllHosts, OtherHostsRowsPulseWhileAJumpRuns) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
  f.in.Host = "";
  f.in.Mux = "tmux";
  f.in.All = allView({{"", "tmux", "connected", tree("tmux", {group("a", "alpha", {tab("a:1", "here")})})},
                      {"me@mini", "tmux", "connected",
                       tree("tmux", {group("m", "far", {tab("m:1", "there"), tab("m:2", "other")})})}});
  f.feed(nullptr);
  // The summed difference of a row's pixels from the pixel left of its label.
  auto ink = [&](const std::string& label) -> int64_t {
    auto n = f.labelled(label);
    EXPECT_TRUE(n) << label;
    if (!n) return 0;
    const ui::RGBAImage img = f.w.host().image();
    // A pixel takes 4 bytes and a row of them Stride bytes, so (x, y) starts at y × Stride + x ×
    // 4.
    auto at = [&](int x, int y) { return &img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4]; };
    // Measuring against the background leaves the text's own ink, so an even change of the row's
    // colour would not count as a pulse.
    const uint8_t* bg = at(int(n->Bounds.X) - 2, int(n->Bounds.Y + n->Bounds.H / 2));
    int64_t sum = 0;
    for (int y = int(n->Bounds.Y); y < int(n->Bounds.Y + n->Bounds.H); ++y)
      for (int x = int(n->Bounds.X); x < int(n->Bounds.X + n->Bounds.W); ++x) {
        const uint8_t* px = at(x, y);
        // Adds up the red, green and blue differences; the fourth byte, alpha, is left out.
        sum += std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]);
      }
    return sum;
  };
  // Each row's ink at three moments a quarter of the 1.6 s period apart: a
  // pulse cannot look the same at all three.
  auto samples = [&](const std::string& label) {
    std::set<int64_t> seen;
    for (int i = 0; i < 3; ++i) {
      // The samples fall at 0, 400 and 800 ms. Two of them could lie evenly on both sides of a
      // peak and look alike, which the third rules out.
      if (i) f.w.wait(std::chrono::milliseconds(400));
      seen.insert(ink(label));
    }
    // The number of different readings: 1 for a row that stands still.
    return seen.size();
  };
  // The phases run in order on one fixture, each starting from the state the one before left
  // behind.
  struct Phase {
    std::string what;
    std::function<void()> enter;
    bool otherPulses;
  } phases[] = {
      {"before the jump", [] {}, false},
      {"while the jump runs", [&] { f.clickLabel("there"); }, true},
      {"after the jump", [&] {
         while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted());
         for (auto& fn : f.held) fn();
         f.held.clear();
         f.w.settle();
       }, false},
  };
  for (const auto& p : phases) {
    SCOPED_TRACE(p.what);
    p.enter();
    f.w.settle();
    // Any second value is enough to prove a pulse; the strength of the change is not checked.
    EXPECT_EQ(samples("other") > 1, p.otherPulses) << "another host's row";
    EXPECT_EQ(samples("here"), 1u) << "the current host's row";
  }
  ASSERT_EQ(f.picks.size(), 1u);
  EXPECT_EQ(f.picks[0].NodeID, "m:1");
}

// The combined view folds like the single host's tree. A click on a closed workspace opens a row
// and unfolds it, while a click on an open one only folds it again.
TEST(AllHosts, WorkspacesFoldByQuietRowsAndOpenOnClick) {
  Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "60"}});
  WorkspaceChild fresh = tab("c:1", "fresh-agent", "claude", "s2", "working");
  WorkspaceChild focused = tab("a:2", "zsh-two");
  // The focused tab is the second one, so the pick shows that focus decides and not the order of
  // the tabs.
  focused.Focused = true;
  f.in.Mux = "tmux";
  f.in.All = allView({{"", "tmux", "connected",
                       tree("tmux", {group("a", "shells", {tab("a:1", "zsh-one"), focused}), group("c", "busy", {fresh})})},
                      {"box", "tmux", "connected", tree("tmux", {group("b", "other", {tab("b:1", "x")})})}});
  f.feed(nullptr);
  EXPECT_FALSE(f.labelled("zsh-one")) << "a workspace of quiet rows starts closed";
  EXPECT_TRUE(f.labelled("fresh-agent"));
  f.clickLabel("shells");
  ASSERT_EQ(f.picks.size(), 1u) << "a click on a closed workspace opens its focused row";
  EXPECT_EQ(f.picks[0].NodeID, "a:2");
  f.w.settle();
  EXPECT_TRUE(f.labelled("zsh-one")) << "and expands it with its quiet rows";
  f.clickLabel("shells");
  f.w.settle();
  EXPECT_EQ(f.picks.size(), 1u) << "a click on an open workspace only folds it";
  EXPECT_FALSE(f.labelled("zsh-one"));
  // The workspace's own row disappears too, not just its tabs, so it is the host sections that
  // fold here.
  f.sb->ExpandTree(false);
  f.w.settle();
  EXPECT_FALSE(f.labelled("busy")) << "collapsing the tree folds every host";
  // Unfolding everything also brings the quiet rows back, among them zsh-one, which the earlier
  // click had hidden.
  f.sb->ExpandTree(true);
  f.w.settle();
  EXPECT_TRUE(f.labelled("zsh-one"));
  EXPECT_TRUE(f.labelled("x"));
}

// Decides on which side of a split window a drop lands while the pointer is over one of its panes.
// The middle of the whole window is the border: in the first of two panes even the lower half is
// "above", and only the middle one of three panes, or a single pane, goes by its own half.
TEST(AllHosts, WindowEdgeOverPanes) {
  struct Case {
    size_t index, count;
    bool lower;
    std::string edge;
  } cases[] = {{0, 3, true, "above"}, {1, 3, true, "below"}, {1, 3, false, "above"}, {2, 3, false, "below"},
               {0, 1, false, "above"}, {0, 1, true, "below"}, {0, 2, true, "above"}, {1, 2, false, "below"}};
  for (const auto& k : cases)
    EXPECT_EQ(windowEdge(k.index, k.count, k.lower), k.edge) << k.index << "/" << k.count << " " << k.lower;
}

// Moves a tab of a host other than the current one, so the request has to carry that host's own
// ids. The index counts gaps with the dragged tab still in place: above the first of three is 0
// and below the last is 3. A drop into the gap next to the tab itself sends nothing.
TEST(AllHosts, ADroppedWindowMovesOnItsHostAndComesBackWhenRefused) {
  struct Case {
    std::string name, target, dragged, edge;
    std::vector<std::string> drawn;  // empty: nothing moves
    int64_t index;
  } cases[] = {
      {"onto itself", "t1", "t1", "below", {}, 0},
      {"the gap after itself", "t1", "t2", "below", {}, 0},
      {"above the first", "t1", "t3", "above", {"t3", "t1", "t2"}, 0},
      {"below the last", "t3", "t1", "below", {"t2", "t3", "t1"}, 3},
  };
  for (const auto& k : cases) {
    Fixture f(Settings{{"nadro.desktop.sidebarQuietAfter", "0"}}, true);
    f.daemon->fail = base::Error::New("refused");
    auto mini = tree("herdr", {group("w", "work", {tab("t1", "one"), tab("t2", "two"), tab("t3", "three")})});
    f.in.All = allView({{"", "tmux", "connected", tree("tmux", {group("a", "alpha", {tab("a:1", "x")})})},
                        {"me@mini", "herdr", "connected", mini}});
    f.feed(nullptr);
    // Read from the rows that were last drawn, so each check needs a frame before it. A space is
    // named by host, multiplexer and group id joined with bars.
    auto order = [&] {
      std::vector<std::string> ids;
      for (const auto& l : f.sb->leaves_.drawn)
        if (l.space == "me@mini|herdr|w") ids.push_back(l.node);
      return ids;
    };
    ASSERT_EQ(order(), (std::vector<std::string>{"t1", "t2", "t3"})) << k.name;
    // The last three arguments are the target, the dragged tab and the edge, in the same order as
    // for dropTab.
    f.sb->allDropWindow("me@mini", "herdr", "herdr", (*mini->Groups)[0], k.target, k.dragged, k.edge);
    f.w.settle();
    if (k.drawn.empty()) {
      EXPECT_EQ(order(), (std::vector<std::string>{"t1", "t2", "t3"})) << k.name;
      EXPECT_TRUE(f.daemon->moves.empty()) << k.name;
      continue;
    }
    EXPECT_EQ(order(), k.drawn) << k.name << ": drawn at once";
    while (f.held.empty()) ASSERT_TRUE(f.w.host().runPosted()) << k.name;
    ASSERT_EQ(f.daemon->moves.size(), 1u) << k.name;
    EXPECT_EQ(f.daemon->moves[0], (logic::WorkspaceMoveBody{"", k.dragged, "", "", k.index})) << k.name;
    f.held[0]();
    f.w.settle();
    EXPECT_EQ(order(), (std::vector<std::string>{"t1", "t2", "t3"})) << k.name << ": the host's order is back";
  }
}

// The live store's host names, kept in memory.
class namesLive final : public Live {
 public:
  std::string LocalMachineName() override { return ""; }
  std::string LocalHostname() override { return "desk-1"; }
  // Makes a new copy for each call, so a map handed out earlier does not change with a later
  // rename.
  std::shared_ptr<const logic::HostNames> HostNicknames() override {
    return std::make_shared<const logic::HostNames>(names);
  }
  std::string HostNickname(const std::string& host) override {
    auto it = names.find(host);
    return it == names.end() ? "" : it->second;
  }
  // An empty name removes the entry, so after a reset HostNickname finds nothing and the host's
  // plain name applies again.
  void SetHostNickname(const std::string& host, const std::string& name) override {
    if (name.empty()) names.erase(host);
    else names[host] = name;
  }
  // The calls from here on have no part in renaming: they report no tabs and change nothing.
  logic::HostTabsSnapshot TabsState() override { return logic::EmptyHostTabs(); }
  bool CloseTabAndActivate(const std::string&, const base::Context&) override { return false; }
  void SetViewed(const std::vector<std::string>&) override {}
  void ExpandChild(const std::string&, const std::string&) override {}
  logic::HostNames names;
};

// No window is needed, since the menu is asked for directly and its items are run by hand. A
// host's name is kept in the live store without a request to the daemon, so the outcome is known
// as soon as Run returns.
TEST(AllHosts, HostMenuRenamesAndResetsTheHostsName) {
  auto store = std::make_shared<namesLive>();
  testkit::UiQueue ui;
  auto runner = base::UpdateRunner(ui.Update());
  Options o;
  o.Live = store;
  o.Runner = runner.get();
  Sidebar sb(o);
  struct Case {
    // The name the host goes by without a nickname. The part from # on is left out, and the local
    // host, which has no name of its own here, uses the machine's hostname.
    std::string host, placeholder;
  } cases[] = {{"me@mini#7000", "me@mini"}, {"box", "box"}, {"", "desk-1"}};
  for (const auto& k : cases) {
    logic::AllHostsEntry e;
    e.Host = k.host;
    e.Mux = "tmux";
    e.TabID = "tab-1";
    auto items = sb.hostMenu(e);
    EXPECT_EQ(keysOf(items), (std::vector<std::string>{"rename", "close"})) << k.host;
    ASSERT_TRUE(items[0].Input && items[0].Run) << k.host;
    // Without a nickname there is no text to edit; the plain name appears only as the placeholder.
    EXPECT_EQ(items[0].Initial, "") << k.host;
    EXPECT_EQ(items[0].Placeholder, k.placeholder) << k.host;
    EXPECT_TRUE(items[1].Danger && items[1].NoConfirm) << "closing a host tab asks nothing";
    std::optional<bool> ok;
    items[0].Run("  <b>Mini</b>  ", [&](bool r) { ok = r; });
    EXPECT_EQ(ok, true);
    EXPECT_EQ(store->HostNickname(k.host), "<b>Mini</b>") << k.host;
    // Asked for again because a menu does not change once it is made. Now that a name is set, the
    // reset item sits between the other two.
    items = sb.hostMenu(e);
    EXPECT_EQ(keysOf(items), (std::vector<std::string>{"rename", "reset-name", "close"})) << k.host;
    EXPECT_EQ(items[0].Initial, "<b>Mini</b>");
    // In this second menu the item at 1 is the reset; in the first it was the one that closes the
    // tab.
    items[1].Do();
    EXPECT_EQ(store->HostNickname(k.host), "") << k.host;
  }
}

// The sidebar destroyed while a request of each kind waits for the daemon:
// the request is cancelled and waited for, and nothing of it reaches the
// UI thread after (no toast, no pick; a delivery would touch the freed
// sidebar).
TEST(Sidebar, EndsWhileItsWorkRuns) {
  struct Case {
    // Also the word by which the daemon recognises the request it has to hold.
    std::string kind;
    std::function<void(Sidebar&, const WorkspaceGroup&)> start;
  } cases[] = {
      {"create", [](Sidebar& sb, const WorkspaceGroup&) { sb.NewWorkspace("box", "mx"); }},
      {"integrations",
       [](Sidebar& sb, const WorkspaceGroup& g) { sb.openAgentDialog(spaceTarget(g), "box", "mx", "tmux"); }},
      {"prepare",
       [](Sidebar& sb, const WorkspaceGroup& g) {
         sb.openWorktreeDialog(std::make_shared<const WorkspaceGroup>(g), "box", "mx");
       }},
  };
  for (const auto& k : cases) {
    Fixture f;
    // A creation that failed would show a toast if its result reached the sidebar, so the missing
    // toast below proves that the result was dropped.
    f.daemon->fail = base::Error::New("refused");
    f.in.Host = "box";
    f.in.Mux = "mx";
    WorkspaceGroup g = group("a", "alpha", {tab("a:1", "x")});
    f.feed(tree("tmux", {g}));
    {
      std::lock_guard l(f.daemon->mu);
      // Set under the lock because hold compares it on the request's thread.
      f.daemon->holdKind = k.kind;
    }
    k.start(*f.sb, g);
    // The request has to be waiting inside the daemon before the sidebar goes. Otherwise it could
    // be cancelled before it began, and the test would show nothing about running work.
    ASSERT_TRUE(f.daemon->waitHeld(1)) << k.kind;
    // Cancels the request's context and returns only after the work has ended, which is why ended
    // can be read straight away. Had the cancellation not reached the request, hold would give up
    // after 30 s and record "not cancelled".
    f.sb.reset();
    {
      std::lock_guard l(f.daemon->mu);
      EXPECT_EQ(f.daemon->ended, std::vector<std::string>{k.kind + " cancelled"}) << "the end waited for it";
    }
    // What the work posted on its way out is dropped on the UI thread.
    f.runPosted();
    f.w.settle();
    EXPECT_FALSE(f.labelled("Create failed")) << k.kind;
    EXPECT_TRUE(f.picks.empty()) << k.kind;
  }
}

// The tests above find rows, buttons and toasts by these texts, so a changed wording shows up here
// by its key and not only as a missing label elsewhere.
TEST(Texts, EnglishCatalog) {
  const std::pair<const char*, const char*> texts[] = {
      {"sidebar.searchPlaceholder", "Search"},
      {"sidebar.clearSearch", "Clear search"},
      {"sidebar.viewWorkspaces", "Spaces"},
      {"sidebar.viewInbox", "Inbox"},
      {"sidebar.sectionWaiting", "Waiting"},
      {"sidebar.sectionDone", "Done"},
      {"sidebar.sectionWorking", "Working"},
      {"sidebar.sectionIdle", "Idle"},
      {"sidebar.sectionPinned", "Pinned"},
      {"sidebar.sectionWorkspaces", "Spaces"},
      {"sidebar.newWorkspace", "New workspace"},
      {"sidebar.noMatches", "No matches"},
      {"sidebar.collapse", "Collapse"},
      {"sidebar.expand", "Expand"},
      {"desktopSidebar.quietHide", "Hide quiet rows"},
      {"desktopSidebar.quietShow", "Show quiet rows"},
      {"sidebar.paneCount", "{{count}} panes"},
      {"sidebar.noPanes", "no panes"},
      {"sidebar.loadingPanes", "loading panes…"},
      {"sidebar.contextUsed", "{{percent}}% used"},
      {"sidebar.contextLeft", "{{percent}}%"},
      {"common.newSession", "New session"},
      {"settings.sectionIntegrations", "Integrations"},
      {"common.settings", "Settings"},
      {"usage.open", "Open usage details"},
      {"usage.none", "No usage yet"},
      {"usage.title", "Usage"},
      {"usage.emptyBody", "Limits for agents signed in on your machines show up here once nadro-hook reports them."},
      {"usage.pace.on", "{{labels}} usage pace normal"},
      {"usage.pace.under", "{{labels}} usage pace slower"},
      {"usage.pace.over", "{{labels}} usage pace faster"},
      {"usage.time.justNow", "just now"},
      {"usage.time.secondsAgo", "{{count}}s ago"},
      {"usage.time.minutesAgo", "{{count}}m ago"},
      {"usage.time.hoursAgo", "{{count}}h ago"},
      {"usage.time.daysAgo", "{{count}}d ago"},
      {"sidebar.openTerminal", "Open terminal"},
      {"sidebar.copyPath", "Copy path"},
      {"sidebar.copySessionId", "Copy session id"},
      {"sidebar.copyMuxId", "Copy {{mux}} id"},
      {"sidebar.pinAgent", "Pin agent"},
      {"sidebar.unpinAgent", "Unpin agent"},
      {"sidebar.rename", "Rename…"},
      {"sidebar.createTerminal", "Terminal"},
      {"sidebar.newTab", "New tab"},
      {"sidebar.newPane", "New pane"},
      {"sidebar.closeAgent", "Close agent"},
      {"sidebar.closePane", "Close pane"},
      {"sidebar.closeTab", "Close tab"},
      {"sidebar.closeWorkspace", "Close workspace"},
      {"sidebar.confirmClose", "Confirm close"},
      {"sidebar.closeFailed", "Close failed"},
      {"sidebar.createFailed", "Create failed"},
      {"sidebar.renameFailed", "Rename failed"},
      {"sidebar.createAgent", "Agent…"},
      {"sidebar.runAgentHere", "Run agent here…"},
      {"sidebar.runAgentTitle", "Run agent here"},
      {"sidebar.newAgentTitle", "New agent"},
      {"sidebar.agentName", "Name (optional)"},
      {"common.loading", "loading…"},
      {"sidebar.noAgents", "No agent CLIs found on this host."},
      {"sidebar.runAgentFailed", "Could not start the agent"},
      {"sidebar.newWorktree", "New worktree…"},
      {"sidebar.newWorktreeTitle", "New worktree"},
      {"sidebar.worktreeBranch", "Branch"},
      {"sidebar.worktreeLoading", "Reading repository…"},
      {"sidebar.worktreePath", "Checkout path"},
      {"sidebar.worktreeCreate", "Create and open"},
      {"sidebar.worktreeBranchRequired", "Branch is required"},
      {"sidebar.worktreeHookTooOld", "Update nadro-hook on this machine to create worktrees"},
      {"sidebar.worktreeFailed", "Couldn't create the worktree"},
      {"desktopTerminal.noWorkspaces", "No workspaces open"},
      {"allHosts.onlyOne", "Open more host tabs ({{mod}}T) and they combine here."},
      {"allHosts.empty", "No agents on any open tab yet"},
      {"allHosts.sectionOffline", "Offline"},
      {"allHosts.unavailable", "{{host}} is unavailable"},
      {"hostChip.connecting", "connecting…"},
      {"connect.localMachine", "local machine"},
      {"connect.localSuffix", "{{name}} (local)"},
      {"connect.renameHost", "Rename…"},
      {"connect.clearHostName", "Reset name"},
      {"tabs.close", "Close tab"},
  };
  for (const auto& [key, text] : texts) {
    // Checked apart from the text, so a missing key can be told from a changed one.
    EXPECT_TRUE(i18n::Exists(key)) << key;
    // The language is named, so the result does not depend on the current one. No values are
    // passed, which is why placeholders such as {{count}} stay in the expected text.
    EXPECT_EQ(i18n::Translate("en", key, nullptr), text) << key;
  }
}

}  // namespace
}  // namespace nadro::screens::sidebar
