// Rows a list builds during layout, met the way a user meets them: pointer
// and wheel events and frames reach the window through its event entry, as
// the platform hands them over, and what the frame shows is read from the
// pixels the headless host drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <string>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/list.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;


std::array<uint8_t, 3> rgb(const RGBAImage& im, int x, int y) {
  const uint8_t* p = &im.Pix[size_t(y * im.Stride + x * 4)];
  return {p[0], p[1], p[2]};
}
std::array<uint8_t, 3> rgb(Color c) { return {c.R, c.G, c.B}; }

// The pixel rectangle (x, y, w, h) covered by a colour, or w = 0 when no
// pixel has it.
std::array<int, 4> extent(const RGBAImage& im, Color c) {
  int x0 = im.W, y0 = im.H, x1 = -1, y1 = -1;
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++)
      if (rgb(im, x, y) == rgb(c)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x1 < 0) return {0, 0, 0, 0};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A window showing, 20 points from its left edge, a list of 1,000
// selectable rows whose heights are estimated at 20: the first hundred are
// 20 high, the rest shortH (4 unless given), so a scroll into them builds
// rows during layout to fill the view. Each row holds a blue 40-point box at its start; one row's
// box is green and opens a popover (a red 30 × 10 panel under the box).
// While hovered, a row also shows a yellow 20-point mark after the box,
// which counts its clicks.
struct LateRows {
  Window w{200, 100};
  Theme light = LightTheme();
  ListState s;
  std::shared_ptr<KeySet> sel = std::make_shared<KeySet>();
  int64_t popRow = -1;
  bool open = true;
  bool inView = false;
  std::set<int64_t> late;  // rows built outside the view function
  std::vector<int64_t> markClicks;  // rows whose mark took a click
  static constexpr Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 160, 0, 255},
      kYellow{240, 200, 0, 255};
  float shortH;

  explicit LateRows(float shortH = 4) : shortH(shortH) {
    s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
    s.Selection = sel;
    // Chosen at the press, so the press alone shows whether it reached its
    // row.
    s.DragSelect = true;
    w.view = [this](Context& c) {
      c.SetTheme(&light);
      inView = true;
      // The list starts 20 points in, clear of the margin popovers keep
      // from the window's edges.
      Row(c).Children([&] {
        Box(c).Size(20, 100);
        List(c, &s, 1000)
            .Rows([this, &c](ListRow& r) {
              int64_t i = r.Index;
              if (!inView) late.insert(i);
              float h = i < 100 ? 20 : this->shortH;
              Row(c).Grow(1).Children([&] {
                Element box = Box(c).Size(40, h).Background(i == popRow ? kGreen : kBlue);
                if (i == popRow)
                  PopoverBase(c, box, &open, [&](Element) { Box(c).Size(30, 10).Background(kRed); });
                if (r.Hovered()) {
                  Element mark = Box(c).Size(20, h).Background(kYellow);
                  if (mark.Clicked()) markClicks.push_back(i);
                }
              });
            })
            .Size(180, 100);
      });
      inView = false;
    };
    send(K::Redraw, 0, 0);
    settle();
  }

  void send(K kind, float x, float y, double dy = 0, bool precise = true) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.DY = dy, e.Precise = precise, e.Clicks = 1;
    w.t->Event(e);
  }
  // One frame, run as the platform runs it when the window asked for one.
  void frame() {
    ASSERT_TRUE(w.host().requested.exchange(false)) << "no frame was asked for";
    send(K::Frame, 0, 0);
  }
  // Frames until the window asks for no more.
  void settle() {
    for (int i = 0; i < 20 && w.host().requested.exchange(false); i++) send(K::Frame, 0, 0);
  }
};

enum How { jump, wheel };

struct Case {
  const char* name;
  How how;
  // The pointer rests on the list, right of the rows' boxes; else beside
  // the list, and moves onto it only to press.
  bool onList;
};

// Where the pointer presses: on a row, right of its box.
constexpr float kX = 150, kY = 50;
float restX(const Case& k) { return k.onList ? kX : 10; }

