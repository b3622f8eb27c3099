// The rail drawn in a headless toolkit window and read through its
// accessibility tree: tab bar, strip, shortcuts, resize handle and the Web
// tab's cards and simulator groups, over a scripted daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"
#include "internal/screens/rail/diffview.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/difftab.h"
#include "internal/screens/rail/rail_test.h"
#include "internal/screens/rail/graph.h"
#include "internal/screens/rail/view.h"
#include "internal/theme/theme.h"
#include "testing/clock.h"

namespace nadro::screens::rail {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace platform = ruvo::platform;

// Fixture that drives a real Rail through a window 900 points wide. Tests set up gw, kv and props,
// call make, then act on the window by accessible label and read the result from the accessibility
// tree or from the vectors the callbacks fill. Work sent to the runner comes back through the ui
// queue, so its outcome reaches the rail when until or drain runs that queue, not as soon as the
// gateway has answered.
class ViewTest : public testkit::FakeClockTest {
 protected:
  // May be called again within a test: it replaces the rail and the window, but keeps gw, kv and
  // props as well as the recorded embeds. Callers close the old rail first. The callbacks just
  // record, so an expand request does not turn stripShown off, and the strip stays up for the next
  // click.
  void make(bool strip = false) {
    stripShown = strip;
    Deps d;
    d.Gateway = gw;
    d.Settings = kv;
    d.Runner = runner.get();
    d.Clock = &clock;
    d.SetCollapsed = [this](bool c) { collapsed.push_back(c); };
    d.OpenEmbed = [this](const Embed& e) { embeds.push_back(e); };
    d.OpenExternal = [this](const std::string& u) { opened.push_back(u); };
    rail = std::make_unique<Rail>(std::move(d));
    w = std::make_unique<kit::Win>(900, 900);
    // Runs for each frame and reads stripShown, stretch and props afresh, so a test can change
    // them after make and see the effect with the next frame.
    w->show([this](kit::Context& c) {
      ui::Element row = ui::Row(c).Fill();
      if (stretch) row.AlignItems(ui::AlignStretch);  // as the App's rail slot
      row.Children([&] {
        // Pushes the rail to the window's right edge. Its resize handle is therefore on its left,
        // and a drag to the left makes it wider.
        ui::Spacer(c);
        if (stripShown)
          rail->Strip(c, props);
        else
          rail->View(c, props);
      });
      // Outside the row and in both modes, so the chords also work while the collapsed strip is
      // drawn.
      rail->Shortcuts(c);
    });
  }
  void TearDown() override {
    // Null when a test never called make. Some tests have closed the rail themselves by now, so
    // Close has to bear a second call.
    if (rail) rail->Close();
  }
  // Runs posted results until cond holds, then draws.
  void until(const std::function<bool()>& cond) {
    // Draws before each look at cond, since most conditions read the accessibility tree, which
    // shows the last frame. A failed assertion here leaves this helper but not the test, which
    // goes on to its next line.
    ASSERT_TRUE(ui.RunUntil([&] {
      w->settle();
      return cond();
    }));
    w->settle();
  }
  // For results that need no waiting: unlike until it has no condition, so a result that a worker
  // has yet to post can be missed.
  void drain() {
    ui.Drain();
    w->settle();
  }
  // Labels in tree order with duplicates kept; one row may contribute its label more than once.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& n : w->host().access->Nodes)
      if (!n.Label.empty()) out.push_back(n.Label);
    return out;
  }
  // Matches a whole label, not a part of one: "running" is not found in "0 running".
  bool shows(const std::string& text) {
    auto t = texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const auto& n : w->nodes(ui::RoleButton)) out.push_back(n.Label);
    return out;
  }
  std::optional<platform::AccessNode> button(const std::string& name) { return w->node(ui::RoleButton, name); }
  // A button's details for screen readers.
  std::string desc(const std::string& name) {
    // A missing button yields a text that equals no expected description, so the comparison fails
    // with the button's name in its message instead of reading an empty optional.
    auto n = button(name);
    return n ? n->Description : "(no button " + name + ")";
  }
  void rightClick(const std::string& name) {
    auto n = button(name);
    ASSERT_TRUE(n) << "no button " << name;
    // Aims 20 points in from the left edge at half height. The final 1 selects the mouse button.
    w->click(float(n->Bounds.X + 20), float(n->Bounds.Y + n->Bounds.H / 2), 1);
  }

  // Declared before runner, whose initializer calls ui.Update(). Members are destroyed in reverse
  // order, so the queue outlives the runner, the rail and the window.
  uiQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
  // Shared with tasks on the runner. Tests assign its fields directly before make or after Close;
  // while a rail is running, changes go through Set and the recorded calls are read through Read
  // or WaitFor.
  std::shared_ptr<fakeGateway> gw = std::make_shared<fakeGateway>();
  std::shared_ptr<logic::testkv::MapStorage> kv = std::make_shared<logic::testkv::MapStorage>();
  std::unique_ptr<Rail> rail;
  std::unique_ptr<kit::Win> w;
  bool stripShown = false;  // the collapsed strip is drawn instead of the rail
  bool stretch = false;     // the rail takes the window's height, else its content's
  Props props;
  // The argument of each SetCollapsed call, in order; false asks for the rail to be expanded.
  std::vector<bool> collapsed;
  std::vector<Embed> embeds;
  std::vector<std::string> opened;
};

// The defaults matter to the cards: pid 0 makes a server count as a container, without a Kill
// item, and an empty host means this machine, which needs no forward.
live::HostServer server(std::string id, int64_t port, std::string name = "", std::string process = "",
                        std::string source = "", int64_t pid = 0, std::string cwd = "", std::string host = "") {
  live::HostServer s;
  s.ID = std::move(id);
  s.Port = port;
  s.Name = std::move(name);
  s.Process = std::move(process);
  s.Source = std::move(source);
  s.PID = pid;
  s.Cwd = std::move(cwd);
  s.SourceHost = std::move(host);
  return s;
}

live::HostSimulator vesk(std::string udid, std::string device, std::string state, std::string host = "",
                         int64_t port = 4400) {
  live::HostSimulator s;
  // Built before udid is moved into s.UDID below; the other way round the ID would lose its
  // suffix. Card keys use this ID, as in "vesk:A".
  s.ID = "vesk:" + udid;
  s.Name = "Simulator";
  s.DeviceName = std::move(device);
  s.Kind = "vesk";
  s.UDID = std::move(udid);
  s.State = std::move(state);
  s.Port = port;
  s.SourceHost = std::move(host);
  return s;
}

// The name falls back from the server's own name to its process and then to ":" with the port. The
// folder is what follows the last slash, so "/srv/app" gives "app", "app" stays as it is, and "/"
// and "/srv/app/" both give nothing. The boolean is true exactly in the cases with a process id
// other than 0.
TEST(DevServer, FromHostServer) {
  struct {
    live::HostServer in;
    DevServer want;
  } cases[] = {
      {server("a", 5173), {"a", ":5173", 5173, "", "http", 0, false, "#82aaff", ""}},
      {server("b", 3000, "", "node", "", 7, "/srv/app"), {"b", "node", 3000, "app", "node", 7, true, "#c792ea", ""}},
      {server("c", 8080, "api", "", "docker", 0, "/"), {"c", "api", 8080, "", "docker", 0, false, "#ffcb6b", ""}},
      {server("d", 80, "web", "bun", "", 9, "/srv/app/", "h"), {"d", "web", 80, "", "bun", 9, true, "#82aaff", "h"}},
      {server("e", 81, "x", "ruby", "ruby", 1, "app"), {"e", "x", 81, "app", "ruby", 1, true, "#82aaff", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ToDevServer(c.in), c.want) << c.in.ID;
}

TEST(Simulators, SplitGroupsByHostLiveFirst) {
  live::HostSimulator plain;
  plain.ID = "p";
  plain.Kind = "vesk";  // no UDID: a plain card
  live::HostSimulator other;
  other.ID = "o";
  other.Kind = "serve-sim";
  std::vector<live::HostSimulator> in = {vesk("1", "A", "Shutdown", "h2"), plain,
                                         vesk("2", "B", "Shutdown", ""),  vesk("3", "C", "Booted", "h2"),
                                         other,                           vesk("4", "D", "Booting", "")};
  // Groups come in the order their host first appears, so "h2" leads because simulator 1 does.
  // Within a group, booted or booting ones move ahead of the shut down ones: 1, 3 becomes 3, 1 and
  // 2, 4 becomes 4, 2. Simulators that fit no group keep their input order.
  auto [others, groups] = splitSimulators(in);
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].ID, "p");
  EXPECT_EQ(others[1].ID, "o");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].host, "h2");
  EXPECT_EQ(groups[1].host, "");
  auto ids = [](const veskHost& g) {
    std::vector<std::string> out;
    for (const auto& s : g.sims) out.push_back(s.UDID);
    return out;
  };
  EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"4", "2"}));
}

