/*
 * Steps whole frames on a clock moved by hand and checks what each one leaves in the tree, the
 * scene or the transition records. The usual path is two frames to settle, one frame that changes
 * an input, then timed frames that sample the motion. A motion starts at the time of the frame
 * that sees the change, so that frame still shows the old value and progress appears after the
 * next advance. Nodes are looked up from the root again after a frame, not kept across it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Linear easing makes the expected values plain fractions: 100 ms of 200 is half the way. No Enter
// is given, so a new element appears in place.
const ElementTransition kLinear{.Duration = milliseconds(200), .Ease = Linear};

// A window whose clock moves by hand: a column with a spacer of height gap
// above a 50 × 20 box declaring t, and optional children.
struct Moving {
  Window w{200, 100};
  // Changing this moves the keyed box without resizing it.
  float gap = 0;
  ElementTransition t = kLinear;
  bool shown = true, disable = false;
  Color bg{255, 0, 0, 255};
  void frame(milliseconds after) {
    // The clock moves before the build, so the argument is the time since the previous frame.
    w.t->clock.Advance(after);
    w.frame([this](Context& c) {
      if (disable) c.DisableAnimations();
      Box(c).Size(50, gap);
      if (shown) Box(c).Size(50, 20).Background(bg).Transition(t).Key("moving");
    });
  }
  // Relies on the spacer being built even at height 0, which keeps the box the second child. Valid
  // only while shown is true.
  node* box() { return w.rt().c.root->first->next; }
  float y() { return box()->y; }
};

TEST(LayoutTransition, GlidesAndTurnsFromWhereItIs) {
  Moving m;
  m.frame(milliseconds(16));
  m.frame(milliseconds(16));
  m.gap = 40;
  // The 16 ms before this frame don't count: the motion starts now, with nothing elapsed.
  m.frame(milliseconds(16));
  EXPECT_EQ(m.y(), 0);  // starts where it was shown
  EXPECT_TRUE(m.box()->Transitioning());
  EXPECT_TRUE(m.w.host().requested);  // the next frame is asked for
  m.frame(milliseconds(100));
  EXPECT_FLOAT_EQ(m.y(), 20);
  // Moved back half-way: turns toward 0 from 20 over a new 200 ms.
  m.gap = 0;
  // No time passes, so this isolates the change of target: y must stay at 20 and not jump to
  // either end.
  m.frame(milliseconds(0));
  EXPECT_FLOAT_EQ(m.y(), 20);
  m.frame(milliseconds(100));
  EXPECT_FLOAT_EQ(m.y(), 10);
  m.frame(milliseconds(100));
  EXPECT_EQ(m.y(), 0);
  m.frame(milliseconds(16));
  EXPECT_FALSE(m.box()->Transitioning());
  // The committed box follows the animated one.
  m.gap = 40;
  m.frame(milliseconds(16));
  m.frame(milliseconds(50));
  // 50 of 200 ms toward 40 gives 10.
  EXPECT_FLOAT_EQ(m.box()->st->y, 10);
}

// Each case reaches y = 40 in the very frame of the move, through a different reason not to glide.
TEST(LayoutTransition, Jumps) {
  struct Case {
    const char* name;
    std::function<void(Moving&)> before;  // what else happens in the frame of the move
    bool firstFrame;
  } cases[] = {
      {"the first frame", nullptr, true},
      {"an instant frame", [](Moving& m) { m.disable = true; }, false},
      {"a window resize", [](Moving& m) { m.w.host().w = 300; }, false},
      {"reduced motion",
       [](Moving& m) {
         m.w.host().prefs.ReduceMotion = true;
         m.w.peer().forgetPreferences();
       },
       false},
      {"a negative duration", [](Moving& m) { m.t.Duration = nanoseconds(-1); }, false},
      {"only the size animates", [](Moving& m) { m.t.Size = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Moving m;
    // Without the settling frames there is no earlier box to glide from.
    if (!c.firstFrame) {
      m.frame(milliseconds(16));
      m.frame(milliseconds(16));
    }
    m.gap = 40;
    if (c.before) c.before(m);
    m.frame(milliseconds(16));
    EXPECT_EQ(m.y(), 40);
    EXPECT_FALSE(m.box()->Transitioning());
  }
}

TEST(LayoutTransition, OnlyChildrenOfALivingParentEnter) {
  Window w{200, 100};
  bool parent = true, child = false;
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      if (!parent) return;
      Box(c).Size(100, 50).Transition({.Enter = Motion{}}).Key("p").Children([&] {
        if (child) Box(c).Size(20, 20).Transition({.Duration = milliseconds(100), .Ease = Linear, .Enter = Motion{.X = -10}}).Key("c");
      });
    });
  };
  // The parent must be born in an earlier frame than the child, or the child would not enter.
  frame(milliseconds(16));
  frame(milliseconds(16));
  child = true;
  frame(milliseconds(16));
  node* c = w.rt().c.root->first->first;
  EXPECT_TRUE(c->opacitySet);
  EXPECT_EQ(c->opacity, 0);  // fades in from transparent, from 10 to the left
  EXPECT_EQ(c->x, -10);
  frame(milliseconds(50));
  c = w.rt().c.root->first->first;
  EXPECT_FLOAT_EQ(c->opacity, 0.5f);
  EXPECT_FLOAT_EQ(c->x, -5);
  frame(milliseconds(50));
  c = w.rt().c.root->first->first;
  // Elements are rebuilt each frame, and a box at full opacity writes nothing, so the flag is
  // unset again.
  EXPECT_FALSE(c->opacitySet);
  EXPECT_EQ(c->x, 0);

  // Built together with its new parent: only the parent enters.
  parent = false;
  // A frame without the parent ends its life, so the next frame counts as its birth, and the
  // child's too.
  frame(milliseconds(16));
  parent = true;
  frame(milliseconds(16));
  node* p = w.rt().c.root->first;
  EXPECT_TRUE(p->opacitySet);
  EXPECT_EQ(p->opacity, 0);
  EXPECT_FALSE(p->first->opacitySet);
  EXPECT_EQ(p->first->x, 0);
}

// The frame in which the child appears decides: a fade starts at opacity 0, while a motion that
// may not run leaves opacity unset.
TEST(LayoutTransition, ReducedMotionEntersOnlyByFading) {
  struct Case {
    const char* name;
    Motion m;
    bool fades;
  } cases[] = {
      {"a fade still fades", {}, true},
      {"a scale with a fade fades without scaling", {.Scale = 0.8f}, true},
      {"a collapse comes at once", {.Collapse = true}, false},
      {"a slide alone comes at once", {.X = 30, .Opacity = 1}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w{200, 100};
    w.host().prefs.ReduceMotion = true;
    w.peer().forgetPreferences();
    bool child = false;
    auto frame = [&] {
      w.t->clock.Advance(milliseconds(16));
      w.frame([&](Context& c) {
        Box(c).Size(100, 50).Children([&] {
          if (child) Box(c).Size(20, 20).Transition({.Enter = k.m}).Key("c");
        });
      });
    };
    frame();
    frame();
    child = true;
    frame();
    node* c = w.rt().c.root->first->first;
    EXPECT_EQ(c->opacitySet && c->opacity == 0, k.fades);
    EXPECT_EQ(c->x, 0);
    const nodeGeom* g = c->sideOf<nodeGeom>();
    // A scale of 1 with no rotation writes no transform, so one set here would mean the 0.8 scale
    // got through.
    EXPECT_TRUE(!g || !g->transform.m.Set);
  }
}

TEST(LayoutTransition, RecordsByID) {
  Window w{200, 100};
  bool hidden = false;
  auto frame = [&](std::function<void(Context&)> more = nullptr) {
    w.t->clock.Advance(milliseconds(16));
    w.frame([&](Context& c) {
      Element e = Box(c).Size(10, 10).Key("a").Hidden(hidden);
      // Both declarations carry the same element id. The second finds the record already built
      // this frame and replaces its timing, so there is one record with 100 ms.
      e.Transition({.Duration = milliseconds(300)}).Transition({.Duration = milliseconds(100)});
      if (more) more(c);
    });
  };
  frame();
  auto& trans = *w.rt().motion.trans;
  ASSERT_EQ(trans.size(), 1u);
  // Refers into the table's record, which the hidden frame below deletes; don't read it after
  // that.
  transition& r = *trans.begin()->second;
  EXPECT_EQ(r.t.Duration, milliseconds(100));  // the later declaration applies
  node* a = w.rt().c.root->first;
  EXPECT_EQ(a->st->trec, &r);
  hidden = true;
  frame();
  EXPECT_TRUE(trans.empty());
  // The element's state outlives the record, so its pointer must be cleared.
  EXPECT_EQ(w.rt().c.root->first->st->trec, nullptr);
  hidden = false;
  frame();
  // Not built any more: the record goes.
  w.t->clock.Advance(milliseconds(16));
  // Nothing is declared, but the table still holds a record, so the pass runs on and removes it.
  // With no Exit there is no motion to wait for.
  w.frame([](Context&) {});
  EXPECT_TRUE(trans.empty());
}

TEST(LayoutTransition, ColoursBlendWhilePainting) {
  Moving m;
  m.frame(milliseconds(16));
  m.frame(milliseconds(16));
  m.bg = {0, 0, 255, 255};
  m.frame(milliseconds(16));
  m.frame(milliseconds(100));
  scene::Color painted{};
  // Painted operations are matched by the box's size; the last match wins.
  for (const scene::Op& o : m.w.rt().scene.Ops)
    if (o.Kind == scene::KindFill && o.Rect.W == 50 && o.Rect.H == 20) painted = o.Color;
  // Half-way, red falls and blue rises to 127.5, and both round to 128.
  EXPECT_EQ(painted, (scene::Color{128, 0, 128, 255}));
  EXPECT_EQ(m.box()->bg, (Color{0, 0, 255, 255}));  // the built value stays the target
  EXPECT_TRUE(m.box()->Transitioning());
  EXPECT_TRUE(m.w.host().requested);
  m.frame(milliseconds(120));
  m.frame(milliseconds(16));
  EXPECT_FALSE(m.box()->Transitioning());
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(LayoutTransition, ShadowBlendKeepsTransitioning) {
  Window w{200, 100};
  float blur = 2;
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      // Naming Shadows alone leaves colours out of the transition.
      Box(c).Size(50, 20).Shadow(0, 2, blur, 0, {0, 0, 0, 128}).Transition({.Duration = milliseconds(100), .Shadows = true});
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  blur = 10;
  frame(milliseconds(16));
  frame(milliseconds(50));
  node* n = w.rt().c.root->first;
  EXPECT_TRUE(n->Transitioning());
  EXPECT_TRUE(n->st->trec->shadowMoving);
  EXPECT_FALSE(n->st->trec->colorMoving);  // only shadows were asked for
  // The blend is kept apart from the element, which holds the built value of 10.
  EXPECT_EQ(n->paintOf()->shadows.at(0).blur, 10);  // the element keeps its own
  // 50 + 60 ms passes the 100 ms duration; the frame after it finds the blend at rest.
  frame(milliseconds(60));
  frame(milliseconds(16));
  EXPECT_FALSE(w.rt().c.root->first->Transitioning());
}

}  // namespace
}  // namespace ruvo::ui
