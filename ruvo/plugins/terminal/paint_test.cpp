// The grid painter over the real emulator, drawn by the headless window's
// software renderer and read back pixel by pixel.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/ui/headless.h"
#include "testing/eventually.h"

namespace ruvo::plugins::terminal {
namespace {

using namespace std::chrono_literals;

using testutil::closeAndWait;
using testutil::loadReal;
using testutil::quietConn;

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
    closeAndWait(term);
  }

  void open(std::function<void(Options&)> edit = nullptr) {
    tester = ui::NewTester(
        [this](ui::Context& c) {
          ui::Box(c).Size(kW, kH).Draw([this](ui::Painter& p, ui::Rect r) { v.paint(p, r); });
        },
        kW, kH);
    tester->h->scale = scale;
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

  float scale = 1;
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

// Decoration lines of a 13-point font at scale 2: two device pixels thick,
// the underline three pixels below the baseline, the strikethrough 3.9
// points above it, the overline at the row's top; dotted and dashed lines
// broken along the row. Spaces carry them, so only the lines are inked.
TEST_F(PaintTest, DecorationsAtThirteenPointsAndScaleTwo) {
  scale = 2;
  open();
  ASSERT_EQ(v.font.size, 13);
  ASSERT_EQ(v.scale, 2);
  const ui::Color fg = hexc("#d0d0d0");
  // Device-pixel rows of cell (1, 1) and the blank row under it in the text
  // colour, relative to the baseline; and the inked columns along the
  // underline's first row.
  auto inkedRows = [&] {
    std::vector<int> out;
    for (int y = 0; y < 2 * v.cellH; y++)
      if (cell(1, 1, v.cellW / 2, y) == fg) out.push_back(y - v.baseline);
    return out;
  };
  auto inkedColumns = [&](int dy) {
    std::string out;
    for (int x = 0; x < 2 * v.cellW; x++) out += cell(0, 1, x, v.baseline + dy) == fg ? '#' : '.';
    return out;
  };
  const int top = -v.baseline;
  struct {
    const char* name;
    const char* sgr;
    std::vector<int> rows;  // empty: not checked (a broken line)
  } cases[] = {
      {"single underline", "4", {3, 4}},
      {"double underline", "4:2", {1, 2, 5, 6}},
      {"strikethrough", "9", {-8, -7}},
      {"overline", "53", {top, top + 1}},
  };
  for (auto& c : cases) {
    term->Feed(std::string("\33[m\33[2J\33[2;1H\33[") + c.sgr + "m    \33[m\33[5;1H");
    frame();
    EXPECT_EQ(inkedRows(), c.rows) << c.name;
  }
  // Dotted: runs of t = 2 pixels, 2t apart. Dashed: a quarter cell inked
  // every half cell.
  term->Feed("\33[m\33[2J\33[2;1H\33[4:4m    \33[m\33[5;1H");
  frame();
  std::string dots;
  for (int x = 0; x < 2 * v.cellW; x++) dots += x % 4 < 2 ? '#' : '.';
  EXPECT_EQ(inkedColumns(3), dots) << "dotted";
  ASSERT_EQ(v.cellW % 4, 0) << "the dashes below fall on whole pixels";
  term->Feed("\33[m\33[2J\33[2;1H\33[4:5m    \33[m\33[5;1H");
  frame();
  std::string dashes;
  for (int x = 0; x < 2 * v.cellW; x++) dashes += x % (v.cellW / 2) < v.cellW / 4 ? '#' : '.';
  EXPECT_EQ(inkedColumns(3), dashes) << "dashed";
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

// The order of the frame's drawing, read from the recorded scene: the
// background, images under the cell backgrounds, the backgrounds, the
// selection, search highlights, images under the text, the solid cursor, the
// text, images over the text, then the letter under the cursor again in the
// cursor-text colour. Each step has a colour (or an image column) of its own.
TEST_F(PaintTest, DrawOrderOnTheRecordedScene) {
  open();
  v.focused = true;
  v.blinkStart = tester->clock.Now();
  const std::string px2 = "AAD//wAA//8AAP//AAD//w==";  // 2x2 blue pixels
  auto image = [&](int id, int col, int z) {
    return "\33[3;" + std::to_string(col + 1) + "H\33_Ga=T,f=32,s=2,v=2,i=" + std::to_string(id) +
           ",c=1,r=1,C=1,z=" + std::to_string(z) + ";" + px2 + "\33\\";
  };
  term->Feed("\33[41m  \33[m needle\r\nselected" + image(1, 0, -1073741825) + image(2, 3, -1) + image(3, 6, 5) +
             "\33[1;5H");
  {
    auto l = term->lock();
    vt::Terminal* e = term->emulator();
    auto [a, aok] = e->CellAt(0, 1);
    auto [b, bok] = e->CellAt(3, 1);
    ASSERT_TRUE(aok && bok);
    vt::Selection sel{sizeof(vt::Selection), a, b, false};
    e->SetSelection(&sel);
  }
  term->Search("needle");
  for (int i = 0; i < 1000; i++) {
    auto l = term->lock();
    if (!term->drive()) break;
  }
  ASSERT_EQ(term->SearchStatus().Total, 1);
  frame();
  const scene::Scene* sc = tester->h->last;
  ASSERT_NE(sc, nullptr);
  auto is = [](scene::Color c, const char* hex) {
    ui::Color w = hexc(hex);
    return c.R == w.R && c.G == w.G && c.B == w.B && c.A == w.A;
  };
  // Each op named by what it draws; unnamed ops are left out.
  std::vector<std::string> steps;
  const float cw = float(v.cellW) / v.scale;
  for (const scene::Op& op : sc->Ops) {
    std::string name;
    if (op.Kind == scene::KindImage) {
      name = "image at column " + std::to_string(int((op.Rect.X - float(v.ox) / v.scale) / cw + 0.5f));
    } else if (op.Kind == scene::KindFill) {
      if (is(op.Color, "#202020") && op.Rect.W >= kW) name = "background";
      else if (is(op.Color, "#ff0000")) name = "cell background";
      else if (is(op.Color, "#3050ff")) name = "selection";
      else if (is(op.Color, "#f2a57e")) name = "search match";
      else if (is(op.Color, "#00ff00")) name = "cursor";
    } else if (op.Kind == scene::KindGlyphs && op.Start < op.End) {
      const scene::Color c = sc->Glyphs[size_t(op.Start)].Color;
      if (is(c, "#d0d0d0")) name = "text";
      else if (is(c, "#000000")) name = "dark text";
    }
    if (!name.empty() && (steps.empty() || steps.back() != name)) steps.push_back(name);
  }
  // The match's letters are dark (search text) and drawn with the row; the
  // letter under the cursor comes last, in the cursor-text colour.
  const std::vector<std::string> want = {
      "background", "image at column 0", "cell background", "selection", "search match", "image at column 3",
      "cursor",     "text",              "dark text",       "text",      "image at column 6", "dark text"};
  EXPECT_EQ(steps, want);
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

// One bitmap per image and generation: frames that change nothing keep it,
// new data under the same id makes a new one and shows it.
TEST_F(PaintTest, ImageBitmapsFollowTheImagesGeneration) {
  open();
  const std::string blue = "AAD//wAA//8AAP//AAD//w==", red = "/wAA//8AAP//AAD//wAA/w==";
  term->Feed("\33[2;2H\33_Ga=T,f=32,s=2,v=2,i=9,c=2,r=1;" + blue + "\33\\");
  frame();
  ASSERT_EQ(v.bitmaps.size(), 1u);
  const auto first = v.bitmaps.at(9);
  EXPECT_EQ(cell(1, 1), hexc("#0000ff"));
  term->Feed("\33[5;1Htext elsewhere");
  frame();
  EXPECT_EQ(v.bitmaps.at(9).bmp, first.bmp) << "the same generation keeps its bitmap";
  term->Feed("\33_Ga=t,f=32,s=2,v=2,i=9;" + red + "\33\\");
  frame();
  ASSERT_EQ(v.bitmaps.size(), 1u);
  EXPECT_NE(v.bitmaps.at(9).gen, first.gen);
  EXPECT_NE(v.bitmaps.at(9).bmp, first.bmp);
  EXPECT_EQ(cell(1, 1), hexc("#ff0000")) << "the new data drawn";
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


std::string b64(const std::string& in) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) s += char(c);
  else if (c < 0x800) s += {char(0xC0 | c >> 6), char(0x80 | (c & 63))};
  else if (c < 0x10000) s += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
  else s += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 63)), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
  return s;
}

TEST_F(PaintTest, PlaceholderCellsShowTheImageAsAPlacementWould) {
  open();
  constexpr int cols = 4, rows = 3;
  const int w = cols * v.cellW, h = rows * v.cellH;
  // Every pixel different from its neighbours.
  std::string rgba;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) rgba += {char(x * 7), char(y * 11), char((x + y) * 3), char(255)};
  // The image goes in chunks of at most 4096 bytes of base64.
  auto send = [&](const std::string& keys) {
    const std::string data = b64(rgba);
    for (size_t at = 0; at < data.size(); at += 4096) {
      const bool more = at + 4096 < data.size();
      term->Feed("\33_G" + (at == 0 ? keys + "," : std::string()) + "m=" + (more ? "1" : "0") + ";" +
                 data.substr(at, 4096) + "\33\\");
    }
  };
  auto region = [&] {
    std::vector<ui::Color> out;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) out.push_back(px(v.ox + v.cellW + x, v.oy + v.cellH + y));
    return out;
  };

  term->Feed("\33[2;2H");
  send("a=T,f=32,q=2,i=5,s=" + std::to_string(w) + ",v=" + std::to_string(h) + ",c=4,r=3");
  term->Feed("\33[8;12H");
  frame();
  const std::vector<ui::Color> placed = region();
  ASSERT_NE(placed.front(), hexc("#202020")) << "the image is drawn";

  term->Feed("\33_Ga=d,d=A,q=2\33\\\33[2J");
  send("a=T,U=1,f=32,q=2,i=5,p=3,s=" + std::to_string(w) + ",v=" + std::to_string(h) + ",c=4,r=3");
  for (int r = 0; r < rows; r++) {
    // The first cell names its row and column; the others continue it.
    std::string line = "\33[" + std::to_string(2 + r) + ";2H\33[38;2;0;0;5m\33[58;2;0;0;3m" + utf8(kPlaceholder) +
                       utf8(kHolderDiacritics[size_t(r)]) + utf8(kHolderDiacritics[0]);
    for (int c = 1; c < cols; c++) line += utf8(kPlaceholder);
    term->Feed(line + "\33[m");
  }
  term->Feed("\33[8;12H");
  frame();
  ASSERT_TRUE(v.images.empty());
  ASSERT_EQ(v.virtuals.size(), 1u);
  EXPECT_EQ(v.lines[1].holders, (std::vector<holderRun>{{1, 4, 5, 3, 0, 0, -1}}));
  const std::vector<ui::Color> held = region();
  int differ = 0;
  for (size_t i = 0; i < placed.size(); i++) differ += placed[i] != held[i];
  EXPECT_EQ(differ, 0) << "of " << placed.size() << " pixels";

  // Without its virtual placement the cells show only their background.
  term->Feed("\33_Ga=d,d=I,i=5,q=2\33\\");
  frame();
  EXPECT_EQ(cell(2, 2), hexc("#202020"));
}

}  // namespace
}  // namespace ruvo::plugins::terminal