TEST(LocalizeError, KeyedFailures) {
  KeyedFailure known{"", "errors.gatewayUnreachable", {}};
  KeyedFailure unknown{"", "errors.noSuchKeyHere", {}};
  // Carries a message of its own, which is kept although its key has a translation. The unknown
  // key shows the other fallback: without a translation the error's text is used, not the key.
  KeyedFailure own{"host says no", "errors.gatewayUnreachable", {}};
  struct {
    base::Error err;
    std::string want;
  } cases[] = {
      {base::Error::WithPayload(known, "fallback text"), i18n::T("errors.gatewayUnreachable")},
      {base::Error::WithPayload(unknown, "built-in english"), "built-in english"},
      {base::Error::WithPayload(own, "host says no"), "host says no"},
      {base::Error::New("plain"), "plain"},
      {base::Error(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localizeError(c.err), c.want);
}

TEST_F(ViewTest, HeaderTabsSwitchWithoutExpanding) {
  make();
  std::vector<std::string> tabs;
  for (const auto& n : w->nodes(ui::RoleTab)) tabs.push_back(n.Label);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Web", "Files", "Diff"}));
  w->clickNode(ui::RoleTab, "Files");
  EXPECT_EQ(rail->Tab(), "files");
  w->clickNode(ui::RoleTab, "Diff");
  EXPECT_EQ(rail->Tab(), "diff");
  // Choosing a tab in the header must not report a collapse or an expand, since the rail is
  // already open.
  EXPECT_TRUE(collapsed.empty());
}

TEST_F(ViewTest, StripClicksAndShortcutsExpand) {
  make(true);
  struct {
    // Web is last here and in the chord table below: a new rail starts on the Web tab, so each
    // step has to change the tab for its check to mean something.
    std::string label, tab;
  } cases[] = {{"Files", "files"}, {"Diff", "diff"}, {"Web", "web"}};
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison below also proves that one click makes exactly one
    // SetCollapsed call.
    collapsed.clear();
    w->clickNode(ui::RoleButton, c.label);
    EXPECT_EQ(rail->Tab(), c.tab);
    EXPECT_EQ(collapsed, std::vector<bool>{false}) << c.label;
  }
  // The default chords, by Linux key names, fire Show.
  auto b = logic::ResolveBindings({});
  struct {
    std::string action, tab, key;
  } chords[] = {{"railFiles", "files", "2"}, {"railDiff", "diff", "3"}, {"railWeb", "web", "1"}};
  for (const auto& c : chords) {
    EXPECT_EQ(logic::FormatChord(b[c.action]), (std::vector<std::string>{"Ctrl", "Alt", c.key}));
    auto k = logic::ChordToUI(b[c.action]);
    ASSERT_TRUE(k);
    collapsed.clear();
    w->key(k->Key, k->Mods);
    EXPECT_EQ(rail->Tab(), c.tab);
    EXPECT_EQ(collapsed, std::vector<bool>{false}) << c.action;
  }
}

// The badge joins the current branch's counts with a star for uncommitted changes: 2 ahead, 1
// behind and dirty read "↑2 ↓1 *".
TEST_F(ViewTest, BadgeOnTheStrip) {
  gw->dirty = true;
  gw->branches = {BranchInfo{}};
  gw->branches[0].Current = true;
  gw->branches[0].Ahead = 2;
  gw->branches[0].Behind = 1;
  props.Cwd = "/w";
  props.Mux = "tmux";
  make(true);
  until([&] { return rail->DiffBadge().second; });
  EXPECT_EQ(button("Diff")->Value, "↑2 ↓1 *");
  // A plain folder has no badge and no dot.
  gw->Set([&] { gw->git = false; });
  props.Cwd = "/plain";
  // Waits for the session to learn that the folder is plain. Waiting for the badge to vanish would
  // not do, because it may also be absent while the new folder's answer is still on its way.
  until([&] {
    auto* b = rail->badgeWatcher();
    return b && b->session()->plainDir();
  });
  EXPECT_FALSE(rail->DiffBadge().second);
  EXPECT_EQ(button("Diff")->Value, "");
}

// While suspended the rail keeps its three tabs but has no badge watcher, and choosing Files
// starts no session at the gateway, though a folder is set.
TEST_F(ViewTest, SuspendedShowsOnlyTheWebTab) {
  props.Cwd = "/w";
  props.Suspended = true;
  make();
  EXPECT_EQ(rail->badgeWatcher(), nullptr);
  EXPECT_TRUE(shows("Dev servers"));
  w->clickNode(ui::RoleTab, "Files");
  EXPECT_EQ(w->nodes(ui::RoleTab).size(), 3u);
  EXPECT_FALSE(shows("Dev servers"));
  EXPECT_TRUE(gw->Read(gw->starts).empty());
}

TEST_F(ViewTest, HandleDragWidensAndStoresOnRelease) {
  // The stored 500 is not the width in use here: the rail starts at 280, and the drag counts from
  // there. The value serves to show when the store is written.
  kv->m[std::string(kWidthKey)] = "500";
  make();
  ASSERT_EQ(rail->Width(), 280);
  auto h = w->nodes(ui::RoleSplitter);
  ASSERT_EQ(h.size(), 1u);
  float x = float(h[0].Bounds.X + h[0].Bounds.W / 2), y = 400;
  w->press(x, y);
  // Moves are measured from where the press began, not added up: after 60 and then 100 points to
  // the left the width is 280 + 100 = 380, not 440.
  w->move(x - 60, y);
  w->move(x - 100, y);
  EXPECT_EQ(rail->Width(), 380);
  // The store still holds the old text in the middle of the drag; one write follows on release,
  // not one for each move.
  EXPECT_EQ(kv->m[std::string(kWidthKey)], "500");
  w->release(x - 100, y);
  EXPECT_EQ(kv->m[std::string(kWidthKey)], "380");
  // The slot follows the width: the handle moved with the drag.
  auto moved = w->nodes(ui::RoleSplitter);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NEAR(moved[0].Bounds.X, h[0].Bounds.X - 100, 0.5);
}

TEST_F(ViewTest, EmptyListsShowTheirLines) {
  make();
  EXPECT_TRUE(shows("no simulators streaming"));
  EXPECT_TRUE(shows("no dev servers detected"));
  EXPECT_TRUE(shows("0 running"));
  // The tunnel section is left out altogether without forwards, whereas the simulator and server
  // sections stay and say that they are empty.
  EXPECT_FALSE(shows("Tunneled"));
}

TEST_F(ViewTest, CardsOfServersAndTunnels) {
  // Three variants of the detail text: no process id, no process id with the root folder, and a
  // process id with a folder whose last part is shown.
  props.Servers = {server("a", 5173), server("b", 3000, "vite", "node", "", 0, "/"),
                   server("c", 8080, "api", "node", "", 42, "/srv/shop")};
  hook::gatewayapi::HostForward tunnel;
  // No name is set, so the card falls back to "ssh tunnel".
  tunnel.Port = 9000;
  props.Forwards = {tunnel};
  make();
  auto b = buttons();
  for (std::string name : {":5173", "vite", "api", "ssh tunnel"})
    EXPECT_NE(std::find(b.begin(), b.end(), name), b.end()) << name << " in " << ::testing::PrintToString(b);
  // The folder's last part, none for "/"; no process id: a container.
  EXPECT_EQ(desc(":5173"), ":5173, container");
  EXPECT_EQ(desc("vite"), ":3000, container");
  EXPECT_EQ(desc("api"), ":8080, shop");
  EXPECT_EQ(desc("ssh tunnel"), ":9000");
  EXPECT_TRUE(shows("1 active"));
  EXPECT_TRUE(shows("3 running"));

  // This machine's server opens at once, without a forward.
  w->clickNode(ui::RoleButton, ":5173");
  ASSERT_EQ(embeds.size(), 1u);
  // The title is the name followed by the port. This server's name is itself ":5173", hence the
  // repetition.
  EXPECT_EQ(embeds[0], (Embed{"web", ":5173 :5173", "http://localhost:5173", "", ""}));
  // A tunnel opens directly too.
  w->clickNode(ui::RoleButton, "ssh tunnel");
  ASSERT_EQ(embeds.size(), 2u);
  EXPECT_EQ(embeds[1], (Embed{"web", "ssh tunnel :9000", "http://localhost:9000", "", ""}));
  // Neither click went through the gateway: the server has no source host, and the tunnel's port
  // is already forwarded.
  EXPECT_TRUE(gw->Read(gw->forwards).empty());
}

TEST_F(ViewTest, RemoteServerForwardsOncePulsesThenOpens) {
  props.Servers = {server("r", 4000, "remote", "", "", 5, "", "box")};
  // Keeps the forward call from returning, so the busy state between click and preview lasts long
  // enough to be checked.
  gw->holdForward = true;
  make();
  w->clickNode(ui::RoleButton, "remote");
  // The call is recorded on a worker, so the test waits for it before drawing. From here on the
  // forward is known to be under way and held.
  ASSERT_TRUE(gw->WaitFor([&] { return gw->forwards.size() == 1; }));
  w->settle();
  // Opening: busy, and a second click sends nothing more.
  auto n = button("remote");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->States & platform::AccessBusy);
  w->clickNode(ui::RoleButton, "remote");
  gw->Set([&] { gw->holdForward = false; });
  until([&] { return embeds.size() == 1; });
  // Checked after the preview has opened, so a second request sent by the second click would be in
  // the list by now. Each entry is the host and the port.
  EXPECT_EQ(gw->Read(gw->forwards), std::vector<std::string>{"box 4000"});
  EXPECT_EQ(embeds[0].Title, "remote :4000");
  EXPECT_FALSE(button("remote")->States & platform::AccessBusy);
}

