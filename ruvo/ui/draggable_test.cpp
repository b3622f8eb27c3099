#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "ruvo/ui/draggable.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
using std::chrono::milliseconds;

// A 50-point draggable card inside a 400-point parent, driven by surface
// events on a clock the test moves.
struct Board : Window {
  Point off;
  DraggableOptions opts;
  bool useOwn = false;
  Point shown;
  bool clicked = false, dragging = false, moving = false;
  uint64_t card = 0;
  std::function<void(Context&)> extra;
  // The misuse a build met.
  std::string err;

  Board() : Window(400, 400) {
    view = [this](Context& c) {
      Box(c).Size(400, 400).Children([&] {
        if (extra) extra(c);
        Element e = Box(c).Size(50, 50);
        card = e.ID();
        try {
          e.Draggable(useOwn ? nullptr : &off, {opts});
        } catch (const Misuse& m) {
          err = m.what();
        }
        shown = e.DragOffset();
        clicked = clicked || e.Clicked();
        dragging = e.Dragging();
        moving = e.Transitioning();
      });
    };
    t->Frame();
  }
  void send(K k, float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = k;
    e.X = x, e.Y = y, e.Button = 0, e.Clicks = 1;
    t->Event(e);
  }
  void after(milliseconds d) { t->clock.Advance(d); }
  void press(float x, float y) {
    send(K::PointerMove, x, y);
    send(K::PointerPress, x, y);
    t->Frame();
  }
  // Moves in steps of 5 ms, a frame after each.
  void moveTo(float x0, float y0, float x1, float y1, int steps) {
    for (int i = 1; i <= steps; i++) {
      after(milliseconds(5));
      send(K::PointerMove, x0 + (x1 - x0) * float(i) / float(steps), y0 + (y1 - y0) * float(i) / float(steps));
      t->Frame();
    }
  }
  void release(float x, float y) {
    send(K::PointerRelease, x, y);
    t->Frame();
  }
  // Frames every 16 ms for the time given.
  void run(milliseconds d) {
    for (milliseconds at{}; at < d; at += milliseconds(16)) {
      after(milliseconds(16));
      t->Frame();
    }
  }
  state* st() { return rt().states.find(card); }
};

TEST(Draggable, FlingVelocityIsCapped) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct tc {
    float vx, vy, wx, wy;
  };
  const tc cases[] = {
      {12000, 0, 8000, 0},      {0, -12000, 0, -8000}, {3000, 4000, 3000, 4000},
      {6000, 8000, 4800, 6400}, {inf, 0, 0, 0},        {nan, 10, 0, 0},
  };
  for (const tc& c : cases) {
    auto [x, y] = flingVelocity(c.vx, c.vy);
    EXPECT_NEAR(x, c.wx, 0.01) << c.vx << "," << c.vy;
    EXPECT_NEAR(y, c.wy, 0.01) << c.vx << "," << c.vy;
  }
}

