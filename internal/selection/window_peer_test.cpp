// A selection surface in a real toolkit window on Xvfb: this program, with
// NADRO_SELECTION_WINDOW set, shows a controller over 40 rows in a scroll
// container; this process drives it with xdotool, reads the clipboard with
// xclip and the window through libatspi. The window reports its selection
// and quotes on standard output. With NADRO_SCREENSHOT_DIR set the window is
// saved there as PNG at each stage.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/selection/controller.h"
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


namespace nadro::selection {
namespace {

namespace window = testkit::window;

using testkit::darwin::Say;

std::string escaped(const std::string& s) {
  std::string o;
  for (char ch : s) {
    if (ch == '\n')
      o += "\\n";
    else
      o += ch;
  }
  return o;
}

std::string rowText(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Row %02d says the quick brown fox jumps over the lazy dog.", i);
  return buf;
}

class rowsOf : public Doc {
 public:
  std::pair<int, bool> Index(std::string_view key) const override {
    if (key.size() == 6 && key.substr(0, 4) == "row-") {
      int i = (key[4] - '0') * 10 + (key[5] - '0');
      if (i >= 0 && i < 40) return {i, true};
    }
    return {0, false};
  }
  std::string Key(int row) const override {
    char buf[8];
    std::snprintf(buf, sizeof buf, "row-%02d", row);
    return buf;
  }
  int Len() const override { return 40; }
  RowText Text(int row) const override {
    std::string t = rowText(row);
    return {t, int(t.size()), {0}};
  }
};

logic::QuoteComment quoteOn(const std::string& row, int a, int b) {
  logic::QuoteComment q;
  q.ID = "q1";
  q.Transcript = TranscriptAnchor{{row, a}, {row, b}, b - a};
  return q;
}

struct surfaceApp {
  rowsOf doc;
  Cache cache;
  Controller ctl;
  ui::ScrollState scroll;
  Selection said;
  float saidY = 0;

  surfaceApp() {
    ctl.Doc = &doc;
    ctl.Scroll = &scroll;
    ctl.OnScroll = [] { Say("wheel"); };
    // Find hits of "fox" in every row (the one in row 5 current) and a
    // numbered quote mark on row 8, for the screenshots.
    for (int i = 0; i < doc.Len(); i++) ctl.Found[doc.Key(i)] = FindAll(Fold(rowText(i)), Fold("FOX"));
    ctl.Current = {"row-05", ctl.Found["row-05"].front()};
    ctl.Marks = MarksOf({quoteOn("row-08", 4, 20)}, "");
    ctl.OnQuote = [](logic::QuoteComment q) {
      const TranscriptAnchor& a = *q.Transcript;
      Say("quote " + a.Start.Item + ":" + std::to_string(a.Start.Offset) + " " + a.End.Item + ":" +
          std::to_string(a.End.Offset) + " " + std::to_string(a.Length) + " " + escaped(q.Quote));
    };
  }
  void view(ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ctl.Colors = ColorsOf(th);
    ctl.Begin(c);
    if (scroll.Y != saidY) {
      saidY = scroll.Y;
      Say("scroll " + std::to_string(int(scroll.Y)));
    }
    if (!(ctl.Sel == said)) {
      said = ctl.Sel;
      Say("sel " + escaped(ctl.Sel.SelectedText(doc)));
    }
    ui::Element s = ui::Scroll(c).Fill().Background(th.BgDeep).TrackScroll(&scroll);
    ctl.Surface(s);
    s.Children([&] {
      ui::Column(c).Padding({12}).Gap(6).Children([&] {
        float w = ctl.Width(600) - 24;
        for (int i = 0; i < doc.Len(); i++) {
          Block b;
          ui::Span sp;
          sp.Text = rowText(i);
          b.Spans.push_back(sp);
          std::string key = doc.Key(i);
          ctl.TextIn(c, key, 0, cache.Layout(key, b, {"DejaVu Sans", 13, 0}, w), th.Ink);
        }
      });
    });
    ctl.End(c);
  }
};

// The window's side; runs only in the child process, until killed.
TEST(SelectionWindowApp, Run) {
  if (!std::getenv("NADRO_SELECTION_WINDOW")) GTEST_SKIP() << "the window side of SelectionWindow";
  testkit::darwin::WindowApp app("selection-window");
  surfaceApp a;
  ruvo::WindowOptions o;
  o.Title = "selection window";
  o.Width = 600, o.Height = 400;
  o.X = 20, o.Y = 40;
  EXPECT_FALSE(app.Run(o, [&a](ui::Context& c) { a.view(c); }));
}

// ---- the user's side ----

class SelectionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(app.Start("SelectionWindowApp.Run", {{"NADRO_SELECTION_WINDOW", "1"}}), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled("selection window")) != 0; })) << "no window";
    ASSERT_EQ(window::Xdo("windowfocus --sync " + std::to_string(xid)), "");
  }

  void shoot(const std::string& shot) { window::Screenshot(xid, "selection-" + shot); }
  std::vector<std::string> named(AtspiRole role) {
    std::vector<std::string> out;
    for (const auto& a : testkit::atspi::All(app.Pid(), testkit::atspi::OfRole(role)))
      out.push_back(testkit::atspi::Name(a.get()));
    return out;
  }
  bool has(AtspiRole role, const std::string& want) {
    return bool(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want, role)));
  }
  // The screen box of the object named want, once it is there.
  AtspiRect extents(const std::string& want) {
    testkit::atspi::Box b;
    app.Until([&] {
      return (b = testkit::atspi::Extents(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want)).get())).found();
    });
    return AtspiRect{b.x, b.y, b.w, b.h};
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }

  testkit::window::Child app;
  unsigned long xid = 0;
};