TEST_F(ViewTest, FailedForwardWarnsAndOpensNothing) {
  props.Servers = {server("r", 4000, "remote", "", "", 5, "", "box")};
  // The payload's key has a translation, so the card should show that and not the error's own text
  // "x".
  gw->forwardErr = base::Error::WithPayload(KeyedFailure{"", "errors.gatewayUnreachable", {}}, "x");
  make();
  w->clickNode(ui::RoleButton, "remote");
  // No preview will arrive to wait for, so the end of the attempt is read from the card itself.
  // With a single server in props, the first card is the right one.
  until([&] { return !rail->web().cards.begin()->second->opening; });
  EXPECT_TRUE(embeds.empty());
  EXPECT_EQ(desc("remote"), ":4000, " + i18n::T("errors.gatewayUnreachable"));
}

TEST_F(ViewTest, ForwardResultAfterCloseIsDropped) {
  props.Servers = {server("r", 4000, "remote", "", "", 5, "", "box")};
  gw->holdForward = true;
  make();
  w->clickNode(ui::RoleButton, "remote");
  ASSERT_TRUE(gw->WaitFor([&] { return gw->forwards.size() == 1; }));
  rail->Close();  // cancels the held forward and waits for it
  gw->Set([&] { gw->holdForward = false; });
  // Runs whatever was still posted, without drawing the closed rail again. A result that slipped
  // past Close would record its embed here.
  ui.Drain();
  EXPECT_TRUE(embeds.empty());
}

// The destructive item takes two clicks: the first only changes its text to "Sure?" and sends
// nothing, the second sends host, process id and port.
TEST_F(ViewTest, KillAsksFirstThenSendsPidAndPort) {
  props.Servers = {server("k", 3000, "api", "node", "", 77, "", "box")};
  make();
  rightClick("api");
  std::vector<std::string> items;
  for (const auto& n : w->nodes(ui::RoleMenuItem)) items.push_back(n.Label);
  EXPECT_EQ(items, (std::vector<std::string>{"Open preview", "Open in browser", "Kill"}));
  w->clickNode(ui::RoleMenuItem, "Kill");
  EXPECT_TRUE(w->node(ui::RoleMenuItem, "Sure?"));
  // Read between the two clicks: this is the check that asking comes before sending.
  EXPECT_TRUE(gw->Read(gw->kills).empty());
  w->clickNode(ui::RoleMenuItem, "Sure?");
  ASSERT_TRUE(gw->WaitFor([&] { return gw->kills.size() == 1; }));
  EXPECT_EQ(gw->Read(gw->kills), std::vector<std::string>{"box 77 3000"});
}

// With process id 0 there is nothing to kill, so the item is absent rather than disabled. The
// server is on another host, so its port is forwarded first and the browser then gets a localhost
// address.
TEST_F(ViewTest, ContainerHasNoKillAndBrowserOpensAfterForward) {
  props.Servers = {server("c", 8080, "db", "", "docker", 0, "", "box")};
  make();
  rightClick("db");
  std::vector<std::string> items;
  for (const auto& n : w->nodes(ui::RoleMenuItem)) items.push_back(n.Label);
  EXPECT_EQ(items, (std::vector<std::string>{"Open preview", "Open in browser"}));
  w->clickNode(ui::RoleMenuItem, "Open in browser");
  until([&] { return opened.size() == 1; });
  EXPECT_EQ(opened[0], "http://localhost:8080");
  EXPECT_EQ(gw->Read(gw->forwards), std::vector<std::string>{"box 8080"});
}

// The stop request carries the forward as it was given in props, not just its port, so the gateway
// can tell which tunnel is meant.
TEST_F(ViewTest, TunnelStopSendsTheForward) {
  hook::gatewayapi::HostForward f{"box", 9000, 12, "dev"};
  props.Forwards = {f};
  make();
  rightClick("dev");
  w->clickNode(ui::RoleMenuItem, "Stop");
  w->clickNode(ui::RoleMenuItem, "Confirm stop");
  ASSERT_TRUE(gw->WaitFor([&] { return gw->stops.size() == 1; }));
  EXPECT_EQ(gw->Read(gw->stops)[0], f);
}

TEST_F(ViewTest, GroupShowsThreeThenFetchesAllAndShowsFewerWithoutFetch) {
  // Live rows come first and each half keeps its order: Phone A and Watch, then iPad, Phone B and
  // TV. The short list cuts this after three, which leaves iPad as the one simulator shown that is
  // not running.
  props.Simulators = {vesk("1", "iPad", "Shutdown"), vesk("2", "Phone A", "Booted"), vesk("3", "Phone B", "Shutdown"),
                      vesk("4", "Watch", "Booted"), vesk("5", "TV", "Shutdown")};
  // The catalog adds a booted simulator that props does not have, and an entry without a UDID,
  // which must not become a row.
  gw->catalog = {{"1", "iPad", "Shutdown", "r", ""}, {"2", "Phone A", "Booted", "r", ""},
                 {"3", "Phone B", "Shutdown", "r", ""}, {"4", "Watch", "Booted", "r", ""},
                 {"5", "TV", "Shutdown", "r", ""},  {"6", "Mac", "Booted", "r", ""},
                 {"", "nameless", "Booted", "r", ""}};
  make();
  // The names on the simulators' rows in drawing order, without the button that switches between
  // the short and the full list.
  auto rows = [&] {
    std::vector<std::string> out;
    for (const std::string& b : buttons())
      if (b != "All simulators" && b != "Show fewer") out.push_back(b);
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"Phone A", "Watch", "iPad"}));
  EXPECT_TRUE(shows("2 running"));
  w->clickNode(ui::RoleButton, "All simulators");
  until([&] { return button("Show fewer").has_value(); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"Phone A", "Watch", "Mac", "iPad", "Phone B", "TV"}));
  EXPECT_EQ(gw->Read(gw->catalogs).size(), 1u);
  w->clickNode(ui::RoleButton, "Show fewer");
  // The short list is built from props again, not from the first three of the catalog: otherwise
  // the booted Mac would stand where iPad does.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Phone A", "Watch", "iPad"}));
  drain();
  EXPECT_EQ(gw->Read(gw->catalogs).size(), 1u);
}