TEST(Draggable, FollowsThePointerAlongItsAxesAndIsNoClick) {
  struct tc {
    const char* name;
    uint8_t axis;
    Point want;
  };
  const tc cases[] = {
      {"both", 0, {30, 40}},
      {"horizontal", 1, {30, 0}},
      {"vertical", 2, {0, 40}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.opts.Axis = Orientation(c.axis);
    b.t->Frame();
    b.press(10, 10);
    // Below the drag threshold nothing moves.
    b.moveTo(10, 10, 12, 12, 1);
    EXPECT_EQ(b.off, (Point{}));
    EXPECT_FALSE(b.dragging);
    b.moveTo(12, 12, 40, 50, 4);
    EXPECT_EQ(b.off, c.want);
    EXPECT_EQ(b.shown, c.want);
    EXPECT_TRUE(b.dragging);
    // The element is shown moved through its pose; layout stays.
    EXPECT_EQ(b.st()->x, 0);
    auto [wx, wy] = b.st()->world.Point(0, 0);
    EXPECT_FLOAT_EQ(wx, c.want.X);
    EXPECT_FLOAT_EQ(wy, c.want.Y);
    b.after(milliseconds(100));
    b.release(40, 50);
    b.t->Frame();
    EXPECT_EQ(b.off, c.want);
    EXPECT_FALSE(b.clicked);
    EXPECT_FALSE(b.dragging);
  }
  // A press that never moved is a click.
  Board b;
  b.press(10, 10);
  b.release(10, 10);
  EXPECT_TRUE(b.clicked);
}

TEST(Draggable, RubberBandBeyondBoundsSpringsBack) {
  Board b;
  b.opts.Bounds = std::make_shared<Rect>(Rect{0, 0, 100, 100});
  b.t->Frame();
  b.press(10, 10);
  b.moveTo(10, 10, 210, 10, 10);
  // 100 points beyond the edge of a 400-point parent show about 48 beyond.
  float want = 100 + (1 - 1 / (100 * 0.55f / 400 + 1)) * 400;
  EXPECT_NEAR(b.off.X, want, 0.01);
  EXPECT_NEAR(want - 100, 48.35, 0.01);
  EXPECT_EQ(b.shown, b.off);
  // Released at rest: the offset goes back inside at once, the element
  // glides there.
  b.after(milliseconds(100));
  b.release(210, 10);
  EXPECT_EQ(b.off, (Point{100, 0}));
  EXPECT_GT(b.shown.X, 100);
  EXPECT_TRUE(b.moving);
  b.run(milliseconds(100));
  EXPECT_GT(b.shown.X, 100);
  EXPECT_LT(b.shown.X, want);
  b.run(milliseconds(3000));
  EXPECT_EQ(b.shown, (Point{100, 0}));
  EXPECT_FALSE(b.moving);

  // Rigid bounds hold the element at the edge.
  b.opts.Rigid = true;
  b.press(110, 10);
  b.moveTo(110, 10, 310, 10, 10);
  EXPECT_EQ(b.off, (Point{100, 0}));
}

// Flings: a quick move of 120 points in 10 ms is 12000 points a second.
TEST(Draggable, FlingProjectsToTheSnap) {
  struct tc {
    const char* name;
    bool reduce, cancel;
    Point rest;
  };
  const tc cases[] = {
      {"fling glides to the snapped place", false, false, {300, 0}},
      {"reduced motion jumps there", true, false, {300, 0}},
      {"a cancelled press returns", false, true, {0, 0}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.host().prefs.ReduceMotion = c.reduce;
    b.peer().forgetPreferences();
    std::vector<Point> asked;
    b.opts.Snap = [&](Point p) {
      asked.push_back(p);
      return Point{p.X > 150 ? 300.0f : 0.0f, 0};
    };
    b.t->Frame();
    b.press(10, 10);
    b.moveTo(10, 10, 130, 10, 2);
    ASSERT_EQ(b.off, (Point{120, 0}));
    if (c.cancel) {
      b.send(K::PointerCancel, 130, 10);
      b.t->Frame();
    } else {
      b.release(130, 10);
    }
    ASSERT_EQ(asked.size(), 1u);
    if (c.cancel) {
      EXPECT_EQ(asked[0], (Point{0, 0}));
    } else {
      // Capped at 8000 points a second, projected 0.499 s ahead.
      EXPECT_NEAR(asked[0].X, 120 + 3992, 0.5);
      EXPECT_EQ(asked[0].Y, 0);
    }
    EXPECT_EQ(b.off, c.rest);
    b.t->Frame();
    if (c.reduce) {
      EXPECT_EQ(b.shown, c.rest);
      EXPECT_FALSE(b.moving);
    } else {
      EXPECT_NE(b.shown, c.rest);
      EXPECT_TRUE(b.moving);
    }
    b.run(milliseconds(3000));
    EXPECT_EQ(b.shown, c.rest);
    EXPECT_FALSE(b.clicked);
  }
}

TEST(Draggable, FlingStartsTheSpringAtItsVelocity) {
  // Without a snap the element rests where it was let go; with a snap the
  // spring leaves at the fling's speed toward the snapped place.
  Board b;
  b.opts.Snap = [](Point) { return Point{400, 0}; };
  b.t->Frame();
  b.press(10, 10);
  b.moveTo(10, 10, 50, 10, 2);  // 4000 points a second
  b.release(50, 10);
  Point start = b.shown;
  b.after(milliseconds(1));
  b.t->Frame();
  // One millisecond at about 4000 points a second.
  EXPECT_NEAR(b.shown.X - start.X, 4, 1);
}

TEST(Draggable, PressCatchesAGlideWhereItIsShown) {
  struct tc {
    const char* name;
    bool snaps;
  };
  for (const tc& c : {tc{"without a snap it settles inside the bounds", false}, tc{"with a snap it settles from there", true}}) {
    SCOPED_TRACE(c.name);
    Board b;
    b.opts.Bounds = std::make_shared<Rect>(Rect{0, 0, 100, 100});
    if (c.snaps) b.opts.Snap = [](Point) { return Point{50, 0}; };
    b.t->Frame();
    // Pulled 100 points beyond the edge and let go: it springs back.
    b.press(10, 10);
    b.moveTo(10, 10, 210, 10, 10);
    b.after(milliseconds(100));
    b.release(210, 10);
    b.run(milliseconds(48));
    Point mid = b.shown;
    ASSERT_GT(mid.X, 100);
    ASSERT_TRUE(b.moving);
    // Caught: the offset becomes what is shown, and nothing moves while held.
    b.press(mid.X + 10, 10);
    EXPECT_EQ(b.off, mid);
    EXPECT_FALSE(b.moving);
    b.run(milliseconds(200));
    EXPECT_EQ(b.shown, mid);
    b.release(mid.X + 10, 10);
    b.run(milliseconds(3000));
    Point rest = c.snaps ? Point{50, 0} : Point{100, 0};
    EXPECT_EQ(b.off, rest);
    EXPECT_EQ(b.shown, rest);
  }
}

TEST(Draggable, OffsetsSetByTheApplicationAnimate) {
  struct tc {
    const char* name;
    bool instant;
  };
  for (const tc& c : {tc{"animated", false}, tc{"animations disabled", true}}) {
    SCOPED_TRACE(c.name);
    Board b;
    b.opts.Bounds = std::make_shared<Rect>(Rect{0, 0, 100, 0});
    bool disable = false;
    b.extra = [&](Context& cx) {
      if (disable) cx.DisableAnimations();
    };
    b.t->Frame();
    b.off = {250, 30};
    disable = c.instant;
    b.t->Frame();
    // Clamped into the bounds and written back.
    EXPECT_EQ(b.off, (Point{100, 0}));
    if (c.instant) {
      EXPECT_EQ(b.shown, (Point{100, 0}));
      continue;
    }
    EXPECT_LT(b.shown.X, 100);
    EXPECT_TRUE(b.moving);
    b.run(milliseconds(3000));
    EXPECT_EQ(b.shown, (Point{100, 0}));
    EXPECT_FALSE(b.moving);
  }
}

TEST(Draggable, OwnOffsetAndFrames) {
  Board b;
  b.useOwn = true;
  b.t->Frame();
  b.press(10, 10);
  b.moveTo(10, 10, 30, 25, 2);
  EXPECT_EQ(b.shown, (Point{20, 15}));
}

TEST(Draggable, Misuse) {
  Board b;
  struct tc {
    const char* want;
    std::function<void()> set;
  };
  const float nan = std::nanf("");
  const tc cases[] = {
      {"ui: drag bounds values must be finite",
       [&] { b.opts.Bounds = std::make_shared<Rect>(Rect{0, 0, nan, 1}); }},
      {"ui: drag offset values must be finite", [&] { b.off = {nan, 0}; }},
      {"ui: animation durations must not be negative",
       [&] { b.opts.Animation.Duration = std::chrono::milliseconds(-5); }},
      {"ui: spring options must not be negative", [&] { b.opts.Animation.Spring.Stiffness = -1; }},
  };
  for (const tc& c : cases) {
    b.opts = {};
    b.off = {};
    b.err.clear();
    c.set();
    b.t->Frame();
    EXPECT_EQ(b.err, c.want);
  }
  // A snap that answers no finite place.
  b.opts = {};
  b.off = {};
  b.err.clear();
  b.t->Frame();
  b.opts.Snap = [&](Point) { return Point{nan, 0}; };
  b.press(10, 10);
  b.moveTo(10, 10, 30, 10, 2);
  b.release(30, 10);
  EXPECT_EQ(b.err, "ui: drag offset values must be finite");
}

}  // namespace
}  // namespace ruvo::ui
