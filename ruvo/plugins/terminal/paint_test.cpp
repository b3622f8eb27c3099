// The grid painter over the real emulator, drawn by the headless window's
// software renderer and read back pixel by pixel.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/ui/headless.h"
#include "testing/eventually.h"

namespace ruvo::plugins::terminal {
namespace {

using namespace std::chrono_literals;

base::Error loadReal() {
  static const base::Error e = [] {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    return Load();
  }();
  return e;
}

// A stream that says nothing until it is closed: the test feeds the
// session's emulator itself.
class quietConn : public Conn {
 public:
  base::Result<size_t> Read(char*, size_t) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_; });
    return base::Error::New("EOF");
  }
  base::Result<size_t> Write(std::string_view b) override { return b.size(); }
  base::Error Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

ui::Color hexc(const char* s) { return ui::parseHex(s).first; }

std::shared_ptr<const Theme> testTheme() {
  Theme th = DarkTheme();
  th.Background = hexc("#202020");
  th.Foreground = hexc("#d0d0d0");
  th.Cursor = hexc("#00ff00");
  th.CursorText = hexc("#000000");
  th.Selection = hexc("#3050ff");
  th.Palette[1] = hexc("#ff0000");
  return std::make_shared<const Theme>(th);
}

constexpr int kW = 400, kH = 200;

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(loadReal()); }
  // The session's tasks hold it until they end; it goes before the window
  // whose clock it uses.
  void TearDown() override {
    if (!term) return;
    term->Close();
    std::weak_ptr<Terminal> w = term;
    term.reset();
    EXPECT_TRUE(testkit::Eventually([&] { return w.expired(); }));
  }

  void open(std::function<void(Options&)> edit = nullptr) {
    tester = ui::NewTester(
        [this](ui::Context& c) {
          ui::Box(c).Size(kW, kH).Draw([this](ui::Painter& p, ui::Rect r) { v.paint(p, r); });
        },
        kW, kH);
    Options o;
    o.Conn = std::make_shared<quietConn>();
    o.Theme = o.DarkTheme = testTheme();
    o.Clock = &tester->clock;
    if (edit) edit(o);
    auto t = Terminal::New(o);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    term = *t;
    term->bindHooks([this] { draws++; }, [this] { repaints++; });
    v.t = term.get();
    v.blinkStart = tester->clock.Now();
    frame();  // the first paint sizes the grid
  }
  void frame() {
    tester->Frame();
    img = tester->h->image();
  }
  ui::Color px(int x, int y) const {
    if (x < 0 || y < 0 || x >= img.W || y >= img.H) return {};
    const uint8_t* p = img.Pix.data() + size_t(y) * size_t(img.Stride) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // The pixel at a cell's centre, or at (dx, dy) pixels into it.
  ui::Color cell(int col, int row, int dx = -1, int dy = -1) const {
    return px(v.ox + col * v.cellW + (dx < 0 ? v.cellW / 2 : dx), v.oy + row * v.cellH + (dy < 0 ? v.cellH / 2 : dy));
  }
  // Pixels of the cells from col over n columns that are nearly black.
  int darkPixels(int col, int row, int n) const {
    int k = 0;
    for (int y = 0; y < v.cellH; y++)
      for (int x = 0; x < n * v.cellW; x++) {
        ui::Color c = cell(col, row, x, y);
        if (int(c.R) + c.G + c.B < 40) k++;
      }
    return k;
  }
  // The smallest R+G+B in a cell.
  int darkest(int col, int row) const {
    int m = 765;
    for (int y = 0; y < v.cellH; y++)
      for (int x = 0; x < v.cellW; x++) {
        ui::Color c = cell(col, row, x, y);
        m = std::min(m, int(c.R) + c.G + c.B);
      }
    return m;
  }
  ui::Color pal(int i) const { return testTheme()->Palette[size_t(i)]; }

  std::unique_ptr<ui::Tester> tester;
  view v;
  std::shared_ptr<Terminal> term;
  ui::RGBAImage img;
  int draws = 0;
  std::atomic<int> repaints{0};
};

