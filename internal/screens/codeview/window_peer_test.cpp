// A diff review in a real toolkit window on Xvfb: this program, with
// NADRO_CODEVIEW_WINDOW set to a git repository, shows the working-tree
// review of src/a.txt; this process drives it with xdotool and reads it
// through libatspi. The window reports each added comment on standard
// output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/screens/codeview/git_test_fixture.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::codeview {
namespace {

namespace window = testkit::window;

using testkit::darwin::Say;

std::string escaped(const std::string& s) {
  std::string o;
  for (char ch : s) o += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return o;
}

std::string numbered(int n, int changed) {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  return s;
}

// The window's side; runs only in the child process, until killed.
TEST(CodeviewWindowApp, Run) {
  const char* repo = std::getenv("NADRO_CODEVIEW_WINDOW");
  if (!repo) GTEST_SKIP() << "the window side of CodeviewWindow";
  testkit::darwin::WindowApp app("codeview-window");
  DiffOptions o;
  o.Diff = std::make_shared<gitSession>(repo);
  o.Path = "src/a.txt";
  o.Source = "working-tree";
  o.Update = [&app](std::function<void()> f) { app.Update(std::move(f)); };
  DiffReview review(std::move(o));
  logic::Comments cm;
  cm.OnAdd = [&](logic::QuoteComment q) {
    Say("added " + escaped(q.Quote));
    cm.Quotes.push_back(q);
  };
  ruvo::WindowOptions wo;
  wo.Title = "codeview window";
  wo.Width = 700, wo.Height = 600;
  wo.X = 20, wo.Y = 40;
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Children([&] { review.View(c, &cm); });
  }));
}

// ---- the user's side ----

class CodeviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    session = std::make_unique<gitSession>(repo.path().string());
    session->git("init -q");
    session->git("config user.email t@example.com");
    session->git("config user.name T");
    repo.WriteFile("src/a.txt", numbered(60, 0));
    session->git("add -A");
    session->git("commit -qm one");
    repo.WriteFile("src/a.txt", numbered(60, 30));
    ASSERT_EQ(app.Start("CodeviewWindowApp.Run", {{"NADRO_CODEVIEW_WINDOW", repo.path().string()}}), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
  }
  testkit::atspi::Box box(const std::string& name, AtspiRole role) {
    testkit::atspi::Box b;
    app.Until([&] { return (b = testkit::atspi::Extents(testkit::atspi::First(app.Pid(), testkit::atspi::Named(name, role)).get())).found(); });
    return b;
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }

  testkit::TempDir repo{"codeview-window-repo"};
  std::unique_ptr<gitSession> session;
  testkit::window::Child app;
};

TEST_F(CodeviewWindow, DragTypeAndSaveGivesCardOne) {
  testkit::atspi::Box list = box("Diff", ATSPI_ROLE_INVALID);
  ASSERT_TRUE(list.found()) << "the list never reached the bus:\n" << testkit::atspi::Tree(app.Pid());
  // Unified at 700 points: the header (34), the first gap (32), then new
  // lines 27, 28, 29 at 18 points each.
  auto rowY = [&](int k) { return list.y + 34 + 32 + 18 * k + 9; };
  ASSERT_EQ(window::Xdo("mousemove " + at(list.x + 40, rowY(0))), "");
  testkit::atspi::Box btn = box("Comment", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(btn.found()) << "hovering a line shows its comment button";
  const int bx = btn.x + btn.w / 2;
  ASSERT_EQ(window::Xdo("mousemove " + at(bx, rowY(0)) + " mousedown 1"), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(bx, rowY(1))), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(bx, rowY(2))), "");
  ASSERT_EQ(window::Xdo("mouseup 1"), "");
  ASSERT_TRUE(box("Add a comment…", ATSPI_ROLE_INVALID).found()) << "no editor after the drag";
  ASSERT_EQ(window::Xdo("type --delay 20 'three lines'"), "");
  ASSERT_EQ(window::Xdo("key ctrl+Return"), "");
  const std::string want =
      "added File: src/a.txt:27-29\\nDiff: unstaged changes\\n```diff\\n line 27\\n line 28\\n line 29\\n```";
  ASSERT_TRUE(app.Until([&] { return app.Saw(want); })) << (app.Lines().empty() ? "" : app.Lines().back());
  EXPECT_TRUE(box("three lines", ATSPI_ROLE_INVALID).found()) << "the card shows the comment";
  EXPECT_TRUE(box("1", ATSPI_ROLE_INVALID).found()) << "numbered 1";
}

}  // namespace
}  // namespace nadro::codeview
