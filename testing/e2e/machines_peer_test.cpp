// The machines screen in the running app, with no daemon on this machine
// and a fresh home: a host typed as "127.0.0.1:<ssh port>" with the test
// daemon's port is reached over the real sshd (its ssh wrapper first on the
// app's PATH), shows "Connecting…" while its version probe is held, and
// lands in the main window whose sidebar lists the daemon's workspace. The
// host is remembered: a restart reopens the main window on it, and back on
// the machines screen its row shows the daemon's version and one click
// connects; right-click renames it (settings.json) and removes
// it. An outdated daemon and a key the server refuses are explained, so
// are a saved host's refusals met at start (an outdated daemon, a closed
// SSH port), and a host ssh would read as an option is never dialled.
// Every state is screenshotted in the dark and the light theme.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/os/file.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/sshd/sshd.h"
#include "testing/window/x11.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One tmux space "backend" with one window running claude.
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"backend","label":"backend","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Tidy the parser","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";
constexpr char kVersion[] =
    R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"devbox.example.com"})";

constexpr char kHostField[] = "user@host:port (default 22) or ssh alias…";
constexpr char kThisMachine[] = "This machine";
constexpr char kConnect[] = "Connect over SSH";

std::string readFile(const fs::path& p) { return base::os::ReadFile(p.string()).value_or(""); }

// The command names of every descendant of pid.
std::vector<std::string> descendants(pid_t pid) {
  std::vector<std::string> out;
  std::vector<pid_t> todo{pid};
  std::set<pid_t> seen;
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    if (!seen.insert(p).second) continue;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      pid_t child = 0;
      while (in >> child) {
        std::string comm = readFile("/proc/" + std::to_string(child) + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        out.push_back(comm);
        todo.push_back(child);
      }
    }
  }
  return out;
}

class Machines : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    if (!testkit::sshd::Available()) GTEST_SKIP() << "no sshd";
  }
  std::string shot(const std::string& what) const {
    return "machines-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light");
  }
  // The app with no daemon here, in this test's theme, with path as PATH.
  Options options(const std::string& path, const Home* in = nullptr) const {
    std::string dir = (in ? in->Path("data") : data).string();
    return {.Env = {{"NADRO_DATA_DIR", dir}, {"NADRO_THEME", GetParam()}, {"PATH", path}},
            .Daemon = DaemonChoice::None};
  }
  static std::string wrapperPath(const testkit::sshd::Server& sshd) {
    return sshd.wrapper().substr(0, sshd.wrapper().rfind('/')) + ":/usr/bin:/bin";
  }
  // Types the host and the daemon port into the form.
  static void typeHost(App& app, const std::string& host, uint16_t daemonPort) {
    ASSERT_TRUE(app.Click("entry", kHostField)) << app.Tree();
    ASSERT_TRUE(app.Type(host));
    ASSERT_TRUE(app.Click("entry", "24543")) << app.Tree();
    ASSERT_TRUE(app.Type(std::to_string(daemonPort)));
  }
  // Waits for the window and the machines screen's own row.
  static void waitMachines(App& app) {
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    ASSERT_TRUE(app.WaitFor("push button", kThisMachine)) << app.Tree();
  }
  // Types sshd's address and the daemon port into the form, then Enter.
  static void connect(App& app, const testkit::sshd::Server& sshd, uint16_t daemonPort) {
    typeHost(app, "127.0.0.1:" + std::to_string(sshd.port()), daemonPort);
    ASSERT_TRUE(app.Key("Return"));
  }
  // Ends the app as the desktop does; it must leave cleanly.
  static void quit(App& app) {
    app.Signal(SIGTERM);
    ASSERT_EQ(app.Wait(), 0) << app.Stderr();
  }
  // A row's description as a screen reader reads it ("" while none).
  static std::string status(App& app, const std::string& row) {
    return internal::Description(app.Pid(), "push button", row).value_or("");
  }
  // Back on the machines screen from the main window: the brand row runs
  // the app's "connect" action.
  static void toMachines(App& app) {
    ASSERT_TRUE(app.Click("push button", "Nadro")) << app.Tree();
    ASSERT_TRUE(app.WaitFor("push button", kThisMachine)) << app.Tree();
  }
  Home home;
  fs::path data = home.Path("data");
};

