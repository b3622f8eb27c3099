// The machines screen drawn in a headless window and read through its
// accessibility tree, over the live store with scripted checks and gates.
#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/update_runner.h"
#include "base/thread_pool.h"

#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/tivra.h"
#include "internal/theme/theme.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/connect/connect_test.h"

namespace nadro::screens::connect {
namespace {

namespace platform = ruvo::platform;

// Shared state of the screen tests. A test scripts answers, gates and hold, calls make() and then
// open(), and reads the logs checked, guarded and connected. The lambdas read the script when they
// are called, so an entry changed later still counts for the next call.
class ViewTest : public ::testing::Test {
 protected:
  // Builds a new screen over the same store and window. A second call replaces the screen but
  // keeps the logs and scripts of the first, so a test that loops over make() has to clear what it
  // counts.
  void make(Installers inst = {}, Tivra* tivra = nullptr) {
    Deps d;
    d.Hosts = s.hosts.get();
    d.Tivra = tivra;
    d.Runner = runner.get();
    d.Installers = std::move(inst);
    // A host without a scripted answer is reported as ok at 0.9.0, and this machine is asked for
    // under the empty host name. Tests write answers without the lock, so they have to do it while
    // no check is running.
    d.Check = [this](const base::Context&, const std::string& host) {
      std::lock_guard lock(mu);
      checked.push_back(host);
      auto it = answers.find(host);
      return it != answers.end() ? it->second : HostVersionCheck{"ok", "0.9.0", "", ""};
    };
    d.Guard = [this](const base::Context& ctx, const std::string& host) {
      std::shared_ptr<Gate> h;
      // A host with no entry in gates gets this default-constructed gate, which the connect tests
      // rely on as a pass.
      logic::HostSwitchGate g;
      {
        // The lock covers the log entry and the two copies but not the wait below. If it were held
        // during Wait, guards() would block for as long as the gate stays shut, and a test could
        // never look at a connect in progress.
        std::lock_guard lock(mu);
        guarded.push_back(host);
        h = hold;
        if (auto it = gates.find(host); it != gates.end()) g = it->second;
      }
      // Comes after the host is logged and before the wait, so that a test waiting for guards() to
      // grow can notice the call while the gate is still held.
      ui.Poke();
      if (h) h->Wait(ctx);
      return g;
    };
    // The log is written here and read by the tests without mu, so this callback has to run on the
    // test's own thread.
    d.Connect = [this](const std::string& host) { connected.push_back(host); };
    screen = New(std::move(d));
    // The lambda looks screen up at draw time, so after a second make() the window draws the new
    // screen.
    w.show([this](kit::Context& c) { screen->View(c); });
  }
  // Runs posted results until cond holds, then draws.
  void until(const std::function<bool()>& cond) {
    // A failed assertion returns from until() alone; the calling test carries on with its next
    // line.
    ASSERT_TRUE(ui.RunUntil(cond));
    w.settle();
  }
  // Waits for one version result per listed host plus one for this machine, so two stored hosts
  // mean three entries. Hosts have to be in the store before this call, as the count is taken
  // once.
  void open() {
    screen->Open();
    size_t n = screen->hosts.size() + 1;
    until([&] { return screen->versions.size() == n; });
  }
  size_t guards() {
    std::lock_guard lock(mu);
    return guarded.size();
  }
  // The texts of the tree, or those inside the node's bounds.
  std::vector<std::string> texts(const std::optional<platform::AccessNode>& within = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& n : w.host().access->Nodes) {
      if (within) {
        // A node counts when it lies wholly inside. The left and top edges are compared exactly,
        // the right and bottom ones with half a unit of slack for rounding: bounds from 10 with
        // width 100 accept a right edge up to 110.5.
        const auto &b = n.Bounds, &o = within->Bounds;
        if (b.X < o.X || b.Y < o.Y || b.X + b.W > o.X + o.W + 0.5 || b.Y + b.H > o.Y + o.H + 0.5) continue;
      }
      if (!n.Label.empty()) out.push_back(n.Label);
    }
    return out;
  }
  // Matches a whole label; a text that is part of a longer label needs contains().
  bool shows(const std::string& text) {
    for (const std::string& t : texts())
      if (t == text) return true;
    return false;
  }
  bool contains(const std::string& part) {
    for (const std::string& t : texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::optional<platform::AccessNode> row(const std::string& label) { return w.node(ui::RoleButton, label); }

  // Members are destroyed in reverse order. screen stays last so that it goes first, while the
  // store, the runner and the logs that its Deps point to still exist.
  StoreHosts s;
  UIQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
  kit::Win w{900, 900};
  std::mutex mu;
  std::vector<std::string> checked, guarded, connected;
  std::map<std::string, HostVersionCheck> answers;
  std::map<std::string, logic::HostSwitchGate> gates;
  std::shared_ptr<Gate> hold;
  std::unique_ptr<Screen> screen;
};

// The labels are compared as a complete list in tree order, so an extra, missing or swapped text
// fails too. The cases pin that port 24543 is left out while 2222 is shown, that "dev" gets no "v"
// in front, that an unreachable host hides its version, and that control characters are dropped
// while the printable rest of "[2J" and "<b>" stays.
TEST(Widgets, HostLabelAndVersionTag) {
  struct Case {
    std::string host, nickname;
    HostVersionCheck check;
    bool found;
    std::vector<std::string> shown;
  } cases[] = {
      {"plain", "", {}, false, {"plain"}},
      {"plain#24543", "Builder", {"ok", "dev", "", ""}, true, {"Builder", "plain", "dev"}},
      {"box#2222", "", {"ok", "0.9.1", "", ""}, true, {"box", "2222", "v0.9.1"}},
      {"old", "", {"outdated", "0.3.0", "", ""}, true, {"old", "needs update", "v0.3.0"}},
      {"old", "", {"outdated", "", "", ""}, true, {"old", "needs update"}},
      {"gone", "", {"unreachable", "0.9.0", "", "refused"}, true, {"gone", "unreachable"}},
      {"u\x1b[2Jx", "", {"ok", "1.0\n<b>", "", ""}, true, {"u[2Jx", "v1.0<b>"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host);
    kit::Win w(600, 100);
    w.show([&](kit::Context& c) {
      ui::Row(c).Children([&] {
        HostLabel(c, k.host, k.nickname);
        VersionTag(c, k.check, k.found);
      });
    });
    std::vector<std::string> got;
    for (const auto& n : w.host().access->Nodes) got.push_back(n.Label);
    EXPECT_EQ(got, k.shown);
  }
}

// The version tag has to reach the row's accessible description too, with its parts joined by a
// space: "needs update" and "v0.3.0" become "needs update v0.3.0".
TEST_F(ViewTest, RowsTellTheirVersionState) {
  for (const char* h : {"plain", "box#2222", "old#24600", "gone"}) s.hosts->AddHost(h);
  answers["plain"] = {"ok", "dev", "", ""};
  answers["box#2222"] = {"ok", "0.9.1", "", ""};
  answers["old#24600"] = {"outdated", "0.3.0", "", ""};
  answers["gone"] = {"unreachable", "", "", "refused"};
  // The third field names this machine: with "studio" its row is labelled "studio (local)" instead
  // of "This machine".
  answers[""] = {"ok", "0.9.0", "studio", ""};
  make();
  open();
  w.settle();
  struct Case {
    std::string row, description;
  } cases[] = {
      {"plain", "dev"},
      {"box#2222", "v0.9.1"},
      {"old#24600", "needs update v0.3.0"},
      {"gone", "unreachable"},
      {"studio (local)", "v0.9.0"},
  };
  for (const Case& k : cases) {
    auto r = row(k.row);
    ASSERT_TRUE(r) << k.row;
    EXPECT_EQ(r->Description, k.description) << k.row;
  }
}

TEST_F(ViewTest, TheConnectingRowSpins) {
  s.hosts->AddHost("a");
  s.hosts->AddHost("b");
  // Has to be set before the click, because Guard copies hold at the moment it is called. While
  // the gate is shut the connect stays in progress and the rows can be inspected.
  hold = std::make_shared<Gate>();
  make();
  open();
  w.clickNode(ui::RoleButton, "a");
  until([&] { return guards() == 1; });
  EXPECT_EQ(screen->connecting, "a");
  struct Case {
    std::string row;
    bool busy;
  } cases[] = {{"a", true}, {"b", false}, {"This machine", false}};
  for (const Case& k : cases) {
    auto r = row(k.row);
    ASSERT_TRUE(r);
    EXPECT_EQ(bool(r->States & platform::AccessBusy), k.busy) << k.row;
    EXPECT_EQ(r->Description == "Connecting…", k.busy) << k.row;
  }
  // Rows take no second connect.
  w.clickNode(ui::RoleButton, "b");
  w.clickNode(ui::RoleButton, "This machine");
  // Runs whatever the two clicks posted, so that a second connect would show in the count below.
  ui.Drain();
  EXPECT_EQ(guards(), 1u);
  hold->Release();
  until([&] { return connected.size() == 1; });
  EXPECT_EQ(connected, std::vector<std::string>{"a"});
}

// While a connect runs every other row is drawn faded, this machine's
// never: the left part of each row (glyph and name) is compared with the
// same part drawn before the click.
TEST_F(ViewTest, OtherRowsFadeWhileConnecting) {
  struct Row {
    std::string label;
    bool fades;
  };
  // The clicked row and this machine keep their look. Clicking "a" therefore fades "b" alone, and
  // clicking this machine fades both hosts.
  struct Case {
    std::string click;
    std::vector<Row> rows;
  } cases[] = {
      {"a", {{"This machine", false}, {"a", false}, {"b", true}}},
      {"This machine", {{"This machine", false}, {"a", true}, {"b", true}}},
  };
  s.hosts->AddHost("a");
  s.hosts->AddHost("b");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.click);
    make();
    open();
    // The pointer may still rest on the row that the previous case clicked; moving it out keeps
    // that from marking the first image of this case.
    w.leave();
    ui::RGBAImage before = w.host().image();
    // Bounds are taken before the click and applied to both images, so the comparison holds only
    // while the rows keep their places during a connect.
    std::map<std::string, platform::AccessNode> nodes;
    for (const Row& r : k.rows) {
      auto n = row(r.label);
      ASSERT_TRUE(n) << r.label;
      nodes[r.label] = *n;
    }
    w.clickNode(ui::RoleButton, k.click);
    // A pass leaves the screen connecting until the shell routes away.
    until([&] { return connected.size() == 1; });
    ASSERT_TRUE(screen->connecting);
    ui::RGBAImage after = w.host().image();
    ASSERT_EQ(after.W, before.W);
    for (const Row& r : k.rows) {
      const auto& b = nodes[r.label].Bounds;
      int changed = 0;
      // Two pixels are left out at the edges, and the scan stops at 40% of the width, short of the
      // right part of the row. A row at X 20, Y 100, 500 wide and 40 high is read from x 22 to 219
      // and from y 102 to 137.
      for (int y = int(b.Y) + 2; y < int(b.Y + b.H) - 2; y++)
        for (int x = int(b.X) + 2; x < int(b.X + b.W * 0.4); x++) {
          size_t i = size_t(y) * size_t(before.Stride) + size_t(x) * 4;
          // Counts differing colour channels, not pixels, and leaves alpha out. One changed
          // channel is enough to call the row faded.
          for (int ch = 0; ch < 3; ch++) changed += before.Pix[i + ch] != after.Pix[i + ch];
        }
      EXPECT_EQ(changed > 0, r.fades) << r.label << " " << changed;
    }
    // The next case waits for exactly one entry again, so the one from this case has to go.
    connected.clear();
  }
}

// Block puts up the callout directly, without a connect. An empty version has to read as "<
// 0.3.1", the lowest version the app accepts, and an empty host as "This machine".
TEST_F(ViewTest, OutdatedCallout) {
  make();
  open();
  struct Case {
    std::string host, version, title;
  } cases[] = {
      {"a", "", "a runs nadro-hook < 0.3.1"},
      {"a", "0.2.9", "a runs nadro-hook 0.2.9"},
      {"", "0.2.0", "This machine runs nadro-hook 0.2.0"},
  };
  for (const Case& k : cases) {
    screen->Block(k.host, {false, "outdated", k.version, ""});
    w.settle();
    EXPECT_TRUE(shows(k.title)) << k.title;
    EXPECT_TRUE(contains("This app needs 0.3.1 or newer.")) << k.title;
  }
}

// Known faults get their own explanation and the rest a general one. The two word their link
// differently, "Try again" and "try again", hence the link column.
TEST_F(ViewTest, UnreachableCalloutExplainsTheFaultAndRetries) {
  make();
  open();
  struct Case {
    std::string detail;
    std::string says, link;
  } cases[] = {
      {"kex exchange went sideways", "Check that", "try again"},
      {"Permission denied (publickey).", "SSH to a was denied", "Try again"},
      // Outside text stays literal: no link comes out of it.
      {"<retry>x</retry>", "<retry>x</retry>", "try again"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.detail);
    screen->Block("a", {false, "unreachable", "", k.detail});
    // The retry has to be refused as well. A pass would leave the screen connecting, and the wait
    // below for connecting to clear would not end.
    gates["a"] = {false, "unreachable", "", k.detail};
    w.settle();
    EXPECT_TRUE(shows("Could not reach a"));
    EXPECT_TRUE(contains(k.says));
    EXPECT_FALSE(w.node(ui::RoleLink, "x"));
    // The guard log grows from case to case, so the retry is counted against its size just before
    // the click.
    size_t before = guards();
    w.clickNode(ui::RoleLink, k.link);
    until([&] { return !screen->connecting; });
    EXPECT_EQ(guards(), before + 1);
  }
}

// A failure detail shows at most four lines, the last cut with "…", and the
// whole detail (plain) as its tooltip.
TEST_F(ViewTest, TheUnreachableDetailIsCutAndWhollyInItsTooltip) {
  make();
  open();
  // Four lines are the limit and stay uncut; a fifth brings the "…" onto the fourth. The last case
  // shows that control characters are removed from both the text and the tooltip, while line
  // breaks survive.
  struct Case {
    std::string detail, shown, tip;
  } cases[] = {
      {"kex exchange went sideways", "kex exchange went sideways", "kex exchange went sideways"},
      {"l1\nl2\nl3\nl4", "l1\nl2\nl3\nl4", "l1\nl2\nl3\nl4"},
      {"l1\nl2\nl3\nl4\nl5\nl6", "l1\nl2\nl3\nl4…", "l1\nl2\nl3\nl4\nl5\nl6"},
      {"bell\a\x1b[31m\nl2\nl3\nl4\nl5", "bell[31m\nl2\nl3\nl4…", "bell[31m\nl2\nl3\nl4\nl5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.detail);
    screen->Block("a", {false, "unreachable", "", k.detail});
    w.settle();
    std::optional<platform::AccessNode> found;
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == k.shown) found = n;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Description, k.tip);
  }
}

// The commands the callout suggests reach a host on a non-default SSH port:
// ssh and ssh-copy-id read it after -p, not after a colon.
TEST_F(ViewTest, UnreachableCommandsCarryTheSSHPort) {
  make();
  open();
  // The two recognised faults are matched with their backticks as literal text, the general help
  // through cmdText. The third and fourth case share a detail because that help names both
  // commands.
  struct Case {
    std::string detail, says;
  } cases[] = {
      {"Permission denied (publickey).", "`ssh-copy-id -p 2222 dev@box`"},
      {"Host key verification failed.", "`ssh -p 2222 dev@box`"},
      {"kex exchange went sideways", cmdText("ssh-copy-id -p 2222 dev@box")},
      {"kex exchange went sideways", cmdText("ssh -p 2222 dev@box")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.detail);
    // The address carries two ports: 2222 after the colon is the SSH port and has to turn up after
    // -p, while 24600 after the "#" appears in the title and not in the expected commands.
    screen->Block("dev@box:2222#24600", {false, "unreachable", "", k.detail});
    w.settle();
    EXPECT_TRUE(shows("Could not reach dev@box:2222#24600"));
    EXPECT_TRUE(contains(k.says));
    // The closing backtick makes this match a command that ends in the colon form; the title,
    // where "#24600" follows the port, does not trip it.
    EXPECT_FALSE(contains("dev@box:2222`"));
  }
}

TEST_F(ViewTest, AnUnsafeHostKeepsTheButtonDisabled) {
  make();
  open();
  w.clickNode(ui::RoleTextBox, "user@host:port (default 22) or ssh alias…");
  // ssh would read a leading dash as the start of an option, so such text must not pass as a host
  // name.
  w.type("-oProxyCommand=touch x");
  auto button = w.node(ui::RoleButton, "Connect over SSH");
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->States & platform::AccessDisabled);
  auto field = w.node(ui::RoleTextBox, "user@host:port (default 22) or ssh alias…");
  EXPECT_TRUE(field->States & platform::AccessInvalid);
  // Enter is a second way to submit, past the disabled button. It has to start no guard and store
  // no host.
  w.key(ui::keys::Enter);
  ui.Drain();
  EXPECT_EQ(guards(), 0u);
  EXPECT_TRUE(s.hosts->RecentHosts().empty());
}

