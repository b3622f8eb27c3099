// Scroll offsets, ScrollTo glides, wheel glides, scroll input (wheel, keys,
// scrollbar presses and thumb drags) and scroll-into-view.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;

// A window on a fake clock with one vertical scroller of 100 points over
// content of the given height, tracked by s.
struct Scroller {
  Window w{200, 100};
  base::FakeClock now{Time{} + 1000s};
  ScrollState s;
  float content = 1000;
  uint64_t id = 0;
  // Tests may assign another view. A replacement has to call TrackScroll with s and store id
  // itself, or s no longer follows the container and st() looks up a stale id. The default lambda
  // captures this, so a Scroller must not be copied or moved.
  std::function<void(Context&)> view = [this](Context& c) {
    Element e = Scroll(c).Size(200, 100).Children([&] { Box(c).Size(10, content); });
    e.TrackScroll(&s);
    id = e.ID();
  };

  Scroller() {
    // The fake clock goes in before the first frame, so the whole life of the fixture runs on one
    // time source.
    w.peer().clock(&now);
    frame();
    frame();
  }
  void frame() { w.frame(view); }
  // Advances first and lays out after, so the frame sees the new time. at(0ms) is a plain frame at
  // the current time.
  void at(std::chrono::milliseconds d) {
    now.Advance(d);
    frame();
  }
  state* st() { return w.rt().states.find(id); }
  // Delivers the event without running a frame; tests run one before they read the resulting
  // offset.
  void event(K kind, float x, float y, double dx = 0, double dy = 0, platform::Modifiers m = 0, bool precise = false) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.DX = dx, e.DY = dy, e.Mods = m, e.Precise = precise;
    w.t->Event(e);
  }
  // dy comes before dx here, the reverse of event(). The point (50, 50) lies inside the 200 by 100
  // scroller.
  void wheel(double dy, double dx = 0, platform::Modifiers m = 0, bool precise = false) {
    event(K::Scroll, 50, 50, dx, dy, m, precise);
  }
  // The event carries no position, so the container it reaches depends on an earlier pointer move
  // or on focus.
  void key(platform::Key k, platform::Modifiers m = 0) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Key = k;
    e.Mods = m;
    w.t->Event(e);
  }
};

// Three notches of 40 add up to a target of 120. Each one restarts the 150 ms of the glide, so
// with notches at 0, 20 and 40 ms it ends at 190 ms, not at 150.
TEST(ScrollWheel, NotchesAccumulateAndEndAfterTheLast) {
  Scroller f;
  f.wheel(40);
  f.now.Advance(20ms);
  f.wheel(40);
  f.now.Advance(20ms);
  f.wheel(40);
  f.at(0ms);
  float mid = f.s.Y;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 120);
  f.at(149ms);  // 189 ms after the first notch, 149 after the last
  EXPECT_LT(f.s.Y, 120);
  EXPECT_GT(f.s.Y, 119);
  f.at(1ms);
  EXPECT_EQ(f.s.Y, 120);
  // A finished glide must also leave the wheeling list, not just stop moving.
  EXPECT_TRUE(f.w.rt().geom.wheeling.empty());
}

// Two notches aim at 80. The opposite notch drops that target and counts from the offset on
// screen: if there is 50, the glide ends at 10, not at 80 - 40 = 40.
TEST(ScrollWheel, NotchAgainstTheGlideStartsFromWhereTheContentIs) {
  Scroller f;
  f.wheel(40);
  f.wheel(40);
  f.at(50ms);
  float there = f.s.Y;
  ASSERT_GT(there, 0);
  ASSERT_LT(there, 80);
  f.wheel(-40);
  f.at(150ms);
  EXPECT_NEAR(f.s.Y, there - 40, 1e-3);
}