TEST_F(PaintTest, CellBackgrounds) {
  open();
  EXPECT_EQ(term->Size(), std::make_pair(v.cols, v.rows));
  struct {
    const char* name;
    std::string bytes;
    int col;
    ui::Color want;
  } cases[] = {
      {"default background", "", 5, hexc("#202020")},
      {"palette background", "\33[41m   ", 1, hexc("#ff0000")},
      {"direct colour", "\33[48;2;1;2;3m   ", 1, ui::RGB(1, 2, 3)},
      {"inverse video takes the foreground", "\33[7m   ", 1, hexc("#d0d0d0")},
      {"bright palette entry", "\33[101m   ", 1, pal(9)},
  };
  for (auto& c : cases) {
    term->Feed("\33[m\33[2J\33[2;1H" + c.bytes + "\33[m\33[10;1H");
    frame();
    EXPECT_EQ(cell(c.col, 1), c.want) << c.name;
    EXPECT_EQ(cell(c.col, 0), hexc("#202020")) << c.name << ": the row above";
  }
  // Outside the grid, the padding shows the terminal's background.
  EXPECT_EQ(px(1, 1), hexc("#202020"));
}

TEST_F(PaintTest, CursorBlinksWhileFocusedAndIsAnOutlineOtherwise) {
  open();
  v.focused = true;
  term->Feed("ab");
  auto start = tester->clock.Now();
  v.blinkStart = start;
  frame();
  const ui::Color green = hexc("#00ff00"), bg = hexc("#202020");
  EXPECT_EQ(cell(2, 0), green) << "a solid block in the first half of the period";
  EXPECT_EQ(cell(1, 0, 0, 1), bg) << "the cell before is not covered";

  // The blink timer asks for a repaint when the phase turns.
  int before = repaints.load();
  tester->clock.Advance(599ms);
  EXPECT_EQ(repaints.load(), before);
  tester->clock.Advance(1ms);
  EXPECT_EQ(repaints.load(), before + 1);
  frame();
  EXPECT_EQ(cell(2, 0), bg) << "hidden for the second 600 ms";
  tester->clock.Advance(600ms);
  EXPECT_GE(repaints.load(), before + 2);
  frame();
  EXPECT_EQ(cell(2, 0), green) << "shown again";

  // A key restarts the phase: 700 ms in the cursor would be hidden, but
  // the phase began 100 ms ago.
  tester->clock.Advance(700ms);
  v.blinkStart = tester->clock.Now() - 100ms;
  frame();
  EXPECT_EQ(cell(2, 0), green);

  // Unfocused: steady, and a block becomes a one-pixel outline.
  v.focused = false;
  tester->clock.Advance(600ms);
  frame();
  EXPECT_EQ(cell(2, 0), bg) << "the inside stays clear";
  EXPECT_EQ(cell(2, 0, 0, v.cellH / 2), green) << "left edge";
  EXPECT_EQ(cell(2, 0, v.cellW - 1, v.cellH / 2), green) << "right edge";
  EXPECT_EQ(cell(2, 0, v.cellW / 2, 0), green) << "top edge";
  EXPECT_EQ(cell(3, 0, 0, v.cellH / 2), bg) << "nothing past the cell";
}

TEST_F(PaintTest, CursorStylesAndTheWideTail) {
  open();
  v.focused = true;
  const ui::Color green = hexc("#00ff00"), bg = hexc("#202020");
  const int t = std::max(1, int(std::lround(1.5 * v.scale)));
  struct {
    const char* name;
    std::string bytes;
    int col;
    ui::Color centre, left, bottom;
  } cases[] = {
      {"steady bar", "\33[6 q", 0, bg, green, bg},
      {"steady underline", "\33[4 q", 0, bg, bg, green},
      {"steady block", "\33[2 q", 0, green, green, green},
  };
  for (auto& c : cases) {
    term->Feed("\33[2J\33[H" + c.bytes);
    frame();
    EXPECT_EQ(cell(c.col, 0), c.centre) << c.name;
    EXPECT_EQ(cell(c.col, 0, 0, 2), c.left) << c.name;
    EXPECT_EQ(cell(c.col, 0, v.cellW / 2, v.cellH - 1), c.bottom) << c.name;
    EXPECT_EQ(cell(c.col, 0, t, 2), c.centre == bg ? bg : green) << c.name << ": bar width";
  }
  // On a wide character's tail the cursor covers both cells, and the
  // character's glyph is drawn over it in the cursor-text colour.
  term->Feed("\33[2J\33[H\xe4\xb8\xad\33[1;2H");
  frame();
  ASSERT_TRUE(v.cursor.WideTail);
  EXPECT_EQ(cell(0, 0, 1, 1), green);
  EXPECT_EQ(cell(1, 0, v.cellW - 2, 1), green);
  EXPECT_GT(darkPixels(0, 0, 2), 4) << "the glyph in the cursor-text colour";
}

