// A diff review in a real toolkit window on Xvfb: this program, with
// NADRO_CODEVIEW_WINDOW set to a git repository, shows the working-tree
// review of src/a.txt (or, with NADRO_CODEVIEW_FILE, the file review of that
// path) in the theme NADRO_CODEVIEW_THEME at NADRO_CODEVIEW_WIDTH points;
// this process drives it with xdotool and reads it through libatspi. Files
// written under src/ reach the review as change events, as the host's
// watcher sends them. The window reports each added comment, and each new
// text the review shows, on standard output.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/screens/codeview/git_test_fixture.h"
#include "internal/theme/fonts.h"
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

std::string numbered(int n, int changed, const std::string& with = "CHANGED") {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? with + " " : "line ") + std::to_string(i) + "\n";
  return s;
}

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// The window's side; runs only in the child process, until killed.
TEST(CodeviewWindowApp, Run) {
  const char* repo = std::getenv("NADRO_CODEVIEW_WINDOW");
  if (!repo) GTEST_SKIP() << "the window side of CodeviewWindow";
  testkit::darwin::WindowApp app("codeview-window");
  // The app's own fonts, as at start-up: the code font and its metrics.
  ASSERT_FALSE(theme::RegisterFonts());
  auto session = std::make_shared<gitSession>(repo);
  // Every file written under src/ is one change event.
  std::jthread watch([session, dir = std::string(repo) + "/src"](std::stop_token st) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    while (!st.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
      session->event("change");
    }
    close(fd);
  });
  const std::string file = env("NADRO_CODEVIEW_FILE", "");
  base::Runner tasks(base::BackgroundPool(), [&app](std::function<void()> f) {
    app.Update(std::move(f));
    return true;
  });
  std::unique_ptr<DiffReview> review;
  std::unique_ptr<FileReview> fileReview;
  if (file.empty()) {
    DiffOptions o;
    o.Diff = session;
    o.Path = "src/a.txt";
    o.Source = "working-tree";
    o.Runner = &tasks;
    review = std::make_unique<DiffReview>(std::move(o));
  } else {
    FileOptions o;
    o.Diff = session;
    o.Path = file;
    o.Runner = &tasks;
    o.Preview = [](ui::Context& c, const std::string& path, const std::string& text) {
      return ui::Column(c).Fill().Padding({16, 20}).Children([&] {
        ui::Text(c, "Rendered " + path).FontSize(16);
        ui::Text(c, text).FontSize(12);
      });
    };
    fileReview = std::make_unique<FileReview>(std::move(o));
  }
  logic::Comments cm;
  cm.OnAdd = [&](logic::QuoteComment q) {
    Say("added " + escaped(q.Quote));
    cm.Quotes.push_back(q);
  };
  ruvo::WindowOptions wo;
  wo.Title = "codeview window";
  wo.Width = std::stoi(env("NADRO_CODEVIEW_WIDTH", "700")), wo.Height = 600;
  wo.X = 20, wo.Y = 40;
  const theme::Theme& th = theme::Lookup(env("NADRO_CODEVIEW_THEME", "nadro"));
  int seen = -1, scrolled = -1;
  DiffView* first = nullptr;
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Children([&] {
      if (review)
        review->View(c, &cm);
      else
        fileReview->View(c, &cm);
    });
    // Reports each new text of the working-tree file the review shows.
    if (review && review->Lines() && review->data_()->version != seen) {
      seen = review->data_()->version;
      if (!first) first = review->Lines();
      std::string last;
      for (const fileState& f : review->Lines()->files)
        if (f.lines[1].size() > 29) last = f.lines[1][29];
      Say(std::string(first == review->Lines() ? "same view" : "new view") + ", line 30: " + last);
    }
    // Reports how far the code of the first column is scrolled sideways.
    if (review && review->Lines()) {
      int x = int((*review->Lines()->scrollX)[0]);
      if (x != scrolled) Say("scrolled " + std::to_string(scrolled = x));
    }
  }));
  watch.request_stop();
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
  }
  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"NADRO_CODEVIEW_WINDOW", repo.path().string()});
    ASSERT_EQ(app.Start("CodeviewWindowApp.Run", env), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
  }
  // Hovers the line row at y over x, then drags its comment button (the
  // rightmost of the `buttons` the hovered row shows) down over three rows,
  // types and saves.
  void comment(int x, std::function<int(int)> rowY, const std::string& text, size_t buttons = 1) {
    ASSERT_EQ(window::Xdo("mousemove " + at(x, rowY(0))), "");
    testkit::atspi::Box btn;
    app.Until([&] {
      auto all = testkit::atspi::All(app.Pid(), testkit::atspi::Named("Comment", ATSPI_ROLE_PUSH_BUTTON));
      if (all.size() < buttons) return false;
      for (const auto& r : all) {
        testkit::atspi::Box b = testkit::atspi::Extents(r.get());
        if (b.found() && (!btn.found() || b.x > btn.x)) btn = b;
      }
      return btn.found();
    });
    ASSERT_TRUE(btn.found()) << "hovering a line shows its comment button";
    const int bx = btn.x + btn.w / 2;
    ASSERT_EQ(window::Xdo("mousemove " + at(bx, rowY(0)) + " mousedown 1"), "");
    ASSERT_EQ(window::Xdo("mousemove " + at(bx, rowY(1))), "");
    ASSERT_EQ(window::Xdo("mousemove " + at(bx, rowY(2))), "");
    ASSERT_EQ(window::Xdo("mouseup 1"), "");
    ASSERT_TRUE(box("Add a comment…", ATSPI_ROLE_INVALID).found()) << "no editor after the drag";
    ASSERT_EQ(window::Xdo("type --delay 20 '" + text + "'"), "");
    ASSERT_EQ(window::Xdo("key ctrl+Return"), "");
  }
  void shot(const std::string& name) {
    // Two frames' worth of quiet so the picture holds the last drawing.
    app.Settle(300);
    window::Screenshot(window::WindowOf(app.Pid()), name);
  }
  testkit::atspi::Box box(const std::string& name, AtspiRole role) {
    testkit::atspi::Box b;
    app.Until([&] { return (b = testkit::atspi::Extents(testkit::atspi::First(app.Pid(), testkit::atspi::Named(name, role)).get())).found(); });
    return b;
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }

  void splitCard(const std::string& themeName, const std::string& tag);
  void fileModes(const std::string& themeName, const std::string& tag);

  testkit::TempDir repo{"codeview-window-repo"};
  std::unique_ptr<gitSession> session;
  testkit::window::Child app;
};

