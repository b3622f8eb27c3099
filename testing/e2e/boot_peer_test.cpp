// What the main window takes from the desktop and from the last run, tried
// in the running app: glass stored as on is applied from the start under a
// compositor; with the theme following the system, the desktop's dark or
// light preference changing while the app runs recolours it; the session
// shown at quit is shown again at the next start; an agent finishing while
// the window is in the background stays done until it is seen; What's New
// opens by itself after the version changed; a newer version put in place
// by a package manager under the running program is restarted into from the
// settings' What's New; a narrower window resizes the attached terminal on
// the host.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/i18n/i18n.h"
#include "internal/theme/theme.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long rgb(const nadro::theme::Color& c) { return long(c.R) << 16 | long(c.G) << 8 | c.B; }

class BootRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  Home home;
  fs::path data = home.Path("data");
};

// A compositor for one test: xcompmgr on the shared display, stopped at the
// end of the scope.
struct Compositor {
  std::string pid;
  Compositor() {
    const auto& display = testkit::display::Shared();
    std::string out = display.Output("xcompmgr >/dev/null 2>&1 & echo $!");
    pid = out.substr(0, out.find_first_not_of("0123456789"));
  }
  ~Compositor() {
    if (!pid.empty()) testkit::display::Shared().Run("kill " + pid);
  }
  // xcompmgr names the window that owns the screen's compositing selection.
  bool Up() const {
    return !pid.empty() && Eventually(
                               [] {
                                 return testkit::display::Shared().Run(
                                            "xdotool search --limit 1 --name '^xcompmgr$' >/dev/null 2>&1") == 0;
                               },
                               30s);
  }
};

// Whether the X window asks the compositor to blur what is behind it: the
// window property glass sets on Linux.
bool blursBehind(unsigned long xid) {
  return testkit::display::Shared().Output("xprop -id " + std::to_string(xid) + " _KDE_NET_WM_BLUR_BEHIND_REGION")
             .find("not found") == std::string::npos;
}

// Glass stored as on is applied when the window opens, with no visit to the
// settings; stored as off (absent) the window asks for no blur.
TEST_F(BootRunning, StoredGlassIsAppliedAtStart) {
  ASSERT_EQ(testkit::display::Shared().Run("command -v xcompmgr >/dev/null && command -v xprop >/dev/null"), 0)
      << "xcompmgr or xprop is not installed";
  Compositor compositor;
  ASSERT_TRUE(compositor.Up());
  struct Case {
    const char* settings;
    bool blur;
  } cases[] = {
      {R"({"nadro.windowGlass": "on", "nadro.theme": "nadro"})", true},
      {R"({"nadro.theme": "nadro"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    home.Seed("data/settings.json", c.settings);
    App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted,
                   .Prepare = [](PortDaemon& d) { d.Events().Greeting({kGateway, kTree}); }});
    ASSERT_EQ(app.StartError(), "");
    unsigned long xid = app.WaitWindow();
    ASSERT_NE(xid, 0u) << app.Stderr();
    ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
    if (c.blur) {
      EXPECT_TRUE(Eventually([&] { return blursBehind(xid); })) << "the window asks for no blur";
      app.Screenshot("boot-glass-on");
    } else {
      // The window has drawn its rows: a glass applied at start would be
      // there by now.
      EXPECT_FALSE(blursBehind(xid));
    }
    quit(app);
  }
}

// The desktop's colour scheme as the settings portal announces it on the
// session bus: 1 prefers dark, 2 prefers light.
bool announceScheme(unsigned scheme) {
  return testkit::display::Shared().Run(
             "gdbus emit --session --object-path /org/freedesktop/portal/desktop "
             "--signal org.freedesktop.portal.Settings.SettingChanged "
             "org.freedesktop.appearance color-scheme '<uint32 " +
             std::to_string(scheme) + ">'") == 0;
}

