// Scroll snapping: notches step between snap positions, free scrolling
// settles (proximity within a third of the view), the rest position follows
// its element across inserts.
#include <gtest/gtest.h>

#include <chrono>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;

// A scroll container of stacked boxes in a window driven by a fake clock, so glides and settle
// delays advance only through at().
struct Snapper {
  Window w;
  base::FakeClock now{Time{} + 1000s};
  ScrollState s, outer;
  Snap mode = SnapMandatory;
  float view = 100;
  std::vector<float> items;  // heights; negative: not snap-aligned
  std::vector<int> keys;     // element keys, when given
  // Puts the container in an outer scroller, where a 500 high box leaves room to scroll.
  bool nested = false;

  explicit Snapper(float h = 100) : w(200, int(h)), view(h) { w.peer().clock(&now); }
  void build(Context& c) {
    Scroll(c).Size(200, view).TrackScroll(&s).ScrollSnap(mode).Children([&] {
      for (size_t i = 0; i < items.size(); i++) {
        float h = items[i];
        if (i < keys.size()) c.Key(keys[i]);
        Element b = Box(c).Size(100, h < 0 ? -h : h);
        // Negative heights give plain spacers that shift the later snap positions without adding
        // one.
        if (h > 0) b.SnapAlign(AlignStart);
      }
    });
  }
  void frame() {
    w.frame([this](Context& c) {
      if (!nested) {
        build(c);
        return;
      }
      Scroll(c).Size(200, view).TrackScroll(&outer).Children([&] {
        build(c);
        Box(c).Size(10, 500);
      });
    });
  }
  void at(std::chrono::milliseconds d) {
    now.Advance(d);
    frame();
  }
  void wheel(double dy, bool precise) {
    platform::SurfaceEvent e;
    e.Kind = K::Scroll;
    e.X = 50, e.Y = 50, e.DY = dy, e.Precise = precise;
    w.t->Event(e);
  }
  // 200 frames of 16 ms make 3.2 s, well past the 400 ms spring.
  void settle() {
    for (int i = 0; i < 200; i++) at(16ms);
  }
};

TEST(Snap, MandatoryPagesStepOnANotchAndPassTheLastOneOutward) {
  Snapper f;
  // Content of 300 in a view of 100 gives positions 0, 100 and 200, and 200 is also the end of the
  // range.
  f.items = {100, 100, 100};
  f.nested = true;
  f.frame();
  f.frame();
  f.wheel(40, false);
  f.settle();
  EXPECT_EQ(f.s.Y, 100);
  f.wheel(40, false);
  f.settle();
  EXPECT_EQ(f.s.Y, 200);
  EXPECT_EQ(f.outer.Y, 0);
  // The inner offset is clamped to 200 and cannot move, so the whole 40 goes to the outer
  // scroller.
  f.wheel(40, false);
  f.settle();
  EXPECT_EQ(f.s.Y, 200);
  EXPECT_EQ(f.outer.Y, 40);
}

TEST(Snap, ProximitySettlesWithinAThirdOfTheView) {
  struct Case {
    double scrolled;
    // A third of the 300 high view is 100. 100 lies exactly on that limit and returns to 0, 101
    // stays; 950 is 50 short of 1000 and is pulled there, 899 is 101 short and stays.
    float want;
  } cases[] = {{100, 0}, {101, 101}, {950, 1000}, {899, 899}};
  for (const Case& k : cases) {
    Snapper f(300);
    f.mode = SnapProximity;
    f.items = {50, -950, 50, -2000};  // snap positions at 0 and 1000
    f.frame();
    f.frame();
    f.wheel(k.scrolled, true);
    f.at(100ms);
    EXPECT_EQ(f.s.Y, float(k.scrolled)) << "settles only 150 ms after the last step";
    // Reaches the 150 ms deadline exactly; frame settles once now is no longer before settleAt.
    f.at(50ms);
    f.settle();
    EXPECT_EQ(f.s.Y, k.want) << k.scrolled;
  }
}

TEST(Snap, TheRestPositionFollowsItsElementAcrossInserts) {
  Snapper f;
  f.items = {100, 100, 100, 100, 100};
  f.keys = {1, 2, 3, 4, 5};
  f.frame();
  f.s.Y = 300;
  f.frame();
  // The notch aims from 300 toward 260; 200 is the nearest position before 300, so the third item
  // becomes the rest.
  f.wheel(-40, false);
  f.settle();
  ASSERT_EQ(f.s.Y, 200);
  // The spacer moves the third item from 200 to 250. Stable keys let its id be found again; a
  // plain nearest search from 200 would tie between 150 and 250 and take 150.
  f.items.insert(f.items.begin(), -50);
  f.keys.insert(f.keys.begin(), 0);
  f.frame();
  EXPECT_EQ(f.s.Y, 250);
}