// Three fetches of the full list: the first opens it, the second is held with "Old" in its
// catalog, the third overtakes it with "New". When the held one finally answers, its result is
// older than what is shown and must change nothing.
TEST_F(ViewTest, OlderCatalogResultIsDropped) {
  props.Simulators = {vesk("A", "Phone", "Booted")};
  gw->catalog = {{"A", "Phone", "Booted", "r", ""}};
  make();
  w->clickNode(ui::RoleButton, "All simulators");
  until([&] { return button("Show fewer").has_value(); });
  // An action's refresh fetches again; a second one overtakes it.
  gw->Set([&] {
    // Fetches are counted from 0, so this holds the second one; the first has already been
    // answered.
    gw->holdCatalog = {1};
    gw->catalog.push_back({"O", "Old", "Booted", "r", ""});
  });
  // True once the card exists and has no action running. The card is looked up by its key, and a
  // missing one counts as not yet idle.
  auto idle = [&] {
    auto it = rail->web().cards.find(cardKey("sim", "", "vesk:A"));
    return it != rail->web().cards.end() && it->second->busy.empty();
  };
  rightClick("Phone");
  w->clickNode(ui::RoleMenuItem, "Shut Down");
  until(idle);  // its refresh started the held fetch
  ASSERT_TRUE(gw->WaitFor([&] { return gw->catalogs.size() == 2; }));
  gw->Set([&] { gw->catalog.back() = {"N", "New", "Booted", "r", ""}; });
  rightClick("Phone");
  w->clickNode(ui::RoleMenuItem, "Shut Down");
  until([&] { return button("New").has_value(); });
  // Taken before the hold ends, so that the wait below is for a post made after the release.
  // Without that wait the final checks could pass before the late result had even arrived.
  uint64_t posted = ui.Pushed();
  gw->Set([&] { gw->holdCatalog.clear(); });
  ASSERT_TRUE(ui.WaitPushed(posted));
  drain();
  EXPECT_TRUE(button("New"));
  EXPECT_FALSE(button("Old"));
  EXPECT_EQ(gw->Read(gw->catalogs).size(), 3u);
}

TEST_F(ViewTest, BootPollsThenOpensTheSimulator) {
  // The space in the UDID shows that it is encoded for the address: "AB CD" becomes "AB+CD".
  props.Simulators = {vesk("AB CD", "Phone", "Shutdown", "", 4400)};
  gw->catalog = {{"AB CD", "Phone", "Shutdown", "r", ""}};
  make();
  w->clickNode(ui::RoleButton, "Phone");
  // The first look at the catalog follows the boot request without any sleep, so one fetch is
  // expected before the clock moves. The recorded action starts with a space because the host
  // before it is empty.
  ASSERT_TRUE(gw->WaitFor([&] { return gw->actions.size() == 1 && gw->catalogs.size() == 1; }));
  EXPECT_EQ(gw->Read(gw->actions)[0], " AB CD boot");
  w->settle();
  EXPECT_EQ(desc("Phone"), "Booting…");
  EXPECT_TRUE(button("Phone")->States & platform::AccessBusy);
  // Polled every 1.5 s of the rail's clock; the armed timers are the
  // task's limit, the boot wait's limit and the poll's sleep.
  for (size_t n = 2; n <= 4; n++) {
    // Moves the clock only once three timers are waiting. Advancing earlier could pass the poll's
    // moment before its sleep has begun, and the poll would then come too late or not at all.
    AdvanceWhenArmed(3, 1500ms);
    ASSERT_TRUE(gw->WaitFor([&] { return gw->catalogs.size() == n; }));
  }
  gw->Set([&] { gw->catalog[0].State = "Booted"; });
  AdvanceWhenArmed(3, 1500ms);
  until([&] { return embeds.size() == 1; });
  EXPECT_EQ(embeds[0], (Embed{"simulator", "Phone", "http://localhost:4400/?sim=AB+CD", "", ""}));
  // The booting note is gone from the row once the simulator has opened.
  EXPECT_EQ(desc("Phone"), "");
}

TEST_F(ViewTest, BootThatNeverFinishesTimesOut) {
  props.Simulators = {vesk("U1", "Phone", "Shutdown")};
  gw->catalog = {{"U1", "Phone", "Shutdown", "r", ""}};
  make();
  w->clickNode(ui::RoleButton, "Phone");
  ASSERT_TRUE(gw->WaitFor([&] { return gw->catalogs.size() == 1; }));
  // The 120 s limit and the polls are timers of the same clock: 80 polls
  // of 1.5 s reach it.
  for (int i = 0; i < 80; i++) AdvanceWhenArmed(3, 1500ms);
  until([&] { return desc("Phone") == "Didn't finish booting"; });
  // The error came at the limit itself: 80 steps of 1.5 s are 120 s, and no further advance was
  // needed.
  EXPECT_EQ(Elapsed(), 120s);
  EXPECT_TRUE(embeds.empty());
}

TEST_F(ViewTest, RowClicksByState) {
  live::HostSimulator failing = vesk("F", "Broken", "Booted");
  // The device is booted but its stream is not working, so a click must restart it instead of
  // opening a preview.
  failing.WorkerState = "failing";
  props.Simulators = {vesk("B", "Starting", "Booting"), failing, vesk("L", "Live", "Booted")};
  gw->catalog = {{"F", "Broken", "Booted", "r", ""}};
  make();
  EXPECT_EQ(desc("Broken"), "Stream failed");
  // A click on a simulator that is still booting does nothing. The single embed below belongs to
  // Live, and the single action after that to Broken.
  w->clickNode(ui::RoleButton, "Starting");
  w->clickNode(ui::RoleButton, "Live");
  EXPECT_EQ(embeds.size(), 1u);  // live opens at once on this machine
  w->clickNode(ui::RoleButton, "Broken");
  ASSERT_TRUE(gw->WaitFor([&] { return gw->actions.size() == 1; }));
  EXPECT_EQ(gw->Read(gw->actions)[0], " F reboot");
  // After the reboot request the catalog reports the device as booted, so the preview opens as it
  // does after a boot.
  until([&] { return embeds.size() == 2; });
}

TEST_F(ViewTest, ShutdownNeverWaitsOrOpens) {
  props.Simulators = {vesk("L", "Live", "Booted")};
  make();
  rightClick("Live");
  w->clickNode(ui::RoleMenuItem, "Shut Down");
  ASSERT_TRUE(gw->WaitFor([&] { return gw->actions.size() == 1; }));
  until([&] { return rail->web().cards.begin()->second->busy.empty(); });
  EXPECT_EQ(gw->Read(gw->actions)[0], " L shutdown");
  // No fetch follows here, because a shutdown has nothing to wait for and the full list is not
  // open. With the full list open, the same action does refresh it, as OlderCatalogResultIsDropped
  // relies on.
  EXPECT_TRUE(gw->Read(gw->catalogs).empty());
  EXPECT_TRUE(embeds.empty());
}

}  // namespace
}  // namespace nadro::screens::rail