// The pointer rests while the list moves into the short rows: a jump to
// row 500, or a wheel scroll at the pointer.
void scroll(LateRows& f, const Case& k) {
  f.send(K::PointerMove, restX(k), kY);
  f.settle();
  if (k.how == jump) {
    // The application jumps; the platform then asks the window to redraw.
    f.s.ScrollTo(500, 0);
    f.send(K::Redraw, 0, 0);
  } else {
    f.send(K::Scroll, restX(k), kY, 1e4);
  }
}

// A press at (kX, kY) before any other frame: the pointer moves there
// first when it rested elsewhere.
void press(LateRows& f, const Case& k) {
  if (!k.onList) f.send(K::PointerMove, kX, kY);
  f.send(K::PointerPress, kX, kY);
}

// The row a press at (kX, kY) chooses on the frame the scroll shows.
int64_t rowPressed(const Case& k) {
  LateRows f;
  scroll(f, k);
  f.frame();
  press(f, k);
  f.frame();
  if (f.sel->keys.size() != 1) return -1;
  return *f.sel->keys.begin();
}

// A row built during layout shows, on the frame it first appears, the
// hover of the pointer resting on it and its popover in place, and a press
// on it before any other frame reaches it.
TEST(ListLateRows, ARowBuiltDuringLayoutShowsHoverAndItsPopoverAndTakesAPressOnItsFirstFrame) {
  const Case cases[] = {
      {"a jump under the resting pointer", jump, true},
      {"a wheel scroll under the resting pointer", wheel, true},
      {"a jump with the pointer beside the list", jump, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int64_t row = rowPressed(k);
    ASSERT_GE(row, 100);
    LateRows f;
    f.popRow = row;
    scroll(f, k);
    f.late.clear();
    f.frame();
    ASSERT_TRUE(f.late.count(row)) << row << " was built before layout";
    RGBAImage im = f.w.host().image();
    ASSERT_EQ(im.W, 200);
    // The row's box: four points high across the press's line, 20 points
    // in.
    std::array<int, 4> box = extent(im, LateRows::kGreen);
    ASSERT_GT(box[2], 0) << "the row is not drawn";
    EXPECT_EQ(box[0], 20);
    EXPECT_EQ(box[3], 4);
    EXPECT_LE(box[1], kY);
    EXPECT_GT(box[1] + box[3], kY);
    // The row under a resting pointer is drawn hovered, and it alone.
    std::array<int, 4> hover = extent(im, f.light.SurfaceHover);
    if (k.onList) {
      ASSERT_GT(hover[2], 0) << "no row is drawn hovered";
      EXPECT_EQ(hover[1], box[1]);
      EXPECT_EQ(hover[3], box[3]);
      for (int y = box[1]; y < box[1] + box[3]; y++) EXPECT_EQ(rgb(im, int(kX), y), rgb(f.light.SurfaceHover)) << y;
    } else {
      EXPECT_EQ(hover[2], 0) << "a row is drawn hovered";
    }
    // Its popover is drawn on the same frame, hanging below the row's box
    // from its start.
    std::array<int, 4> panel = extent(im, LateRows::kRed);
    ASSERT_GT(panel[2], 0) << "the row's popover is not drawn";
    EXPECT_EQ(panel[2], 30);
    EXPECT_EQ(panel[3], 10);
    EXPECT_EQ(panel[0], box[0]);
    EXPECT_EQ(panel[1], box[1] + box[3]);
    // A press on the row before any other frame chooses it.
    press(f, k);
    f.frame();
    EXPECT_EQ(f.sel->keys, (std::set<int64_t>{row}));
    f.send(K::PointerRelease, kX, kY);
    f.settle();
    EXPECT_EQ(f.sel->keys, (std::set<int64_t>{row}));
  }
}

// What a row builds only while it is hovered is built on the frame a row
// built during layout first appears under the resting pointer, and a click
// on it before any other frame reaches it.
TEST(ListLateRows, ARowBuiltDuringLayoutBuildsWhatItShowsWhileHoveredOnItsFirstFrame) {
  const Case cases[] = {
      {"a jump under the resting pointer", jump, true},
      {"a wheel scroll under the resting pointer", wheel, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LateRows f;
    scroll(f, k);
    f.late.clear();
    f.frame();
    RGBAImage im = f.w.host().image();
    ASSERT_EQ(im.W, 200);
    // One mark, after the box of the row across the pointer's line.
    std::array<int, 4> mark = extent(im, LateRows::kYellow);
    ASSERT_GT(mark[2], 0) << "no row shows its mark";
    EXPECT_EQ(mark[0], 60);
    EXPECT_EQ(mark[2], 20);
    EXPECT_EQ(mark[3], 4);
    EXPECT_LE(mark[1], kY);
    EXPECT_GT(mark[1] + mark[3], kY);
    // On the row drawn hovered.
    std::array<int, 4> hover = extent(im, f.light.SurfaceHover);
    EXPECT_EQ(hover[1], mark[1]);
    EXPECT_EQ(hover[3], mark[3]);
    ASSERT_EQ(f.markClicks.size(), 0u);
    // A click on the mark before any other frame.
    f.send(K::PointerMove, 70, kY);
    f.send(K::PointerPress, 70, kY);
    f.send(K::PointerRelease, 70, kY);
    f.settle();
    ASSERT_EQ(f.markClicks.size(), 1u);
    EXPECT_TRUE(f.late.count(f.markClicks[0])) << f.markClicks[0] << " was built before layout";
  }
}

// A list that follows its end shows 200 rows 20 high, 20 points from the
// window's left edge; the rows that arrive later are 4 high, but estimated
// at the 20 of the rows seen, so when rows arrive the rows above them are
// built during layout. The rows are selectable; each holds a blue 40-point
// box, or, with bare, builds nothing and is sized by itself.
struct Arriving {
  Window w{200, 100};
  Theme light = LightTheme();
  ListState s;
  std::shared_ptr<KeySet> sel = std::make_shared<KeySet>();
  int64_t n = 200;
  bool bare = false;
  bool inView = false;
  std::set<int64_t> late;  // rows built outside the view function
  uint64_t list = 0;

  explicit Arriving(bool bare) : bare(bare) {
    s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
    s.Selection = sel;
    s.FollowEnd = true;
    w.view = [this](Context& c) {
      c.SetTheme(&light);
      inView = true;
      Row(c).Children([&] {
        Box(c).Size(20, 100);
        list = List(c, &s, n)
            .Rows([this, &c](ListRow& r) {
              if (!inView) late.insert(r.Index);
              float h = r.Index < 200 ? 20 : 4;
              if (this->bare)
                r.row->Height(h);
              else
                Box(c).Size(40, h).Background({0, 0, 255, 255});
            })
            .Size(180, 100)
            .ID();
      });
      inView = false;
    };
    send(K::Redraw, 0, 0);
    settle();
  }
  void send(K kind, float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.Clicks = 1;
    w.t->Event(e);
  }
  void settle() {
    for (int i = 0; i < 20 && w.host().requested.exchange(false); i++) send(K::Frame, 0, 0);
  }
};

// A click on a row that the next frame builds during layout (rows arrived
// at the end of a list following it, between the click and the frame)
// chooses the row, and that frame draws it chosen, whether or not the row
// builds anything of its own.
TEST(ListLateRows, AClickARowBuiltDuringLayoutTookShowsOnThatFrame) {
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "a bare row" : "a row with a box");
    Arriving f(bare);
    // Rows 195 to 199 fill the list: 197 lies across y 50. The pointer
    // leaves the list after the click, so no row is hovered.
    f.send(K::PointerMove, 150, 50);
    f.send(K::PointerPress, 150, 50);
    f.send(K::PointerRelease, 150, 50);
    f.send(K::PointerMove, 10, 50);
    f.n += 10;
    f.late.clear();
    ASSERT_TRUE(f.w.host().requested.exchange(false));
    f.send(K::Frame, 0, 0);
    ASSERT_TRUE(f.late.count(197)) << "the row was built before layout";
    EXPECT_EQ(f.sel->keys, (std::set<int64_t>{197}));
    // Ten rows of 4 below 198 and 199: 197 is the top row, drawn chosen.
    RGBAImage im = f.w.host().image();
    ASSERT_EQ(im.W, 200);
    std::array<int, 4> chosen = extent(im, f.light.Accent);
    ASSERT_GT(chosen[2], 0) << "no row is drawn chosen";
    EXPECT_EQ(chosen[0], bare ? 20 : 60);
    EXPECT_EQ(chosen[0] + chosen[2], 200);
    EXPECT_EQ(chosen[1], 0);
    EXPECT_EQ(chosen[3], 20);
    // The click focused the list, as a click on a row does.
    EXPECT_EQ(f.w.rt().focus.focused, f.list);
    f.settle();
    EXPECT_EQ(f.sel->keys, (std::set<int64_t>{197}));
  }
}

