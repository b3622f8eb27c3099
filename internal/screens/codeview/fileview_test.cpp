#include "internal/screens/codeview/fileview.h"

#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/palette.h"
#include "internal/theme/theme.h"

namespace nadro::codeview {
namespace {

namespace platform = ruvo::platform;

std::string lines(int n, std::string_view prefix = "line ") {
  std::string s;
  for (int i = 1; i <= n; i++) s += std::string(prefix) + std::to_string(i) + (i < n ? "\n" : "");
  return s;
}

TEST(FileViewRows, AnnotationRowsFollowTheirLine) {
  FileView v("a.txt", lines(5));
  v.SetAnnotations({3, 3});
  std::vector<frow> want = {{0, false}, {1, false}, {2, false}, {2, true}, {3, false}, {4, false}};
  EXPECT_EQ(v.Rows(), want);
  // Line 4 keeps its key when the annotation above it goes away.
  ui::Key line4 = FileView::frowKey(v.Rows()[4]);
  EXPECT_FALSE(line4 == FileView::frowKey(v.Rows()[3]));
  v.SetAnnotations({});
  EXPECT_EQ(v.Rows().size(), 5u);
  EXPECT_TRUE(FileView::frowKey(v.Rows()[3]) == line4);
  FileView empty("e.txt", "");
  // An empty text is one empty line for the highlighter; the gutter has
  // at least three digits either way.
  EXPECT_EQ(digits(empty.Doc->Len()), 1);
}

TEST(FileViewSelectedText, Table) {
  FileView v("a.txt", lines(6));
  struct Case {
    int anchor, head;
    std::string want;
  } cases[] = {
      {5, 2, "line 2\nline 3\nline 4\nline 5"},
      {0, 4, ""},
      {3, 3, "line 3"},
      {5, 99, "line 5\nline 6"},
  };
  for (const auto& tc : cases) {
    v.Select(tc.anchor, tc.head);
    EXPECT_EQ(v.SelectedText(), tc.want) << tc.anchor << "," << tc.head;
  }
  // A shorter text keeps the selection; the copy stops at its last line.
  v.Select(2, 5);
  v.SetText(lines(3, "new "));
  EXPECT_EQ(v.Selection(), std::make_pair(2, 5));
  EXPECT_EQ(v.SelectedText(), "new 2\nnew 3");
}

TEST(FileViewScrollToLine, TargetsTheLinesOwnRow) {
  FileView v("a.txt", lines(50));
  v.SetAnnotations({10, 20});
  struct Case {
    int line;
    int64_t row;
  } cases[] = {{10, 9}, {11, 11}, {20, 20}, {21, 22}, {0, 0}, {-4, 0}, {99, 51}};
  for (const auto& tc : cases) {
    v.List().req = {};
    v.ScrollToLine(tc.line);
    EXPECT_TRUE(v.List().req.set) << tc.line;
    EXPECT_EQ(v.List().req.row, tc.row) << tc.line;
    EXPECT_EQ(v.List().req.align, 1) << tc.line;
  }
  // An empty text is one empty line: every line asked for goes to its row,
  // never to the note under it.
  for (const std::vector<int>& notes : {std::vector<int>{}, std::vector<int>{1}}) {
    FileView empty("a.txt", "");
    empty.SetAnnotations(notes);
    for (int line : {1, 3, 0, -2}) {
      empty.List().req = {};
      empty.ScrollToLine(line);
      EXPECT_TRUE(empty.List().req.set) << line << " with " << notes.size() << " notes";
      EXPECT_EQ(empty.List().req.row, 0) << line << " with " << notes.size() << " notes";
    }
  }
}

// A file view in a headless window; rows are 18 points high below the
// list's 8-point top padding.
struct ViewWin {
  kit::Win w{600, 400};
  std::unique_ptr<FileView> v;
  explicit ViewWin(std::string text, std::string path = "main.go") {
    v = std::make_unique<FileView>(path, text);
    w.view = [this](ui::Context& c) {
      ui::Column(c).Fill().Children([&] { v->View(c, *PaletteOf(c)); });
    };
    w.settle();
    w.settle();
  }
  static float y(int line) { return 8 + 18 * float(line - 1) + 9; }
};

TEST(FileViewWindow, ClicksSelectAndCtrlCCopies) {
  ViewWin t(lines(12));
  t.w.host().clipboard = "before";
  t.w.key(platform::Key(platform::keys::A + 2), platform::ModCommand);
  EXPECT_EQ(t.w.host().clipboard, "before") << "no selection: nothing copied";
  t.w.click(30, ViewWin::y(7));
  t.w.click(30, ViewWin::y(3), 0, platform::ModShift);
  EXPECT_EQ(t.v->Selection(), std::make_pair(3, 7));
  t.w.key(platform::Key(platform::keys::A + 2), platform::ModCommand);
  EXPECT_EQ(t.w.host().clipboard, "line 3\nline 4\nline 5\nline 6\nline 7");
  t.w.click(30, ViewWin::y(9));
  EXPECT_EQ(t.v->Selection(), std::make_pair(9, 9));
  // The list is named by the path for assistive technology.
  EXPECT_TRUE(t.w.node(ui::RoleList, "main.go"));
}

TEST(FileViewWindow, HorizontalScrollLimits) {
  ViewWin t(std::string(300, 'x') + "\nshort");
  auto scroll = [&](float dx, float dy, platform::Modifiers mods) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = 200;
    e.Y = 30;
    e.DX = dx;
    e.DY = dy;
    e.Mods = mods;
    t.w.send(e);
  };
  ASSERT_GT(t.v->maxOffset, 0);
  struct Case {
    float dx, dy;
    platform::Modifiers mods;
    float want;  // negative: the limit
  } cases[] = {
      {40, 0, 0, 40},                  // horizontal swipe
      {5, 30, 0, 40},                  // mostly vertical: the list's
      {0, 25, platform::ModShift, 65},  // Shift turns a wheel sideways
      {-500, 0, 0, 0},                 // never below 0
      {1e6f, 0, 0, -1},                // never past the limit
  };
  for (const auto& tc : cases) {
    scroll(tc.dx, tc.dy, tc.mods);
    float want = tc.want < 0 ? t.v->maxOffset : tc.want;
    EXPECT_FLOAT_EQ(t.v->ScrollX(), want) << tc.dx << "," << tc.dy;
  }
  // Wrapped lines do not scroll sideways.
  t.v->Wrap = true;
  t.w.settle();
  scroll(-30, 0, 0);
  EXPECT_FLOAT_EQ(t.v->ScrollX(), t.v->maxOffset);
  // A text that fits clamps an earlier offset back to 0.
  t.v->Wrap = false;
  t.v->SetText("short");
  t.w.settle();
  t.w.settle();
  EXPECT_EQ(t.v->maxOffset, 0);
  EXPECT_EQ(t.v->ScrollX(), 0);
}

TEST(FileViewWindow, DragOverLineNumbersAsksForARange) {
  ViewWin t(lines(20));
  std::vector<std::pair<LineRef, LineRef>> asked;
  t.v->OnComment = [&](LineRef a, LineRef b) { asked.push_back({a, b}); };
  t.w.move(30, ViewWin::y(9));
  ASSERT_TRUE(t.w.node(ui::RoleButton, "Comment")) << "hovering a line shows its comment button";
  t.w.press(9, ViewWin::y(9));
  t.w.move(9, ViewWin::y(6));
  t.w.move(9, ViewWin::y(4));
  // While dragging, the range is lit as the selection would be.
  t.w.release(9, ViewWin::y(4));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, (LineRef{0, Side::New, 9}));
  EXPECT_EQ(asked[0].second, (LineRef{0, Side::New, 4}));
  // A secondary press starts nothing.
  t.w.move(30, ViewWin::y(2));
  t.w.press(9, ViewWin::y(2), 1);
  t.w.release(9, ViewWin::y(2), 1);
  EXPECT_EQ(asked.size(), 1u);
}