// With the theme following the system, the desktop turning dark recolours
// the window in the dark theme at once, and turning light brings the light
// theme back; the stored preference stays "follow the system".
TEST_F(BootRunning, AThemeFollowingTheSystemFollowsTheDesktopsChange) {
  ASSERT_EQ(testkit::display::Shared().Run("command -v gdbus >/dev/null"), 0) << "gdbus is not installed";
  home.Seed("data/settings.json", R"({"nadro.theme": "system"})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  // Without a daemon the machines screen shows; its background, near the
  // bottom-left corner, is the theme's deepest colour.
  ASSERT_TRUE(app.WaitFor("push button", "This machine")) << app.Tree();
  const long dark = rgb(nadro::theme::Lookup("nadro").BgDeep), light = rgb(nadro::theme::Lookup("nadro-light").BgDeep);
  ASSERT_NE(dark, light);
  // The display's GTK theme is a light one.
  EXPECT_TRUE(Eventually([&] { return app.Pixel(20, 880) == light; })) << std::hex << app.Pixel(20, 880);
  struct Step {
    unsigned scheme;
    long want;
    const char* shot;
  } steps[] = {{1, dark, "boot-system-dark"}, {2, light, "boot-system-light"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.shot);
    ASSERT_TRUE(announceScheme(s.scheme));
    EXPECT_TRUE(Eventually([&] { return app.Pixel(20, 880) == s.want; }))
        << std::hex << app.Pixel(20, 880) << " want " << s.want;
    app.Screenshot(s.shot);
  }
  EXPECT_NE(readFile(data / "settings.json").find(R"("nadro.theme": "system")"), std::string::npos)
      << readFile(data / "settings.json");
  quit(app);
}

// Two agents in one space: the multiplexer focuses the first.
constexpr char kTwoAgents[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]},)"
    R"({"id":"@2","label":"codex","agent":"codex","agentStatus":"idle","sessionId":"s2",)"
    R"("title":"Ship the header","cwd":"/src/web","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"codex","agent":"codex","sessionId":"s2"}]}]}]}})";

// The chat of the second agent, shown at quit, is shown again at the next
// start, where a first start shows the focused agent's terminal.
TEST_F(BootRunning, TheSessionShownAtQuitIsShownAtTheNextStart) {
  auto prepare = [](PortDaemon& d) {
    d.Events().Greeting({kGateway, kTwoAgents});
    d.Transcripts().SetRows("s1", {agentRow("a1", "The cookie check is fixed.")});
    d.Transcripts().SetRows("s2", {agentRow("a2", "The header ships on Friday.")});
  };
  {
    App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = prepare});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    ASSERT_TRUE(app.WaitFor("table row", "Ship the header")) << app.Tree();
    ASSERT_TRUE(PickChat(app, "Ship the header")) << app.Tree();
    ASSERT_TRUE(app.WaitFor("", "The header ships on Friday.")) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return readFile(data / "settings.json")
                                         .find(R"("nadro.desktop.lastSessionPath": "/session/%402?view=chat)") !=
                                     std::string::npos;
    }))
        << readFile(data / "settings.json");
    quit(app);
  }
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Ship the header")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "The header ships on Friday.")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("label", "Ship the header")) << app.Tree();
  EXPECT_EQ(app.Tree().find("The cookie check is fixed."), std::string::npos) << app.Tree();
  app.Screenshot("boot-route-restored");
  quit(app);
}


// One agent in one space, working or idle.
std::string oneAgent(const std::string& status) {
  return R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
         R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":")" +
         status + R"(","sessionId":"s1","title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
         R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","agentStatus":")" +
         status + R"(","sessionId":"s1"}]}]}]}})";
}

bool xdotool(const std::string& args) { return testkit::display::Shared().Run("xdotool " + args) == 0; }

// Another application's window on the shared display (xmessage), closed at
// the end of the scope.
struct Other {
  std::string pid, id;
  Other() {
    std::string out = testkit::display::Shared().Output(
        "xmessage -name nadro-e2e-other -geometry 300x100+1500+900 'elsewhere' >/dev/null 2>&1 & echo $!");
    pid = out.substr(0, out.find_first_not_of("0123456789"));
  }
  ~Other() {
    if (!pid.empty()) testkit::display::Shared().Run("kill " + pid);
  }
  // Waits for its window to be mapped.
  bool Up() {
    Eventually(
        [&] {
          std::string out = testkit::display::Shared().Output(
              "xdotool search --onlyvisible --classname '^nadro-e2e-other$' 2>/dev/null | head -n 1");
          id = out.substr(0, out.find_first_not_of("0123456789"));
          return !id.empty();
        },
        30s);
    return !id.empty();
  }
};

