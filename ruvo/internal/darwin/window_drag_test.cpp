/*
 * Feeds a windowDrag record plain numbers, with no display or real window, and checks both the
 * answers and the state left behind. Each record goes through the calls in the order a real drag
 * makes them: reset for the press, start when content asks for a drag, dragged for the pointer
 * events. The tests stand in for the caller, so they store target() in placed themselves before
 * the next dragged call.
 */
#include "ruvo/internal/darwin/window_drag.h"

#include <gtest/gtest.h>

namespace ruvo::darwin {
namespace {

// A distinct fake window for each number. It points at no object, so it can be compared but must
// not be sent a message.
id W(uintptr_t n) { return reinterpret_cast<id>(n); }

TEST(WindowDrag, StartHandsAnUnmovedPressToTheSystemAndFollowsAMovedOne) {
  struct Case {
    const char* name;
    // The straight-line distance decides, not each axis: 0.8 on both axes is about 1.13 points, so
    // that case follows.
    NSPoint last;  // the pointer when the drag starts; the press was at (100, 100)
    id window;
    int want;
    windowDrag::State after;
  } cases[] = {
      {"unmoved", {100, 100}, W(1), 1, windowDrag::requested},
      {"half a point", {100.5, 100}, W(1), 1, windowDrag::requested},
      {"one point", {101, 100}, W(1), 2, windowDrag::following},
      {"diagonally under a point on each axis", {100.8, 100.8}, W(1), 2, windowDrag::following},
      {"another window", {100, 100}, W(2), 0, windowDrag::pressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowDrag d;
    d.reset(W(1), {100, 100});
    // While pressed, this call only records the pointer, which start then compares with the press.
    d.dragged(c.last, {0, 0});
    EXPECT_EQ(d.start(c.window, {50, 60}), c.want);
    EXPECT_EQ(d.state, c.after);
    if (c.want) {
      EXPECT_EQ(d.start(c.window, {50, 60}), 0) << "a second start does nothing";
    }
  }
  windowDrag idle;
  // A fresh record's win is null too, so the window matches here and only the idle state refuses
  // the drag.
  EXPECT_EQ(idle.start(nullptr, {0, 0}), 0);
  EXPECT_EQ(idle.dragged({5, 5}, {0, 0}), std::make_pair(false, false));
}

// In the requested state the first two drags never move the window; from
// the third on, the first that is 3 points from the press starts
// following. A window that moved by itself is the system's drag.
TEST(WindowDrag, RequestedWaitsForThreeDragsThreePointsAway) {
  using P = std::pair<bool, bool>;
  struct Step {
    NSPoint at, origin;
    P want;
    windowDrag::State after;
  };
  // Distance again: (102, 102) is about 2.83 points from the press and keeps waiting, (103, 100)
  // is exactly 3 and follows. In the last case the origin returns to (50, 60), yet the state stays
  // system.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"far at once",
       {{{200, 100}, {50, 60}, P{true, false}, windowDrag::requested},
        {{300, 100}, {50, 60}, P{true, false}, windowDrag::requested},
        {{300, 100}, {50, 60}, P{true, true}, windowDrag::following}}},
      {"near at the third",
       {{{101, 100}, {50, 60}, P{true, false}, windowDrag::requested},
        {{102, 100}, {50, 60}, P{true, false}, windowDrag::requested},
        {{102, 102}, {50, 60}, P{true, false}, windowDrag::requested},
        {{103, 100}, {50, 60}, P{true, true}, windowDrag::following}}},
      {"the system moved it",
       {{{101, 100}, {50, 60}, P{true, false}, windowDrag::requested},
        {{110, 100}, {59, 60}, P{true, false}, windowDrag::system},
        {{150, 100}, {59, 60}, P{true, false}, windowDrag::system},
        {{150, 100}, {50, 60}, P{true, false}, windowDrag::system}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowDrag d;
    d.reset(W(1), {100, 100});
    ASSERT_EQ(d.start(W(1), {50, 60}), 1);
    for (size_t i = 0; i < c.steps.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d.dragged(c.steps[i].at, c.steps[i].origin), c.steps[i].want);
      EXPECT_EQ(d.state, c.steps[i].after);
      EXPECT_EQ(d.last.X, c.steps[i].at.X);
    }
  }
}

TEST(WindowDrag, FollowingMovesAfterThePointerUntilSomeoneElseMovesTheWindow) {
  windowDrag d;
  d.reset(W(1), {100, 100});
  d.dragged({110, 80}, {0, 0});  // pressed: passes, remembers the pointer
  EXPECT_EQ(d.state, windowDrag::pressed);
  ASSERT_EQ(d.start(W(1), {500, 300}), 2);
  // AppKit's y grows upwards: the pointer 20 points up raises the origin.
  EXPECT_EQ(d.target().X, 510);
  EXPECT_EQ(d.target().Y, 320);
  d.placed = d.target();
  EXPECT_EQ(d.dragged({130, 90}, {511, 321}), std::make_pair(true, true)) << "within 2 points of where it was put";
  // Counted from the press and the first origin, 500 + (130 - 100), so the one-point slip in the
  // reported origin does not add up.
  EXPECT_EQ(d.target().X, 530);
  EXPECT_EQ(d.target().Y, 310);
  d.placed = d.target();
  EXPECT_EQ(d.dragged({140, 90}, {533, 310}), std::make_pair(true, false)) << "3 points away: someone else";
  EXPECT_EQ(d.state, windowDrag::system);
  // The window is back where it was put, but following does not resume.
  EXPECT_EQ(d.dragged({150, 90}, {530, 310}), std::make_pair(true, false));
}

}  // namespace
}  // namespace ruvo::darwin
