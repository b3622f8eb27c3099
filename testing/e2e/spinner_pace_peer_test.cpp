// A working agent's spinner repaints the window at the pace its small arc
// moves, not at every refresh of the display, also behind the session
// screen's offline card, whose frosted backdrop makes every frame under it
// redraw the whole window. The app logs its frames (RUVO_FRAME_STATS=all);
// the test counts those made over a spell in which only the spinner moves.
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

constexpr auto kSettle = 3s;
constexpr auto kSpell = 4s;

// kTree with its agent working: its sidebar row shows the 9-point loader.
std::string workingTree() {
  std::string t = kTree;
  const std::string idle = R"("agentStatus":"idle")";
  t.replace(t.find(idle), idle.size(), R"("agentStatus":"working")");
  return t;
}

struct PaceCase {
  const char* name;
  bool offline;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class SpinnerPace : public ::testing::TestWithParam<PaceCase> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

TEST_P(SpinnerPace, AWorkingRowsSpinnerTakesAFractionOfTheFrames) {
  const PaceCase& c = GetParam();
  Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_FRAME_STATS", "all"}};
  o.Daemon = DaemonChoice::Scripted;
  o.Prepare = [](PortDaemon& d) {
    d.Events().Greeting({kGateway, workingTree()});
    d.Transcripts().SetRows("s1", {userRow("u1", "Why does login fail?")});
  };
  App app(home, o);
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("table row", "Why does login fail?")) << app.Tree();
  if (c.offline) {
    auto& events = app.Daemon()->Events();
    events.Refuse(daemon::Reply::Error(503, "stopped"));
    events.CloseAll(1001, "going away");
    ASSERT_TRUE(app.WaitFor("dialog", "Can't reach the nadro daemon")) << app.Tree();
  }
  std::this_thread::sleep_for(kSettle);
  int before = app.Frames().All();
  std::this_thread::sleep_for(kSpell);
  int frames = app.Frames().All() - before;
  app.Screenshot(std::string("spinner-pace-") + c.name);
  // The loader's arc (radius 3.75) moves 26 pixels a second: at a 60 Hz
  // display every second refresh, 120 frames in the spell; one a refresh
  // would be 240. Without the spinner turning, the focused composer's caret
  // and the git status refresh make a dozen at most.
  EXPECT_GE(frames, 40) << "the spinner stood still";
  EXPECT_LE(frames, 170) << "frames in " << std::chrono::seconds(kSpell).count() << " s of a turning 9-point spinner";
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, SpinnerPace,
                         ::testing::Values(PaceCase{"Chat", false}, PaceCase{"Offline", true}),
                         [](const ::testing::TestParamInfo<PaceCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace testkit::e2e