namespace nadro::screens::rail {
namespace {

// The status decides the group the row lands in. Line counts are not part of it; tests that need
// them fill gw->counts by path.
hook::gatewayapi::ChangedFile changed(std::string path, std::string status) {
  hook::gatewayapi::ChangedFile f;
  f.Path = std::move(path);
  f.Status = std::move(status);
  return f;
}

// Clicks the middle of the first node with that accessible label.
void clickLabel(kit::Win& w, const std::string& name) {
  for (const auto& n : w.host().access->Nodes) {
    if (n.Label != name) continue;
    w.click(float(n.Bounds.X + n.Bounds.W / 2), float(n.Bounds.Y + n.Bounds.H / 2));
    // Stops at the first match: the click can change the tree this loop walks, so the loop must
    // not go on after it. When nothing matches, the failure is recorded but the calling test
    // continues.
    return;
  }
  ADD_FAILURE() << "no node named " << name;
}

TEST_F(ViewTest, DiffTabShowsFilesAndHistory) {
  gw->dirty = true;
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "modified"),
                                                         changed("<b>new</b>\x1b.txt", "untracked")};
  gw->history = {hook::gatewayapi::HistoryEntry{"Ann", "", "2024-03-07T01:05:02Z", std::vector<std::string>{"B"},
                                                "A", "a1", "second"},
                 hook::gatewayapi::HistoryEntry{"Ann", "", "", std::vector<std::string>{}, "B", "b2", "first"}};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("src/a.txt") && shows("second"); });
  EXPECT_TRUE(shows(i18n::T("diff.workingTree")));
  EXPECT_TRUE(shows("<b>new</b>.txt"));  // markup shown as text, control characters dropped
  EXPECT_TRUE(shows("first"));
  clickLabel(*w, "src/a.txt");
  drain();
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(embeds[0].Kind, "diff-file");
  EXPECT_EQ(embeds[0].Title, "diff · src/a.txt");
  EXPECT_EQ(embeds[0].Path, "src/a.txt");
  clickLabel(*w, "second");
  // Both halves are needed: "ready" may still stand from the load before, and the gateway sees the
  // request for "A" before its result reaches the rail.
  until([&] { return gw->Read(gw->stateRefs).back() == "A" && rail->diff()->load.Status == "ready"; });
  EXPECT_EQ(rail->diff()->selected, "A");
}

// A changed file's row takes the focus on a click, so the keyboard's menu
// keys open its menu; a plain F10 does not.
TEST_F(ViewTest, DiffTabFileRowOpensItsMenuFromTheKeyboard) {
  struct Case {
    const char* name;
    // F10 is written as F1 + 9, which relies on the function keys having consecutive codes.
    ui::KeyboardKey key;
    ui::Modifiers mods;
    bool opens;
  } cases[] = {{"Menu key", ui::keys::ContextMenu, 0, true},
               {"Shift+F10", ui::KeyboardKey(ui::keys::F1 + 9), ui::ModShift, true},
               {"F10", ui::KeyboardKey(ui::keys::F1 + 9), 0, false}};
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "modified")};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("src/a.txt"); });
  for (const Case& k : cases) {
    // Clicks anew for each case so that the row has the focus again after the previous case's menu
    // and Escape.
    clickLabel(*w, "src/a.txt");
    drain();
    w->key(k.key, k.mods);
    w->settle();
    EXPECT_EQ(w->node(ui::RoleMenuItem, i18n::T("diff.menuLocateFile")).has_value(), k.opens) << k.name;
    // Closes a menu that did open. Left open, it would still be found in the next case, and the
    // plain F10 case would fail.
    w->key(ui::keys::Escape);
    w->settle();
  }
}

// Hovers the middle of the first node with that accessible label.
void hoverLabel(kit::Win& w, const std::string& name) {
  for (const auto& n : w.host().access->Nodes) {
    if (n.Label != name) continue;
    // Moves the pointer without pressing, and leaves it resting on the node so that a later wait
    // can bring up its tooltip.
    w.move(float(n.Bounds.X + n.Bounds.W / 2), float(n.Bounds.Y + n.Bounds.H / 2));
    return;
  }
  ADD_FAILURE() << "no node named " << name;
}

std::vector<std::string> tooltips(kit::Win& w) {
  std::vector<std::string> out;
  // A tooltip's text may be in its label or in its description; the label is preferred when both
  // are set.
  for (const auto& n : w.nodes(ui::RoleTooltip)) out.push_back(n.Label.empty() ? n.Description : n.Label);
  return out;
}

hook::gatewayapi::HistoryEntry commit(std::string ref, std::string subject, std::vector<std::string> parents = {}) {
  hook::gatewayapi::HistoryEntry e;
  e.Author = "Ann";
  e.CommittedAt = "2024-03-07T01:05:02Z";
  e.Parents = std::move(parents);
  // Cut from ref before ref is moved away. "a1b2c3d4e5f60718" gives "a1b2c3d", while a hash
  // shorter than 7 such as "b2" is kept whole.
  e.ShortRef = ref.substr(0, 7);
  e.Ref = std::move(ref);
  e.Subject = std::move(subject);
  return e;
}

// With no changed file the list says why: the working tree is clean, or
// the selected commit changed nothing.
TEST_F(ViewTest, DiffTabSaysWhyItsListIsEmpty) {
  struct {
    const char* name;
    bool selectCommit;
    const char* want;
    const char* notWant;
  } cases[] = {{"working tree", false, "diff.cleanTree", "diff.emptyCommit"},
               {"commit", true, "diff.emptyCommit", "diff.cleanTree"}};
  for (const auto& k : cases) {
    // Ends the previous case's rail before the gateway's fields are replaced, so none of its tasks
    // reads them meanwhile. TearDown then closes the last one.
    if (rail) rail->Close();
    gw->files = std::vector<hook::gatewayapi::ChangedFile>{};
    gw->history = {commit("a1b2c3d4e5f60718", "second")};
    props.Cwd = "/repo";
    make();
    rail->SetTab(std::string(kTabDiff));
    until([&] { return shows("second") && rail->diff()->load.Status == "ready"; });
    if (k.selectCommit) {
      clickLabel(*w, "second");
      until([&] { return rail->diff()->selected == "a1b2c3d4e5f60718" && rail->diff()->load.Status == "ready"; });
    }
    EXPECT_TRUE(shows(i18n::T(k.want))) << k.name;
    // The two reasons exclude each other, so the wrong one is checked for as well.
    EXPECT_FALSE(shows(i18n::T(k.notWant))) << k.name;
  }
}

// A file staged and changed again has a row in each group; a rename's
// tooltip names its old path.
TEST_F(ViewTest, DiffTabFileRowsOfStagedUnstagedAndRenamedFiles) {
  auto renamed = changed("new.txt", "renamed");
  renamed.OldPath = "old/name.txt";
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "staged"),
                                                         changed("src/a.txt", "modified"), renamed};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("src/a.txt") && shows("new.txt"); });
  // Each row is reported twice (the row and its tooltip's anchor), at its
  // own height.
  std::set<double> rows;
  for (const auto& n : w->host().access->Nodes)
    if (n.Label == "src/a.txt") rows.insert(n.Bounds.Y);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(shows(i18n::T("diff.groupStaged")));
  EXPECT_TRUE(shows(i18n::T("diff.groupUnstaged")));
  hoverLabel(*w, "new.txt");
  // Gives the tooltip ample time to appear. The window keeps its own time for this, apart from the
  // rail's clock.
  w->wait(3s);
  auto tips = tooltips(*w);
  EXPECT_NE(std::find(tips.begin(), tips.end(), "new.txt ← old/name.txt"), tips.end())
      << ::testing::PrintToString(tips);
}

// A commit's group head shows 7 characters of its hash, and the title of
// its file's diff 8.
TEST_F(ViewTest, DiffTabCommitHeadAndDiffTitleTakeTheHash) {
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/c.txt", "committed")};
  gw->history = {commit("a1b2c3d4e5f60718", "second")};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("src/c.txt") && shows("second"); });
  clickLabel(*w, "second");
  until([&] { return rail->diff()->selected == "a1b2c3d4e5f60718" && rail->diff()->load.Status == "ready"; });
  EXPECT_TRUE(shows(i18n::T("diff.inCommit", {{"ref", "a1b2c3d"}})));
  clickLabel(*w, "src/c.txt");
  drain();
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(embeds[0].Title, "a1b2c3d4 · src/c.txt");
  // The shortening is for display; the request for the diff carries the full hash.
  EXPECT_EQ(embeds[0].Ref, "a1b2c3d4e5f60718");
}