TEST_F(ViewTest, EnterConnectsToATypedHost) {
  // Keeps the guard waiting so that the button can be seen busy and the stored host read before
  // the connect ends.
  hold = std::make_shared<Gate>();
  make();
  open();
  w.clickNode(ui::RoleTextBox, "user@host:port (default 22) or ssh alias…");
  w.type("127.0.0.1:2200");
  auto button = w.node(ui::RoleButton, "Connect over SSH");
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->States & platform::AccessDisabled);
  // The port field is found by the label "24543", the same port that HostLabel leaves out.
  w.clickNode(ui::RoleTextBox, "24543");
  w.type("30000");
  w.key(ui::keys::Enter);
  until([&] { return guards() == 1; });
  button = w.node(ui::RoleButton, "Connect over SSH");
  EXPECT_TRUE(button->States & platform::AccessBusy);
  EXPECT_EQ(button->Description, "Connecting…");
  EXPECT_EQ(s.hosts->RecentHosts(), std::vector<std::string>{"127.0.0.1:2200#30000"});
  hold->Release();
  until([&] { return connected.size() == 1; });
  EXPECT_EQ(connected[0], "127.0.0.1:2200#30000");
}

TEST_F(ViewTest, TheRowMenuRemovesAHost) {
  s.hosts->AddHost("a");
  make();
  open();
  auto r = row("a");
  ASSERT_TRUE(r);
  // The last argument picks the mouse button that opens the row's menu; an ordinary press is
  // button 0. The point lies near the left end of the row at half its height.
  w.click(float(r->Bounds.X + 20), float(r->Bounds.Y + r->Bounds.H / 2), 1);
  ASSERT_TRUE(w.node(ui::RoleMenuItem, "Edit host"));
  // Removal takes effect at once: with no further step the store is empty and the row gone.
  w.clickNode(ui::RoleMenuItem, "Remove host");
  EXPECT_TRUE(s.hosts->RecentHosts().empty());
  EXPECT_FALSE(row("a"));
}