TEST(Snap, AMandatoryContainerShownFirstJumpsToItsNearestPosition) {
  Snapper f;
  // The spacer puts the first snap position at 30, so offset 0 is no valid rest and the first
  // layout has to move it.
  f.items = {-30, 100, 100, 100};
  f.s.Y = 0;
  f.frame();
  EXPECT_EQ(f.s.Y, 30);
  EXPECT_EQ(misuse([&] { f.w.frame([](Context& c) { Box(c).ScrollSnap(Snap(3)); }); }),
            "ui: ScrollSnap takes SnapNone, SnapMandatory or SnapProximity");
}

TEST(Snap, ARightToLeftCarouselRestsWithItemsAtTheRightEdge) {
  Window w{100, 50};
  base::FakeClock now{Time{} + 1000s};
  w.peer().clock(&now);
  // Reduced motion makes the notch jump, so one frame after the event shows the final offset.
  w.host().prefs.ReduceMotion = true;
  w.peer().forgetPreferences();
  ScrollState s;
  std::vector<uint64_t> items;
  auto view = [&](Context& c) {
    items.clear();
    ScrollHorizontal(c).Size(100, 50).Direction(Direction::RightToLeft).ScrollSnap(SnapMandatory).TrackScroll(&s).Children([&] {
      for (int i = 0; i < 5; i++) items.push_back(Box(c).Size(80, 50).SnapAlign(AlignStart).ID());
    });
  };
  w.frame(view);
  w.frame(view);
  EXPECT_EQ(s.X, 0);
  // The right edge of item i in window coordinates, after scrolling.
  auto right = [&](size_t i) {
    state* st = w.rt().states.find(items[i]);
    Rect r = transformRect(st->world, {0, 0, st->w, st->h});
    return r.X + r.W;
  };
  EXPECT_EQ(right(0), 100);
  platform::SurfaceEvent e;
  e.Kind = K::Scroll;
  // Negative DX moves forward here: it flips to 40, and from 0 the nearest position ahead is 80,
  // the width of one item.
  e.X = 50, e.Y = 25, e.DX = -40;
  w.t->Event(e);
  w.frame(view);
  EXPECT_EQ(s.X, 80);
  EXPECT_EQ(right(1), 100);
}

TEST(Snap, AnAnimatedRevealSettlesAtOnceWhenItArrives) {
  Snapper f(100);
  bool ask = false;
  auto anim = std::make_shared<Animation>();
  anim->Duration = std::chrono::milliseconds(100);
  auto view = [&](Context& c) {
    Scroll(c).Size(200, 100).TrackScroll(&f.s).ScrollSnap(SnapProximity).Children([&] {
      Box(c).Size(100, 45);
      Box(c).Size(100, 30).SnapAlign(AlignStart);  // the snap position 45
      Element t = Box(c).Size(100, 20);               // at 75
      if (ask) t.ScrollIntoView(ScrollIntoViewOptions{ScrollStart, ScrollNearest, anim});
      Box(c).Size(100, 400);
    });
  };
  f.w.frame(view);
  ask = true;
  f.w.frame(view);
  // The request is made in a single frame, so later frames do not start the reveal again.
  ask = false;
  // The glide arrives at 75 and settles with no delay: 30 points from 45 is
  // within a third of the view, so it glides back onto 45.
  for (int i = 0; i < 100; i++) {
    f.now.Advance(std::chrono::milliseconds(16));
    f.w.frame(view);
  }
  EXPECT_EQ(f.s.Y, 45);
}

TEST(Snap, AnApplicationWriteStopsTheGlide) {
  Snapper f;
  f.items = {100, 100, 100};
  f.frame();
  f.frame();
  f.wheel(40, false);
  f.at(16ms);
  f.at(16ms);
  // Makes sure the write below lands in the middle of the glide.
  ASSERT_GT(f.s.Y, 0);
  ASSERT_LT(f.s.Y, 100);
  // 50 lies between two positions of a mandatory container and still stays: the rest was dropped
  // with the glide, and later layouts do not force a jump.
  f.s.Y = 50;
  f.frame();
  f.settle();
  EXPECT_EQ(f.s.Y, 50);
}

}  // namespace
}  // namespace ruvo::ui