// The inner container has 150 points over a view of 100, so its range is 50; the outer one holds
// 100 + 300 and has a range of 300. Notched and precise steps must both be passed on.
TEST(ScrollWheel, AnExhaustedContainerPassesTheStepOutward) {
  for (bool precise : {false, true}) {
    Window w{200, 100};
    base::FakeClock now{Time{} + 1000s};
    w.peer().clock(&now);
    ScrollState outer, inner;
    auto view = [&](Context& c) {
      Scroll(c).Size(200, 100).TrackScroll(&outer).Children([&] {
        Scroll(c).Size(200, 100).TrackScroll(&inner).Children([&] { Box(c).Size(10, 150); });
        Box(c).Size(10, 300);
      });
    };
    w.frame(view);
    inner.Y = 50;  // at its end
    w.frame(view);
    platform::SurfaceEvent e;
    e.Kind = K::Scroll;
    e.X = 50, e.Y = 50, e.DY = 30, e.Precise = precise;
    w.t->Event(e);
    now.Advance(200ms);
    w.frame(view);
    w.frame(view);
    EXPECT_EQ(inner.Y, 50) << precise;
    EXPECT_EQ(outer.Y, 30) << precise;
    // A glide under way that will reach the end counts as the end.
    inner.Y = 0;
    w.frame(view);
    // No frame runs between these events. The inner container takes 40, then 20, which cuts its
    // target to 50. The last 30 finds no room left there and goes outward: 30 + 30 = 60.
    for (double d : {40, 20, 30}) {
      e.DY = d;
      w.t->Event(e);
    }
    now.Advance(200ms);
    w.frame(view);
    w.frame(view);
    EXPECT_EQ(inner.Y, 50) << precise;
    EXPECT_EQ(outer.Y, 60) << precise;
  }
}

// In both cases the full distance shows in the next frame, with the clock standing still.
TEST(ScrollWheel, PreciseStepsAndReducedMotionScrollAtOnce) {
  {
    Scroller f;
    f.wheel(25, 0, 0, true);
    f.frame();
    EXPECT_EQ(f.s.Y, 25);
  }
  {
    Scroller f;
    f.w.host().prefs.ReduceMotion = true;
    f.w.peer().forgetPreferences();
    f.wheel(40);
    f.frame();
    EXPECT_EQ(f.s.Y, 40);
  }
}

// Precise steps keep glides out of this test, so a single frame after each event shows its result.
TEST(ScrollWheel, ShiftTurnsAVerticalStepSidewaysMirroredRightToLeft) {
  for (bool rtl : {false, true}) {
    Window w{200, 100};
    ScrollState s;
    auto view = [&](Context& c) {
      Element e = ScrollHorizontal(c).Size(200, 100).TrackScroll(&s).Children([&] { Box(c).Size(1000, 10); });
      if (rtl) e.Direction(Direction::RightToLeft);
    };
    w.frame(view);
    w.frame(view);
    platform::SurfaceEvent e;
    e.Kind = K::Scroll;
    e.X = 50, e.Y = 50, e.DY = 30, e.Mods = platform::ModShift, e.Precise = true;
    w.t->Event(e);
    w.frame(view);
    // Stored offsets count from the inline start: a right-to-left scroller
    // moves its content the other way on screen for the same stored step.
    EXPECT_EQ(s.X, 30) << rtl;
    // A plain DX is a direction on screen, unlike the shifted step above. Left to right it adds to
    // the stored offset, 30 + 10 = 40; right to left it takes away, 30 - 10 = 20.
    e.DY = 0, e.DX = 10, e.Mods = 0;
    w.t->Event(e);
    w.frame(view);
    EXPECT_EQ(s.X, rtl ? 20 : 40) << rtl;
  }
}

// Bad values arrive by two routes, as wheel events and as direct writes to s. Neither may reach
// the element's own offset.
TEST(ScrollWheel, NonFiniteValuesAreNotTaken) {
  Scroller f;
  f.s.Y = 300;
  f.frame();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  f.wheel(nan);
  f.wheel(std::numeric_limits<double>::infinity(), 0, 0, true);
  f.at(200ms);
  EXPECT_EQ(f.s.Y, 300);
  // The next frame must put the last good values back into s: 300 for Y, and 0 for X, which never
  // moved.
  f.s.Y = nan;
  f.s.X = std::numeric_limits<float>::infinity();
  f.frame();
  EXPECT_EQ(f.s.Y, 300);
  EXPECT_EQ(f.s.X, 0);
  EXPECT_EQ(f.st()->scrollY, 300);
}

