#include <gtest/gtest.h>

#include <thread>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/readafter.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;

platform::SurfaceEvent frameEvent() { return {}; }

TEST(FrameLoop, AtMostThreePasses) {
  Window w;
  int passes = 0;
  float lastWidth = 0;
  w.frame([&](Context& c) {
    passes++;
    Box(c).Width(float(passes * 10));
    w.peer().anotherPass();
  });
  EXPECT_EQ(passes, 3);
  // The third pass's tree is laid out and committed.
  lastWidth = w.rt().c.root->first->w;
  EXPECT_EQ(lastWidth, 30);
  passes = 0;
  w.frame([&](Context& c) {
    passes++;
    Box(c);
  });
  EXPECT_EQ(passes, 1);
}

TEST(FrameLoop, ZoomInTheThirdPassAsksForAnotherFrame) {
  Window w;
  int pass = 0;
  std::vector<std::pair<float, float>> sizes;
  w.host().requested = false;
  w.frame([&](Context& c) {
    sizes.push_back(c.Size());
    if (++pass < 3)
      w.peer().anotherPass();
    else
      c.SetZoom(2);
  });
  EXPECT_EQ(pass, 3);
  EXPECT_TRUE(w.host().requested);
  EXPECT_TRUE(w.rt().buildAsked);
  sizes.clear();
  w.frame([&](Context& c) { sizes.push_back(c.Size()); });
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], (std::pair<float, float>{100, 50}));
}

// Input consumed by a pass is built by the next pass of the frame; what
// the third pass consumed no pass of the frame builds, so another frame
// follows, and only then.
TEST(FrameLoop, InputConsumedByTheLastPassAsksForAnotherFrame) {
  struct passCase {
    const char* what;
    std::vector<bool> consumes;  // by pass
    int passes;
    bool another;
  };
  for (const passCase& pc : std::vector<passCase>{
           {"nothing consumed", {false, false, false}, 1, false},
           {"the first pass consumed", {true, false, false}, 2, false},
           {"the first two consumed", {true, true, false}, 3, false},
           {"all three consumed", {true, true, true}, 3, true},
       }) {
    SCOPED_TRACE(pc.what);
    Window w;
    w.frame([](Context& c) { Box(c); });
    w.host().requested = false;
    int pass = 0;
    w.frame([&](Context& c) {
      Box(c);
      if (pc.consumes[size_t(pass++)]) w.peer().anotherPass();
    });
    EXPECT_EQ(pass, pc.passes);
    EXPECT_EQ(w.host().requested, pc.another);
    EXPECT_EQ(w.rt().buildAsked, pc.another);
  }
}

// A key typed into a text input: its change notice and the view's Changed
// query ask for another pass, so that what was built before the value
// changed is built again, unless the view declared the value read only after
// the input. Either way the frame shows the typed text, and the view sees
// the change exactly once.
TEST(FrameLoop, ATypedKeyBuildsOnceWhenItsValueIsReadAfterTheInput) {
  struct keyCase {
    const char* what;
    bool multiline, readAfter, askChanged;
    std::string typed;  // text inserted, or "\n" for Enter
    int passes;
  };
  const keyCase cases[] = {
      {"area, read after it", true, true, true, "a", 1},
      {"area, read after it, not asked", true, true, false, "a", 1},
      {"area, undeclared", true, false, true, "a", 2},
      {"area, undeclared, not asked", true, false, false, "a", 2},
      {"line, read after it", false, true, true, "a", 1},
      {"line, read after it, submitted", false, true, true, "\n", 2},
  };
  std::vector<RGBAImage> shown;
  for (const keyCase& kc : cases) {
    SCOPED_TRACE(kc.what);
    Window w(200, 60);
    std::string value = "xy";
    int passes = 0, changes = 0;
    std::string seen;  // the value as the code after the input read it
    w.view = [&](Context& c) {
      passes++;
      Element in = kc.multiline ? TextAreaBase(c, &value) : TextInputBase(c, &value);
      in.Size(180, 30).AutoFocus();
      if (kc.readAfter) ChangeReadAfter(in);
      if (kc.askChanged && in.Changed()) changes++;
      in.TextAnchorCaret();
      seen = value;
      Text(c, value);
    };
    platform::SurfaceEvent focus;
    focus.Kind = platform::SurfaceEventKind::Focus;
    w.t->Event(focus);
    w.t->settle();
    passes = 0;
    platform::SurfaceEvent ev;
    if (kc.typed == "\n") {
      ev.Kind = platform::SurfaceEventKind::KeyDown;
      ev.Key = platform::keys::Enter;
    } else {
      ev.Kind = platform::SurfaceEventKind::TextInsert;
      ev.Text = kc.typed;
    }
    w.t->Event(ev);
    w.t->Frame();
    EXPECT_EQ(passes, kc.passes);
    if (kc.typed != "\n") {
      EXPECT_EQ(value, "xy" + kc.typed);
      EXPECT_EQ(seen, value);
      if (kc.askChanged) {
        EXPECT_EQ(changes, 1);
      }
      shown.push_back(w.host().image());
    }
    // A declaration holds for its pass only: the next key, undeclared,
    // builds twice.
    bool declared = kc.readAfter;
    w.view = [&, declared](Context& c) {
      passes++;
      Element in = kc.multiline ? TextAreaBase(c, &value) : TextInputBase(c, &value);
      in.Size(180, 30).AutoFocus();
      if (declared && passes > 1) ChangeReadAfter(in);
      in.Changed();
      Text(c, value);
    };
    passes = 0;
    ev = platform::SurfaceEvent{};
    ev.Kind = platform::SurfaceEventKind::TextInsert;
    ev.Text = "z";
    w.t->Event(ev);
    w.t->Frame();
    EXPECT_EQ(passes, 2);
  }
  // The frames drawn with one pass and with two show the same pixels.
  ASSERT_EQ(shown.size(), 5u);
  for (size_t i = 1; i < 4; i++) {
    EXPECT_EQ(shown[i].W, shown[0].W);
    EXPECT_EQ(shown[i].H, shown[0].H);
    EXPECT_TRUE(shown[i].Pix == shown[0].Pix) << cases[i].what;
  }
}