// A wheel glide from row 90 three notches down (120 points), into rows 2
// points high that the list builds during layout as they come into view,
// under a pointer that rests on the list. When the glide has ended, the row
// drawn hovered, with its mark, is the one under the pointer from the frame
// the list comes to rest on, also when the pointer lies on the edge between
// two rows, and a press there chooses it.
TEST(ListLateRows, AWheelGlideIntoRowsBuiltDuringLayoutEndsWithTheRowUnderThePointerHovered) {
  struct Line {
    const char* name;
    float y;
  } lines[] = {{"inside a row", 85}, {"on the edge between two rows", 90}, {"at the last row", 99}};
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    LateRows f(2);
    f.s.ScrollTo(90, 0);
    f.send(K::Redraw, 0, 0);
    f.settle();
    f.send(K::PointerMove, kX, l.y);
    f.settle();
    for (int i = 0; i < 3; i++) f.send(K::Scroll, kX, l.y, 40, false);
    f.late.clear();
    // The hover each frame drew, with where the list stood.
    struct Drawn {
      int64_t anchor;
      double inset;
      std::array<int, 4> hover;
    };
    std::vector<Drawn> drawn;
    for (int i = 0; i < 100 && f.w.host().requested.exchange(false); i++) {
      f.w.t->clock.Advance(std::chrono::milliseconds(16));
      f.send(K::Frame, 0, 0);
      drawn.push_back({f.s.anchor, f.s.inset, extent(f.w.host().image(), f.light.SurfaceHover)});
    }
    ASSERT_FALSE(f.w.host().requested.load()) << "the glide did not end";
    // The frame on which the list came to rest already shows the hover
    // that stays: no frame draws the row the pointer has left.
    auto rest = std::find_if(drawn.begin(), drawn.end(), [&](const Drawn& d) {
      return d.anchor == drawn.back().anchor && d.inset == drawn.back().inset;
    });
    for (auto it = rest; it != drawn.end(); ++it) EXPECT_EQ(it->hover, drawn.back().hover) << "frame " << (it - drawn.begin());
    ASSERT_EQ(f.s.Visible().first, 96);
    EXPECT_FALSE(f.late.empty()) << "no row was built during layout";
    // Rows 96 to 99 fill the top 80 points, rows of 2 below.
    const int64_t under = 100 + int64_t(l.y - 80) / 2;
    const int top = 80 + int(under - 100) * 2;
    RGBAImage im = f.w.host().image();
    ASSERT_EQ(im.W, 200);
    std::array<int, 4> hover = extent(im, f.light.SurfaceHover), mark = extent(im, LateRows::kYellow);
    EXPECT_EQ(hover[1], top);
    EXPECT_EQ(hover[3], 2);
    EXPECT_EQ(mark[1], top);
    EXPECT_EQ(mark[3], 2);
    f.send(K::PointerPress, kX, l.y);
    f.settle();
    EXPECT_EQ(f.sel->keys, (std::set<int64_t>{under}));
    f.send(K::PointerRelease, kX, l.y);
    f.settle();
  }
}

}  // namespace
}  // namespace ruvo::ui