// This machine says it is unreachable; the typed host connects through
// "Connecting…" into the main window listing the daemon's workspace and
// agent. A restart goes back to that host without the machines screen;
// there, reached from the brand row, the saved row carries "v0.9.0" and one
// click connects again.
TEST_P(Machines, ATypedHostConnectsAndIsRemembered) {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::daemon::EventsEndpoint events(daemon);
  events.Greeting({kGateway, kTree});
  testkit::daemon::Reply held = testkit::daemon::Reply::Json(200, kVersion);
  held.hold = true;
  daemon.Script("/v1/version", held);
  const std::string target = sshd.Target(daemon.port());
  {
    App app(home, options(wrapperPath(sshd)));
    ASSERT_NO_FATAL_FAILURE(waitMachines(app));
    EXPECT_TRUE(Eventually([&] { return status(app, kThisMachine) == "unreachable"; })) << status(app, kThisMachine);
    // Nothing typed yet: the button takes no click.
    EXPECT_EQ(internal::Enabled(app.Pid(), "push button", kConnect), false);
    app.Screenshot(shot("fresh"));
    typeHost(app, "127.0.0.1:" + std::to_string(sshd.port()), daemon.port());
    EXPECT_TRUE(Eventually([&] { return internal::Enabled(app.Pid(), "push button", kConnect) == true; }));
    app.Screenshot(shot("typed"));
    ASSERT_TRUE(app.Key("Return"));
    // The probe waits at the daemon: the new row says it is connecting.
    ASSERT_TRUE(Eventually([&] { return !daemon.Requests("/v1/version").empty(); })) << app.Tree() << app.Stderr();
    EXPECT_TRUE(Eventually([&] { return status(app, target) == "Connecting…"; })) << app.Tree();
    app.Screenshot(shot("connecting"));
    daemon.Script("/v1/version", testkit::daemon::Reply::Json(200, kVersion));
    daemon.Release();
    // The main window: the sidebar lists the host's space and its agent.
    ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree() << app.Stderr();
    EXPECT_TRUE(app.WaitFor("", "backend")) << app.Tree();
    EXPECT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree();
    EXPECT_GE(events.Accepted(), 1);
    app.Screenshot(shot("connected"));
    ASSERT_NO_FATAL_FAILURE(quit(app));
  }
  std::string stored = readFile(data / "settings.json");
  EXPECT_NE(stored.find(target), std::string::npos) << stored;
  {
    App app(home, options(wrapperPath(sshd)));
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    // The last active host is restored: straight to the main window.
    ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree() << app.Stderr();
    EXPECT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree();
    app.Screenshot(shot("restored"));
    toMachines(app);
    ASSERT_TRUE(app.WaitFor("push button", target)) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return status(app, target) == "v0.9.0"; })) << status(app, target);
    app.Screenshot(shot("saved"));
    ASSERT_TRUE(app.Click("push button", target));
    ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree() << app.Stderr();
    EXPECT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree();
    ASSERT_NO_FATAL_FAILURE(quit(app));
  }
}

// A saved host's context menu on the machines screen renames it (stored in
// settings.json, shown in the row) and removes it (gone from the screen and
// from settings.json).
TEST_P(Machines, ASavedHostIsRenamedAndRemovedFromItsMenu) {
  // Nothing listens on port 1: the row's probe fails at once.
  const std::string target = "127.0.0.1:1";
  home.Seed("data/settings.json", R"({"nadro.recentHosts":"[\")" + target + R"(\"]"})");
  {
    App app(home, options("/usr/bin:/bin"));
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    ASSERT_TRUE(app.WaitFor("push button", target)) << app.Tree();
    ASSERT_TRUE(app.Click("push button", target, 3));
    ASSERT_TRUE(app.WaitFor("menu item", "Rename…")) << app.Tree();
    app.Screenshot(shot("menu"));
    ASSERT_TRUE(app.Click("menu item", "Rename…"));
    ASSERT_TRUE(app.WaitFor("entry", "Rename…")) << app.Tree();
    ASSERT_TRUE(app.Type("buildbox"));
    ASSERT_TRUE(app.Key("Return"));
    EXPECT_TRUE(Eventually([&] { return readFile(data / "settings.json").find("buildbox") != std::string::npos; }))
        << readFile(data / "settings.json");
    // The row draws the name beside the address (see the screenshot), and
    // a screen reader reads both.
    if (app.Tree().find("menu item: Rename…") != std::string::npos) { ASSERT_TRUE(app.Key("Escape")); }
    ASSERT_TRUE(app.WaitFor("push button", "buildbox " + target)) << app.Tree();
    app.Screenshot(shot("renamed"));
    ASSERT_TRUE(app.Click("push button", "buildbox " + target, 3));
    ASSERT_TRUE(app.WaitFor("menu item", "Remove host")) << app.Tree();
    ASSERT_TRUE(app.Click("menu item", "Remove host"));
    EXPECT_TRUE(Eventually([&] { return !internal::Find(app.Pid(), "push button", "buildbox " + target); }))
        << app.Tree();
    EXPECT_TRUE(Eventually([&] {
      std::string s = readFile(data / "settings.json");
      return s.find(target) == std::string::npos && s.find("buildbox") == std::string::npos;
    })) << readFile(data / "settings.json");
    app.Screenshot(shot("removed"));
    quit(app);
  }
}