TEST(FrameLoop, HeldWhileOutOfSight) {
  Window w;
  w.view = [](Context& c) {
    Box(c);
    c.After(std::chrono::seconds(5));
  };
  w.t->Frame();
  uint64_t frames = w.rt().fullFrames;
  w.host().hidden = true;
  w.peer().redrawDue();
  w.host().repaintAt = w.t->Now();
  w.t->Event(frameEvent());
  EXPECT_EQ(w.rt().fullFrames, frames);
  EXPECT_TRUE(w.rt().held);
  EXPECT_EQ(w.host().repaintAt, Time{});  // the repaint timer is stopped
  EXPECT_NE(w.host().afterAt, Time{});    // a wake-up asked for stays armed
  // A repaint while held does nothing.
  w.host().requested = false;
  w.peer().repaint();
  EXPECT_FALSE(w.host().requested);
  // After input the next frame event is not held, even out of sight.
  platform::SurfaceEvent key;
  key.Kind = platform::SurfaceEventKind::KeyDown;
  w.t->Event(key);
  w.t->Event(frameEvent());
  EXPECT_EQ(w.rt().fullFrames, frames + 1);
  EXPECT_FALSE(w.rt().held);
}

TEST(FrameLoop, HundredRepaintsPostOne) {
  Window w;
  w.t->Frame();
  w.host().posted.clear();
  Services s = w.rt().pub->Services();
  std::thread worker([&] {
    for (int i = 0; i < 100; i++) s.Repaint();
  });
  worker.join();
  ASSERT_EQ(w.host().posted.size(), 1u);
  w.host().requested = false;
  w.host().posted[0]();
  EXPECT_TRUE(w.host().requested);
  EXPECT_TRUE(w.rt().redraw);
  EXPECT_TRUE(w.rt().liveDue);
  // The frame event runs a repaint-only frame.
  uint64_t full = w.rt().fullFrames, rep = w.rt().repaintFrames;
  w.t->Event(frameEvent());
  EXPECT_EQ(w.rt().fullFrames, full);
  EXPECT_EQ(w.rt().repaintFrames, rep + 1);
  // After it the flag is clear again and one more repaint posts again.
  s.Repaint();
  EXPECT_EQ(w.host().posted.size(), 2u);
}

TEST(FrameLoop, RepaintTurnsIntoAFullFrameWhenOneIsAsked) {
  Window w;
  w.t->Frame();
  w.peer().changed();
  w.peer().repaint();
  EXPECT_FALSE(w.rt().redraw);
  EXPECT_TRUE(w.rt().buildAsked);
}

TEST(FrameLoop, NoRepaintOnlyFrameAfterAResize) {
  Window w;
  w.t->Frame();
  w.peer().repaint();
  w.host().w = 300;
  uint64_t full = w.rt().fullFrames;
  w.t->Event(frameEvent());
  EXPECT_EQ(w.rt().fullFrames, full + 1);
}

