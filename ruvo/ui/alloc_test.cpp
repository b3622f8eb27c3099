// A steady frame allocates nothing on the window's thread: operator new is
// counted on the calling thread while frames with running motion are built,
// laid out, painted and drawn.
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/moving_scene_test.h"
#include "testing/newcount/newcount.h"

namespace ruvo::ui {
namespace {

TEST(Allocations, SteadyFramesAllocateNothing) {
  for (bool motion : {false, true}) {
    MovingScene m(motion, 60, 10, 300, 200);
    // The first frames build the states, records and buffers the later
    // frames reuse.
    for (int i = 0; i < 12; i++) m.frame();
    for (int i = 0; i < 6; i++)
      EXPECT_EQ(testkit::newcount::During([&] { m.frame(); }), 0u) << (motion ? "moving" : "still") << ", frame " << i;
  }
}

// The actions a pass attaches (clicks, changes, shortcuts) go into a list
// whose storage the next pass takes again.
TEST(Allocations, SteadyFramesWithActionsAllocateNothing) {
  Window w(300, 400);
  int clicks = 0;
  auto view = [&](Context& c) {
    Column(c).Children([&] {
      for (int i = 0; i < 40; i++) {
        Element e = Box(c).Size(20, 8).Focusable();
        e.OnClick([&clicks] { clicks++; });
        e.OnShortcut(0, platform::Key(65 + i % 26), [&clicks] { clicks++; });
      }
    });
  };
  for (int i = 0; i < 12; i++) w.frame(view);
  for (int i = 0; i < 6; i++) EXPECT_EQ(testkit::newcount::During([&] { w.frame(view); }), 0u) << "frame " << i;
  EXPECT_EQ(clicks, 0);
}

// The damage lists kept between frames (the comparison's, the renderer's and
// the window's copy) grow to their bound before they are needed: a frame
// that damages more separate places than any frame before it allocates
// nothing either.
TEST(Allocations, AFrameDamagingMorePlacesThanAnyBeforeAllocatesNothing) {
  headless win;
  win.img.SetProcessors(1);  // every band drawn on this thread, where new is counted
  scene::Scene s;
  s.Reset(800, 40, {250, 250, 250, 255});
  for (int i = 0; i < 8; i++) {
    scene::Op op;
    op.Kind = scene::KindFill;
    op.Rect = {float(i * 100 + 10), 10, 20, 20};
    op.Color = {200, 40, 40, 255};
    s.Ops.push_back(op);
  }
  auto recolour = [&](size_t n, uint8_t g) {
    for (size_t i = 0; i < n; i++) s.Ops[i].Color.G = g;
  };
  win.present(s);
  // Frames damaging one place.
  for (uint8_t g : {60, 80, 60, 80}) {
    recolour(1, g);
    win.present(s);
  }
  ASSERT_EQ(win.damage.size(), 1u);
  recolour(8, 100);
  EXPECT_EQ(testkit::newcount::During([&] { win.present(s); }), 0u);
  EXPECT_EQ(win.damage.size(), 8u);
}

}  // namespace
}  // namespace ruvo::ui