// At 50 ms the glide is on its way to 80. The write must end it rather than shift it, so the
// offset is still 10 after another 250 ms and the state holds no wheel glide.
TEST(ScrollWheel, AnApplicationWriteStopsTheGlide) {
  Scroller f;
  f.wheel(40);
  f.wheel(40);
  f.at(50ms);
  f.s.Y = 10;
  f.at(50ms);
  f.at(200ms);
  EXPECT_EQ(f.s.Y, 10);
  EXPECT_EQ(f.st()->wheel, nullptr);
}

// The handler sits on the content box and sees a step before the container scrolls. Returning true
// uses the step up; returning false lets the container have it.
TEST(ScrollInput, HandlersTakeStepsFirstAndZoomGoesToTheFirstHandler) {
  Scroller f;
  std::vector<InputEvent> got;
  bool take = true;
  f.view = [&](Context& c) {
    Element e = Scroll(c).Size(200, 100).Children([&] {
      Box(c).Size(200, 1000).HandleInput([&](const InputEvent& ev) {
        if (ev.Kind == InputScroll || ev.Kind == InputZoom) got.push_back(ev);
        return take && ev.Kind == InputScroll;
      });
    });
    e.TrackScroll(&f.s);
    f.id = e.ID();
  };
  f.frame();
  f.frame();
  f.wheel(30, 0, 0, true);
  f.frame();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, InputScroll);
  EXPECT_EQ(got[0].DY, 30);
  EXPECT_TRUE(got[0].Precise);
  EXPECT_EQ(f.s.Y, 0);
  // The handler still sees this step but declines it, so the container moves by 30.
  take = false;
  f.wheel(30, 0, 0, true);
  f.frame();
  EXPECT_EQ(f.s.Y, 30);
  got.clear();
  // A scale of 1, zero, a negative number or NaN must not reach the handler; 1.5 is the one value
  // delivered.
  for (double scale : {1.0, 0.0, -2.0, std::nan(""), 1.5}) {
    platform::SurfaceEvent e;
    e.Kind = K::Magnify;
    e.X = 50, e.Y = 50, e.Scale = scale;
    f.w.t->Event(e);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, InputZoom);
  EXPECT_EQ(got[0].Scale, 1.5f);
}

// The range is 1000 - 100 = 900, so a request for 5000 glides to 900 and arrives there when its
// 100 ms are over.
TEST(ScrollTo, GlidesClampedAndJumpsWithReducedMotion) {
  Scroller f;
  Animation a;
  a.Duration = 100ms;
  f.s.ScrollTo(0, 5000, a);
  EXPECT_TRUE(f.s.Scrolling());
  f.frame();  // the next layout starts it
  EXPECT_EQ(f.s.Y, 0);
  f.at(50ms);
  EXPECT_GT(f.s.Y, 0);
  EXPECT_LT(f.s.Y, 900);
  f.at(50ms);
  EXPECT_EQ(f.s.Y, 900);
  f.at(16ms);
  EXPECT_FALSE(f.s.Scrolling());
  f.w.host().prefs.ReduceMotion = true;
  f.w.peer().forgetPreferences();
  f.s.ScrollTo(0, 100, a);
  f.frame();
  EXPECT_EQ(f.s.Y, 100);
  EXPECT_FALSE(f.s.Scrolling());

  // Untracked: nothing moves, and the request stays pending.
  ScrollState lone;
  lone.ScrollTo(0, 10, a);
  f.at(500ms);
  EXPECT_TRUE(lone.Scrolling());
  EXPECT_EQ(lone.Y, 0);

  // Arguments are checked in the call itself: no container tracks lone, and the misuse is reported
  // all the same.
  EXPECT_EQ(misuse([&] { lone.ScrollTo(std::nanf(""), 0); }), "ui: scroll values must be finite");
  a.Delay = -1ms;
  EXPECT_EQ(misuse([&] { lone.ScrollTo(0, 0, a); }), "ui: animation durations must not be negative");
}