TEST_F(PaintTest, CompositionHidesTheCursorAndShowsAtItsCell) {
  open();
  v.focused = true;
  term->Feed("\33[2 q\33[41m    \33[m\33[1;2H");
  v.preedit = "xyz";
  frame();
  EXPECT_NE(cell(1, 0, 1, 1), hexc("#00ff00")) << "no cursor while composing";
  EXPECT_EQ(cell(1, 0, 1, 1), hexc("#202020")) << "the composition's background over the red cell";
  EXPECT_EQ(cell(1, 0, 1, v.cellH - 1), hexc("#d0d0d0")) << "underlined";
  v.preedit.clear();
  frame();
  EXPECT_EQ(cell(1, 0, 1, 1), hexc("#00ff00"));
}

TEST_F(PaintTest, SelectionAndSearchHighlights) {
  open();
  term->Feed("xx   needle   needle");
  {
    auto l = term->lock();
    vt::Terminal* e = term->emulator();
    auto [a, aok] = e->CellAt(2, 0);
    auto [b, bok] = e->CellAt(4, 0);
    ASSERT_TRUE(aok && bok);
    vt::Selection sel{sizeof(vt::Selection), a, b, false};
    e->SetSelection(&sel);
  }
  frame();
  EXPECT_EQ(cell(3, 0), hexc("#3050ff"));
  EXPECT_EQ(cell(5, 0, 1, 1), hexc("#202020"));

  term->Search("needle");
  for (int i = 0; i < 1000; i++) {
    auto l = term->lock();
    if (!term->drive()) break;
  }
  ASSERT_EQ(term->SearchStatus().Total, 2);
  frame();
  // The current match (the last one: the search starts from the bottom)
  // and the other one, at their cells' top pixel row (above the letters).
  EXPECT_EQ(cell(14, 0, 1, 0), hexc("#f2a57e"));
  EXPECT_EQ(cell(19, 0, 1, 0), hexc("#f2a57e"));
  EXPECT_EQ(cell(5, 0, 1, 0), hexc("#ffe082"));
  EXPECT_EQ(cell(12, 0, 1, 0), hexc("#202020"));
  // The letters of a match are drawn in the search text colour (black),
  // not in the light foreground: the letter's darkest pixel shows it.
  EXPECT_LT(darkest(5, 0), 300);
  EXPECT_LT(darkest(14, 0), 300);
  term->EndSearch();
  frame();
  EXPECT_EQ(cell(14, 0, 1, 0), hexc("#202020"));
}

TEST_F(PaintTest, PaddingColourExtendsEdgeBackgrounds) {
  open([](Options& o) { o.PaddingColor = 2; });
  const int cols = v.cols;
  const int rightPad = kW - 1, leftPad = 1;
  struct {
    const char* name;
    std::string bytes;
    ui::Color right, left;
  } cases[] = {
      {"a lone inverse cell draws a cursor: not extended", "\33[1;" + std::to_string(cols) + "H\33[7m \33[m",
       hexc("#202020"), hexc("#202020")},
      {"two inverse cells are a background", "\33[1;" + std::to_string(cols - 1) + "H\33[7m  \33[m",
       hexc("#d0d0d0"), hexc("#202020")},
      {"a span from column 0 extends left", "\33[1;1H\33[41m  \33[m", hexc("#202020"), hexc("#ff0000")},
  };
  for (auto& c : cases) {
    term->Feed("\33[m\33[2J" + c.bytes + "\33[5;1H");
    frame();
    EXPECT_EQ(px(rightPad, v.oy + v.cellH / 2), c.right) << c.name;
    EXPECT_EQ(px(leftPad, v.oy + v.cellH / 2), c.left) << c.name;
  }
  // The top band takes the first row's colours over their columns.
  EXPECT_EQ(px(leftPad, 1), hexc("#ff0000"));
  EXPECT_EQ(px(v.ox + 5 * v.cellW, 1), hexc("#202020"));
}