TEST_F(ViewTest, TheRowMenuRenamesAndEdits) {
  s.hosts->AddHost("box#2222");
  make();
  open();
  // Looks the row up on each call, since a rename changes its label. The assertion leaves only the
  // lambda, so after a failure the test goes on without an open menu.
  auto menuOf = [&](const std::string& label) {
    auto r = row(label);
    ASSERT_TRUE(r) << label;
    w.click(float(r->Bounds.X + 20), float(r->Bounds.Y + r->Bounds.H / 2), 1);
  };
  // Renaming names the row; this machine's menu has no edit or remove.
  menuOf("box#2222");
  w.clickNode(ui::RoleMenuItem, "Rename…");
  // Typed without a click first, so this also needs the rename field to have the keyboard focus
  // when it appears.
  w.type("Builder");
  w.key(ui::keys::Enter);
  EXPECT_EQ(s.hosts->HostNicknames()["box#2222"], "Builder");
  // A screen reader reads the name before the address, as drawn.
  EXPECT_FALSE(row("box#2222"));
  ASSERT_TRUE(row("Builder box#2222"));
  menuOf("This machine");
  EXPECT_TRUE(w.node(ui::RoleMenuItem, "Rename…"));
  EXPECT_FALSE(w.node(ui::RoleMenuItem, "Edit host"));
  EXPECT_FALSE(w.node(ui::RoleMenuItem, "Remove host"));
  // Closes this machine's menu before the next one is opened.
  w.key(ui::keys::Escape);
  // Editing fills the form and says so; cancel empties it.
  menuOf("Builder box#2222");
  // Checked after the rename, when there is a name to reset.
  EXPECT_TRUE(w.node(ui::RoleMenuItem, "Reset name"));
  w.clickNode(ui::RoleMenuItem, "Edit host");
  // Editing splits the stored address at the "#": "box#2222" fills Host with "box" and Port with
  // "2222".
  EXPECT_EQ(screen->form.Host, "box");
  EXPECT_EQ(screen->form.Port, "2222");
  EXPECT_TRUE(shows("Editing box#2222"));
  w.clickNode(ui::RoleButton, "cancel");
  EXPECT_FALSE(screen->form.Editing);
  EXPECT_EQ(screen->form.Host, "");
  EXPECT_FALSE(shows("Editing box#2222"));
}