// Every line number, one digit wide or more, is drawn inside the gutter,
// where the code column's background cannot cover it.
TEST(FileViewPixels, NumbersInsideTheGutter) {
  std::string text;
  for (int i = 1; i <= 12; i++) text += "x\n";
  FileView v("a.txt", text);
  float numCh = 0;
  ruvo::ui::RGBAImage img;
  for (int k = 0; k < 2; k++)
    img = ruvo::ui::Render(
        [&](ui::Context& c) {
          c.SetTheme(&theme::Lookup("nadro").UI());
          numCh = measure(c).numCh;
          ui::Column(c).Fill().Children([&] { v.View(c, *PaletteOf(c)); });
        },
        300, 260, 1);
  const int gutter = int(6 * numCh);
  ASSERT_GT(gutter, 0);
  auto px = [&](int x, int y) {
    const uint8_t* p = &img.Pix[size_t(y * img.Stride + x * 4)];
    return int(p[0]) + p[1] + p[2];
  };
  for (int line = 1; line <= 12; line++) {
    const int y0 = 8 + 18 * (line - 1);
    int lit = 0;
    for (int y = y0; y < y0 + 18; y++)
      for (int x = 0; x < gutter; x++) lit += std::abs(px(x, y) - px(0, y0)) > 60;
    EXPECT_GT(lit, 0) << "line " << line;
  }
}

}  // namespace
}  // namespace nadro::codeview
