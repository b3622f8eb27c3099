/*
 * Drives a headless 200 by 100 point window with synthetic platform events and checks what the
 * built elements report. A test hands its view to frame, which runs one frame of one or more
 * passes, or to settle, which runs frames until none is asked for. Events are matched against the
 * view built last, so a view is built before the events that should hit it. Views capture the
 * test's locals by reference, which is how readings come out and how a test changes the view
 * between frames. Reports such as clicks last a single pass, so tests sum them, latch them or log
 * one entry per pass. Input handlers and cursor changes run inside the event call and are checked
 * without a frame.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
using std::chrono::milliseconds;

// A headless window driven through real surface events.
struct Input : Window {
  Input() : Window(200, 100) {}
  // Delivers the event synchronously: input handlers have run by the time this returns, while
  // polled answers such as Clicks() appear when a view is next built.
  void send(platform::SurfaceEvent e) { t->Event(e); }
  void move(float x, float y, platform::Modifiers m = 0) {
    platform::SurfaceEvent e;
    e.Kind = K::PointerMove;
    e.X = x, e.Y = y, e.Mods = m;
    send(e);
  }
  // The click count is passed through as the platform would report it and is not worked out here.
  // Two calls with the defaults are two single clicks; a double click needs clicks = 2 on the
  // second press and release.
  void press(float x, float y, int64_t button = 0, int64_t clicks = 1) {
    platform::SurfaceEvent e;
    e.Kind = K::PointerPress;
    e.X = x, e.Y = y, e.Button = button, e.Clicks = clicks;
    send(e);
  }
  void release(float x, float y, int64_t button = 0, int64_t clicks = 1) {
    platform::SurfaceEvent e;
    e.Kind = K::PointerRelease;
    e.X = x, e.Y = y, e.Button = button, e.Clicks = clicks;
    send(e);
  }
  void click(float x, float y) {
    press(x, y);
    release(x, y);
  }
  // Sends the down and the up from one event object, so the up carries the same modifiers, key and
  // repeat flag, and the key is no longer held on return. Tests about held keys build their events
  // by hand.
  void key(platform::Modifiers m, platform::Key k, bool repeat = false) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k, e.Repeat = repeat;
    send(e);
    e.Kind = K::KeyUp;
    send(e);
  }
  // Moves the window's test clock without waiting. Drag speeds depend on it: moves sent with no
  // advance between them carry the same time.
  void later(milliseconds d) { t->clock.Advance(d); }
  // Runs frames until nothing asks for another.
  void settle(std::function<void(Context&)> v) {
    // The view stays stored in the window, so a later t->settle() or t->Frame() builds the same
    // view again. Its captures are references, so flags changed after this call still take effect.
    view = std::move(v);
    t->settle();
  }
};

constexpr platform::Modifiers Cmd = platform::ModCommand;
// Counts from A, relying on the letter keys being consecutive: 's' - 'a' is 18, so this is A + 18.
constexpr platform::Key KeyS = platform::keys::A + ('s' - 'a');

// Two 50-point squares, A at (0, 0) and B at (0, 50).
struct twoBoxes {
  std::function<void(Element, Element)> ask;
  void operator()(Context& c) const {
    Element a = Box(c).Size(50, 50);
    Element b = Box(c).Size(50, 50);
    if (ask) ask(a, b);
  }
};

TEST(Clicks, ReportedInOnePassAfterTheRelease) {
  Input w;
  std::vector<int> seen;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    seen.push_back(a.Clicks());
  };
  w.frame(view);
  w.move(10, 10);
  w.click(10, 10);
  // Drops the readings of the first frame, so the vector holds one entry for each pass of the
  // frame that follows the click.
  seen.clear();
  w.frame(view);
  // The click consumes input in pass 0, so pass 1 runs and sees no click.
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  seen.clear();
  w.frame(view);
  EXPECT_EQ(seen, (std::vector<int>{0}));
}

// The box ends at x = 50 and its parent at 60, so a release at 120 is outside both. Disabling the
// parent is enough to stop the child's click, yet the child's node still carries flagClicks,
// because asking for clicks is recorded whether or not they can happen.
TEST(Clicks, ReleaseOutsideOrDisabledCountsNothing) {
  struct tc {
    const char* name;
    bool disabledParent;
    float releaseX;
    int want;
  } cases[] = {
      {"inside", false, 20, 1},
      {"released outside", false, 120, 0},
      {"disabled ancestor", true, 20, 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Input w;
    int total = 0;
    int passes = 0;
    uint32_t flags = 0;
    auto view = [&](Context& c) {
      passes++;
      Box(c).Size(60, 60).Disabled(cs.disabledParent).Children([&] {
        Element a = Box(c).Size(50, 50);
        // Summing over all passes gives the true count because a click shows up in one pass; were
        // it repeated in the second pass, the inside case would total 2.
        total += a.Clicks();
        flags = nodeOf(a)->flags;
      });
    };
    w.settle(view);
    w.move(20, 20);
    w.press(20, 20);
    w.move(cs.releaseX, 20);
    w.release(cs.releaseX, 20);
    w.settle(view);
    EXPECT_EQ(total, cs.want);
    EXPECT_TRUE(flags & flagClicks);
    // Only the deferred release and a real click make extra passes.
    passes = 0;
    w.press(cs.releaseX, 20);
    w.release(cs.releaseX, 20);
    w.frame(view);
    // With the pointer already in place there is no motion to defer the release. The inside case
    // takes two passes, one that reads the click and one after it; the other two cases read
    // nothing and take one.
    EXPECT_EQ(passes, cs.want == 1 ? 2 : 1);
  }
}

// Press, a 3 point move and the release all arrive before one frame. The view must see the motion
// first and the click in a later pass of that same frame, so that an element can apply the last
// drag step before it acts on the release.
TEST(Clicks, ReleaseAfterMotionComesOnePassLater) {
  Input w;
  std::vector<std::string> log;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    auto [dx, dy, ok] = a.Dragged();
    if (ok && (dx != 0 || dy != 0)) log.push_back("drag " + std::to_string(int(dx)));
    if (a.Clicked()) log.push_back("click");
  };
  w.frame(view);
  w.move(10, 10);
  w.press(10, 10);
  w.move(13, 10);
  w.release(13, 10);
  w.frame(view);
  EXPECT_EQ(log, (std::vector<std::string>{"drag 3", "click"}));
}

TEST(Clicks, DoubleAndRightClicks) {
  Input w;
  int doubles = 0, rights = 0, clicks = 0;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    doubles += a.DoubleClicked();
    rights += a.RightClicked();
    clicks += a.Clicks();
  };
  // A first frame is needed before the events, since without a built box the press would have
  // nothing to hit.
  w.frame(view);
  w.move(10, 10);
  w.press(10, 10, 0, 1);
  w.release(10, 10, 0, 1);
  w.press(10, 10, 0, 2);
  w.release(10, 10, 0, 2);
  w.press(10, 10, 1, 1);
  w.release(10, 10, 1, 1);
  w.frame(view);
  // The count of 2 on the second press makes one double click, while Clicks() still totals both
  // left clicks. The button 1 press adds to RightClicked() and not to Clicks().
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(rights, 1);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(w.rt().states.find(w.rt().input.hover.front())->quietClicks, 0);  // cleared after the pass
}

TEST(Clicks, CountsAreRebasedPerTarget) {
  Input w;
  std::vector<int64_t> counts;
  // Records the count as the press is delivered, so no frame has to run between presses. Returning
  // false leaves the press unclaimed.
  auto handler = [&](const InputEvent& e) {
    if (e.Kind == InputPointerDown) counts.push_back(e.Clicks);
    return false;
  };
  auto view = [&](Context& c) {
    Box(c).Size(50, 50).HandleInput(handler);
    Box(c).Size(50, 50).HandleInput(handler);
  };
  w.frame(view);
  w.move(10, 10);
  for (int i = 1; i <= 3; i++) {
    w.press(10, 10, 0, i);
    w.release(10, 10, 0, i);
  }
  w.move(10, 60);
  // The platform continues its own sequence and sends 4, but this is the first press on the second
  // box, so its handler must see 1.
  w.press(10, 60, 0, 4);
  w.release(10, 60, 0, 4);
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 3, 1}));
}

// The platform counts on past three (the GTK layer counts clicks itself):
// counts of 4 and more go on per target, and only a count of 2 is a double
// click.
TEST(Clicks, CountsOfFourAndMore) {
  Input w;
  std::vector<int64_t> counts;
  int doubles = 0, clicks = 0;
  auto handler = [&](const InputEvent& e) {
    if (e.Kind == InputPointerDown) counts.push_back(e.Clicks);
    return false;
  };
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50).HandleInput(handler);
    doubles += a.DoubleClicked();
    clicks += a.Clicks();
    Box(c).Size(50, 50).HandleInput(handler);
  };
  w.frame(view);
  struct step {
    float y;
    int64_t platform;
  };
  // Five on A, two on B, then A again within the same platform sequence,
  // then a new sequence on A.
  for (step s : {step{10, 1}, step{10, 2}, step{10, 3}, step{10, 4}, step{10, 5}, step{60, 6}, step{60, 7},
                 step{10, 8}, step{10, 9}, step{10, 1}}) {
    w.move(10, s.y);
    w.press(10, s.y, 0, s.platform);
    w.release(10, s.y, 0, s.platform);
    w.frame(view);
  }
  // Platform counts 1 to 5 on A pass unchanged. 6 and 7 on B become 1 and 2, 8 and 9 back on A
  // become 1 and 2 again, and the new sequence starts at 1.
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 3, 4, 5, 1, 2, 1, 2, 1}));
  // A sees a count of exactly 2 twice, at platform counts 2 and 9. The double click on B is not
  // read by the view.
  EXPECT_EQ(doubles, 2);
  // Five, two and one clicks on A make 8; B's two are left out because the view asks A alone.
  EXPECT_EQ(clicks, 8);
}

// Asking WindowDoubleClicked() claims the double press for the element; without that call the
// host's title-bar action runs instead. Exactly one of the two happens, and in both cases no press
// is left behind, so the drag area cannot stay stuck as pressed.
TEST(Clicks, DoublePressOnAWindowDragArea) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "element handles double clicks" : "title-bar action");
    Input w;
    int doubled = 0;
    auto view = [&](Context& c) {
      Element a = Box(c).Size(50, 50).DragWindow();
      if (own) doubled += a.WindowDoubleClicked();
    };
    w.settle(view);
    w.move(10, 10);
    w.press(10, 10, 0, 1);
    w.release(10, 10, 0, 1);
    w.press(10, 10, 0, 2);
    w.release(10, 10, 0, 2);
    w.settle(view);
    EXPECT_EQ(doubled, own ? 1 : 0);
    EXPECT_EQ(w.host().titleDoubles, own ? 0 : 1);
    EXPECT_EQ(w.rt().input.pressed, nullptr);
  }
}

TEST(Hover, FollowsThePointerAndAsksForFramesOnlyWhenRead) {
  Input w;
  bool hovered = false;
  bool ask = true;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    Box(c).Size(50, 50);
    if (ask) hovered = a.Hovered();
  };
  w.settle(view);
  EXPECT_FALSE(hovered);
  // Clears the request left over from settling, so the next check can only be satisfied by the
  // move itself.
  w.host().requested = false;
  w.move(10, 10);
  EXPECT_TRUE(w.host().requested);
  w.settle(view);
  EXPECT_TRUE(hovered);
  w.move(10, 60);
  w.settle(view);
  EXPECT_FALSE(hovered);

  // Nobody reads hover: moving between the boxes asks for no frame.
  ask = false;
  // Rebuilds without the read first, so the moves below are judged against a view in which nobody
  // asks for hover.
  w.settle(view);
  w.host().requested = false;
  w.move(10, 10);
  w.move(10, 60);
  EXPECT_FALSE(w.host().requested);
  // The open inspector shows hover: every change rebuilds.
  w.peer().openInspector();
  w.move(10, 10);
  EXPECT_TRUE(w.host().requested);
}

TEST(Hover, WhileAnotherElementHoldsThePressOnlyInsideCounts) {
  Input w;
  bool outer = false, inner = false;
  auto view = [&](Context& c) {
    Element o = Box(c).Size(100, 50).Children([&] {
      Element a = Box(c).Size(20, 20);
      // The result is dropped on purpose: asking for clicks is what makes the inner box the one
      // that takes the press instead of its parent.
      a.Clicked();
      inner = a.Hovered();
    });
    outer = o.Hovered();
  };
  w.settle(view);
  w.move(10, 10);
  w.press(10, 10);
  // The press freezes the chain: the holder stays hovered, the others only
  // while the pointer is inside them.
  struct step {
    float x, y;
    bool release, inner, outer;
  } steps[] = {
      {10, 10, false, true, true},
      {60, 10, false, true, true},
      {150, 80, false, true, false},
      {150, 80, true, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.x << "," << s.y << (s.release ? " released" : ""));
    // (60, 10) is past the 20 point inner box but within the 100 by 50 outer one, so both count as
    // hovered. (150, 80) is outside both and leaves the holder alone hovered until the release,
    // after which the real position decides.
    w.move(s.x, s.y);
    if (s.release) w.release(s.x, s.y);
    w.settle(view);
    EXPECT_EQ(inner, s.inner);
    EXPECT_EQ(outer, s.outer);
  }
}

TEST(Hover, ReadWhilePaintingRepaintsOnly) {
  Input w;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    // The read happens in the draw callback and not while building, so a hover change makes the
    // painting stale but not the element tree.
    a.Draw([a](Painter&, Rect) { a.Hovered(); });
  };
  w.settle(view);
  uint64_t full = w.rt().fullFrames, repaints = w.rt().repaintFrames;
  w.host().requested = false;
  w.move(10, 10);
  EXPECT_TRUE(w.host().requested);
  w.send(platform::SurfaceEvent{});  // the frame event
  // The full frame count must not move while the repaint count rises by one: the view function is
  // not run again for a hover that is read in paint alone.
  EXPECT_EQ(w.rt().fullFrames, full);
  EXPECT_EQ(w.rt().repaintFrames, repaints + 1);
  EXPECT_EQ(w.rt().input.hover.size(), 2u);
}

TEST(Hover, ElementGoneUnderThePointerMakesAnotherPass) {
  Input w;
  bool show = true, parentHover = false;
  int passes = 0;
  auto view = [&](Context& c) {
    passes++;
    Element p = Box(c).Size(100, 50).Children([&] {
      if (show) Box(c).Size(20, 20).Hovered();
    });
    parentHover = p.Hovered();
  };
  w.settle(view);
  w.move(10, 10);
  w.settle(view);
  ASSERT_EQ(w.rt().input.hover.size(), 3u);
  // The pointer stays still; the hover chain changes because the element under it is no longer
  // built. The first pass finds that out, and the second lets readers of hover see the shortened
  // chain, down from 3 entries to 2.
  show = false;
  passes = 0;
  w.frame(view);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(w.rt().input.hover.size(), 2u);
  EXPECT_TRUE(parentHover);
}

TEST(Press, SlidingOffShowsUnpressedUntilThePointerReturns) {
  Input w;
  bool pressed = false;
  int clicks = 0;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    pressed = a.Pressed();
    clicks += a.Clicks();
  };
  w.settle(view);
  w.move(10, 10);
  w.press(10, 10);
  w.settle(view);
  EXPECT_TRUE(pressed);
  w.move(120, 10);
  w.settle(view);
  EXPECT_FALSE(pressed);
  // The engine keeps holding the press although Pressed() reports false. That is why coming back
  // shows the box pressed again and the release inside still counts as a click.
  EXPECT_TRUE(w.rt().input.pressed != nullptr);
  w.move(20, 20);
  w.settle(view);
  EXPECT_TRUE(pressed);
  w.release(20, 20);
  w.settle(view);
  EXPECT_FALSE(pressed);
  EXPECT_EQ(clicks, 1);
}

TEST(Press, ButtonPointerAndCancel) {
  Input w;
  PressButton button;
  PointerPress pointer;
  bool canceled = false;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    button = a.PressedButton();
    pointer = a.PressedPointer();
    canceled = a.PressCanceled();
  };
  w.settle(view);
  platform::SurfaceEvent e;
  e.Kind = K::PointerPress;
  // No move comes first: the press brings its own position. A pressure of 0.25 is exact in binary,
  // so the equality check below needs no tolerance.
  e.X = 10, e.Y = 10, e.Button = 1, e.Clicks = 1, e.Pointer = platform::PointerKind::Pen, e.Pressure = 0.25;
  w.send(e);
  w.settle(view);
  EXPECT_EQ(button, (PressButton{1, true}));
  EXPECT_EQ(pointer, (PointerPress{PointerPen, 0.25f, true}));
  // Resets every field, so the cancel carries no button or position and must end the press by its
  // kind alone.
  e = {};
  e.Kind = K::PointerCancel;
  w.send(e);
  w.settle(view);
  EXPECT_EQ(button, (PressButton{0, false}));
  // Canceled is one-pass input: the frame that followed the cancel saw it.
  EXPECT_FALSE(canceled);
  w.press(10, 10);
  e.Kind = K::Blur;
  w.send(e);
  bool sawCancel = false;
  w.settle([&](Context& c) {
    Element a = Box(c).Size(50, 50);
    // Latches the answer. A plain assignment would be overwritten by the later pass, which reads
    // false again, as the check on canceled above shows.
    sawCancel = sawCancel || a.PressCanceled();
  });
  EXPECT_TRUE(sawCancel);
}

TEST(Press, PointerPositionDragAndRelease) {
  Input w;
  PointerPos pos;
  DragDelta ended;
  auto view = [&](Context& c) {
    Box(c).Size(50, 50);
    Element b = Box(c).Size(50, 50);
    pos = b.PointerPosition();
    auto e = b.DragEnded();
    // The third value says whether a drag ended in this pass. Storing the result without that test
    // would let a later pass replace it with an empty one.
    if (std::get<2>(e)) ended = e;
  };
  w.settle(view);
  w.move(10, 60);
  w.settle(view);
  EXPECT_EQ(pos, (PointerPos{10, 10, true}));
  w.move(120, 60);
  w.settle(view);
  // Positions are local to the box: its top is at 50, so window y = 60 reads as 10. Outside the
  // box the coordinates go on unclamped and only the flag turns false.
  EXPECT_EQ(pos, (PointerPos{120, 10, false}));

  w.move(10, 60);
  w.press(10, 60);
  for (int i = 1; i <= 4; i++) {
    w.later(milliseconds(10));
    w.move(10 + float(i) * 10, 60);
  }
  w.release(50, 60);
  w.settle(view);
  // 40 points in 40 ms.
  EXPECT_TRUE(std::get<2>(ended));
  EXPECT_NEAR(std::get<0>(ended), 1000, 1);
  EXPECT_EQ(std::get<1>(ended), 0);
}

TEST(Press, ContentZoomAndLeavingTheWindow) {
  Input w;
  PointerPos pos;
  auto view = [&](Context& c) {
    c.SetZoom(2);
    pos = Box(c).Size(50, 50).PointerPosition();
  };
  w.settle(view);
  w.move(60, 40);
  w.settle(view);
  // Window points are divided by the zoom: (60, 40) at zoom 2 is (30, 20) in the box, whose 50
  // points cover 100 on the window.
  EXPECT_EQ(pos, (PointerPos{30, 20, true}));
  EXPECT_EQ(w.rt().input.hover.size(), 2u);
  platform::SurfaceEvent leave;
  leave.Kind = K::PointerLeave;
  w.send(leave);
  w.settle(view);
  // Leaving the window keeps the last known position and clears just the inside flag, while the
  // hover chain is emptied.
  EXPECT_EQ(pos, (PointerPos{30, 20, false}));
  EXPECT_TRUE(w.rt().input.hover.empty());
}

TEST(DragTrack, FarAndVelocityWindow) {
  dragTrack t;
  Time t0 = base::RealClock().Now();
  t.reset(t0, 0, 0);
  t.move(t0 + milliseconds(10), 3, 0, 3, 0);
  // A total of 3 points is still near. The next move adds 1 and reaches 4, so the limit is
  // inclusive.
  EXPECT_FALSE(t.far);
  t.move(t0 + milliseconds(20), 1, 0, 1, 0);
  EXPECT_TRUE(t.far);  // exactly 4 points
  auto v = t.velocities(t0 + milliseconds(20));
  // 4 points over the 20 ms since the reset give 0.2 points per ms, or 200 per second.
  EXPECT_NEAR(v[0], 200, 0.01);
  EXPECT_EQ(t.velocities(t0 + milliseconds(80))[0], 0);  // last motion 60 ms old
  t.move(t0 + milliseconds(20), 0, 0, 0, 0);             // no motion: no sample
  // The three samples are the starting point from reset and the two real moves. If a still pointer
  // added samples, they would dilute the speed at release.
  EXPECT_EQ(t.n, 3);
}

TEST(Shortcuts, FireInThePassAfterTheKeyOnce) {
  Input w;
  std::vector<bool> fired;
  std::vector<bool> repeated;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50).Focusable();
    fired.push_back(a.Shortcut(Cmd, KeyS));
    repeated.push_back(c.ShortcutRepeated());
  };
  w.settle(view);
  w.move(10, 10);
  w.click(10, 10);  // element shortcuts follow the focus chain
  w.settle(view);
  fired.clear();
  repeated.clear();
  w.key(Cmd, KeyS, true);
  w.frame(view);
  EXPECT_EQ(fired, (std::vector<bool>{true, false}));
  // Read in the same pass as the Shortcut() call that fired, which is the pass it describes.
  EXPECT_TRUE(repeated[0]);
  fired.clear();
  w.frame(view);
  EXPECT_EQ(fired, (std::vector<bool>{false}));

  // Two presses before a frame: one per target and routing; the second
  // stays queued and asks for the frame that takes it.
  fired.clear();
  w.key(Cmd, KeyS);
  w.key(Cmd, KeyS);
  w.host().requested = false;
  w.frame(view);
  EXPECT_EQ(fired, (std::vector<bool>{true, false}));
  EXPECT_TRUE(w.host().requested);
  fired.clear();
  w.frame(view);
  EXPECT_EQ(fired, (std::vector<bool>{true, false}));
  // Both queued keys have been taken, one per frame, and nothing remains to fire a third time.
  EXPECT_TRUE(w.rt().input.keys.empty());
}

TEST(Shortcuts, FirstAskingCannotCatchAnEarlierKey) {
  Input w;
  bool ask = false;
  int fired = 0;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50).Focusable();
    if (ask) fired += a.Shortcut(Cmd, KeyS);
  };
  w.settle(view);
  w.move(10, 10);
  w.click(10, 10);
  w.settle(view);
  w.key(Cmd, KeyS);
  // Switched on after the key was queued, so the key arrives while no built view has asked for
  // this shortcut.
  ask = true;
  w.host().requested = false;
  w.frame(view);
  EXPECT_EQ(fired, 0);
  // The finished frame registered a match: the key is retried next frame.
  EXPECT_TRUE(w.host().requested);
  w.frame(view);
  EXPECT_EQ(fired, 1);
  w.frame(view);
  EXPECT_EQ(fired, 1);
}

TEST(Shortcuts, UnclaimedEscapeRunsTheHostAction) {
  Input w;
  w.settle([](Context& c) { Box(c); });
  w.key(0, platform::keys::Escape);
  w.key(Cmd, KeyS);
  // The view asks for no shortcut, so both queued keys go unclaimed. Escape has a host fallback
  // and Cmd+S adds nothing to its count, hence 1 and not 2.
  w.t->Frame();
  EXPECT_EQ(w.host().escapes, 1);
}

TEST(Shortcuts, DisabledAndInertNeverFire) {
  Input w;
  int plain = 0, overlay = 0;
  auto view = [&](Context& c) {
    Box(c).Disabled(true).Children([&] { plain += Box(c).Shortcut(Cmd, KeyS); });
    // Marks whatever is built until the flag is cleared as inert. It has to be reset before the
    // view goes on, or later elements would be inert too.
    enginePeer::build(c)->inert = true;
    overlay += Box(c).OverlayShortcut(Cmd, KeyS);
    enginePeer::build(c)->inert = false;
  };
  w.settle(view);
  w.key(Cmd, KeyS);
  w.settle(view);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(overlay, 0);
}

// Three askers compete for one Escape and just one may get it. The overlay built last wins over
// the earlier overlay, and both come before the window shortcut.
TEST(Shortcuts, OverlayWithTheLargestSerialWins) {
  Input w;
  int first = 0, second = 0, window = 0;
  auto view = [&](Context& c) {
    first += Box(c).OverlayShortcut(0, platform::keys::Escape);
    second += Box(c).OverlayShortcut(0, platform::keys::Escape);
    window += c.Shortcut(0, platform::keys::Escape);
  };
  w.settle(view);
  w.key(0, platform::keys::Escape);
  w.settle(view);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(window, 0);
}

TEST(Shortcuts, FocusChainBeforeWindow) {
  Input w;
  int element = 0, window = 0;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50).Focusable();
    element += a.Shortcut(Cmd, KeyS);
    window += c.Shortcut(Cmd, KeyS);
  };
  w.settle(view);
  w.key(Cmd, KeyS);
  w.settle(view);
  EXPECT_EQ(element, 0);  // not focused: the window takes it
  EXPECT_EQ(window, 1);
  w.move(10, 10);
  w.click(10, 10);
  w.settle(view);
  w.key(Cmd, KeyS);
  w.settle(view);
  EXPECT_EQ(element, 1);
  // Still 1 from the first key: once the focused element takes the shortcut, the window does not
  // receive it as well.
  EXPECT_EQ(window, 1);
}

TEST(Keys, EnterOrSpaceClicksTheFocusedElement) {
  struct tc {
    const char* name;
    Role role;
    platform::Key key;
    platform::Modifiers mods;
    int want;
  } cases[] = {
      {"enter", RoleAuto, platform::keys::Enter, 0, 1},
      {"space", RoleAuto, platform::keys::Space, 0, 1},
      {"space on a link", RoleLink, platform::keys::Space, 0, 0},
      {"enter on a link", RoleLink, platform::keys::Enter, 0, 1},
      {"space on clickable text", RoleText, platform::keys::Space, 0, 1},
      {"enter on clickable text", RoleText, platform::keys::Enter, 0, 1},
      {"shift enter", RoleAuto, platform::keys::Enter, platform::ModShift, 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Input w;
    int clicks = 0;
    auto view = [&](Context& c) {
      Element a = Box(c).Size(50, 50).Focusable();
      nodeOf(a)->role = cs.role;
      clicks += a.Clicks();
    };
    w.settle(view);
    w.move(10, 10);
    w.click(10, 10);
    w.settle(view);
    // The mouse click gives the box focus and counts once itself, which is why the key's effect is
    // measured as clicks - 1.
    ASSERT_EQ(clicks, 1);
    w.key(cs.mods, cs.key);
    w.settle(view);
    EXPECT_EQ(clicks - 1, cs.want);
    // Focus gained by the mouse is not shown. A key that clicks turns focusVisible on, while one
    // that does nothing, such as Space on a link, leaves it off.
    EXPECT_EQ(w.rt().focus.focusVisible, cs.want == 1);
  }
}

TEST(Keys, HeldKeysAndModifiers) {
  Input w;
  w.settle([](Context& c) { Box(c); });
  platform::SurfaceEvent e;
  e.Kind = K::KeyDown;
  e.Mods = platform::ModControl;
  e.Key = 0;
  e.PhysicalKey = platform::keys::A + 2;  // the layout gives no key: by position
  w.send(e);
  ASSERT_EQ(w.rt().input.keysHeld.size(), 1u);
  EXPECT_EQ(w.rt().input.keysHeld[0].key, platform::keys::A + 2);
  EXPECT_EQ(w.rt().input.mods, platform::ModControl);
  e.Kind = K::KeyUp;
  w.send(e);
  EXPECT_TRUE(w.rt().input.keysHeld.empty());
  e.Kind = K::KeyDown;
  e.Key = platform::keys::Space;
  e.PhysicalKey = 0;
  w.send(e);
  // The reused event still has ModControl set, so the check that the modifiers are 0 proves that
  // losing focus clears them whatever the event says.
  e.Kind = K::Blur;
  w.send(e);
  EXPECT_TRUE(w.rt().input.keysHeld.empty());
  EXPECT_EQ(w.rt().input.mods, 0);
  EXPECT_FALSE(w.rt().windowFocused);
}

TEST(PressedOutside, InsideThroughParentsAndAnchors) {
  Input w;
  bool outside = false, inside = false, anchorOutside = false;
  bool build = true;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    Element b = Box(c).Size(50, 50);
    Element child;
    b.Children([&] { child = Box(c).Size(10, 10); });
    Element pop;
    if (build) {
      Overlay(c, [&] { pop = Box(c).Size(20, 20).AttachTo(a, AnchorBottom, AnchorTop); });
      anchorOutside = anchorOutside || pop.PressedOutside();
    }
    outside = outside || b.PressedOutside();
    inside = inside || b.PressedInside();
  };
  auto reset = [&] { outside = inside = anchorOutside = false; };
  w.settle(view);
  struct tc {
    const char* name;
    float x, y;
    bool outside, inside, anchorOutside;
  } cases[] = {
      // A press on the popover's anchor is inside the popover.
      {"on A, the anchor", 10, 10, true, false, false},
      {"on B's child", 5, 55, false, true, true},
      {"on nothing", 150, 90, true, false, true},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    w.move(cs.x, cs.y);
    w.press(cs.x, cs.y);
    // Cleared after the press and before the frame, so the latched flags hold the answers to this
    // press and nothing from earlier cases.
    reset();
    w.frame(view);
    EXPECT_EQ(outside, cs.outside);
    EXPECT_EQ(inside, cs.inside);
    EXPECT_EQ(anchorOutside, cs.anchorOutside);
    w.release(cs.x, cs.y);
  }
}

TEST(PressedOutside, NotForAnElementBornInThatFrame) {
  Input w;
  // outside starts as true so that the check fails if the new element is never asked.
  bool show = false, outside = true;
  auto view = [&](Context& c) {
    Box(c).Size(50, 50);
    if (show) outside = Box(c).Key("new").Size(10, 10).PressedOutside();
  };
  w.settle(view);
  w.move(10, 10);
  w.press(10, 10);
  show = true;
  w.frame(view);
  EXPECT_FALSE(outside);
}

// The least a text input client can be: queries answer empty and edits are ignored. The cursor
// test needs an element that has a client, not one that works.
struct fakeClient : platform::TextInputClient {
  Bounds BoundsForRange(platform::TextRange) override { return {}; }
  std::pair<int64_t, bool> IndexForPoint(double, double) override { return {0, false}; }
  std::pair<platform::TextRange, bool> MarkedRange() override { return {}; }
  void ReplaceText(std::optional<platform::TextRange>, const std::string&) override {}
  platform::TextSelection Selection() override { return {}; }
  void SetMarkedText(std::optional<platform::TextRange>, const std::string&, platform::TextRange) override {}
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange) override { return {}; }
  void UnmarkText() override {}
};

TEST(Cursor, ChosenFromTheHoverChain) {
  Input w;
  auto client = std::make_shared<fakeClient>();
  auto view = [&](Context& c) {
    Box(c).Size(100, 50).Cursor(Cursor::PointingHand).Children([&] {
      Box(c).Size(20, 20).Clicked();
    }).Pressed();
    Box(c).Size(50, 30).HandleTextInput(client);
  };
  w.settle(view);
  struct tc {
    const char* name;
    float x, y;
    Cursor want;
  } cases[] = {
      {"clickable child without a cursor stops the walk", 10, 10, Cursor::Arrow},
      {"parent's own cursor", 60, 10, Cursor::PointingHand},
      {"text client", 10, 60, Cursor::IBeam},
      {"nothing", 150, 90, Cursor::Arrow},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    w.move(cs.x, cs.y);
    // Checked straight after the move with no frame run, so the cursor has to be chosen while the
    // event is handled.
    EXPECT_EQ(w.host().cursor, cs.want);
  }
  // A press keeps its element's cursor while the pointer wanders.
  w.move(60, 10);
  // The parent asked for Pressed(), so it takes this press. Its cursor then holds at (150, 90),
  // where no element lies, until the release.
  w.press(60, 10);
  w.move(150, 90);
  w.settle(view);
  EXPECT_EQ(w.host().cursor, Cursor::PointingHand);
  w.release(150, 90);
  w.settle(view);
  EXPECT_EQ(w.host().cursor, Cursor::Arrow);
}

TEST(Cursor, ArrowOverAScrollbar) {
  Input w;
  auto view = [&](Context& c) {
    // Content 200 points high in a 50 point viewport makes the area scroll, which gives it the
    // track tested below.
    Scroll(c).Size(100, 50).Cursor(Cursor::Crosshair).Children([&] { Box(c).Size(100, 200); });
  };
  w.settle(view);
  w.move(10, 10);
  EXPECT_EQ(w.host().cursor, Cursor::Crosshair);
  w.move(97, 10);  // on the vertical track at the right edge
  EXPECT_EQ(w.host().cursor, Cursor::Arrow);
}

TEST(Handlers, PressMoveAndReleaseReachTheHandler) {
  Input w;
  std::vector<std::string> log;
  std::vector<std::string> seen;
  auto view = [&](Context& c) {
    Box(c).Size(100, 100).ObserveInput([&](const InputEvent& e) { seen.push_back(std::to_string(int(e.Kind))); }).Children([&] {
      Box(c).Size(50, 50).Margin({10}).HandleInput([&](const InputEvent& e) {
        log.push_back(std::to_string(int(e.Kind)) + "@" + std::to_string(int(e.X)) + "," + std::to_string(int(e.Y)));
        return e.Kind == InputPointerDown;
      });
    });
  };
  w.settle(view);
  w.move(20, 30);
  w.press(20, 30);
  w.move(25, 30);
  w.release(25, 30);
  // The 10 point margin puts window (20, 30) at local (10, 20). Claiming the press does not end
  // the stream: the later move and the release still arrive.
  EXPECT_EQ(log, (std::vector<std::string>{"8@10,20", "6@10,20", "8@15,20", "7@15,20"}));
  // The observer on the parent hears the press and release but neither of the moves, even though
  // the child claims the press.
  EXPECT_EQ(seen, (std::vector<std::string>{"6", "7"}));
  EXPECT_EQ(w.rt().input.pressed, nullptr);
}

TEST(Handlers, AReleaseDuringThePressHandlerWaitsForIt) {
  Input w;
  std::vector<std::string> log;
  auto view = [&](Context& c) {
    Box(c).Size(50, 50).HandleInput([&](const InputEvent& e) {
      if (e.Kind == InputPointerDown) {
        log.push_back("down");
        // The engine is still inside the press here and cannot know yet whether the handler claims
        // it, since that is its return value. Handled at once, the release would log "up" before
        // "down done".
        w.release(10, 10);  // a nested event loop delivers the release
        log.push_back("down done");
      }
      if (e.Kind == InputPointerUp) log.push_back("up");
      return e.Kind == InputPointerDown;
    });
  };
  w.settle(view);
  w.move(10, 10);
  w.press(10, 10);
  EXPECT_EQ(log, (std::vector<std::string>{"down", "down done", "up"}));
  EXPECT_EQ(w.rt().input.pressed, nullptr);
}

TEST(Handlers, APressedElementThatLosesItsHandlerHearsThePressEnd) {
  Input w;
  std::vector<bool> canceled;
  bool handle = true;
  std::vector<Point> at;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50).Margin({10});
    if (handle)
      a.HandleInput([&](const InputEvent& e) {
        if (e.Kind == InputPointerUp) {
          canceled.push_back(e.Canceled);
          at.push_back({e.X, e.Y});
        }
        return true;
      });
  };
  w.settle(view);
  w.move(15, 20);
  w.press(15, 20);
  ASSERT_NE(w.rt().input.pressed, nullptr);
  handle = false;
  w.settle(view);
  EXPECT_EQ(canceled, (std::vector<bool>{true}));
  // The end of the press is reported in local points: (15, 20) less the 10 point margin is (5,
  // 10).
  EXPECT_EQ(at, (std::vector<Point>{{5, 10}}));
  EXPECT_EQ(w.rt().input.pressed, nullptr);

  // A platform cancel reaches the handler at the pointer, in local points.
  handle = true;
  w.settle(view);
  w.press(15, 20);
  platform::SurfaceEvent cancel;
  cancel.Kind = K::PointerCancel;
  w.send(cancel);
  EXPECT_EQ(canceled, (std::vector<bool>{true, true}));
  EXPECT_EQ(at.back(), (Point{5, 10}));
}

TEST(Handlers, FocusTakesText) {
  Input w;
  bool takes = true, caret = true;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50).Focusable().HandleInput([](const InputEvent&) { return false; });
    // TextCaret is what makes the focused element count as taking text. With caret off, the same
    // focused element with the same handler no longer does.
    if (caret) a.TextCaret({1, 2, 1, 10}).InputMethod(false);
    takes = c.FocusTakesText();
  };
  w.settle(view);
  EXPECT_FALSE(takes);  // nothing focused
  w.move(10, 10);
  w.click(10, 10);
  w.settle(view);
  EXPECT_TRUE(takes);
  state* st = w.rt().states.find(w.rt().focus.focused);
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->noIME);
  EXPECT_EQ(st->caret, (Rect{1, 2, 1, 10}));
  platform::SurfaceEvent blur;
  blur.Kind = K::Blur;
  w.send(blur);
  w.settle(view);
  EXPECT_FALSE(takes);
  platform::SurfaceEvent focus;
  focus.Kind = K::Focus;
  w.send(focus);
  caret = false;
  w.settle(view);
  w.frame(view);  // the state answers from the last commit
  EXPECT_FALSE(takes);
}

TEST(Handlers, TypedTextGoesToTheFocusedHandler) {
  Input w;
  std::string typed;
  auto view = [&](Context& c) {
    Box(c).Size(50, 50).Focusable().HandleInput([&](const InputEvent& e) {
      if (e.Kind == InputText) typed += e.Text;
      return e.Kind == InputText;
    });
  };
  w.settle(view);
  w.move(10, 10);
  // The click moves focus as it is handled, so the text sent next reaches the handler without a
  // frame in between.
  w.click(10, 10);
  platform::SurfaceEvent e;
  e.Kind = K::TextInsert;
  e.Text = "hé";
  w.send(e);
  EXPECT_EQ(typed, "hé");
}

TEST(Values, SetChangedQueuesOneNotice) {
  Input w;
  std::vector<bool> changed;
  node* kept = nullptr;
  size_t queued = 0;
  auto view = [&](Context& c) {
    Element a = Box(c).Size(50, 50);
    // Set in the first pass alone. Setting it in each pass would raise the change again and hide
    // that the second pass sees none.
    if (w.rt().pass == 0) {
      a.SetChanged().SetChanged();
      state* st = nodeOf(a)->st;
      // Counts this element's entries in the notice queue: two SetChanged calls must leave one.
      queued = size_t(std::count(w.rt().widgets.notices.begin(), w.rt().widgets.notices.end(), st));
    }
    changed.push_back(a.Changed());
    kept = nodeOf(a);
  };
  w.frame(view);
  EXPECT_EQ(queued, 1u);
  // Changed consumes the input: the next pass runs and sees no change.
  EXPECT_EQ(changed, (std::vector<bool>{true, false}));
  // Outside a frame the change waits for the next finalisation.
  state* st = kept->st;
  kept->SetChanged();
  EXPECT_TRUE(st->pendingChange);
  EXPECT_FALSE(st->changed);
}

TEST(FocusLeft, ReportedInOnePassAfterAPressMovesFocus) {
  Input w;
  std::vector<bool> left;
  auto view = [&](Context& c) {
    Element box = Box(c).Size(100, 50).Children([&] { Box(c).Size(20, 20).Focusable(); });
    Box(c).Size(50, 50).Focusable();
    left.push_back(box.FocusLeft());
  };
  w.settle(view);
  w.move(10, 10);
  w.click(10, 10);
  w.settle(view);
  uint64_t first = w.rt().focus.focused;
  // An id of 0 means nothing has focus, so this makes sure the click really focused the inner box
  // before its id is compared.
  ASSERT_NE(first, 0u);
  EXPECT_EQ(w.rt().focus.focusFrom, first);
  w.move(10, 60);
  w.click(10, 60);
  left.clear();
  w.frame(view);
  EXPECT_NE(w.rt().focus.focused, first);
  EXPECT_EQ(left, (std::vector<bool>{true, false}));
  EXPECT_EQ(w.rt().focus.focusFrom, w.rt().focus.focused);
  // A press on empty space clears focus: leaving again is not reported.
  w.move(150, 90);
  w.click(150, 90);
  left.clear();
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, 0u);
  // The outer box had already lost focus to the second box, so clearing focus now is no new
  // departure for it, and the frame needs just one pass.
  EXPECT_EQ(left, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// A platform data drag from a pressed element: when it is over, the engine
// has forgotten its drags and the press before Done runs; one the platform
// refuses calls Done at once with its error.
TEST(DataDrag, DoneRunsAfterTheEngineForgetsTheDrag) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "finished");
    Input w;
    uint64_t id = 0;
    int clicks = 0;
    w.settle([&](Context& c) {
      Element e = Box(c).Size(50, 50);
      id = e.ID();
      clicks += e.Clicks();
    });
    w.move(10, 10);
    w.press(10, 10);
    ASSERT_NE(w.rt().input.pressed, nullptr);
    // Sets up a value drag and, on the next line, an incoming drag by hand, so that Done has
    // something to find if the engine fails to drop them first.
    w.peer().drag().active = true;
    w.peer().incoming(id);
    if (refused) w.host().dragErr = base::Error::New("no drag here");
    std::vector<std::string> seen;
    transfer::DragOptions o;
    o.Done = [&](const transfer::Result& r) {
      // The state is noted inside Done because the order is what counts: checking after
      // finishDataDrag returns could not tell whether the drags were dropped before or after the
      // callback.
      seen.push_back(r.Err ? r.Err.Message() : "ok");
      // What the engine holds when Done runs.
      if (w.rt().edit.drag.active) seen.push_back("value drag kept");
      if (w.rt().input.pressed) seen.push_back("press kept");
      if (w.rt().edit.incoming) seen.push_back("incoming kept");
    };
    base::Error err = w.peer().startDataDrag(transfer::Data{}, std::move(o));
    EXPECT_EQ(bool(err), refused);
    if (refused) {
      // Done ran at once; the engine's state is the drag's own business.
      EXPECT_EQ(seen, (std::vector<std::string>{"no drag here", "value drag kept", "press kept", "incoming kept"}));
      continue;
    }
    // An accepted drag outlives startDataDrag; Done waits until the host reports the end.
    EXPECT_TRUE(seen.empty());
    transfer::Result r;
    r.Op = 1;
    w.host().finishDataDrag(r);
    EXPECT_EQ(seen, (std::vector<std::string>{"ok"}));
    // The press ended without a click.
    w.release(10, 10);
    w.t->settle();
    // The press was dropped with the drag, so the late release has nothing to complete and must
    // not click the box.
    EXPECT_EQ(clicks, 0);
  }
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// Re-keying an element after it was made (Element::Key on a built box), or
// building a keyed row with an absolutely placed child, keeps a click to
// the pass that saw it.
TEST(Clicks, OnePassAlsoAfterKeyedAndPlacedElements) {
  struct tc {
    const char* name;
    std::function<void(Context&)> before;
  } cases[] = {
      {"key after make", [](Context& c) { Box(c).Size(10, 10).Key(Key::Of(7)); }},
      {"key after children",
       [](Context& c) { Box(c).Size(10, 10).Children([&] { Box(c).Size(4, 4); }).Key(Key::Of(8)); }},
      {"placed child of a keyed row",
       [](Context& c) {
         // The key set on the context goes to the next element built, the row, and not to its
         // placed child.
         c.Key(Key::Of(9));
         Row(c).Size(20, 10).Children([&] { Box(c).Absolute().Left(0).Top(0).Size(4, 4); });
       }},
  };
  for (const auto& k : cases) {
    Input w;
    std::vector<int> seen;
    auto view = [&](Context& c) {
      Column(c).Children([&] {
        k.before(c);
        Element b = Box(c).Size(50, 50);
        seen.push_back(b.Clicks());
      });
    };
    w.frame(view);
    // What is built first is 10 points high in all three cases, so the 50 point box spans y = 10
    // to 60 and 30 falls inside it.
    w.move(10, 30);
    w.click(10, 30);
    seen.clear();
    w.frame(view);
    EXPECT_EQ(seen, (std::vector<int>{1, 0})) << k.name;
  }
}

}  // namespace
}  // namespace ruvo::ui