// The 300 ms glide starts in the frame at 50 ms. Had it survived the notch, the last frame, 316 ms
// after that start, would show 600.
TEST(ScrollTo, WheelCancelsTheProgrammaticScroll) {
  Scroller f;
  Animation a;
  a.Duration = 300ms;
  f.s.ScrollTo(0, 600, a);
  f.at(50ms);
  ASSERT_TRUE(f.s.Scrolling());
  f.wheel(40);
  f.at(16ms);
  EXPECT_FALSE(f.s.Scrolling());
  f.at(300ms);
  EXPECT_LT(f.s.Y, 600);
}

// In this 100-point view an arrow key moves 40 and a page key or Space 60. Motion is allowed, yet
// the full step shows after one frame with the clock standing still, so keys jump where a wheel
// notch glides.
TEST(ScrollKeys, Steps) {
  namespace k = platform::keys;
  const platform::Modifiers cmd = platform::ModCommand, shift = platform::ModShift;
  struct Case {
    float from;
    platform::Key key;
    platform::Modifiers mods;
    float want;
  } cases[] = {
      {100, k::Down, 0, 140},   {100, k::Up, 0, 60},          {100, k::PageDown, 0, 160},
      {100, k::Space, 0, 160},  {100, k::PageUp, 0, 40},      {100, k::Space, shift, 40},
      {300, k::Home, 0, 0},     {300, k::Home, cmd, 0},       {300, k::Up, cmd, 0},
      {300, k::End, 0, 900},    {300, k::Down, cmd, 900},     {300, k::End, cmd, 900},
      {300, k::Down, shift, 300}, {300, k::Right, 0, 300},    {300, k::Tab, 0, 300},
  };
  for (const Case& c : cases) {
    Scroller f;
    f.w.host().prefs.ReduceMotion = false;
    // The test focuses nothing; the pointer resting over the scroller is what gives the key its
    // target.
    f.event(K::PointerMove, 50, 50);
    f.s.Y = c.from;
    f.frame();
    f.key(c.key, c.mods);
    f.frame();
    EXPECT_EQ(f.s.Y, c.want) << c.key << " mods " << c.mods << " from " << c.from;
  }
}

// The focused container declares Down as a shortcut, so the key must not also scroll by 40. taken
// is set while the view runs, hence the frame between the key and the checks.
TEST(ScrollKeys, AShortcutOrATextFieldKeepsTheKey) {
  Scroller f;
  bool taken = false;
  f.view = [&](Context& c) {
    Element e = Scroll(c).Size(200, 100).Children([&] { Box(c).Size(10, 1000); });
    e.TrackScroll(&f.s);
    f.id = e.ID();
    if (e.Shortcut(0, platform::keys::Down)) taken = true;
  };
  f.w.peer().focus(f.id);
  f.frame();
  f.event(K::PointerMove, 50, 50);
  f.key(platform::keys::Down);
  f.frame();
  EXPECT_TRUE(taken);
  EXPECT_EQ(f.s.Y, 0);
}

// The vertical bar of the 100-point scroller: hovering shows it.
struct BarScroller : Scroller {
  // x = 195 falls on the bar at the right edge. The frame is needed because painting decides
  // whether the bars are shown, and tests read that from the state.
  BarScroller() {
    event(K::PointerMove, 195, 50);
    frame();
  }
  void press(float x, float y) { event(K::PointerPress, x, y); }
  void release(float x, float y) { event(K::PointerRelease, x, y); }
};