TEST(FrameLoop, RepaintNowIgnoresEarlyFirings) {
  Window w;
  w.t->Frame();
  w.peer().repaintDue(w.t->Now() + milliseconds(2));
  w.host().requested = false;
  w.peer().repaintNow();
  EXPECT_FALSE(w.host().requested);
  w.peer().repaintDue(w.t->Now() + microseconds(500));
  w.peer().repaintNow();
  EXPECT_TRUE(w.host().requested);
  EXPECT_EQ(w.rt().repaintDue, Time{});
}

TEST(FrameLoop, PacedPaintOnlyAnimation) {
  Window w;
  w.host().hz = 60;
  // A paint-only animation wanting 30 frames a second.
  w.view = [&](Context& c) {
    Box(c).Size(10, 10).DrawOver([&](Painter&, Rect) {
      w.peer().repaintAt(30);
    });
  };
  w.t->Frame();
  EXPECT_EQ(w.rt().paceEvery, 2);
  EXPECT_EQ(w.host().frameRate, 30);
  EXPECT_TRUE(w.rt().redraw);
  // Display refreshes every 1/60 s: every second one presents (the 1st,
  // 3rd, ... 11th).
  int presented = 0;
  uint64_t before = w.rt().repaintFrames;
  for (int i = 1; i <= 11; i++) {
    w.t->clock.Advance(std::chrono::nanoseconds(16'666'667));
    w.t->Event(frameEvent());
  }
  presented = int(w.rt().repaintFrames - before);
  EXPECT_EQ(presented, 6);
  // A frame event 10 ms after the last paced frame is skipped.
  w.t->clock.Advance(milliseconds(10));
  before = w.rt().repaintFrames;
  w.t->Event(frameEvent());
  EXPECT_EQ(w.rt().repaintFrames, before);
}

// What a paint callback asks for decides how the end of the frame asks the
// host: a timed repaint only arms the repaint timer, animation asks for the
// next frame at once, and nothing asked leaves the window idle.
TEST(FrameLoop, PaintRequestsReachTheHost) {
  struct Case {
    const char* name;
    std::function<void(Painter&)> ask;
    bool requested;
    Duration timer;  // the repaint timer's delay, zero when stopped
  } cases[] = {
      {"nothing", [](Painter&) {}, false, {}},
      {"after", [](Painter& p) { p.After(milliseconds(530)); }, false, milliseconds(530)},
      {"earliest after", [](Painter& p) { p.After(milliseconds(530)); p.After(milliseconds(40)); }, false,
       milliseconds(40)},
      {"animation", [](Painter& p) { p.AnimationFrame(); }, true, {}},
      {"animation and after", [](Painter& p) { p.AnimationFrame(); p.After(milliseconds(530)); }, true, {}},
      {"rate", [](Painter& p) { p.AnimationFrameRate(30); }, true, {}},
  };
  for (const Case& k : cases) {
    Window w;
    w.host().hz = 60;
    w.view = [&](Context& c) { Box(c).Size(10, 10).DrawOver([&](Painter& p, Rect) { k.ask(p); }); };
    w.host().requested = false;
    w.t->Frame();
    Time now = w.t->clock.Now();
    EXPECT_EQ(w.host().requested.load(), k.requested) << k.name;
    EXPECT_EQ(w.host().repaintAt, k.timer == Duration{} ? Time{} : now + k.timer) << k.name;
  }
}

TEST(FrameLoop, PaceTable) {
  Window w;
  struct Case {
    float hz, fps;
    int every;
    float rate;
  } cases[] = {{120, 30, 4, 30}, {60, 30, 2, 30}, {60, 50, 1, 0}, {0, 30, 1, 0}, {60, 0, 1, 0}};
  for (const Case& k : cases) {
    w.host().hz = k.hz;
    w.peer().pace(k.fps);
    EXPECT_EQ(w.rt().paceEvery, k.every) << k.hz << " " << k.fps;
    EXPECT_EQ(w.rt().paceRate, k.rate) << k.hz << " " << k.fps;
  }
}

TEST(FrameLoop, CloseDuringTheView) {
  Window w;
  int views = 0;
  w.frame([&](Context& c) {
    views++;
    Box(c);
    w.peer().close();
    w.peer().anotherPass();
  });
  EXPECT_EQ(views, 1);
  EXPECT_TRUE(w.rt().closed);
  EXPECT_FALSE(w.rt().closing);
  w.t->Event(frameEvent());
  EXPECT_EQ(views, 1);
}

TEST(FrameLoop, AnimationAsksForFullFrames) {
  Window w;
  w.host().requested = false;
  w.frame([](Context& c) { c.AnimationFrame(); });
  EXPECT_TRUE(w.host().requested);
  EXPECT_TRUE(w.rt().buildAsked);
  w.host().requested = false;
  w.frame([](Context&) {});
  EXPECT_FALSE(w.host().requested);
}

}  // namespace
}  // namespace ruvo::ui