TEST_F(SelectionWindow, DragCopyQuoteClicksMenuAndAutoScroll) {
  // Drag from the middle of row 2 into row 4.
  AtspiRect r2 = extents(rowText(2)), r4 = extents(rowText(4));
  ASSERT_GT(r2.width, 0) << "the rows never reached the bus";
  ASSERT_GT(r4.width, 0);
  int y2 = r2.y + r2.height / 2, y4 = r4.y + r4.height / 2;
  ASSERT_EQ(window::Xdo("mousemove " + at(r2.x + r2.width / 2, y2) + " mousedown 1"), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(r2.x + r2.width / 2 + 20, y2 + 10)), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(r4.x + r4.width / 3, y4)), "");
  ASSERT_EQ(window::Xdo("mouseup 1"), "");
  ASSERT_TRUE(app.Until([&] { return app.Last("sel ").find("\\n\\n" + rowText(3) + "\\n\\n") != std::string::npos; }))
      << app.Last("sel ");
  std::string sel = app.Last("sel ");
  // The tail of row 2, the whole of row 3 and the head of row 4.
  std::string tail = sel.substr(0, sel.find("\\n\\n"));
  std::string head = sel.substr(sel.rfind("\\n\\n") + 4);
  EXPECT_FALSE(tail.empty());
  EXPECT_FALSE(head.empty());
  EXPECT_EQ(rowText(2).substr(rowText(2).size() - tail.size()), tail);
  EXPECT_EQ(rowText(4).substr(0, head.size()), head);
  shoot("drag");

  // Ctrl+C puts exactly the selected text on the clipboard.
  ASSERT_EQ(window::Xdo("key ctrl+c"), "");
  std::string want = tail + "\n\n" + rowText(3) + "\n\n" + head;
  EXPECT_TRUE(app.Until([&] { return window::Clipboard() == want; })) << window::Clipboard();

  // The chip shows after release; "c" quotes with the anchor.
  ASSERT_TRUE(app.Until([&] { return has(ATSPI_ROLE_PUSH_BUTTON, "Comment"); }));
  shoot("chip");
  ASSERT_EQ(window::Xdo("key c"), "");
  ASSERT_TRUE(app.Until([&] { return !app.Last("quote ").empty(); }));
  std::string q = app.Last("quote ");
  std::string anchor = "row-02:" + std::to_string(rowText(2).size() - tail.size()) + " row-04:" +
                       std::to_string(head.size()) + " " + std::to_string(want.size()) + " ";
  EXPECT_EQ(q.substr(0, anchor.size()), anchor) << q;
  EXPECT_TRUE(app.Until([&] { return !has(ATSPI_ROLE_PUSH_BUTTON, "Comment"); }));

  // Double click: a word; triple click: the row.
  AtspiRect r6 = extents(rowText(6));
  int y6 = r6.y + r6.height / 2;
  ASSERT_EQ(window::Xdo("mousemove " + at(r6.x + 3, y6) + " click --repeat 2 --delay 60 1"), "");
  EXPECT_TRUE(app.Until([&] { return app.Last("sel ") == "Row"; })) << app.Last("sel ");
  ASSERT_EQ(window::Xdo("sleep 0.7 mousemove " + at(r6.x + 3, y6) + " click --repeat 3 --delay 60 1"), "");
  EXPECT_TRUE(app.Until([&] { return app.Last("sel ") == rowText(6); })) << app.Last("sel ");

  // Right click: the menu a screen reader reads.
  ASSERT_EQ(window::Xdo("mousemove " + at(r6.x + 40, y6) + " click 3"), "");
  EXPECT_TRUE(app.Until([&] {
    auto items = named(ATSPI_ROLE_MENU_ITEM);
    return items == std::vector<std::string>{"Copy", "Comment", "Select All"};
  })) << named(ATSPI_ROLE_MENU_ITEM).size();
  shoot("menu");
  ASSERT_EQ(window::Xdo("key Escape"), "");

  // Scroll down, then drag above the top: the view scrolls back and the
  // selection runs to the top.
  window::Placement f = window::PlacementOf(xid);
  ASSERT_EQ(window::Xdo("mousemove " + at(f.x + 200, f.y + 320) + " click --repeat 10 5"), "");
  bool scrolled = app.Until([&] { return std::atoi(app.Last("scroll ").c_str()) > 100; }, 3000);
  shoot("wheel");
  ASSERT_TRUE(scrolled) << "did not scroll " << app.Saw("wheel") << " " << app.Last("scroll ");
  ASSERT_EQ(window::Xdo("mousemove " + at(f.x + 300, f.y + 200) + " mousedown 1"), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(f.x + 300, f.y + 150) + " mousemove " + at(f.x + 2, f.y - 30)), "");
  EXPECT_TRUE(app.Until([&] { return app.Last("sel ").rfind("Row 00", 0) == 0; }, 10000)) << app.Last("sel ");
  EXPECT_TRUE(app.Until([&] { return app.Last("scroll ") == "0"; })) << app.Last("scroll ");
  EXPECT_EQ(app.Last("sel ").rfind("Row 00 says", 0), 0u) << app.Last("sel ");
  ASSERT_EQ(window::Xdo("mouseup 1"), "");
  shoot("top");
}

}  // namespace
}  // namespace nadro::selection
