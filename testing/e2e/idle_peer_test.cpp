// An idle app draws nothing: once a screen has settled and nothing changes
// on it, the window makes no frames for 10 s but the blinks of a focused
// caret and the redraws of the App's periodic git status refresh; the
// session's offline card, shown while the daemon is away, asks for none
// either. The
// app runs with RUVO_FRAME_STATS=all, so every frame of every window is one
// line on standard error; the test counts those lines over a quiet spell in
// which nothing reaches the app (no input, no accessibility reads).
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

using namespace std::chrono_literals;

// Time for what a screen's arrival started (fades, the first caret blink,
// the accessibility tree going out) to end, then the spell that is counted.
constexpr auto kSettle = 3s;
constexpr auto kSpell = 10s;

// The frames made during a quiet spell after the settle.
int idleFrames(const App& app) {
  std::this_thread::sleep_for(kSettle);
  int before = app.Frames().All();
  std::this_thread::sleep_for(kSpell);
  return app.Frames().All() - before;
}

void prepareChat(PortDaemon& d) {
  d.Events().Greeting({kGateway, kTree});
  d.Transcripts().SetRows("s1", {userRow("u1", "Why does login fail?"),
                                 agentRow("a1", "The session cookie expired early. I fixed the check.")});
}

// The daemon goes away while the chat is open: new event connections are
// refused, the open one closes, and the session shows its offline card.
bool offlineCard(App& app) {
  if (!PickChat(app, "Fix the login bug") || !app.WaitFor("table row", "Why does login fail?")) return false;
  auto& events = app.Daemon()->Events();
  events.Refuse(testkit::daemon::Reply::Error(503, "stopped"));
  events.CloseAll(1001, "going away");
  return app.WaitFor("dialog", "Can't reach the nadro daemon");
}

// The session's chat open, its composer focused.
bool openChat(App& app) {
  return PickChat(app, "Fix the login bug") &&
         app.WaitFor("table row", "The session cookie expired early. I fixed the check.") &&
         app.WaitFor("entry", "Message") && app.Click("entry", "Message");
}

struct IdleCase {
  const char* name;
  DaemonChoice daemon;
  // Brings the app to the screen that then stays still.
  bool (*reach)(App&);
  // The most frames the spell may hold. A screen of a connected host gets
  // one or two from each 4 s git status refresh of the App; a blinking
  // caret adds one each half-period (about two a second). The rest is room
  // for a loaded machine.
  int most;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class Idle : public ::testing::TestWithParam<IdleCase> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

TEST_P(Idle, AStillScreenMakesNoFrames) {
  const IdleCase& c = GetParam();
  Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_FRAME_STATS", "all"}};
  o.Daemon = c.daemon;
  if (c.daemon == DaemonChoice::Scripted) o.Prepare = prepareChat;
  App app(home, o);
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(c.reach(app)) << app.Tree();
  int frames = idleFrames(app);
  app.Screenshot(std::string("idle-") + c.name);
  EXPECT_LE(frames, c.most) << "frames in " << std::chrono::seconds(kSpell).count() << " s of a still screen";
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Idle,
    ::testing::Values(
        // No daemon here: the machines screen, nothing focused.
        IdleCase{"Machines", DaemonChoice::None,
                 [](App& app) { return app.WaitFor("push button", "This machine"); }, 3},
        // The host's main window with the chat open and its composer's caret
        // blinking.
        IdleCase{"Chat", DaemonChoice::Scripted, openChat, 35},
        // The offline card over the chat, the daemon gone.
        IdleCase{"Offline", DaemonChoice::Scripted, offlineCard, 8},
        // The agent's terminal, attached and focused, its cursor blinking.
        IdleCase{"Terminal", DaemonChoice::Scripted,
                 [](App& app) {
                   if (!openChat(app) || !app.Key("ctrl+j")) return false;
                   auto& pty = app.Daemon()->Pty();
                   return pty.WaitAccepted(1, std::chrono::seconds(30)) && app.WaitFor("", "attached") &&
                          pty.Send("pane says hello\r\n", false) >= 1 && app.Click("", "Terminal");
                 },
                 35}),
    [](const ::testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace testkit::e2e