// The strip along the top moves the window: a double press there is the
// title bar's, and below it the screen's own.
TEST_F(ViewTest, TheTopStripIsTheWindowsHandle) {
  make();
  open();
  struct Case {
    float y;
    int titleDoubles;
  } cases[] = {{2, 1}, {22, 1}, {30, 0}};
  for (const Case& k : cases) {
    // The window's counter runs on through the cases, so each is judged by the difference.
    int before = w.host().titleDoubles;
    w.move(20, k.y);
    // One double press is two press and release pairs, the second with a click count of 2. The
    // three heights show that y 2 and y 22 belong to the strip and y 30 does not.
    for (int n : {1, 2}) {
      platform::SurfaceEvent e;
      e.X = 20;
      e.Y = k.y;
      e.Button = 0;
      e.Clicks = n;
      e.Kind = platform::SurfaceEventKind::PointerPress;
      w.send(e);
      e.Kind = platform::SurfaceEventKind::PointerRelease;
      w.send(e);
    }
    EXPECT_EQ(w.host().titleDoubles - before, k.titleDoubles) << k.y;
  }
  EXPECT_EQ(guards(), 0u);
  EXPECT_FALSE(screen->connecting);
}

TEST_F(ViewTest, TheFooterRetriesDetection) {
  make();
  open();
  int gen = screen->gen;
  w.clickNode(ui::RoleLink, "retry detection");
  EXPECT_EQ(screen->gen, gen + 1);
  // versions already has its entry for this machine and would not grow, so the second detection is
  // seen in the log of checks: one from open() and one from the retry. The log is read under mu
  // because Check writes it under the same lock.
  ASSERT_TRUE(ui.RunUntil([&] {
    std::lock_guard lock(mu);
    return checked.size() == 2;
  }));
}