// A page is 0.9 × 100 = 90 points. From 850 that gives 940, cut to 900; from 50 upward it gives
// -40, cut to 0.
TEST(Scrollbar, TrackPagesByNineTenthsClampedToTheRange) {
  struct Case {
    float from;
    bool below;
    float want;
  } cases[] = {{0, true, 90}, {850, true, 900}, {300, false, 210}, {50, false, 0}};
  for (const Case& k : cases) {
    BarScroller f;
    f.s.Y = k.from;
    f.frame();
    ASSERT_TRUE(f.st()->barsShown);
    // Rebuilds the bar from the inputs the painter uses: a box at the origin, no insets and the
    // offset under test.
    elementBars g =
        scrollBars(uint8_t(f.st()->barFlags), false, 0, 0, 200, 100, 0, 1000, 0, k.from, {}, *f.st()->barStyle);
    // One point past the thumb's end or before its start, so that the press lands on the track and
    // not on the thumb.
    float y = k.below ? g.vThumb.Y + g.vThumb.H + 1 : g.vThumb.Y - 1;
    ASSERT_TRUE(g.vTrack.Contains(195, y)) << k.from;
    f.press(195, y);
    f.release(195, y);
    f.frame();
    EXPECT_EQ(f.s.Y, k.want) << k.from;
  }
}

TEST(Scrollbar, ThumbDragKeepsProportionAsContentGrows) {
  BarScroller f;
  elementBars g = scrollBars(uint8_t(f.st()->barFlags), false, 0, 0, 200, 100, 0, 1000, 0, 0, {}, *f.st()->barStyle);
  // The 4 is the 2-point padding at both ends. What the thumb leaves free is the distance it can
  // move.
  float travel = g.vTrack.H - 4 - g.vThumb.H;
  ASSERT_GT(travel, 0);
  float y0 = g.vThumb.Y + g.vThumb.H / 2;
  f.press(195, y0);
  // Movement counts from where the thumb was grabbed, so half the travel is half the range: 900 /
  // 2 = 450.
  f.event(K::PointerMove, 195, y0 + travel / 2);
  f.frame();
  EXPECT_EQ(f.s.Y, 450);
  // The content doubles: the same pointer stands for the same proportion.
  f.content = 1900;
  // Lays out the new height before the pointer event, so the drag works with the range of 1800 and
  // half of it is 900.
  f.frame();
  f.event(K::PointerMove, 195, y0 + travel / 2);
  f.frame();
  EXPECT_EQ(f.s.Y, 900);
  // Beyond the track's end: the last offset.
  f.event(K::PointerMove, 195, 1000);
  f.frame();
  EXPECT_EQ(f.s.Y, 1800);
  f.release(195, 1000);
  // After the release the drag is over, and a move to the top must leave the offset alone.
  f.event(K::PointerMove, 195, 0);
  f.frame();
  EXPECT_EQ(f.s.Y, 1800);
}

// Center puts the middle of the target in the middle of the view: 300 - (100 - 20) / 2 = 260. End
// gives 300 + 20 - 100 = 220.
TEST(ScrollIntoView, NearestStartCenterEnd) {
  struct Case {
    float top, height, from;
    ScrollAlign block;
    float want;
  } cases[] = {
      {150, 20, 100, ScrollNearest, 100},  // already visible
      {300, 20, 100, ScrollNearest, 220},  // below: its end meets the bottom
      {50, 20, 100, ScrollNearest, 50},    // above: its start meets the top
      {300, 150, 100, ScrollNearest, 300}, // taller than the view: its top
      {300, 20, 100, ScrollStart, 300},
      {300, 20, 100, ScrollCenter, 260},
      {300, 20, 100, ScrollEnd, 220},
      {980, 20, 0, ScrollStart, 900},      // clamped to the range
  };
  for (const Case& k : cases) {
    Window w{200, 100};
    ScrollState s;
    bool ask = false;
    auto view = [&](Context& c) {
      Scroll(c).Size(200, 100).TrackScroll(&s).Children([&] {
        Box(c).Size(10, k.top);
        Element t = Box(c).Size(10, k.height);
        if (ask) t.ScrollIntoView(ScrollIntoViewOptions{k.block, ScrollNearest, nullptr});
        // The filler keeps the content at 1000 points, so the range is 900 in every case.
        Box(c).Size(10, 1000 - k.top - k.height);
      });
    };
    w.frame(view);
    s.Y = k.from;
    w.frame(view);
    // The request comes after a frame has taken up k.from. Without an animation the reveal lands
    // in the very frame that asks for it.
    ask = true;
    w.frame(view);
    EXPECT_EQ(s.Y, k.want) << k.top << " " << int(k.block);
  }
}

