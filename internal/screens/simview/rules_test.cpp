// The view's tables and mappings: key usages, device points and scrolls per
// orientation, the posture icons' turn, and the plane checks that keep
// stream data away from the toolkit's stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/screens/simview/simview.h"

namespace nadro::screens::simview {
namespace {

namespace keys = ui::keys;

// Each listed key is checked against its usage, then a sweep over codes 0 to 255 counts the keys
// that map to anything, so a key added to or dropped from usageOf shows up here even when the list
// leaves it out.
TEST(Keys, Usages) {
  struct Case {
    ui::KeyboardKey key;
    int64_t usage;
  } cases[] = {
      {keys::A, 4},          {keys::Z, 29},          {keys::Digit0 + 1, 30}, {keys::Digit9, 38},
      {keys::Digit0, 39},    {keys::Enter, 40},      {keys::Escape, 41},     {keys::Backspace, 42},
      {keys::Tab, 43},       {keys::Space, 44},      {keys::Minus, 45},      {keys::Equals, 46},
      {keys::LeftBracket, 47}, {keys::RightBracket, 48}, {keys::Backslash, 49}, {keys::Semicolon, 51},
      {keys::Apostrophe, 52}, {keys::Grave, 53},     {keys::Comma, 54},      {keys::Period, 55},
      {keys::Slash, 56},     {keys::F1, 58},         {keys::F12, 69},        {keys::Insert, 73},
      {keys::Home, 74},      {keys::PageUp, 75},     {keys::Delete, 76},     {keys::End, 77},
      {keys::PageDown, 78},  {keys::Right, 79},      {keys::Left, 80},       {keys::Down, 81},
      {keys::Up, 82},        {keys::ContextMenu, 0}, {keys::None, 0},        {keys::Back, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(usageOf(c.key), c.usage) << "key " << c.key;
  int handled = 0;
  for (int k = 0; k < 256; k++) handled += usageOf(ui::KeyboardKey(k)) != 0;
  // 26 letters, 10 digits, 12 function keys and the 26 keys named one by one in the switch of
  // usageOf.
  EXPECT_EQ(handled, 74);
}

// Covers both steps of the mapping: the view point becomes a clamped fraction of the picture, then
// the orientation turns it. For landscape_left, (200, 75) is 0.5 across and 0.25 down, which turns
// into (0.25, 0.5); the unknown name "sideways" leaves it at (0.5, 0.25).
TEST(Points, MapThroughTheOrientation) {
  // A 300 × 600 picture in 400 × 300: x 125 to 275.
  const simplayer::Rect box = contentBox(300, 600, 400, 300);
  // The cases below are written for this box, so a different fit stops the test here instead of
  // failing them one after another.
  ASSERT_EQ(box, (simplayer::Rect{125, 0, 150, 300}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* orientation;
    float x, y;
    double fx, fy;
  } cases[] = {
      {"portrait", 50, 150, 0, 0.5},          // the black bar clamps to 0
      {"", 350, 150, 1, 0.5},                 // and to 1
      {"portrait", nan, 150, 0, 0.5},         // not a number: 0
      {"landscape_left", 275, 0, 0, 0},       // top-right corner
      {"landscape_right", 125, 300, 0, 0},    // bottom-left corner
      {"portrait_upside_down", 125, 0, 1, 1},
      {"landscape_left", 200, 75, 0.25, 0.5},
      {"sideways", 200, 75, 0.5, 0.25},
  };
  for (const Case& c : cases) {
    auto p = devicePoint(box, c.orientation, c.x, c.y);
    ASSERT_TRUE(p) << c.orientation;
    // The expected fractions are ones that binary holds exactly, so plain equality is enough.
    EXPECT_EQ(*p, (std::pair{c.fx, c.fy})) << c.orientation << " " << c.x << "," << c.y;
  }
  // A picture without a size and a view without a width both leave an empty box, and the result is
  // then no point at all rather than a clamped one.
  EXPECT_FALSE(devicePoint(contentBox(0, 0, 400, 300), "portrait", 200, 150));
  EXPECT_FALSE(devicePoint(contentBox(300, 600, 0, 300), "portrait", 0, 150));
}

// 15 of 150 points across and 30 of 300 down are both 0.1 of the picture, so the cases differ only
// in their signs.
TEST(Points, ScrollsTurnWithTheScreen) {
  const simplayer::Rect box = contentBox(300, 600, 400, 300);
  struct Case {
    const char* orientation;
    double dx, dy;
  } cases[] = {
      {"portrait", -0.1, -0.1},
      {"landscape_left", -0.1, 0.1},
      {"landscape_right", 0.1, -0.1},
      {"portrait_upside_down", 0.1, 0.1},
  };
  for (const Case& c : cases) {
    auto [dx, dy] = deviceScroll(box, c.orientation, 15, 30);
    EXPECT_DOUBLE_EQ(dx, c.dx) << c.orientation;
    EXPECT_DOUBLE_EQ(dy, c.dy) << c.orientation;
  }
}

// A device orientation, when given, decides alone: 2853 × 2007 with landscape_right stays at 3
// turns. Without one the screen's orientation counts, less one turn at the unfolded size, so
// portrait goes from 0 to 3. Empty and unknown names count as portrait.
TEST(Postures, IconTurns) {
  struct Case {
    simplayer::ScreenConfig cfg;
    int turns;
  } cases[] = {
      {{2853, 2007, "portrait", "", "", true}, 3},
      {{2007, 2853, "landscape_left", "", "", true}, 0},
      {{1000, 2000, "landscape_left", "", "", true}, 1},
      {{2853, 2007, "portrait", "landscape_right", "", true}, 3},
      {{2853, 2007, "landscape_left", "portrait", "", true}, 0},
      {{1000, 2000, "", "", "", true}, 0},
      {{1000, 2000, "upside", "", "", true}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(postureTurns(c.cfg), c.turns) << c.cfg.Width << "×" << c.cfg.Height << " " << c.cfg.Orientation << "/"
                                            << c.cfg.DeviceOrientation;
}

// Makes a picture without row padding. For 101 × 57 the luma plane is 101 × 57 bytes and the
// chroma plane 102 × 29, as both chroma sizes round up.
ui::YUVImage nv12(int w, int h) {
  ui::YUVImage f;
  f.Width = w;
  f.Height = h;
  f.Strides = {w, (w + 1) / 2 * 2, 0};
  f.Planes[0].resize(size_t(w) * size_t(h));
  f.Planes[1].resize(size_t(f.Strides[1]) * size_t((h + 1) / 2));
  f.Matrix = 1;
  return f;
}

TEST(Planes, OnlyFramesThatHoldTheirSizeReachTheToolkit) {
  struct Case {
    const char* name;
    void (*mutate)(ui::YUVImage&);
    bool ok;
  } cases[] = {
      {"as made", [](ui::YUVImage&) {}, true},
      {"odd width, chroma stride 102", [](ui::YUVImage& f) { f = nv12(101, 57); }, true},
      {"zero width", [](ui::YUVImage& f) { f.Width = 0; }, false},
      {"matrix 3", [](ui::YUVImage& f) { f.Matrix = 3; }, false},
      {"luma stride below the width", [](ui::YUVImage& f) { f.Strides[0] = 99; }, false},
      {"odd chroma stride", [](ui::YUVImage& f) { f.Strides[1] = 103; f.Planes[1].resize(103 * 29); }, false},
      {"chroma stride below the width", [](ui::YUVImage& f) { f.Strides[1] = 100; }, false},
      {"short luma", [](ui::YUVImage& f) { f.Planes[0].pop_back(); }, false},
      {"short chroma", [](ui::YUVImage& f) { f.Planes[1].pop_back(); }, false},
      {"zero stride", [](ui::YUVImage& f) { f.Strides[0] = 0; }, false},
      {"negative stride", [](ui::YUVImage& f) { f.Strides[1] = -102; }, false},
      {"three planes", [](ui::YUVImage& f) { f.Format = ui::YUVFormat::ThreePlanes; }, false},
  };
  for (const Case& c : cases) {
    // Each rejected case spoils one property of a fresh picture. A single lost byte is enough,
    // since it leaves the last row incomplete: 5756 / 101 is 56 rows, one short of 57. The case
    // with chroma stride 103 also resizes the plane, so that only the odd stride can fail it.
    ui::YUVImage f = nv12(101, 57);
    c.mutate(f);
    EXPECT_EQ(planesHold(f), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace nadro::screens::simview