TEST_F(CodeviewWindow, DragTypeAndSaveGivesCardOne) {
  start();
  testkit::atspi::Box list = box("Diff", ATSPI_ROLE_INVALID);
  ASSERT_TRUE(list.found()) << "the list never reached the bus:\n" << testkit::atspi::Tree(app.Pid());
  // Unified at 700 points: the header (34), the first gap (32), then new
  // lines 27, 28, 29 at 18 points each.
  auto rowY = [&](int k) { return list.y + 34 + 32 + 18 * k + 9; };
  comment(list.x + 40, rowY, "three lines");
  const std::string want =
      "added File: src/a.txt:27-29\\nDiff: unstaged changes\\n```diff\\n line 27\\n line 28\\n line 29\\n```";
  ASSERT_TRUE(app.Until([&] { return app.Saw(want); })) << (app.Lines().empty() ? "" : app.Lines().back());
  EXPECT_TRUE(box("three lines", ATSPI_ROLE_INVALID).found()) << "the card shows the comment";
  EXPECT_TRUE(box("1", ATSPI_ROLE_INVALID).found()) << "numbered 1";
  shot("codeview-unified-card-dark");

  // Editing the file sends a change event; the same view shows the new
  // text, and the card stays.
  ASSERT_TRUE(app.Until([&] { return app.Saw("same view, line 30: CHANGED 30"); }));
  repo.WriteFile("src/a.txt", numbered(60, 30, "EDITED"));
  ASSERT_TRUE(app.Until([&] { return app.Saw("same view, line 30: EDITED 30"); }))
      << (app.Lines().empty() ? "" : app.Lines().back());
  EXPECT_TRUE(box("three lines", ATSPI_ROLE_INVALID).found()) << "the card survives the reload";
}