// One frame settles both containers, and the outer result depends on the inner one. With the inner
// offset still 0 the target would lie at 500..510 and the outer container would go to 410.
TEST(ScrollIntoView, NestedContainersRevealTheElementNotTheInnerContainer) {
  Window w{200, 100};
  ScrollState outer, inner;
  bool ask = false;
  auto view = [&](Context& c) {
    Scroll(c).Size(200, 100).TrackScroll(&outer).Children([&] {
      Box(c).Size(10, 300);
      Scroll(c).Size(200, 80).TrackScroll(&inner).Children([&] {
        Box(c).Size(10, 200);
        Element t = Box(c).Size(10, 10);
        if (ask) t.ScrollIntoView();
        Box(c).Size(10, 200);
      });
      Box(c).Size(10, 300);
    });
  };
  w.frame(view);
  ask = true;
  w.frame(view);
  EXPECT_EQ(inner.Y, 130);    // the target's end meets the inner bottom (210 − 80)
  EXPECT_EQ(outer.Y, 280);    // the target now sits at 300 + 70 .. 380: its end meets the bottom
}

TEST(ScrollIntoView, RightToLeftStartIsTheRightEdge) {
  Window w{200, 100};
  ScrollState s;
  bool ask = false;
  auto view = [&](Context& c) {
    ScrollHorizontal(c).Size(200, 100).Direction(Direction::RightToLeft).TrackScroll(&s).Children([&] {
      Box(c).Size(300, 10);
      Element t = Box(c).Size(50, 10);
      if (ask) t.ScrollIntoView(ScrollIntoViewOptions{ScrollNearest, ScrollStart, nullptr});
      Box(c).Size(650, 10);
    });
  };
  w.frame(view);
  EXPECT_EQ(s.X, 0);
  // The children are 300 + 50 + 650 = 1000 wide, less the 200 of the view.
  EXPECT_EQ(s.MaxX, 800);
  ask = true;
  w.frame(view);
  // Laid out from the right: the target spans 300..350 from the right end;
  // its right edge meets the viewport's right edge.
  EXPECT_EQ(s.X, 300);
}

// The children add up to 500 + 20 + 480 = 1000 points, so a start offset of 500 is within the
// range and is not clamped.
TEST(ScrollIntoView, AnimatedRevealGlidesAndAWheelNotchReplacesIt) {
  Scroller f;
  bool ask = false;
  auto anim = std::make_shared<Animation>();
  anim->Duration = 100ms;
  f.view = [&](Context& c) {
    Element e = Scroll(c).Size(200, 100).Children([&] {
      Box(c).Size(10, 500);
      Element t = Box(c).Size(10, 20);
      if (ask) t.ScrollIntoView(ScrollIntoViewOptions{ScrollStart, ScrollNearest, anim});
      Box(c).Size(10, 480);
    });
    e.TrackScroll(&f.s);
    f.id = e.ID();
  };
  // The flag is up for a single frame, since the view repeats the request whenever it runs with
  // ask set. The glide has to carry on without it.
  ask = true;
  f.frame();
  ask = false;
  EXPECT_EQ(f.s.Y, 0);
  f.at(50ms);
  EXPECT_GT(f.s.Y, 0);
  EXPECT_LT(f.s.Y, 500);
  f.at(60ms);
  EXPECT_EQ(f.s.Y, 500);
  // Again, interrupted by a notch.
  f.s.Y = 0;
  f.frame();
  ask = true;
  f.frame();
  ask = false;
  f.at(50ms);
  float there = f.s.Y;
  // The notch counts from the offset on screen, not from the reveal's target of 500, so the glide
  // ends at there + 40 and not at 540.
  f.wheel(40);
  f.at(200ms);
  EXPECT_EQ(f.s.Y, there + 40);
}

}  // namespace
}  // namespace ruvo::ui