// Locate turns to the Files tab with a request whose nonce is one above
// the last, so the same path can be revealed again.
TEST_F(ViewTest, LocateTurnsToFilesWithANewNonce) {
  props.Cwd = "/repo";
  make();
  for (uint64_t want : {1u, 2u, 3u}) {
    // Locate leaves the rail on Files, so each round has to go back to Diff for the turn to be
    // tested again.
    rail->SetTab(std::string(kTabDiff));
    w->settle();
    rail->Locate("src/a.txt");
    EXPECT_EQ(rail->Tab(), kTabFiles);
    ASSERT_TRUE(rail->reveal());
    EXPECT_EQ(rail->reveal()->path, "src/a.txt");
    // The path is the same in each round, so the nonce is all that tells a new request from one
    // already carried out.
    EXPECT_EQ(rail->reveal()->nonce, want);
    w->settle();
  }
}

// A wheel event over the history holds its tooltips back until 300 ms of
// the rail's clock have passed without another.
TEST_F(ViewTest, HistoryTooltipsWaitForTheWheelToRest) {
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{};
  gw->history = {commit("a1b2c3d4e5f60718", "second")};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("second"); });
  std::optional<platform::AccessNode> at;
  for (const auto& n : w->host().access->Nodes)
    if (n.Label == "second") at = n;
  ASSERT_TRUE(at);
  const float x = float(at->Bounds.X + at->Bounds.W / 2), y = float(at->Bounds.Y + at->Bounds.H / 2);
  // Compares with the full hover text of the commit, so some other tooltip under the pointer does
  // not count.
  auto tipShown = [&] {
    auto tips = tooltips(*w);
    return std::find(tips.begin(), tips.end(), commitHoverText(gw->history[0])) != tips.end();
  };
  w->move(x, y);
  w->wait(3s);
  // Establishes that the tooltip does appear in this spot; its absence after the wheel event would
  // otherwise prove nothing.
  EXPECT_TRUE(tipShown()) << "no tooltip before any wheel event";
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Scroll;
  e.X = x;
  e.Y = y;
  e.DY = 1;
  // Sent as a bare scroll at the pointer's position, without a move, so that the wheel alone is
  // what hides the tooltip.
  w->send(e);
  // The steps add up: 0, then 299, then 300 ms since the wheel event. The tooltip stays hidden one
  // millisecond before the limit and returns exactly at it.
  struct {
    std::chrono::milliseconds after;
    bool shown;
  } steps[] = {{0ms, false}, {299ms, false}, {1ms, true}};
  for (const auto& s : steps) {
    // Two clocks are at work: this one measures the rest since the wheel, and the window's wait
    // below gives the toolkit's tooltip time to show if it is allowed to.
    clock.Advance(s.after);
    w->wait(3s);
    EXPECT_EQ(tipShown(), s.shown) << "after " << s.after.count() << " ms more";
  }
}

// A commit's chips follow the branch list's order (the daemon lists local
// branches before remote ones, so the current branch's chip comes first);
// a long name's chip stays at most 76 points wide.
TEST_F(ViewTest, BranchChipsFollowTheBranchListAndStayNarrow) {
  const std::string longName = "feature/a-branch-name-far-longer-than-any-chip-can-hold";
  auto branch = [](std::string name, bool remote) {
    BranchInfo b;
    b.Name = std::move(name);
    b.Remote = remote;
    // Reads b.Name, not name, which has already been moved from.
    b.Current = b.Name == "main";
    // Equal to the first 7 characters of the commit in gw->history, which is how the three
    // branches come to have their chips on that row.
    b.ShortRef = "a1b2c3d";
    return b;
  };
  gw->branches = {branch("main", false), branch(longName, false), branch("origin/main", true)};
  gw->currentBranch = "main";
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{};
  gw->history = {commit("a1b2c3d4e5f60718", "second")};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("origin/main") && shows(longName); });
  auto nodeOf = [&](const std::string& name) {
    std::optional<platform::AccessNode> out;
    for (const auto& n : w->host().access->Nodes)
      if (n.Label == name && (!out || n.Bounds.Y > out->Bounds.Y)) out = n;  // the chip's, not the branch line's
    return out;
  };
  auto main = nodeOf("main"), origin = nodeOf("origin/main"), lng = nodeOf(longName);
  ASSERT_TRUE(main && origin && lng);
  EXPECT_LT(main->Bounds.X, lng->Bounds.X);
  EXPECT_LT(lng->Bounds.X, origin->Bounds.X);
  // 76 points less the chip's padding (6 each side), icon (8) and gap (4).
  EXPECT_LE(lng->Bounds.W, 52);
  // A lower bound too: a chip squeezed to almost nothing would also pass the limit above.
  EXPECT_GT(lng->Bounds.W, 20);
}

// The Files and Diff tabs' objects live only while their tab is drawn: a
// switch swaps them in the frame that draws the new tab, and the strip of a
// collapsed rail closes both.
TEST_F(ViewTest, TabObjectsLiveWhileTheirTabIsDrawn) {
  props.Cwd = "/w";
  make();
  // Each step starts from the state the one before left. Collapsing does not change the chosen
  // tab, which is why expanding brings the Diff object back without a SetTab.
  struct {
    const char* step;
    std::function<void()> act;
    bool files, diff;
  } steps[] = {
      {"files", [&] { rail->SetTab(std::string(kTabFiles)); }, true, false},
      {"files to diff", [&] { rail->SetTab(std::string(kTabDiff)); }, false, true},
      {"collapsed", [&] { stripShown = true; }, false, false},
      {"expanded", [&] { stripShown = false; }, false, true},
      {"diff to files", [&] { rail->SetTab(std::string(kTabFiles)); }, true, false},
      {"web", [&] { rail->SetTab(std::string(kTabWeb)); }, false, false},
  };
  for (const auto& s : steps) {
    s.act();
    // A single frame rather than settle: the old tab's object must be gone and the new one present
    // in that very frame, not some frames later.
    w->t->Frame();  // one frame
    EXPECT_EQ(rail->files() != nullptr, s.files) << s.step;
    EXPECT_EQ(rail->diff() != nullptr, s.diff) << s.step;
  }
}

// A pending Locate is dropped when the host changes, not when only the
// folder does.
TEST_F(ViewTest, AHostChangeDropsAPendingLocate) {
  struct {
    const char* name;
    std::string host, cwd;
    bool kept;
  } cases[] = {{"same", "", "/w", true}, {"folder", "", "/w/sub", true}, {"host", "devbox", "/w", false}};
  for (const auto& k : cases) {
    if (rail) rail->Close();
    props = Props{};
    props.Cwd = "/w";
    make();
    rail->Locate("src/a.txt");
    // Lets the rail draw once with the old host and folder, so that the change below is a change
    // and not its first sight of them.
    w->settle();
    ASSERT_TRUE(rail->reveal()) << k.name;
    // Takes effect without a new make, because the window's draw function passes the current
    // props. The "same" case changes nothing and shows that drawing alone does not drop the
    // request.
    props.Host = k.host;
    props.Cwd = k.cwd;
    w->settle();
    EXPECT_EQ(rail->reveal().has_value(), k.kept) << k.name;
  }
}

// The rail's edge shows the left-right resize pointer, the handle above
// the history the up-down one.
TEST_F(ViewTest, HandlesShowTheirResizePointers) {
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "modified")};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("src/a.txt"); });
  struct {
    const char* name;
    bool tall;  // the handle is taller than wide
    ui::Cursor want;
  } cases[] = {{"width", true, ui::Cursor::ResizeLeftRight}, {"history", false, ui::Cursor::ResizeUpDown}};
  for (const auto& k : cases) {
    std::optional<platform::AccessNode> handle;
    for (const auto& n : w->nodes(ui::RoleSplitter))
      if ((n.Bounds.H > n.Bounds.W) == k.tall) handle = n;
    ASSERT_TRUE(handle) << k.name;
    w->move(float(handle->Bounds.X + handle->Bounds.W / 2), float(handle->Bounds.Y + handle->Bounds.H / 2));
    EXPECT_EQ(w->host().cursor, k.want) << k.name;
    // Takes the pointer off the handle, so the next case cannot pass on a cursor left over from
    // this one.
    w->move(1, 1);
  }
}

