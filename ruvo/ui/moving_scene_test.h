// A scene of frames with motion running, shared by the allocation test and
// the motion benchmark: boxes in a wrapping row, each with a spring running
// (its width), a layout transition kept moving by a spacer changing width
// every frame and a colour that alternates every frame, plus exit ghosts of
// boxes removed in the first two frames; without motion, the same tree
// with fixed widths and no ghosts.
#pragma once

#include <chrono>
#include <memory>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"

namespace ruvo::ui {

struct MovingScene {
  int boxes, ghosts;
  bool motion;
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  int tick = 0;

  MovingScene(bool motion, int boxes, int ghosts, int w, int h, float scale = 1)
      : boxes(boxes), ghosts(ghosts), motion(motion) {
    t = NewTester([this](Context& c) { view(c); }, w, h, sys.get());
    t->h->scale = scale;
    t->h->img.SetProcessors(1);  // the frame's rasterising on this thread
  }

  void view(Context& c) {
    using std::chrono::milliseconds;
    bool odd = tick % 2 == 1;
    Row(c).Wrap().Gap(4).Padding({4}).Children([&] {
      Box(c).Size(odd ? 10 : 0, 20);
      if (motion && tick <= 2)
        for (int i = 0; i < ghosts; i++)
          Box(c).Size(20, 20).Radius({4}).Background({90, 90, 90, 255}).Key(boxes + i).Transition(
              {.Duration = milliseconds(300), .ExitDuration = std::chrono::minutes(10), .Exit = Motion{}});
      for (int i = 0; i < boxes; i++) {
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
    t->clock.Advance(std::chrono::milliseconds(16));
    t->Frame();
  }
};

}  // namespace ruvo::ui
