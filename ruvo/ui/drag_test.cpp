#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/testimages_test.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;

// A headless window driven through real surface events.
struct Drags : Window {
  Drags() : Window(200, 200) {}
  void send(platform::SurfaceEventKind k, float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = k;
    e.X = x, e.Y = y, e.Button = 0, e.Clicks = 1;
    t->Event(e);
  }
  void move(float x, float y) { send(K::PointerMove, x, y); }
  void press(float x, float y) { send(K::PointerPress, x, y); }
  void release(float x, float y) { send(K::PointerRelease, x, y); }
  void escape() {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Key = platform::keys::Escape;
    t->Event(e);
    e.Kind = K::KeyUp;
    t->Event(e);
  }
  // Presses at (x, y) on the built view and moves by (dx, dy).
  void pressAndMove(float x, float y, float dx, float dy) {
    move(x, y);
    press(x, y);
    move(x + dx, y + dy);
  }
};

enum class inner { none, clickable, textInput };

TEST(ValueDrag, ThresholdAndHandOffToTheSource) {
  struct tc {
    const char* name;
    inner in;
    float moved;
    bool drags;
  };
  const tc cases[] = {
      {"source, 3 points", inner::none, 3, false},
      {"source, 4 points", inner::none, 4, true},
      {"clickable label in the card, 3 points", inner::clickable, 3, false},
      {"clickable label in the card, 4 points", inner::clickable, 4, true},
      {"text input in the card, 4 points", inner::textInput, 4, false},
      {"text input in the card, 20 points", inner::textInput, 20, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Drags w;
    std::string text;
    uint64_t card = 0;
    w.frame([&](Context& cx) {
      Element e = Box(cx).Size(100, 50).Drag(std::string("card")).Children([&] {
        if (c.in == inner::clickable) Box(cx).Size(50, 20).Clicks();
        if (c.in == inner::textInput) TextInputBase(cx, &text).Size(50, 20);
      });
      card = e.ID();
    });
    w.pressAndMove(10, 10, 0, c.moved);
    EXPECT_EQ(w.peer().drag().active, c.drags);
    if (c.drags) {
      EXPECT_EQ(w.peer().drag().source, card);
      EXPECT_EQ(std::any_cast<std::string>(w.peer().drag().value), "card");
      // The press point inside the card.
      EXPECT_EQ(w.peer().drag().offX, 10);
      EXPECT_EQ(w.peer().drag().offY, 10);
    }
  }
}

// A source at (0, 0) and, below it at y 50, an outer target holding an inner
// one at its left: they accept different types.
struct targets {
  std::any value;
  uint64_t source = 0, outer = 0, innerID = 0;
  // Deliveries seen by any pass.
  std::pair<std::string, bool> outerDrop;
  std::pair<int, bool> innerDrop;
  std::pair<std::string, bool> outerOver;
  MissedDrag missed;
  void operator()(Context& c) {
    Element s = Box(c).Size(50, 50).Drag(value);
    source = s.ID();
    // A delivery consumes input: the pass after it no longer sees it.
    if (MissedDrag m = s.DragMissed(); m.second) missed = m;
    Element o = Box(c).Size(200, 50).Children([&] {
      Element i = Box(c).Size(50, 50);
      innerID = i.ID();
      if (auto d = Drop<int>(i); d.second) innerDrop = d;
    });
    outer = o.ID();
    if (auto d = Drop<std::string>(o); d.second) outerDrop = d;
    outerOver = DragOver<std::string>(o);
  }
};

TEST(ValueDrag, TargetsAcceptTheirTypeAndReleaseDeliversOrMisses) {
  struct tc {
    const char* name;
    std::any value;
    bool toInner, toOuter;
  };
  const tc cases[] = {
      {"int lands on the inner target", std::any(5), true, false},
      {"string passes to the outer target", std::any(std::string("tab")), false, true},
      {"counted string, carried without its wrapper", std::any(countedDrag{std::string("tab"), 3}), false, true},
      {"double misses", std::any(2.5), false, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Drags w;
    targets v;
    v.value = c.value;
    auto view = [&](Context& cx) { v(cx); };
    w.frame(view);
    w.pressAndMove(10, 10, 10, 60);
    uint64_t want = c.toInner ? v.innerID : c.toOuter ? v.outer : 0;
    EXPECT_EQ(w.peer().drag().over, want);
    w.frame(view);
    EXPECT_EQ(v.outerOver.second, c.toOuter);
    w.release(20, 70);
    EXPECT_FALSE(w.peer().drag().active);
    w.frame(view);
    EXPECT_EQ(v.innerDrop, std::make_pair(c.toInner ? 5 : 0, c.toInner));
    EXPECT_EQ(v.outerDrop, std::make_pair(std::string(c.toOuter ? "tab" : ""), c.toOuter));
    bool missed = !c.toInner && !c.toOuter;
    EXPECT_EQ(v.missed, (MissedDrag{missed ? Point{20, 70} : Point{}, missed}));
  }
}

TEST(ValueDrag, CountedValueCarriesItsCount) {
  struct tc {
    std::any value;
    int64_t count;
  };
  const tc cases[] = {{countedDrag{std::string("rows"), 3}, 3}, {std::string("row"), 0}};
  for (const tc& c : cases) {
    Drags w;
    targets v;
    v.value = c.value;
    auto view = [&](Context& cx) { v(cx); };
    w.frame(view);
    w.pressAndMove(10, 10, 0, 10);
    w.frame(view);
    EXPECT_EQ(w.peer().drag().count, c.count);
    EXPECT_EQ(std::any_cast<std::string>(w.peer().drag().value).substr(0, 3), "row");
  }
}

TEST(ValueDrag, EscapeCancelsAndReleaseThenDeliversNothing) {
  Drags w;
  targets v;
  v.value = std::string("tab");
  auto view = [&](Context& cx) { v(cx); };
  w.frame(view);
  w.pressAndMove(10, 10, 10, 60);
  ASSERT_EQ(w.peer().drag().over, v.outer);
  w.escape();
  EXPECT_TRUE(w.peer().drag().canceled);
  EXPECT_EQ(w.peer().drag().over, 0u);
  // Moving on finds no target for a cancelled drag.
  w.move(25, 75);
  EXPECT_EQ(w.peer().drag().over, 0u);
  w.frame(view);
  EXPECT_FALSE(v.outerOver.second);
  w.release(25, 75);
  w.frame(view);
  EXPECT_FALSE(v.outerDrop.second);
  EXPECT_FALSE(v.missed.second);
  EXPECT_FALSE(w.peer().drag().active);
}

TEST(ValueDrag, AutoScrollNearTheEdges) {
  struct tc {
    const char* name;
    float localY;  // pointer inside the 100-point scroll view, after it scrolled down
    float perFrame;
  };
  const tc cases[] = {
      {"lower 10 points", 90, 11},
      {"last half point", 99.5f, 15.75f},
      {"middle", 50, 0},
      {"below the top band", 32, 0},
      {"upper 2 points", 2, -15},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Drags w;
    ScrollState s;
    auto view = [&](Context& cx) {
      Box(cx).Size(50, 50).Drag(1);
      Element e = Scroll(cx).Size(200, 100).Children([&] { Box(cx).Size(10, 1000); });
      e.TrackScroll(&s);
    };
    w.frame(view);
    // Three frames in the lower band scroll by 11 each.
    w.pressAndMove(10, 10, 0, 40 + 90);
    for (int i = 0; i < 3; i++) w.frame(view);
    ASSERT_FLOAT_EQ(s.Y, 33);
    w.move(10, 50 + c.localY);
    w.frame(view);
    float a = s.Y;
    w.frame(view);
    EXPECT_FLOAT_EQ(s.Y - a, c.perFrame);
  }
}


// The drag image follows the pointer at three quarters opacity over the
// frame, with a badge for counts of 2 and more; the source keeps its place.
TEST(ValueDrag, DragImageAndCountBadge) {
  struct tc {
    const char* name;
    std::any value;
    bool scaled, escape;
    bool image, badge;
    bool faded = false;  // the source has an opacity of its own
  };
  const tc cases[] = {
      {"three rows", countedDrag{std::string("rows"), 3}, false, false, true, true},
      {"one row", std::string("row"), false, false, true, false},
      {"scaled source", countedDrag{std::string("rows"), 12}, true, false, true, true},
      {"escaped", countedDrag{std::string("rows"), 3}, false, true, false, false},
      // The image paints at the drag's opacity, not the source's; the source
      // keeps its own.
      {"faded source", std::string("row"), false, false, true, false, true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Drags w;
    uint64_t src = 0;
    auto view = [&](Context& cx) {
      Box(cx).Size(200, 200).Background(Color{255, 255, 255, 255}).Children([&] {
        Element e = Box(cx).Size(40, 40).Background(Color{255, 0, 0, 255}).Drag(c.value);
        if (c.scaled) e.Scale(0.5f, 0.5f);
        if (c.faded) e.Opacity(0.5f);
        src = e.ID();
      });
    };
    w.frame(view);
    state* st = w.rt().states.find(src);
    scene::Affine world = st->world;
    // Pressed 10 points inside the source's box origin.
    float px = c.scaled ? 15 : 10;
    w.pressAndMove(px, px, 150 - px, 120 - px);
    if (c.escape) w.escape();
    w.frame(view);
    RGBAImage img = w.host().image();
    if (const char* dir = std::getenv("NADRO_DRAG_SHOT")) {
      std::vector<testimages::bytes> rows;
      for (int64_t y = 0; y < img.H; y++)
        rows.emplace_back(img.Pix.begin() + y * img.Stride, img.Pix.begin() + y * img.Stride + img.W * 4);
      testimages::bytes png = testimages::makePNG(uint32_t(img.W), uint32_t(img.H), 8, PNG_COLOR_TYPE_RGBA, rows);
      std::ofstream(std::string(dir) + "/drag-" + std::to_string(&c - cases) + ".png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    auto at = [&](int x, int y) {
      const uint8_t* p = &img.Pix[size_t(y * img.Stride + x * 4)];
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The source stays where it was laid out.
    std::array<int, 3> source = at(c.scaled ? 20 : 5, c.scaled ? 20 : 5);
    EXPECT_EQ(source[0], 255);
    EXPECT_NEAR(source[1], c.faded ? 128 : 0, 1);
    EXPECT_NEAR(source[2], c.faded ? 128 : 0, 1);
    EXPECT_EQ(st->world, world);
    EXPECT_EQ(st->x, 0);
    // Its image: the press point under the pointer, at 0.75 opacity.
    std::array<int, 3> img75 = c.scaled ? at(150, 120) : at(160, 130);
    if (c.image) {
      EXPECT_EQ(img75[0], 255);
      EXPECT_NEAR(img75[1], 64, 1);
      EXPECT_NEAR(img75[2], 64, 1);
    } else {
      EXPECT_EQ(img75, (std::array<int, 3>{255, 255, 255}));
    }
    // The badge's pill starts 10 points right of the pointer and ends 10
    // points above it (at least 17 points tall).
    EXPECT_EQ(at(162, 101) != (std::array<int, 3>{255, 255, 255}), c.badge);
  }
}

}  // namespace
}  // namespace ruvo::ui