// On Linux the code scrolls sideways by the X server's horizontal wheel
// buttons (6 left, 7 right) and by the vertical wheel with Shift held.
TEST_F(CodeviewWindow, SidewaysByXButtonsAndShiftWheel) {
  std::string text = numbered(60, 0);
  text.replace(text.find("line 28\n"), 8, "line 28 " + std::string(300, 'x') + "\n");
  repo.WriteFile("src/a.txt", text);
  start();
  testkit::atspi::Box list = box("Diff", ATSPI_ROLE_INVALID);
  ASSERT_TRUE(list.found());
  // The last sideways offset the window reported.
  auto offset = [&] {
    int x = -1;
    for (const std::string& line : app.Lines())
      if (line.rfind("scrolled ", 0) == 0) x = std::stoi(line.substr(9));
    return x;
  };
  ASSERT_TRUE(app.Until([&] { return offset() == 0; })) << "no offset reported";
  // Over the new line 28: the header, the first gap, lines 25 to 27 and the
  // old line 28 above it.
  ASSERT_EQ(window::Xdo("mousemove " + at(list.x + list.w / 2, list.y + 34 + 32 + 18 * 4 + 9)), "");
  struct Step {
    const char* name;
    std::string xdo;
    bool right;  // moves towards the line's end, else back to its start
  } steps[] = {
      {"button 7", "click 7", true},
      {"button 6", "click --repeat 40 6", false},
      {"Shift with the wheel down", "keydown shift click 5 keyup shift", true},
      {"Shift with the wheel up", "keydown shift click --repeat 40 4 keyup shift", false},
  };
  for (const Step& st : steps) {
    ASSERT_EQ(window::Xdo(st.xdo), "") << st.name;
    if (st.right)
      EXPECT_TRUE(app.Until([&] { return offset() > 0; })) << st.name << ": " << offset();
    else
      EXPECT_TRUE(app.Until([&] { return offset() == 0; })) << st.name << ": " << offset();
  }
  shot("codeview-unified-sideways-dark");
}

// Split at 1000 points: a comment on the new side, the collapsed gaps
// around the hunk; a picture for a person to look at.
void CodeviewWindow::splitCard(const std::string& themeName, const std::string& tag) {
  start({{"NADRO_CODEVIEW_THEME", themeName}, {"NADRO_CODEVIEW_WIDTH", "1000"}});
  testkit::atspi::Box list = box("Diff", ATSPI_ROLE_INVALID);
  ASSERT_TRUE(list.found());
  auto rowY = [&](int k) { return list.y + 34 + 32 + 18 * k + 9; };
  comment(list.x + list.w / 2 + 40, rowY, "split side", 2);
  const std::string want =
      "added File: src/a.txt:27-29\\nDiff: unstaged changes\\n```diff\\n line 27\\n line 28\\n line 29\\n```";
  ASSERT_TRUE(app.Until([&] { return app.Saw(want); })) << (app.Lines().empty() ? "" : app.Lines().back());
  EXPECT_TRUE(box("1", ATSPI_ROLE_INVALID).found());
  shot("codeview-split-card-" + tag);
  // New lines 27 and 28 selected from the gutter (a click, then a Shift
  // click), the pointer resting on a context line below the card:
  // the cells' selected and hovered states for a person to look at.
  const int gutterX = list.x + list.w / 2 + 30;
  ASSERT_EQ(window::Xdo("mousemove " + at(gutterX, rowY(0)) + " click 1"), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(gutterX, rowY(1)) + " keydown shift click 1 keyup shift"), "");
  testkit::atspi::Box card = box("split side", ATSPI_ROLE_INVALID);
  ASSERT_TRUE(card.found());
  ASSERT_EQ(window::Xdo("mousemove " + at(list.x + list.w / 4, card.y + card.h + 60)), "");
  shot("codeview-split-selected-" + tag);
}

TEST_F(CodeviewWindow, SplitWithCardDark) { splitCard("nadro", "dark"); }
TEST_F(CodeviewWindow, SplitWithCardLight) { splitCard("nadro-light", "light"); }

// The file review of a Markdown file: the mode bar over the preview, then
// the source after a click on "Source".
void CodeviewWindow::fileModes(const std::string& themeName, const std::string& tag) {
  repo.WriteFile("src/notes.md", "# Notes\n\nSome *text* here.\n\n```go\nfunc main() {}\n```\n");
  start({{"NADRO_CODEVIEW_THEME", themeName}, {"NADRO_CODEVIEW_FILE", "src/notes.md"}});
  testkit::atspi::Box source = box("Source", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(source.found()) << testkit::atspi::Tree(app.Pid());
  ASSERT_TRUE(box("Preview", ATSPI_ROLE_PUSH_BUTTON).found());
  shot("codeview-file-preview-" + tag);
  ASSERT_EQ(window::Xdo("mousemove " + at(source.x + source.w / 2, source.y + source.h / 2) + " click 1"), "");
  ASSERT_TRUE(box("src/notes.md", ATSPI_ROLE_INVALID).found()) << "the source's line list after the click";
  shot("codeview-file-source-" + tag);
}

TEST_F(CodeviewWindow, FileReviewModeBarDark) { fileModes("nadro", "dark"); }
TEST_F(CodeviewWindow, FileReviewModeBarLight) { fileModes("nadro-light", "light"); }

}  // namespace
}  // namespace nadro::codeview