TEST_F(ViewTest, RoamingSetupFromTheForm) {
  ScriptedTivra tivra;
  // Every enrolment fails as not installed, so the cases differ only in what the chosen transport
  // does after that failure.
  tivra.enroll = [](const base::Context&, const std::string&) {
    return logic::MakeTivraSetupError({"not_installed", "missing", std::nullopt});
  };
  make({"", "", "https://example.invalid/tivra.sh"}, &tivra);
  open();
  const std::string says =
      "Tivra isn't installed on this host. Install it with curl -fsSL https://example.invalid/tivra.sh | sh, then "
      "connect again.";
  struct Case {
    std::string host, transport, button;
    bool connects;
  } cases[] = {{"solo", "Tivra", "Connect over Tivra", false}, {"either", "Auto", "Connect", true}};
  // With "Tivra" the failed setup ends the attempt and the guard count stays put. With "Auto" the
  // same failure is shown, but the connect goes on, so one guard and one connect follow.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.transport);
    size_t before = guards();
    w.clickNode(ui::RoleTextBox, "user@host:port (default 22) or ssh alias…");
    w.type(k.host);
    w.clickNode(ui::RoleButton, "Connection");
    w.clickNode(ui::RoleMenuItem, k.transport);
    EXPECT_TRUE(w.node(ui::RoleSwitch, "Use Server IP"));
    w.clickNode(ui::RoleButton, k.button);
    // An error alone is not enough: the setup must also have stopped running, which the second
    // value of Progress tells.
    until([&] { return bool(screen->setups.Err(k.host)) && !screen->setups.Progress(k.host).second; });
    ui.Drain();
    w.settle();
    EXPECT_TRUE(shows(says));
    if (k.connects) until([&] { return connected.size() == 1; });
    EXPECT_EQ(guards(), before + (k.connects ? 1 : 0));
    // The choice is stored with the host in lower case, whether or not the connect succeeded.
    EXPECT_EQ(s.hosts->HostTransport(k.host), k.transport == "Tivra" ? "tivra" : "auto");
    // The next case fills in the form of this same screen, so it is opened afresh instead of being
    // built anew.
    screen->Open();
    w.settle();
  }
}