// A click on a file of the selected commit opens its diff, however long
// the pointer rested on a row before: in a rail as tall as its content, the
// history's bound and the body's height settle with the frames that follow
// a change, so the rows stay where they were drawn.
TEST_F(ViewTest, ACommitsFileOpensAfterThePointerRested) {
  struct {
    const char* hovered;
    std::chrono::milliseconds rest;
  } cases[] = {{"new.txt", 0ms}, {"new.txt", 499ms}, {"second", 600ms}, {"src/c.txt", 3s}};
  for (const auto& k : cases) {
    if (rail) rail->Close();
    // The fixture keeps its records across make, and the count below must cover this case alone.
    embeds.clear();
    auto renamed = changed("new.txt", "renamed");
    renamed.OldPath = "old/name.txt";
    gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "staged"),
                                                           changed("src/a.txt", "modified"), renamed,
                                                           changed("src/c.txt", "committed")};
    gw->history = {commit("a1b2c3d4e5f60718", "second")};
    props = Props{};
    props.Cwd = "/repo";
    make();
    rail->SetTab(std::string(kTabDiff));
    until([&] { return shows("src/c.txt") && shows("second") && shows("new.txt"); });
    hoverLabel(*w, k.hovered);
    w->wait(k.rest);
    clickLabel(*w, "second");
    until([&] { return rail->diff()->selected == "a1b2c3d4e5f60718" && rail->diff()->load.Status == "ready"; });
    // The click goes to where the last frame reported the row. If the list shifted afterwards, it
    // would hit another row or none, and the checks of the count and path would show it.
    clickLabel(*w, "src/c.txt");
    drain();
    ASSERT_EQ(embeds.size(), 1u) << k.hovered << " for " << k.rest.count() << " ms";
    EXPECT_EQ(embeds[0].Path, "src/c.txt");
  }
}

// The history card fits the body the rail has now: once the window is
// shown or resized, the frames that follow cap it, and the pointer coming
// onto a file row moves nothing.
TEST_F(ViewTest, HistoryFitsTheBodyOnceTheWindowSettles) {
  struct {
    const char* name;
    // The result depends on the final height alone: "short" and "shrunk" both end at 300 and want
    // 146, whichever height came first, while "grown" has room for the full 200.
    float first, then;  // the window's heights: when shown, then resized to
    double want;        // the history card's height
  } cases[] = {{"short", 300, 300, 146}, {"shrunk", 900, 300, 146}, {"grown", 300, 900, 200}};
  for (const auto& k : cases) {
    if (rail) rail->Close();
    gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "modified")};
    gw->history = {commit("a1b2c3d4e5f60718", "second", {"b2"}), commit("b2", "first")};
    props = Props{};
    props.Cwd = "/repo";
    // Needed for the window's height to matter at all: without it the rail is as tall as its
    // content.
    stretch = true;
    make();
    w->resize(900, k.first);
    rail->SetTab(std::string(kTabDiff));
    until([&] { return shows("src/a.txt") && shows("second"); });
    w->wait(1s);  // what the first frames animate has come to rest
    w->resize(900, k.then);
    auto splitter = [&](bool tall) {
      std::optional<platform::AccessNode> out;
      for (const auto& n : w->nodes(ui::RoleSplitter))
        if ((n.Bounds.H > n.Bounds.W) == tall) out = n;
      return out;
    };
    auto edge = splitter(true), handle = splitter(false);
    ASSERT_TRUE(edge && handle) << k.name;
    // The card lies between the handle's lower end and the rail's. If the rail ends at 300, the
    // handle has to end at 154 to leave 146.
    EXPECT_EQ(edge->Bounds.Y + edge->Bounds.H - (handle->Bounds.Y + handle->Bounds.H), k.want) << k.name;
    hoverLabel(*w, "src/a.txt");
    auto after = splitter(false);
    ASSERT_TRUE(after) << k.name;
    // Compared exactly, since even a small shift would show that the pointer's arrival set off a
    // new layout.
    EXPECT_EQ(after->Bounds.Y, handle->Bounds.Y) << k.name << ": the handle moved when the pointer came";
  }
}

// The file list follows each new load of the working tree, as groups grow,
// shrink and change places, though it keeps its rows between loads.
TEST_F(ViewTest, DiffTabFileListFollowsEachLoad) {
  gw->history = {commit("a1b2c3d4e5f60718", "second")};
  props.Cwd = "/repo";
  struct {
    const char* name;
    std::vector<hook::gatewayapi::ChangedFile> files;
    std::vector<std::string> shown, gone;
  } steps[] = {
      {"first load", {changed("src/a.txt", "modified")}, {"src/a.txt", i18n::T("diff.groupUnstaged")}, {}},
      {"a file more",
       {changed("src/a.txt", "modified"), changed("src/b.txt", "modified")},
       {"src/a.txt", "src/b.txt"},
       {}},
      {"another group",
       {changed("src/b.txt", "staged"), changed("src/c.txt", "untracked")},
       {"src/b.txt", "src/c.txt", i18n::T("diff.groupStaged"), i18n::T("diff.groupUntracked")},
       {"src/a.txt", i18n::T("diff.groupUnstaged")}},
  };
  make();
  rail->SetTab(std::string(kTabDiff));
  for (const auto& k : steps) {
    gw->Set([&] { gw->files = k.files; });
    // Counted before the refresh. Requiring more calls than this keeps the wait from ending on the
    // "ready" of the previous load.
    int calls = gw->StateCalls();
    // Null in the first step, as no frame has drawn the Diff tab yet; the object made by that
    // frame loads by itself.
    if (rail->diff()) rail->diff()->refresh();
    until([&] {
      return rail->diff() && gw->StateCalls() > calls && rail->diff()->load.Status == "ready" &&
             std::all_of(k.shown.begin(), k.shown.end(), [&](const std::string& t) { return shows(t); });
    });
    // The list keeps rows between loads, so it gets a few more frames before the removed labels
    // are checked; a row that lingers after them is an error.
    for (int i = 0; i < 3; i++) w->settle();
    for (const auto& t : k.shown) EXPECT_TRUE(shows(t)) << k.name << ": " << t;
    for (const auto& t : k.gone) EXPECT_FALSE(shows(t)) << k.name << ": " << t;
  }
}

// A file row's counts end 8 points inside the row, 4 points apart, and a
// name too long for the row stops 12 points before them, the row's gap on
// each side of the free space.
TEST_F(ViewTest, DiffTabFileRowsKeepTheirCountsAtTheEnd) {
  // 124 characters, more than a row can hold, so the name has to be cut short before the counts.
  const std::string longName = std::string(120, 'n') + ".txt";
  gw->files = std::vector<hook::gatewayapi::ChangedFile>{
      changed("src/a.txt", "modified"), changed("src/" + longName, "modified"), changed("src/both.txt", "modified")};
  // Added and deleted lines by path. A zero is not shown: {3, 0} appears as "+3" alone. The labels
  // use the minus sign, not a hyphen, and the lookups below must match that.
  gw->counts = {{"src/a.txt", {3, 0}}, {"src/" + longName, {0, 4}}, {"src/both.txt", {2, 5}}};
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("src/a.txt") && shows("+3") && shows("−4") && shows("−5"); });
  auto nodeOf = [&](const std::string& label) {
    std::optional<platform::AccessNode> out;
    for (const auto& n : w->host().access->Nodes)
      if (n.Label == label && (!out || n.Bounds.W > out->Bounds.W)) out = n;
    return out;
  };
  struct {
    const char* name;
    std::string path, file, counts;
    bool overflows;
  } cases[] = {{"short", "src/a.txt", "a.txt", "+3", false}, {"long", "src/" + longName, longName, "−4", true}};
  for (const auto& k : cases) {
    auto row = nodeOf(k.path), name = nodeOf(k.file), counts = nodeOf(k.counts);
    ASSERT_TRUE(row && name && counts) << k.name;
    EXPECT_NEAR(counts->Bounds.X + counts->Bounds.W, row->Bounds.X + row->Bounds.W - 8, 0.01) << k.name;
    // The free space between the end of the name and the start of the counts. It is exactly 12
    // when the name fills the row, twice the row's gap of 6, and larger when the name is short.
    double space = counts->Bounds.X - (name->Bounds.X + name->Bounds.W);
    if (k.overflows)
      EXPECT_NEAR(space, 12, 0.01) << k.name;
    else
      EXPECT_GT(space, 12) << k.name;
  }
  // Both counts: 4 points between them, the second at the end.
  auto row = nodeOf("src/both.txt"), added = nodeOf("+2"), deleted = nodeOf("−5");
  ASSERT_TRUE(row && added && deleted);
  EXPECT_NEAR(deleted->Bounds.X - (added->Bounds.X + added->Bounds.W), 4, 0.01);
  EXPECT_NEAR(deleted->Bounds.X + deleted->Bounds.W, row->Bounds.X + row->Bounds.W - 8, 0.01);
  EXPECT_NEAR(added->Bounds.Y + added->Bounds.H / 2, deleted->Bounds.Y + deleted->Bounds.H / 2, 0.01);
}