// A daemon at 0.3.0 is refused with the callout naming its version, and its
// row says it needs an update; the main content never shows.
TEST_P(Machines, AnOutdatedDaemonIsExplained) {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  daemon.Script("/v1/version", testkit::daemon::Reply::Json(
                                   200, R"({"version":"0.3.0","protocolVersion":1,"hostname":"old.example.com"})"));
  const std::string target = sshd.Target(daemon.port());
  App app(home, options(wrapperPath(sshd)));
  ASSERT_NO_FATAL_FAILURE(waitMachines(app));
  ASSERT_NO_FATAL_FAILURE(connect(app, sshd, daemon.port()));
  EXPECT_TRUE(app.WaitFor("", target + " runs nadro-hook 0.3.0")) << app.Tree() << app.Stderr();
  EXPECT_TRUE(Eventually([&] { return status(app, target) == "needs update v0.3.0"; })) << status(app, target);
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Integrations")) << app.Tree();
  app.Screenshot(shot("outdated"));
  quit(app);
}

// sshd refusing the key: "Could not reach …" with the denied-login advice
// (the bridge never types a password) whose ssh-copy-id names the SSH port,
// and the row says unreachable.
TEST_P(Machines, ARefusedKeyIsExplained) {
  // sshd takes the first value of an option, so the refusal is a rule the
  // fixture does not set: the login user is denied.
  testkit::sshd::Server sshd({.server_lines = {std::string("DenyUsers ") + ::getpwuid(::getuid())->pw_name}});
  testkit::daemon::Daemon daemon;
  const std::string target = sshd.Target(daemon.port());
  App app(home, options(wrapperPath(sshd)));
  ASSERT_NO_FATAL_FAILURE(waitMachines(app));
  ASSERT_NO_FATAL_FAILURE(connect(app, sshd, daemon.port()));
  EXPECT_TRUE(app.WaitFor("", "Could not reach " + target)) << app.Tree() << app.Stderr();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("was denied — the bridge never types a password") !=
                                      std::string::npos; }))
      << app.Tree();
  // The suggested command reaches sshd's port the way ssh-copy-id reads it.
  const std::string copyId = "`ssh-copy-id -p " + std::to_string(sshd.port()) + " 127.0.0.1`";
  EXPECT_NE(app.Tree().find(copyId), std::string::npos) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return status(app, target) == "unreachable"; })) << status(app, target);
  EXPECT_TRUE(daemon.Requests().empty()) << "the daemon was reached without a login";
  app.Screenshot(shot("auth-refused"));
  quit(app);
}

