// A steady frame allocates nothing on the window's thread: operator new is
// counted on the calling thread while frames with running motion are built,
// laid out, painted and drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"
#include "testing/newcount/newcount.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

// Elements in a wrapping row, each with a spring running (its width), a
// layout transition kept moving by a spacer changing width every frame and
// a colour that alternates every frame, plus exit ghosts of elements
// removed in the first frames; the same tree without motion beside it.
struct Moving {
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  bool motion;
  int tick = 0;

  explicit Moving(bool motion) : motion(motion) {
    t = NewTester([this](Context& c) { view(c); }, 300, 200, sys.get());
    t->h->img.SetProcessors(1);
  }
  void view(Context& c) {
    bool odd = tick % 2 == 1;
    Row(c).Wrap().Gap(4).Padding({4}).Children([&] {
      Box(c).Size(odd ? 10 : 0, 20);
      if (motion && tick <= 2)
        for (int i = 0; i < 10; i++)
          Box(c).Size(20, 20).Radius({4}).Background({90, 90, 90, 255}).Key(100 + i).Transition(
              {.Duration = milliseconds(300), .ExitDuration = std::chrono::minutes(10), .Exit = Motion{}});
      for (int i = 0; i < 60; i++) {
        Element e = Box(c).Height(20).Radius({4}).Key(i);
        e.Background(odd ? Color{40, 110, 220, 255} : Color{220, 120, 40, 255});
        if (motion) {
          e.Width(20 + e.Spring("w", odd ? 8.0f : 0.0f));
          e.Transition({.Duration = milliseconds(300)});
        } else {
          e.Width(20);
        }
      }
    });
  }
  void frame() {
    tick++;
    t->clock.Advance(milliseconds(16));
    t->Frame();
  }
};

TEST(Allocations, SteadyFramesAllocateNothing) {
  for (bool motion : {false, true}) {
    Moving m(motion);
    // The first frames build the states, records and buffers the later
    // frames reuse.
    for (int i = 0; i < 12; i++) m.frame();
    for (int i = 0; i < 6; i++)
      EXPECT_EQ(testkit::newcount::During([&] { m.frame(); }), 0u) << (motion ? "moving" : "still") << ", frame " << i;
  }
}

}  // namespace
}  // namespace ruvo::ui
