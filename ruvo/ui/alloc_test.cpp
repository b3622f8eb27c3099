// A steady frame allocates nothing on the window's thread: operator new is
// counted on the calling thread while frames with running motion are built,
// laid out, painted and drawn.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ruvo::ui