// A saved host that refuses when the app goes back to it at start: the
// shell's guard sends the app to the machines screen, whose panel explains
// the refusal and whose row for the host says why; the main window never
// shows. A daemon too old is named with its version and the update
// advice; an SSH port where nothing listens reads "Could not reach …" with
// ssh's own line (whole in its tooltip) and the advice for a dead SSH port.
TEST_P(Machines, ASavedHostThatRefusesAtStartIsExplained) {
  for (bool sshDown : {false, true}) {
    SCOPED_TRACE(sshDown ? "nothing listens on the SSH port" : "the daemon runs 0.3.0");
    Home here;
    testkit::sshd::Server sshd;
    testkit::daemon::Daemon daemon;
    daemon.Script("/v1/version", testkit::daemon::Reply::Json(
                                     200, R"({"version":"0.3.0","protocolVersion":1,"hostname":"old.example.com"})"));
    const std::string target = sshd.Target(daemon.port());
    fs::create_directories(here.Path("data"));
    std::ofstream(here.Path("data") / "settings.json")
        << R"({"nadro.activeHost": ")" << target << R"(", "nadro.recentHosts": "[\")" << target << R"(\"]"})";
    if (sshDown) sshd.Stop();
    App app(here, options(wrapperPath(sshd), &here));
    ASSERT_NO_FATAL_FAILURE(waitMachines(app));
    ASSERT_TRUE(app.WaitFor("push button", target)) << app.Tree();
    if (!sshDown) {
      EXPECT_TRUE(app.WaitFor("", target + " runs nadro-hook 0.3.0")) << app.Tree() << app.Stderr();
      // The commands keep together (word joiners, no-break spaces);
      // read as plain words, the advice is the catalog's.
      std::string tree = app.Tree();
      for (size_t at; (at = tree.find("\u2060")) != std::string::npos;) tree.erase(at, 3);
      for (size_t at; (at = tree.find("\u00a0")) != std::string::npos;) tree.replace(at, 2, " ");
      EXPECT_NE(tree.find("This app needs 0.3.1 or newer. On that machine, run nadro-hook update (Homebrew: brew "
                          "upgrade nadro-hook), restart nadro serve, then retry."),
                std::string::npos)
          << tree;
      EXPECT_TRUE(Eventually([&] { return status(app, target) == "needs update v0.3.0"; })) << status(app, target);
      EXPECT_FALSE(daemon.Requests("/v1/version").empty());
    } else {
      EXPECT_TRUE(app.WaitFor("", "Could not reach " + target)) << app.Tree() << app.Stderr();
      // ssh's line, shown as it came, with the whole of it as the tooltip.
      std::string tree = app.Tree(), detail;
      if (size_t at = tree.find("Connection refused"); at != std::string::npos) {
        // The tree's line is "role: name".
        size_t line = tree.rfind('\n', at) + 1, from = tree.find(": ", line) + 2;
        detail = tree.substr(from, tree.find('\n', at) - from);
      }
      EXPECT_NE(detail.find("port " + std::to_string(sshd.port())), std::string::npos) << tree;
      EXPECT_EQ(internal::Description(app.Pid(), "", detail).value_or(""), detail) << tree;
      EXPECT_NE(tree.find("Nothing answered SSH on 127.0.0.1:" + std::to_string(sshd.port()) + " — "), std::string::npos)
          << tree;
      EXPECT_TRUE(Eventually([&] { return status(app, target) == "unreachable"; })) << status(app, target);
      EXPECT_TRUE(daemon.Requests().empty());
    }
    EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Integrations")) << app.Tree();
    app.Screenshot(shot(sshDown ? "saved-ssh-refused" : "saved-outdated"));
    ASSERT_NO_FATAL_FAILURE(quit(app));
  }
}

// A host whose daemon is older than 0.4.38 opens the update advice once the
// main window shows; "Don't ask again" and Continue store the dismissal:
// after a restart neither the restored host nor a click on its saved row
// brings the advice back.
TEST_P(Machines, AnOldRemoteDaemonIsAdvisedUntilDismissed) {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::daemon::EventsEndpoint events(daemon);
  events.Greeting({kGateway, kTree});
  daemon.Script("/v1/version", testkit::daemon::Reply::Json(200, R"({"version":"0.4.20","hostname":"devbox"})"));
  const std::string target = sshd.Target(daemon.port());
  const std::string advice = "runs nadro-hook 0.4.20";
  {
    App app(home, options(wrapperPath(sshd)));
    ASSERT_NO_FATAL_FAILURE(waitMachines(app));
    ASSERT_NO_FATAL_FAILURE(connect(app, sshd, daemon.port()));
    // The advice is modal over the main content.
    ASSERT_TRUE(Eventually([&] { return app.Tree().find(advice) != std::string::npos; })) << app.Tree();
    EXPECT_TRUE(app.WaitFor("push button", "Choose another machine")) << app.Tree();
    app.Screenshot(shot("advice"));
    ASSERT_TRUE(app.Click("check box", "Don't ask again for 0.4.20")) << app.Tree();
    ASSERT_TRUE(app.Click("push button", "Continue")) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return app.Tree().find(advice) == std::string::npos; })) << app.Tree();
    EXPECT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
    EXPECT_TRUE(Eventually([&] {
      return readFile(data / "settings.json").find("nadro.hookNagDismissed") != std::string::npos;
    })) << readFile(data / "settings.json");
    ASSERT_NO_FATAL_FAILURE(quit(app));
  }
  std::string stored = readFile(data / "settings.json");
  EXPECT_NE(stored.find("0.4.20"), std::string::npos) << stored;
  {
    App app(home, options(wrapperPath(sshd)));
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    // Restored on the host without the advice.
    ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree() << app.Stderr();
    EXPECT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree();
    EXPECT_EQ(app.Tree().find(advice), std::string::npos) << app.Tree();
    toMachines(app);
    ASSERT_TRUE(app.WaitFor("push button", target)) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return status(app, target) == "v0.4.20"; })) << status(app, target);
    size_t probes = daemon.Requests("/v1/version").size();
    ASSERT_TRUE(app.Click("push button", target));
    ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree() << app.Stderr();
    // The daemon was asked again after the click.
    ASSERT_TRUE(Eventually([&] { return daemon.Requests("/v1/version").size() > probes; }));
    EXPECT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree();
    EXPECT_EQ(app.Tree().find(advice), std::string::npos) << app.Tree();
    app.Screenshot(shot("advice-dismissed"));
    quit(app);
  }
}