// make() passes no Tivra here, so the form has to drop the transport menu and name SSH on its
// button.
TEST_F(ViewTest, NoRoamingChoicesWithoutTheLibrary) {
  make();
  open();
  EXPECT_FALSE(w.node(ui::RoleButton, "Connection"));
  EXPECT_TRUE(w.node(ui::RoleButton, "Connect over SSH"));
}

// The roaming callout of an "auto" host is muted, of a "tivra" host red:
// pixels of the danger colour come only from the latter.
TEST(RoamingCallout, MutedForAutoRedForTivra) {
  const theme::Theme& t = theme::Lookup("nadro");
  struct Case {
    std::string transport;
    bool red;
  } cases[] = {{"auto", false}, {"tivra", true}};
  for (const Case& k : cases) {
    StoreHosts s;
    ScriptedTivra tivra;
    // This runner's Update throws away what is posted, so no result reaches the screen from it;
    // the version entry is filled in by hand further down.
    auto window = base::UpdateRunner([](std::function<void()>) {});
    Deps d;
    d.Hosts = s.hosts.get();
    d.Tivra = &tivra;
    d.Runner = window.get();
    Screen sc(d);
    s.hosts->SetHostTransport("box", k.transport);
    sc.setupHost = "box";
    tivra.enroll = [](const base::Context&, const std::string&) { return base::Error::New("the host hung up while the roaming server was being installed there"); };
    // The setup's steps run where they are posted, on the pool: wait for
    // its end.
    bool done = false;
    std::mutex mu;
    std::condition_variable cv;
    // f runs on the posting thread before mu is taken, so a step that posts again from inside f
    // does not lock the mutex twice. done is worked out anew after each step, and the test reads
    // it under the same lock.
    auto post = [&](std::function<void()> f) {
      f();
      std::lock_guard lock(mu);
      done = !sc.setups.Progress("box").second;
      cv.notify_all();
    };
    base::Runner runner(base::BackgroundPool(), [post](std::function<void()> f) {
      post(std::move(f));
      return true;
    });
    sc.setups.Reach({s.hosts.get(), &tivra, post, &runner}, "box", k.transport, nullptr);
    {
      std::unique_lock lock(mu);
      // The limit turns a setup that never ends into a failed test instead of a hang.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    }
    sc.versions[""] = {"ok", "0.9.0", "", ""};
    ui::RGBAImage img = ui::Render([&](ui::Context& c) {
      c.SetTheme(&t.UI());
      sc.View(c);
    }, 900, 900, 1);
    int red = 0;
    // Walks the pixels four bytes at a time and counts those whose three channels all lie within
    // 11 of the danger colour: a channel value of 200 accepts 189 to 211. The threshold of 40
    // below leaves room for a few stray matches.
    for (size_t i = 0; i + 3 < img.Pix.size(); i += 4)
      red += std::abs(int(img.Pix[i]) - t.Danger.R) < 12 && std::abs(int(img.Pix[i + 1]) - t.Danger.G) < 12 &&
             std::abs(int(img.Pix[i + 2]) - t.Danger.B) < 12;
    EXPECT_EQ(red > 40, k.red) << k.transport << " " << red;
  }
}

// Adds nothing to the fixture; it gives the tests of the local install panel a suite name of their
// own.
class LocalSetupTest : public ViewTest {};

TEST_F(LocalSetupTest, WithoutAnInstallerThereIsNoCommand) {
  // With this machine unreachable a click on its row opens the install panel and runs no guard.
  answers[""] = {"unreachable", "", "", "connection refused"};
  make();
  open();
  w.clickNode(ui::RoleButton, "This machine");
  ASSERT_TRUE(screen->localSetup);
  EXPECT_TRUE(shows("Install Nadro to continue locally"));
  EXPECT_FALSE(contains("curl"));
  EXPECT_FALSE(contains("Click the command to copy it."));
  EXPECT_FALSE(contains("Prefer Homebrew?"));
  EXPECT_EQ(guards(), 0u);
  // The close button in the corner, then the one at the bottom.
  auto closes = w.nodes(ui::RoleButton, "Close");
  ASSERT_EQ(closes.size(), 2u);
  w.clickNode(ui::RoleButton, "Close");
  EXPECT_FALSE(screen->localSetup);
  EXPECT_FALSE(shows("Install Nadro to continue locally"));
}

TEST_F(LocalSetupTest, CopiedShowsForItsTimeAndIsShared) {
  const std::string command = "curl -fsSL https://example.invalid/install.sh | sh";
  const std::string brew = "brew tap nadro/tap\nbrew install nadro-hook";
  make({"https://example.invalid/install.sh", "nadro/tap", ""});
  // Opens the panel directly, so no version check has to run first.
  screen->localSetup = true;
  w.settle();
  EXPECT_TRUE(shows("Click the command to copy it."));
  w.clickNode(ui::RoleButton, command);
  // The click is timed on the window's own clock, which the test moves by hand, so the moment the
  // notice ends can be checked exactly.
  const ui::Time at = w.t->Now();
  EXPECT_EQ(w.host().clipboard, command);
  EXPECT_TRUE(shows("Copied."));
  // With the pointer gone (no tooltip pending) the one frame the window is
  // asked for is the one at the end of the 1.6 s.
  w.leave();
  EXPECT_EQ(w.host().afterAt, at + kCopiedFor);
  // Stops 1 ms short of the 1600 ms; the single millisecond further down then crosses the limit.
  w.wait(std::chrono::milliseconds(1599));
  EXPECT_TRUE(shows("Copied."));
  EXPECT_EQ(w.host().afterAt, at + kCopiedFor);
  // That frame puts the hint back, and nothing more is asked for.
  w.wait(std::chrono::milliseconds(1));
  EXPECT_TRUE(shows("Click the command to copy it."));
  // A default Time means that no further frame is asked for.
  EXPECT_EQ(w.host().afterAt, ui::Time{});
  EXPECT_FALSE(w.node(ui::RoleButton, brew));
  w.clickNode(ui::RoleButton, "Prefer Homebrew?");
  EXPECT_TRUE(shows("▾ Prefer Homebrew?") || w.node(ui::RoleButton, brew));
  // The second command brings up the same "Copied." notice as the first.
  w.clickNode(ui::RoleButton, brew);
  EXPECT_EQ(w.host().clipboard, brew);
  EXPECT_TRUE(shows("Copied."));
}

TEST_F(LocalSetupTest, RetryClosesAndReopensWhileTheDaemonIsMissing) {
  answers[""] = {"unreachable", "", "", "connection refused"};
  make({"https://example.invalid/install.sh", "", ""});
  open();
  w.clickNode(ui::RoleButton, "This machine");
  ASSERT_TRUE(screen->localSetup);
  w.clickNode(ui::RoleButton, "Retry detection");
  EXPECT_FALSE(screen->localSetup);
  // connecting is an optional. The empty string means that this machine is being connected, which
  // is different from holding no value, when no connect is running.
  EXPECT_EQ(screen->connecting, "");
  // The panel closes at once and comes back when the repeated check fails again.
  until([&] { return screen->localSetup; });
  EXPECT_TRUE(shows("Install Nadro to continue locally"));
  EXPECT_FALSE(screen->blocked->host.size());
}

}  // namespace
}  // namespace nadro::screens::connect