// A commit row draws its graph cell at its start edge, 8 points in, and its
// subject begins after the cell and the row's gap of 6: on the left in a
// left-to-right window, mirrored in a right-to-left one.
TEST_F(ViewTest, HistoryRowsDrawTheirGraphAtTheirStart) {
  for (bool rtl : {false, true}) {
    if (rail) rail->Close();
    gw->files = std::vector<hook::gatewayapi::ChangedFile>{};
    gw->history = {commit("a1b2c3d4e5f60718", "second")};
    props.Cwd = "/repo";
    make();
    // Set after make, which creates the window, and before the Diff tab is first drawn, so the
    // rows are laid out in this direction from the start.
    w->host().rtl = rtl;
    rail->SetTab(std::string(kTabDiff));
    until([&] { return shows("second"); });
    std::optional<platform::AccessNode> row, subject;
    for (const auto& n : w->host().access->Nodes) {
      if (n.Label != "second") continue;
      // Row and subject carry the same label and differ in width: the widest node is taken for the
      // row, the narrowest for the subject.
      if (!row || n.Bounds.W > row->Bounds.W) row = n;
      if (!subject || n.Bounds.W < subject->Bounds.W) subject = n;
    }
    ASSERT_TRUE(row && subject && row->Bounds.W > subject->Bounds.W) << rtl;
    const double left = row->Bounds.X, right = row->Bounds.X + row->Bounds.W, cy = row->Bounds.Y + row->Bounds.H / 2;
    // One column: the dot's centre is 6 points into the cell.
    const double dot = rtl ? right - 8 - 6 : left + 8 + 6, other = rtl ? left + 8 + 6 : right - 8 - 6;
    if (rtl)
      EXPECT_NEAR(subject->Bounds.X + subject->Bounds.W, right - 8 - 12 - 6, 0.01);
    else
      EXPECT_NEAR(subject->Bounds.X, left + 8 + 12 + 6, 0.01);
    ui::RGBAImage img = w->host().image();
    // Pixels per point, from the window's 900 points, since the image may be denser than the
    // layout.
    const double scale = double(img.W) / 900;
    auto at = [&](double x, double y) {
      // Each coordinate is cut to a whole pixel before it is multiplied by the stride or by 4
      // bytes, so the offset lands on the first byte of a pixel.
      const uint8_t* p = &img.Pix[size_t(int64_t(y * scale) * img.Stride + int64_t(x * scale) * 4)];
      return ui::Color(p[0], p[1], p[2], p[3]);
    };
    ui::Color blue = laneColor(theme::Default(), 0);
    // The dot's middle and four points 1.5 from it, well inside its 3.5.
    const std::pair<double, double> inside[] = {{0, 0}, {-1.5, 0}, {1.5, 0}, {0, -1.5}, {0, 1.5}};
    for (auto [dx, dy] : inside) {
      ui::Color c = at(dot + dx, cy + dy);
      // Allows a difference of 2 per channel for rounding while painting.
      EXPECT_TRUE(std::abs(c.R - blue.R) <= 2 && std::abs(c.G - blue.G) <= 2 && std::abs(c.B - blue.B) <= 2)
          << (rtl ? "rtl" : "ltr") << " no dot at " << dx << "," << dy;
    }
    ui::Color none = at(other, cy);
    // One channel further off than the tolerance is enough: this asks for any colour but the
    // lane's.
    EXPECT_FALSE(std::abs(none.R - blue.R) <= 2 && std::abs(none.G - blue.G) <= 2 && std::abs(none.B - blue.B) <= 2)
        << (rtl ? "rtl" : "ltr") << ": a dot at the end edge";
  }
}

// A file row draws its status dot 8 points in from its start edge, and its
// folder begins after the dot and the row's gap of 6, in either direction.
TEST_F(ViewTest, DiffTabFileRowsDrawTheirDotAtTheirStart) {
  for (bool rtl : {false, true}) {
    if (rail) rail->Close();
    gw->files = std::vector<hook::gatewayapi::ChangedFile>{changed("src/a.txt", "deleted")};
    props.Cwd = "/repo";
    make();
    w->host().rtl = rtl;
    rail->SetTab(std::string(kTabDiff));
    until([&] { return shows("src/a.txt"); });
    std::optional<platform::AccessNode> row, folder;
    for (const auto& n : w->host().access->Nodes) {
      if (n.Label == "src/a.txt" && (!row || n.Bounds.W > row->Bounds.W)) row = n;
      // The folder part of the path has a label of its own, apart from the file name and the row's
      // full path.
      if (n.Label == "src/") folder = n;
    }
    ASSERT_TRUE(row && folder) << rtl;
    const double left = row->Bounds.X, right = row->Bounds.X + row->Bounds.W, cy = row->Bounds.Y + row->Bounds.H / 2;
    if (rtl)
      EXPECT_NEAR(folder->Bounds.X + folder->Bounds.W, right - 8 - 7 - 6, 0.01);
    else
      EXPECT_NEAR(folder->Bounds.X, left + 8 + 7 + 6, 0.01);
    // The dot is 7 points wide, so its centre is 3.5 into it: 11.5 points from the row's start
    // edge, with the folder beginning at 8 + 7 + 6 = 21.
    const double dot = rtl ? right - 8 - 3.5 : left + 8 + 3.5, other = rtl ? left + 8 + 3.5 : right - 8 - 3.5;
    ui::RGBAImage img = w->host().image();
    const double scale = double(img.W) / 900;
    auto red = [&](double x, double y) {
      const uint8_t* p = &img.Pix[size_t(int64_t(y * scale) * img.Stride + int64_t(x * scale) * 4)];
      // A deleted file's dot has the theme's colour for removed lines, which is why the case uses
      // that status.
      ui::Color want = theme::Default().DiffDel;
      return std::abs(p[0] - want.R) <= 2 && std::abs(p[1] - want.G) <= 2 && std::abs(p[2] - want.B) <= 2;
    };
    const std::pair<double, double> inside[] = {{0, 0}, {-1.5, 0}, {1.5, 0}, {0, -1.5}, {0, 1.5}};
    for (auto [dx, dy] : inside) EXPECT_TRUE(red(dot + dx, cy + dy)) << (rtl ? "rtl" : "ltr") << " " << dx << "," << dy;
    EXPECT_FALSE(red(other, cy)) << (rtl ? "rtl" : "ltr") << ": a dot at the end edge";
  }
}

TEST_F(ViewTest, DiffTabBuildsOnlyTheVisibleFiles) {
  std::vector<hook::gatewayapi::ChangedFile> many;
  // Far more files than fit on a screen, so building a row for each would show clearly in the
  // count below.
  for (int i = 0; i < 20000; i++) many.push_back(changed("gen/f" + std::to_string(i) + ".txt", "untracked"));
  gw->files = many;
  props.Cwd = "/repo";
  make();
  rail->SetTab(std::string(kTabDiff));
  until([&] { return shows("gen/f0.txt"); });
  int rows = 0;
  // Counts labels, not rows: a row reports its path more than once. The prefix leaves out the
  // folder's own label "gen/" and the bare file names.
  for (const auto& t : texts()) rows += t.starts_with("gen/f");
  // Guards the upper bound, which an empty list would also satisfy. The 200 is a loose limit, well
  // above what is visible and far below 20000.
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 200);
}

}  // namespace
}  // namespace nadro::screens::rail