// A host ssh would read as an option keeps the button disabled and the
// field invalid; Enter starts nothing: no ssh child, no marker.
TEST_P(Machines, AnOptionAsHostKeepsTheButtonDisabled) {
  fs::path marker = home.Path("marker");
  App app(home, options("/usr/bin:/bin"));
  ASSERT_NO_FATAL_FAILURE(waitMachines(app));
  ASSERT_TRUE(app.Click("entry", kHostField)) << app.Tree();
  ASSERT_TRUE(app.Type("-oProxyCommand=touch " + marker.string()));
  ASSERT_TRUE(app.Key("Return"));
  // A click handled after the Enter: the dialog shows, so the Enter was seen.
  ASSERT_TRUE(app.Click("push button", kThisMachine));
  ASSERT_TRUE(app.WaitFor("", "Install Nadro to continue locally")) << app.Tree();
  app.Screenshot(shot("option-host"));
  // With the dialog closed, the whole text has landed in the field and the
  // button still takes no click.
  ASSERT_TRUE(app.Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return app.Tree().find("Install Nadro to continue locally") == std::string::npos; }))
      << app.Tree();
  EXPECT_EQ(internal::Enabled(app.Pid(), "push button", kConnect), false) << app.Tree();
  app.Screenshot(shot("option-host-disabled"));
  for (const std::string& comm : descendants(app.Pid())) EXPECT_NE(comm, "ssh");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(app.Tree().find("Connecting…"), std::string::npos) << app.Tree();
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Integrations")) << app.Tree();
  quit(app);
}

// The machines screen keeps the window manager's title bar, and a drag
// along the strip at the top of the screen moves the window; nothing in
// the screen takes the press.
TEST_P(Machines, TheTopStripMovesTheWindow) {
  App app(home, options("/usr/bin:/bin"));
  ASSERT_NO_FATAL_FAILURE(waitMachines(app));
  unsigned long w = app.WaitWindow();
  EXPECT_TRUE(Eventually([&] { return window::FrameTop(w) > 0; })) << "no title bar from the window manager " << WindowManagerState();
  window::Placement before = window::PlacementOf(w);
  const int x0 = before.x + 300, y0 = before.y + 10, dx = 120, dy = 80;
  std::string cmd = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1";
  for (int i = 1; i <= 8; i++)
    cmd += " sleep 0.03 mousemove " + std::to_string(x0 + dx * i / 8) + " " + std::to_string(y0 + dy * i / 8);
  cmd += " sleep 0.05 mouseup 1";
  ASSERT_EQ(testkit::display::Shared().Run(cmd), 0);
  window::Placement after;
  EXPECT_TRUE(Eventually([&] {
    after = window::PlacementOf(w);
    return std::abs(after.x - before.x - dx) <= 2 && std::abs(after.y - before.y - dy) <= 2;
  })) << before.x << "," << before.y << " -> " << after.x << "," << after.y;
  EXPECT_EQ(app.Tree().find("Install Nadro to continue locally"), std::string::npos) << app.Tree();
  app.Screenshot(shot("moved"));
  quit(app);
}

INSTANTIATE_TEST_SUITE_P(Themes, Machines, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