// The window's focus decides whether a finish is seen: the agent shown in
// the focused window that finishes is idle at once; one that finishes while
// the window is in the background is listed as done in the inbox until the
// window has the focus again with the agent shown.
TEST_F(BootRunning, AnAgentFinishingWhileTheWindowIsInTheBackgroundIsDone) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   d.Events().Greeting({kGateway, oneAgent("working")});
                   d.Transcripts().SetRows("s1", {agentRow("a1", "Checking the cookie.")});
                 }});
  ASSERT_EQ(app.StartError(), "");
  unsigned long xid = app.WaitWindow();
  ASSERT_NE(xid, 0u) << app.Stderr();
  auto& events = app.Daemon()->Events();
  ASSERT_TRUE(PickChat(app, "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("", "Checking the cookie.")) << app.Tree();
  // The inbox lists the agents by status.
  ASSERT_TRUE(app.Click("heading", "Spaces"));
  ASSERT_TRUE(app.Key("ctrl+e"));
  ASSERT_TRUE(app.WaitFor("heading", "Working")) << app.Tree();
  auto listed = [&](const std::string& heading) { return app.Tree().find("heading: " + heading + "\n") != std::string::npos; };

  // Seen finishing in the focused window: idle.
  ASSERT_EQ(events.Push(oneAgent("idle")), 1);
  EXPECT_TRUE(Eventually([&] { return listed("Idle") && !listed("Working"); })) << app.Tree();
  EXPECT_FALSE(listed("Done")) << app.Tree();
  ASSERT_EQ(events.Push(oneAgent("working")), 1);
  ASSERT_TRUE(Eventually([&] { return listed("Working") && !listed("Idle"); })) << app.Tree();

  // Finishing while another application's window has the focus: done.
  ASSERT_EQ(testkit::display::Shared().Run("command -v xmessage >/dev/null"), 0) << "xmessage is not installed";
  Other other;
  ASSERT_TRUE(other.Up());
  ASSERT_TRUE(xdotool("windowactivate --sync " + other.id));
  ASSERT_EQ(events.Push(oneAgent("idle")), 1);
  EXPECT_TRUE(Eventually([&] { return listed("Done") && !listed("Working"); })) << app.Tree();
  app.Screenshot("boot-attention-done");
  // Back in front with the agent shown: the finish is seen.
  ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(xid)));
  EXPECT_TRUE(Eventually([&] { return listed("Idle") && !listed("Done"); })) << app.Tree();
  app.Screenshot("boot-attention-back");
  quit(app);
}


// What's New opens by itself on the first start of a newer version than the
// one last seen, and its close remembers this version; a start of the
// version seen, or the first start of all, opens nothing and remembers it.
TEST_F(BootRunning, WhatsNewOpensByItselfWhenTheVersionChanged) {
  struct Case {
    const char* settings;  // "" for none
    bool opens;
  } cases[] = {
      {R"({"nadro.desktop.seenVersion": "0.0.9"})", true},
      {R"({"nadro.desktop.seenVersion": "0.1.0"})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    fs::remove_all(data);
    if (*c.settings) home.Seed("data/settings.json", c.settings);
    App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted,
                   .Prepare = [](PortDaemon& d) { d.Events().Greeting({kGateway, kTree}); }});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    auto seen = [&] {
      return readFile(data / "settings.json").find(R"("nadro.desktop.seenVersion": "0.1.0")") != std::string::npos;
    };
    if (c.opens) {
      ASSERT_TRUE(app.WaitFor("heading", "What's New")) << app.Tree();
      // The notes of the releases since the one seen: this one's.
      EXPECT_TRUE(app.WaitFor("label", "0.1.0")) << app.Tree();
      EXPECT_FALSE(seen()) << readFile(data / "settings.json");
      app.Screenshot("boot-whats-new");
      ASSERT_TRUE(app.Click("push button", "Dismiss"));
      EXPECT_TRUE(Eventually([&] { return app.Tree().find("heading: What's New") == std::string::npos; }))
          << app.Tree();
      EXPECT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
    } else {
      ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
      // The window has drawn its rows: a dialog opened at start would be
      // there by now.
      EXPECT_EQ(app.Tree().find("heading: What's New"), std::string::npos) << app.Tree();
    }
    EXPECT_TRUE(Eventually(seen)) << readFile(data / "settings.json");
    quit(app);
  }
}


// The processes running the program at path, but for pid.
std::vector<pid_t> runningCopies(const fs::path& path, pid_t but) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0 || pid == but) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe == path) out.push_back(pid);
  }
  return out;
}