TEST_F(PaintTest, AStuckSynchronizedUpdateEndsAfterOneSecond) {
  open();
  term->Feed("\33[?2026h\33[41m    \33[m");
  frame();
  EXPECT_EQ(cell(1, 0), hexc("#202020")) << "held: the earlier snapshot";
  tester->clock.Advance(900ms);
  frame();
  EXPECT_EQ(cell(1, 0), hexc("#202020"));
  tester->clock.Advance(200ms);
  frame();
  EXPECT_EQ(cell(1, 0), hexc("#ff0000"));
  auto l = term->lock();
  EXPECT_FALSE(term->emulator()->Mode(2026));
  EXPECT_FALSE(term->hold().first);
}

TEST_F(PaintTest, ImagesInTheirLayers) {
  open();
  // 2x2 opaque blue pixels placed over two cells, with a red cell
  // background under the first cell.
  const std::string blue = "AAD//wAA//8AAP//AAD//w==";
  struct {
    const char* name;
    int32_t z;
    ui::Color first, second;  // the cell with a background, the one without
  } cases[] = {
      {"over the text", 5, hexc("#0000ff"), hexc("#0000ff")},
      {"under the text, over the backgrounds", -1, hexc("#0000ff"), hexc("#0000ff")},
      {"under the backgrounds", -1073741825, hexc("#ff0000"), hexc("#0000ff")},
  };
  for (auto& c : cases) {
    term->Feed("\33_Ga=d,d=A\33\\\33[m\33[2J\33[2;2H\33[41m \33[m\33[2;2H\33_Ga=T,f=32,s=2,v=2,i=9,c=2,r=1,z=" +
               std::to_string(c.z) + ";" + blue + "\33\\");
    frame();
    EXPECT_EQ(cell(1, 1), c.first) << c.name;
    EXPECT_EQ(cell(2, 1), c.second) << c.name;
    EXPECT_EQ(cell(3, 1), hexc("#202020")) << c.name << ": nothing past the placement";
    EXPECT_EQ(v.images.size(), 1u);
  }
  // A deleted image loses its bitmap.
  term->Feed("\33_Ga=d,d=I,i=9\33\\");
  frame();
  EXPECT_TRUE(v.images.empty());
  EXPECT_TRUE(v.bitmaps.empty());
  EXPECT_EQ(cell(2, 1), hexc("#202020"));
}

TEST_F(PaintTest, AClosedSessionShowsTheThemeBackground) {
  open([](Options& o) {
    Theme th = *testTheme();
    th.Background = hexc("#123456");
    o.Theme = o.DarkTheme = std::make_shared<const Theme>(th);
  });
  term->Feed("\33[41m          ");
  frame();
  ASSERT_EQ(cell(1, 0), hexc("#ff0000"));
  term->Close();
  frame();
  EXPECT_EQ(cell(1, 0), hexc("#123456"));
  EXPECT_EQ(px(kW / 2, kH / 2), hexc("#123456"));
}

TEST_F(PaintTest, OutputAsksForOneRepaintPerPaint) {
  open();
  int before = repaints.load();
  term->Feed("a");
  term->Feed("b");
  EXPECT_EQ(repaints.load(), before + 1);
  frame();
  term->Feed("c");
  EXPECT_EQ(repaints.load(), before + 2);
}

}  // namespace
}  // namespace ruvo::plugins::terminal