// A copy installed as a package manager installs it (the program in bin/,
// its AppStream metainfo in share/metainfo/) was upgraded while it ran: the
// metainfo lists a newer release. The settings' What's New offers it, its
// "Restart to update" leads to the update dialog's restart, and that starts
// the installed program again with the same arguments.
TEST_F(BootRunning, ANewerVersionInstalledUnderTheRunningCopyIsRestartedInto) {
  fs::path prefix = home.Path("prefix");
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/metainfo");
  for (const auto& e : fs::directory_iterator(fs::path(DeskBinary()).parent_path()))
    fs::copy_file(e.path(), prefix / "bin" / e.path().filename());
  const fs::path program = prefix / "bin/nadro-desk";
  std::ofstream(prefix / "share/metainfo/dev.nadro.Desk.metainfo.xml")
      << "<?xml version=\"1.0\"?>\n<component type=\"desktop-application\"><id>dev.nadro.Desk</id><releases>"
         "<release version=\"0.2.0\" date=\"2027-01-01\"><description><p>Installed underneath.</p></description>"
         "</release><release version=\"0.1.0\"/></releases></component>\n";
  // The version seen is this one: What's New does not open by itself.
  home.Seed("data/settings.json", R"({"nadro.desktop.seenVersion": "0.1.0"})");
  const fs::path work = home.Path("work");
  fs::create_directories(work);
  App app(home, {.Args = {"-dir", work.string()},
                 .Env = {{"NADRO_DATA_DIR", data.string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) { d.Events().Greeting({kGateway, kTree}); },
                 .Program = program.string()});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.Click("entry", nadro::i18n::T("sidebar.searchPlaceholder"))) << app.Tree();
  ASSERT_TRUE(app.Key("ctrl+comma"));
  ASSERT_TRUE(app.Click("push button", nadro::i18n::T("settings.sectionWhatsNew"))) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", nadro::i18n::T("settings.desktopRestartToUpdate"))) << app.Tree();
  EXPECT_NE(app.Tree().find("0.2.0 is available"), std::string::npos) << app.Tree();
  app.Screenshot("boot-installed-update");
  ASSERT_TRUE(app.Click("push button", nadro::i18n::T("settings.desktopRestartToUpdate")));
  // The update dialog: nothing to fetch, so it is ready to restart.
  ASSERT_TRUE(app.WaitFor("push button", nadro::i18n::T("desktopUpdate.restart"))) << app.Tree();
  app.Screenshot("boot-installed-update-ready");
  ASSERT_TRUE(app.Click("push button", nadro::i18n::T("desktopUpdate.restart")));
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  std::vector<pid_t> next;
  EXPECT_TRUE(Eventually([&] { return !(next = runningCopies(program, app.Pid())).empty(); })) << app.Stderr();
  for (pid_t pid : next) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string args(std::istreambuf_iterator<char>(cmd), {});
    EXPECT_NE(args.find(work.string()), std::string::npos) << "started with the same arguments";
    ::kill(pid, SIGTERM);
  }
  for (pid_t pid : next) {
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; i++) std::this_thread::sleep_for(50ms);
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
}


// The columns of the last resize the terminal sent to the daemon; 0 before
// any.
int lastResizeCols(const daemon::PtyEndpoint& pty) {
  int cols = 0;
  static const std::regex resize(R"re("type"\s*:\s*"resize".*"cols"\s*:\s*(\d+))re");
  for (const std::string& m : pty.Received()) {
    std::smatch got;
    if (std::regex_search(m, got, resize)) cols = std::stoi(got[1].str());
  }
  return cols;
}

// A narrower window gives the attached terminal fewer columns, which the
// host's pane is resized to.
TEST_F(BootRunning, ANarrowerWindowResizesTheTerminalOnTheHost) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) { d.Events().Greeting({kGateway, kTree}); }});
  ASSERT_EQ(app.StartError(), "");
  unsigned long xid = app.WaitWindow();
  ASSERT_NE(xid, 0u) << app.Stderr();
  auto& pty = app.Daemon()->Pty();
  ASSERT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  int before = 0;
  ASSERT_TRUE(Eventually([&] { return (before = lastResizeCols(pty)) > 0; })) << pty.Received().size();
  ASSERT_TRUE(xdotool("windowsize --sync " + std::to_string(xid) + " 1100 700"));
  EXPECT_TRUE(Eventually([&] { return lastResizeCols(pty) > 0 && lastResizeCols(pty) < before; }))
      << lastResizeCols(pty) << " columns, were " << before;
  app.Screenshot("boot-resized");
  quit(app);
}

}  // namespace
}  // namespace testkit::e2e
