/*
 * Builds small windows frame by frame and checks what widgets, options, routers and lists leave
 * behind in the node tree, the per-element states, the recorded scene operations and the router
 * history. A typical test wraps its elements in a view lambda, runs it with w.frame, injects input
 * (surface events, a click count on a state, delivered keys) and runs another frame to see the
 * effect. One frame can run the view in several passes, so lambdas that must act once look at the
 * pass number, and captured variables otherwise hold what the last pass wrote. Element ids carry
 * identity from frame to frame, while node pointers are read before another frame is run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {
namespace {

using ::testing::HasSubstr;

namespace keys = platform::keys;

// Finds the lasting state behind an element by its id, which also works between frames. The result
// is null when no state is held under that id, as for a released router page.
state* stateOf(Window& w, uint64_t id) { return w.rt().states.find(id); }

// A node under the current parent whose value input logs its name.
node* loggingInput(Context& c, std::vector<std::string>& log, std::string name) {
  // The box is complete before its input is registered, so its own construction cannot run the
  // input. The input waits for a later constructor, a query that finalises inputs, or the end of
  // the pass.
  node* n = nodeOf(Box(c));
  // The input runs after this function has returned, so the name is captured by value. The log is
  // captured by reference and must outlive the pass.
  n->valueInput = [&log, name](node*) { log.push_back(name); };
  enginePeer(c).registerInput(n);
  return n;
}

// ---- value inputs ----

TEST(ValueInputs, NestedInputsFinaliseWhenTheirBuilderReturns) {
  // Follows two inputs through different nesting levels: "top" is registered with no builder open
  // and runs at the next constructor, while "page" is registered inside the router's build and has
  // to wait until that build is finished.
  Window w;
  Router r;
  std::vector<std::string> log;
  std::vector<std::string> seenInside;
  w.frame([&](Context& c) {
    // Later passes of the frame build nothing, so each name enters the log from one registration
    // only.
    if (w.rt().pass > 0) return;
    loggingInput(c, log, "top");  // level 0: applied by the next endBuild
    EXPECT_TRUE(log.empty());
    Box(c);
    EXPECT_EQ(log, std::vector<std::string>{"top"});
    r.View(c, [&](Route&) {
      // The page function runs inside the router's own construction, which counts as one open
      // builder.
      EXPECT_EQ(w.rt().building, 1);
      loggingInput(c, log, "page");  // registered at level 1 inside the router's build
      Box(c);                        // an inner constructor returns: the page's input still waits
      seenInside = log;
      // Only "page" is left in the queue; "top" was taken out when the first Box returned.
      EXPECT_EQ(w.rt().widgets.waitingInputs.size(), 1u);
    });
    EXPECT_EQ(w.rt().building, 0);
    // The outermost constructor returned: the page's input ran.
    EXPECT_EQ(log, (std::vector<std::string>{"top", "page"}));
  });
  // The copy taken inside the page function shows that the inner Box did not run the page's input
  // early.
  EXPECT_EQ(seenInside, std::vector<std::string>{"top"});
  EXPECT_EQ(log, (std::vector<std::string>{"top", "page"}));
}

// Sets the nesting by hand to hold two inputs back, then lets the end of the pass run them. No
// constructor or query follows the reset to 0, so nothing else can have done it.
TEST(ValueInputs, ForcedAtPassEndAndNotReentered) {
  Window w;
  std::vector<std::string> log;
  w.frame([&](Context& c) {
    if (w.rt().pass > 0) return;
    enginePeer e = w.peer();
    // Pretends that two builders are open. Inputs registered now belong to level 2, and an
    // unforced finalisation at that same level leaves them waiting.
    e.nesting(2);
    node* a = loggingInput(c, log, "a");
    // An input that asks for finalisation itself (as Changed does) runs once.
    a->valueInput = [&log, e](node*) {
      // The name is logged before the nested finalisation, so being entered a second time would
      // show up as a second "a" in the log.
      log.push_back("a");
      e.finalizeInputs(false);
    };
    loggingInput(c, log, "b");
    e.finalizeInputs(false);
    EXPECT_TRUE(log.empty());
    e.nesting(0);
  });
  // The pass end forces every input, in order, each once.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

// Asking for a shortcut or a double click first runs the inputs that are due, so the caller sees
// their effects in the same pass. Lowering the nesting does not run them by itself, as the empty
// log before the first query shows.
TEST(ValueInputs, ShortcutAndDoubleClickQueriesFinaliseFirst) {
  Window w;
  std::vector<std::string> log;
  w.frame([&](Context& c) {
    if (w.rt().pass > 0) return;
    enginePeer e = w.peer();
    Element box = Box(c);
    // Inputs registered inside a builder that has returned meanwhile.
    e.nesting(1);
    loggingInput(c, log, "a");
    e.nesting(0);
    EXPECT_TRUE(log.empty());
    // The answer is ignored; the call matters here for running the waiting input.
    c.Shortcut(platform::ModCommand, keys::A);
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    e.nesting(1);
    loggingInput(c, log, "b");
    e.nesting(0);
    EXPECT_EQ(log.size(), 1u);
    box.WindowDoubleClicked();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  });
}

// Actions queued with afterInput obey the same nesting rule as inputs: registered at level 1, they
// survive a finalisation at level 1 and run at level 0. The action of a disabled node is dropped
// instead of run.
TEST(ValueInputs, ActionsRunAfterInputsUnlessDisabled) {
  Window w;
  std::vector<std::string> log;
  w.frame([&](Context& c) {
    if (w.rt().pass > 0) return;
    enginePeer e = w.peer();
    node* on = nodeOf(Box(c));
    node* off = nodeOf(Box(c).Disabled(true));
    e.nesting(1);
    e.afterInput(on, [&] { log.push_back("on"); });
    e.afterInput(off, [&] { log.push_back("off"); });
    e.finalizeInputs(false);
    EXPECT_TRUE(log.empty());
    e.nesting(0);
    e.finalizeInputs(false);
  });
  EXPECT_EQ(log, std::vector<std::string>{"on"});
}

// Runs one body for change and submit notices, each with the widget enabled and disabled. The
// member pointers name the pair of flags: the pending one holds a notice between frames, the other
// is what a build reads.
TEST(ValueInputs, PendingNoticesDeliveredUnlessDisabled) {
  struct kind {
    void (*give)(state*);
    bool state::*flag;
    bool state::*pending;
  } kinds[] = {{changeNotice, &state::changed, &state::pendingChange},
               {submitNotice, &state::submitted, &state::pendingSubmit}};
  for (const kind& k : kinds) {
    for (bool off : {false, true}) {
      Window w;
      bool b = false;
      uint64_t id = 0;
      int passes = 0;
      bool seen = false;
      auto view = [&](Context& c) {
        passes++;
        // The checkbox itself is not disabled. It takes that from its parent, which has to be set
        // before the children are built.
        Box(c).Disabled(off).Children([&] {
          Element e = CheckboxBase(c, &b);
          id = e.ID();
          // Captured in the first pass only, because a delivered notice is cleared again for the
          // second pass. The counter is reset before the second frame, so that frame overwrites
          // the value from the first one.
          if (passes == 1) seen = nodeOf(e)->st->*k.flag;
        });
      };
      w.frame(view);
      state* st = stateOf(w, id);
      ASSERT_NE(st, nullptr);
      // Between frames a notice waits.
      k.give(st);
      EXPECT_TRUE(st->*k.pending);
      EXPECT_FALSE(st->*k.flag);
      passes = 0;
      w.frame(view);
      EXPECT_FALSE(st->*k.pending);
      // When disabled, the notice is used up without being shown: its pending flag is cleared as
      // well, so it cannot surface later when the widget is enabled again.
      EXPECT_EQ(seen, !off) << off;
      // A delivered notice makes another pass, which starts with the notice cleared.
      EXPECT_EQ(passes, off ? 1 : 2);
      EXPECT_FALSE(st->*k.flag);
      EXPECT_FALSE(st->noticeQueued);
      // A notice reports a change and does not make one, so the bound value stays as it was.
      EXPECT_FALSE(b);
    }
  }
}

// ---- toggles, buttons and sliders ----

TEST(Checkbox, ClickTogglesOnceAndNotices) {
  // Drives one click through the two passes it causes and checks the bound value, the check state
  // and the changed flag in each. On the node, checked is 1 for off and 2 for on.
  Window w;
  bool b = false;
  uint64_t id = 0;
  std::vector<int8_t> checked;
  std::vector<bool> changed;
  std::vector<bool*> group;
  int passes = 0;
  auto view = [&](Context& c) {
    passes++;
    std::vector<bool*> checks;
    // While this pointer is set, checkboxes add their bound value to the vector. The vector is
    // local to the lambda, so the pointer has to be cleared before the lambda returns.
    enginePeer::build(c)->checks = &checks;
    Element e = CheckboxBase(c, &b);
    enginePeer::build(c)->checks = nullptr;
    group = checks;
    id = e.ID();
    node* n = nodeOf(e);
    checked.push_back(n->checked);
    changed.push_back(n->st->changed);
    EXPECT_EQ(n->widget, "Checkbox");
    EXPECT_EQ(n->role, RoleCheckbox);
    EXPECT_TRUE(n->flags & flagToggle);
  };
  w.frame(view);
  EXPECT_FALSE(b);
  EXPECT_EQ(group, std::vector<bool*>{&b});
  state* st = stateOf(w, id);
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->flags & flagClicks);
  // Stands in for a pointer click: the next build finds the count on the state and uses it up.
  st->clicks = 1;
  checked.clear();
  changed.clear();
  passes = 0;
  w.frame(view);
  EXPECT_TRUE(b);
  // The first pass handles the click and the second shows the result. In the first, the node still
  // carries checked 1 although b has been inverted by the time the frame ends.
  EXPECT_EQ(passes, 2);
  // Changed in the pass of the click; the next pass shows the new value.
  EXPECT_EQ(changed, (std::vector<bool>{true, false}));
  EXPECT_EQ(checked, (std::vector<int8_t>{1, 2}));
  // Without a click nothing moves.
  passes = 0;
  // With the click used up, b stays true and one pass is enough. A click counted twice would turn
  // b back to false here.
  w.frame(view);
  EXPECT_TRUE(b);
  EXPECT_EQ(passes, 1);
}

TEST(Checkbox, DisabledDoesNotToggle) {
  Window w;
  bool b = false;
  uint64_t id = 0;
  // The disabled flag sits on the parent, and the click below is written straight to the state,
  // past any hit testing. What is tested is that the checkbox itself refuses it.
  auto view = [&](Context& c) { Box(c).Disabled(true).Children([&] { id = CheckboxBase(c, &b).ID(); }); };
  w.frame(view);
  stateOf(w, id)->clicks = 1;
  w.frame(view);
  EXPECT_FALSE(b);
}

// Compares the bare base, which has no children, with the standard button. The standard look puts
// the text colour on the button's own text style and the label in a one-line text child, and an
// empty label makes no child at all.
TEST(Button, BaseAndStandardLook) {
  Window w;
  w.frame([&](Context& c) {
    node* base = nodeOf(ButtonBase(c));
    EXPECT_TRUE(base->ls.row);
    EXPECT_EQ(base->ls.justify, AlignCenter);
    EXPECT_EQ(base->ls.align, AlignCenter);
    EXPECT_EQ(base->ls.shrink, 0);
    // Masking first checks that all three flags are set while leaving any further flags out of the
    // comparison.
    EXPECT_EQ(base->flags & (flagClicks | flagFocusable | flagHover), flagClicks | flagFocusable | flagHover);
    EXPECT_EQ(base->first, nullptr);

    const Theme* t = c.Theme();
    node* b = nodeOf(Button(c, "OK"));
    EXPECT_EQ(b->bg, t->Surface);
    ASSERT_NE(b->tsOf(), nullptr);
    EXPECT_EQ(b->tsOf()->color, t->Text);
    ASSERT_NE(b->first, nullptr);
    EXPECT_EQ(b->first->ls.kind, kindText);
    EXPECT_EQ(b->first->ls.text, "OK");
    EXPECT_EQ(b->first->ls.maxLines, 1);
    EXPECT_EQ(nodeOf(Button(c, ""))->first, nullptr);
  });
}

// Fill operations of the frame in colour c.
std::vector<scene::Op> fillsIn(Window& w, Color c) {
  // All four channels must match exactly, so a colour still blending towards c is not counted. The
  // operations are copied out and stay usable after the next frame replaces the scene.
  std::vector<scene::Op> out;
  for (const scene::Op& o : w.rt().scene.Ops)
    if (o.Kind == scene::KindFill && o.Color.R == c.R && o.Color.G == c.G && o.Color.B == c.B && o.Color.A == c.A)
      out.push_back(o);
  return out;
}

// Checks which face colour is painted for hover, press, a custom background and a disabled button.
// A custom background wins over the hover and press faces, and a disabled button keeps its resting
// face whatever the pointer does.
TEST(Button, FacesFollowHoverAndPress) {
  const Theme* t = nullptr;
  Color custom{200, 10, 10, 255};
  struct Case {
    const char* name;
    bool hover, press, custom, disabled;
    Color Theme::*want;  // none: the custom background
  } cases[] = {
      {"at rest", false, false, false, false, &Theme::Surface},
      {"hovered", true, false, false, false, &Theme::SurfaceHover},
      {"pressed", true, true, false, false, &Theme::SurfacePressed},
      {"background set after styling, hovered", true, false, true, false, nullptr},
      {"background set after styling, pressed", true, true, true, false, nullptr},
      {"disabled, hovered", true, false, false, true, &Theme::Surface},
      {"disabled, pressed", true, true, false, true, &Theme::Surface},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(200, 100);
    auto view = [&](Context& c) {
      t = c.Theme();
      // Size and Disabled are applied after Button has returned, so the face cannot be settled
      // during construction; the disabled cases would otherwise paint a hover face.
      Element b = Button(c, "OK").Size(80, 30).Disabled(k.disabled);
      if (k.custom) b.Background(custom);
    };
    // This frame lays the button out, so the events that follow have a box to hit. The point (20,
    // 10) lies inside its 80 by 30 area.
    w.frame(view);
    platform::SurfaceEvent e;
    e.X = 20, e.Y = 10, e.Clicks = 1;
    if (k.hover) {
      e.Kind = platform::SurfaceEventKind::PointerMove;
      w.t->Event(e);
    }
    if (k.press) {
      e.Kind = platform::SurfaceEventKind::PointerPress;
      w.t->Event(e);
    }
    w.frame(view);
    Color want = k.want ? t->*k.want : custom;
    auto fills = fillsIn(w, want);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_FLOAT_EQ(fills[0].Rect.W, 80);
    // No other face may be painted beneath or beside the wanted one. A theme colour equal to the
    // wanted one is skipped, since it would find the wanted fill itself.
    for (Color Theme::*other : {&Theme::Surface, &Theme::SurfaceHover, &Theme::SurfacePressed})
      if (!(t->*other == want)) { EXPECT_TRUE(fillsIn(w, t->*other).empty()); }
  }
}

// An accent button in an inactive window falls back to the plain surface colour and has one point
// less padding on each side measured. With spacing 4, the paddings go from 6 and 14 to 5 and 13.
TEST(Button, AccentFacesFollowTheWindowsActivity) {
  Window w(300, 100);
  Theme th = LightTheme();
  // A distinct colour here makes it visible that the inactive button takes Surface and not
  // InactiveAccent.
  th.InactiveAccent = Color{9, 9, 9, 255};
  for (bool inactive : {false, true}) {
    SCOPED_TRACE(inactive);
    w.host().inactive = inactive;
    w.frame([&](Context& c) {
      c.SetTheme(&th);
      node* b = nodeOf(construct(c, Here::current(), [](context* ic) { return button(ic, "Go", 1); }));
      EXPECT_EQ(b->bg, inactive ? th.Surface : th.Accent);
      EXPECT_EQ(b->ls.pad[0], 1.5f * 4 - (inactive ? 1 : 0));
      EXPECT_EQ(b->ls.pad[1], 3.5f * 4 - (inactive ? 1 : 0));
    });
  }
}

// The points lie at fixed fractions of the box: (0.22, 0.52), (0.42, 0.71) and (0.78, 0.31). For
// the first, x is 10 + 0.22 × 100 = 32 and y is 20 + 0.52 × 50 = 46. Origin and sides all differ,
// so swapped axes would show.
TEST(CheckPath, ThreePointsInTheBox) {
  Path p = checkPath(10, 20, 100, 50);
  ASSERT_EQ(p.cmds.size(), 3u);
  float want[3][2] = {{32, 46}, {52, 55.5f}, {88, 35.5f}};
  for (size_t i = 0; i < 3; i++) {
    // Operation 0 starts the line and 1 continues it. Exactly three commands means that nothing
    // closes the path.
    EXPECT_EQ(p.cmds[i].op, i == 0 ? 0 : 1);
    EXPECT_NEAR(p.cmds[i].pts[0].X, want[i][0], 1e-4);
    EXPECT_NEAR(p.cmds[i].pts[0].Y, want[i][1], 1e-4);
  }
}

// Counts both ends, so 0 to 1 by 0.1 has 10 intervals and 11 ticks. Steps that would give more
// than 61 ticks yield none: 0 to 60 by 1 is the last that fits, 0 to 61 already gives 0.
TEST(Slider, TickCount) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // The extreme rows overflow to infinity, either in the division or already in hi - lo, and must
  // give 0 before any conversion to int. In the last row, 0.3 / 0.1 comes out just below 3 in
  // double, so the quotient has to be rounded; truncating it would lose a tick.
  struct Case {
    double lo, hi, step;
    int want;
  } cases[] = {
      {0, 1, 0.1, 11},   {0, 1, 0.01, 0},  {0, 60, 1, 61},      {0, 61, 1, 0},  {0, 1, 0, 0},
      {1, 0, 0.1, 0},    {0, 0, 0.1, 0},   {0, 1, -0.1, 0},     {0, 1, nan, 0}, {nan, 1, 0.1, 0},
      {0, 1e308, 1e-308, 0},               {-1e308, 1e308, 1e-300, 0},          {0, 0.3, 0.1, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.lo << ".." << k.hi << " by " << k.step);
    EXPECT_EQ(sliderTicks(k.lo, k.hi, k.step), k.want);
  }
}

// At spacing 4 the resting knob is 20 by 16. Fully held it is 20 × 1.35 = 27 by 16 × 1.35 = 21.6,
// and half held the factor is 1.175. The knob grows around its centre, which stays at (50, 10).
TEST(Slider, KnobGrowsWhenHeld) {
  struct Case {
    float held, w, h;
  } cases[] = {{0, 20, 16}, {1, 27, 21.6f}, {0.5f, 23.5f, 18.8f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.held);
    Rect r = knobRect(50, 10, 4, k.held);
    EXPECT_NEAR(r.W, k.w, 1e-4);
    EXPECT_NEAR(r.H, k.h, 1e-4);
    EXPECT_NEAR(r.X + r.W / 2, 50, 1e-4);
    EXPECT_NEAR(r.Y + r.H / 2, 10, 1e-4);
  }
}

// Checks the laid-out height, the number of ticks and the filled part of the track. In a width of
// 100 the centre of the 20 wide knob travels from 10 to 90, which gives the expected fills: value
// 5 of 10 ends at 50, and a value below lo is held at 10.
TEST(Slider, SizeTicksAndFill) {
  Theme th = LightTheme();
  th.Spacing = 0;  // counts as 4
  struct Case {
    const char* name;
    double v, lo, hi, step;
    bool rtl;
    float height;
    size_t ticks;
    // Right to left the travel is mirrored: 2.5 of 10 puts the knob 10 + 0.25 × 80 = 30 from the
    // right edge, so the fill starts at 70 and is 30 wide.
    float fillX, fillW;  // fillW 0: nothing filled
  } cases[] = {
      {"half", 5, 0, 10, 0, false, 20, 0, 0, 50},
      {"below lo: the knob at the start", -3, 0, 10, 0, false, 20, 0, 0, 10},
      {"lo equals hi", 5, 5, 5, 0, false, 20, 0, 0, 0},
      {"right to left: from the knob to the end", 2.5, 0, 10, 0, true, 20, 0, 70, 30},
      {"eleven ticks", 0.5, 0, 1, 0.1, false, 28, 11, 0, 50},
      {"too many ticks", 0.5, 0, 1, 0.01, false, 20, 0, 0, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(200, 100);
    double v = k.v;
    // Read after the frame, because the height is known only once layout has run.
    node* n = nullptr;
    w.frame([&](Context& c) {
      c.SetTheme(&th);
      Element box = Box(c).Width(100).AlignItems(AlignStart);
      // The direction is set on the parent before its children are built, and the slider inherits
      // it.
      nodeOf(box)->ls.dir = k.rtl ? 1 : 0;
      box.Children([&] {
        // The internal slider function is called because it takes the step while building; the
        // public Slider has no such parameter.
        n = nodeOf(construct(c, Here::current(), [&](context* ic) { return slider(ic, &v, k.lo, k.hi, k.step); })
                .Width(100));
      });
    });
    ASSERT_NE(n, nullptr);
    EXPECT_FLOAT_EQ(n->h, k.height);
    EXPECT_FLOAT_EQ(n->ls.minW.px, 80);
    // Ticks are recognised by their colour alone, so this count relies on nothing else being
    // painted in it.
    EXPECT_EQ(fillsIn(w, th.TextMuted.Alpha(0.6f)).size(), k.ticks);
    auto fills = fillsIn(w, th.Accent);
    if (k.fillW == 0) {
      EXPECT_TRUE(fills.empty());
    } else {
      ASSERT_EQ(fills.size(), 1u);
      // One point of tolerance leaves room for rounding to the pixel grid.
      EXPECT_NEAR(fills[0].Rect.X, k.fillX, 1);
      EXPECT_NEAR(fills[0].Rect.W, k.fillW, 1);
      EXPECT_NEAR(fills[0].Rect.H, 6, 1);
    }
  }
}

// The knob of a slider at 5 of 0 to 10 in a width of 100 is centred at (50, 10), so the press
// lands on it. Rest and hold are told apart by box size and by whether the fill has a border.
TEST(Slider, HeldKnobTurnsIntoARing) {
  Window w(200, 100);
  double v = 5;
  auto view = [&](Context& c) { Slider(c, &v, 0, 10).Width(100); };
  // The knob's operations: (fills of its body, rings) by their box size.
  auto knob = [&](float kw, float kh) {
    // The first count is solid bodies, the second rings. Sizes may differ by half a point, which
    // still keeps 20 by 16 apart from 27 by 21.6.
    std::pair<int, int> n{0, 0};
    for (const scene::Op& o : w.rt().scene.Ops) {
      if (o.Kind != scene::KindFill || std::fabs(o.Rect.W - kw) > 0.5f || std::fabs(o.Rect.H - kh) > 0.5f) continue;
      if (o.Border[0] > 0)
        n.second++;
      else if (o.Color.A > 128)  // not the faint halo
        n.first++;
    }
    return n;
  };
  w.frame(view);
  w.frame(view);
  EXPECT_EQ(knob(20, 16), (std::pair<int, int>{1, 0}));  // a solid body at rest
  platform::SurfaceEvent e;
  e.X = 50, e.Y = 10, e.Clicks = 1;
  e.Kind = platform::SurfaceEventKind::PointerMove;
  w.t->Event(e);
  e.Kind = platform::SurfaceEventKind::PointerPress;
  w.t->Event(e);
  w.frame(view);
  // The frame before this one built the pressed slider, so the growth begins there. Moving the
  // clock on by 200 ms takes it past its end.
  w.t->clock.Advance(std::chrono::milliseconds(200));
  w.frame(view);
  // Held 150 ms on: 27 × 21.6, a ring with no body.
  EXPECT_EQ(knob(27, 21.6f), (std::pair<int, int>{0, 1}));
  // The resting body must be gone and not merely covered by the ring.
  EXPECT_EQ(knob(20, 16).first, 0);
}

// Sends keys straight to the slider's id and checks the new value and the changed flag. With no
// step set, the range of 1 gives an arrow step of 0.01, and a page key moves by ten of those.
TEST(Slider, BindsValueAndAnswersKeys) {
  Window w;
  double v = 0.5;
  uint64_t id = 0;
  bool rtl = false;
  double step = 0;
  bool changed = false;
  struct {
    std::string widget;
    Role role = RoleAuto;
    double accStep = 0;
    std::array<double, 3> range{};
  } seen;
  auto view = [&](Context& c) {
    Element box = Box(c);
    nodeOf(box)->ls.dir = rtl ? 1 : 0;
    box.Children([&] {
      Element e = Slider(c, &v, 0, 1);
      // Step is called after Slider has returned, so it cannot affect keys that this same build
      // has already handled.
      if (step > 0) e.Step(step);
      id = e.ID();
      node* n = nodeOf(e);
      // The changed flag is up in the pass that handled the key and down again in the next, so the
      // first pass is the one to read.
      if (w.rt().pass == 0) changed = n->st->changed;
      seen.widget = n->widget;
      seen.role = n->role;
      seen.accStep = n->accStep;
      // The access data may be missing from a node; zeros then stand in for the range.
      seen.range = n->sideOf<nodeAccess>() ? n->sideOf<nodeAccess>()->accRange : std::array<double, 3>{};
    });
  };
  w.frame(view);
  EXPECT_EQ(seen.widget, "Slider");
  EXPECT_EQ(seen.role, RoleSlider);
  EXPECT_DOUBLE_EQ(seen.accStep, 0.01);
  EXPECT_EQ(seen.range, (std::array<double, 3>{0, 1, 0.5}));
  // The slider asked for its keys for the next frame.
  EXPECT_FALSE(w.rt().input.regs.empty());
  EXPECT_EQ(w.rt().input.regs[0].id, id);

  // Right to left swaps Left and Right but not Up. Page up from 0.95 stops at 1, and Left at 0
  // stays put, which must not count as a change.
  struct keyCase {
    platform::Key key;
    bool rtl;
    double from, want;
  } cases[] = {
      {keys::Right, false, 0.5, 0.51}, {keys::Left, false, 0.5, 0.49}, {keys::Up, false, 0.5, 0.51},
      {keys::PageDown, false, 0.5, 0.4}, {keys::Home, false, 0.5, 0}, {keys::End, false, 0.5, 1},
      {keys::Right, true, 0.5, 0.49},  {keys::Left, true, 0.5, 0.51},  {keys::Up, true, 0.5, 0.51},
      {keys::PageUp, false, 0.95, 1},  {keys::Left, false, 0, 0},
  };
  for (const keyCase& k : cases) {
    rtl = k.rtl;
    w.frame(view);  // registrations of this direction
    // Set after the frame that renews the key registrations, so that every case starts from its
    // own value whatever the case before it left.
    v = k.from;
    w.peer().delivered({{id, 0, k.key, false, 0, false, false}});
    changed = false;
    w.frame(view);
    EXPECT_NEAR(v, k.want, 1e-12) << k.key << " rtl " << k.rtl;
    // A key that leaves the value where it was must not raise the changed flag.
    EXPECT_EQ(changed, k.from != k.want) << k.key;
  }

  // A step set now is in force from the next build: Right moves by 0.25.
  rtl = false;
  step = 0.25;
  // Builds once with the new step before the key arrives; without this frame Right would still
  // move by the old 0.01.
  w.frame(view);
  v = 0.5;
  w.peer().delivered({{id, 0, keys::Right, false, 0, false, false}});
  w.frame(view);
  EXPECT_DOUBLE_EQ(v, 0.75);
  EXPECT_DOUBLE_EQ(seen.accStep, 0.25);
}

// A held press sets the value from the pointer along the content box
// (from the bottom when vertical, from the right in right-to-left
// horizontal sliders), clamped at the ends; options of the last build apply.
TEST(Slider, PointerSetsTheValue) {
  // The content box is 100 by 100 and the range is 10, so x 25 gives 2.5, or 7.5 when mirrored.
  // Vertical at y 75 gives (100 - 75) / 100 × 10 = 2.5 in both directions of writing.
  struct Case {
    const char* name;
    bool rtl, vertical;
    float x, y;
    double want;
  } cases[] = {
      {"a quarter along", false, false, 25, 5, 2.5},
      {"beyond the end", false, false, 180, 5, 10},
      {"before the start", false, false, -30, 5, 0},
      {"right to left", true, false, 25, 5, 7.5},
      {"vertical, from the bottom", false, true, 5, 75, 2.5},
      {"vertical is not mirrored", true, true, 5, 75, 2.5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(300, 300);
    double v = 5;
    bool changed = false;
    auto view = [&](Context& c) {
      Element box = Box(c).Width(100);
      nodeOf(box)->ls.dir = k.rtl ? 1 : 0;
      box.Children([&] {
        Element e = Slider(c, &v, 0, 10);
        // Vertical is the slider base's option.
        if (k.vertical) nodeOf(e)->widget = "SliderBase";
        // The option looks at the widget name, so the name has to be changed before this call or
        // it would do nothing.
        if (k.vertical) e.Vertical();
        // Without padding the content box is the whole element, which keeps the expected values
        // exact.
        e.Padding({0}).Size(100, 100);
        if (w.rt().pass == 0) changed = nodeOf(e)->st->changed;
      });
    };
    w.frame(view);
    // The second build works with the options that the first one stored.
    w.frame(view);
    platform::SurfaceEvent e;
    // The press is in the middle of both axes, so it means 5 whether the slider is horizontal,
    // vertical or mirrored. That leaves the later move as the only cause of a change.
    e.X = 50, e.Y = 50, e.Clicks = 1;
    e.Kind = platform::SurfaceEventKind::PointerMove;
    w.t->Event(e);
    e.Kind = platform::SurfaceEventKind::PointerPress;
    w.t->Event(e);
    w.frame(view);
    EXPECT_DOUBLE_EQ(v, 5);
    e.Kind = platform::SurfaceEventKind::PointerMove;
    e.X = k.x, e.Y = k.y;
    w.t->Event(e);
    w.frame(view);
    EXPECT_DOUBLE_EQ(v, k.want);
    EXPECT_TRUE(changed);
    // Released at the position of the last move, so the release itself gives no new value.
    e.Kind = platform::SurfaceEventKind::PointerRelease;
    w.t->Event(e);
    w.frame(view);
    // Released: the pointer no longer moves it.
    e.Kind = platform::SurfaceEventKind::PointerMove;
    // Back to the middle: a slider still following the pointer would return to 5.
    e.X = 50, e.Y = 50;
    w.t->Event(e);
    w.frame(view);
    EXPECT_DOUBLE_EQ(v, k.want);
  }
}

// End is delivered directly to the id, past focus handling, so the slider itself must ignore it.
// The disabled flag again comes from the parent.
TEST(Slider, DisabledIgnoresKeys) {
  Window w;
  double v = 0.5;
  uint64_t id = 0;
  auto view = [&](Context& c) { Box(c).Disabled(true).Children([&] { id = Slider(c, &v, 0, 1).ID(); }); };
  w.frame(view);
  w.peer().delivered({{id, 0, keys::End, false, 0, false, false}});
  w.frame(view);
  EXPECT_EQ(v, 0.5);
}

// Snapping picks the nearest multiple of the step counted from lo and trims the binary noise, so
// the first result equals the literal 0.3 exactly. A step of 0 leaves the value alone.
TEST(Slider, SnapAndDecimals) {
  EXPECT_EQ(snap(0.30000000000000004, 0, 1, 0.1), 0.3);
  EXPECT_EQ(snap(0.97, 0, 1, 0.25), 1);
  // The nearest multiple of 0.25 would be 1, which is above the upper end 0.9, so the result is
  // the last multiple inside, 0.75, and not 0.9 itself.
  EXPECT_EQ(snap(0.99, 0, 0.9, 0.25), 0.75);
  EXPECT_EQ(snap(0.123, 0, 1, 0), 0.123);
  EXPECT_EQ(snap(-0.125, 0, 1, 0.25), -0.25);  // halves away from zero
  struct {
    double x;
    // The number of decimals needed to write the value out, ignoring its sign: 12.5 needs one,
    // 1500 none and 1e-20 twenty.
    int want;
  } ds[] = {{0.25, 2}, {0.1, 1}, {12.5, 1}, {5, 0}, {1e-20, 20}, {1500, 0}, {-0.5, 1}};
  for (auto d : ds) EXPECT_EQ(decimals(d.x), d.want) << d.x;
}

// ---- layout constructors ----

TEST(Constructors, BoxColumnRowSpacer) {
  // Box and Column start with the same layout. Row centres its children across and Spacer grows
  // from a zero basis; both are defaults, so an option called afterwards replaces them.
  Window w;
  w.frame([&](Context& c) {
    node* box = nodeOf(Box(c));
    node* col = nodeOf(Column(c));
    EXPECT_EQ(box->ls.kind, col->ls.kind);
    EXPECT_EQ(box->ls.row, col->ls.row);
    EXPECT_EQ(box->ls.align, col->ls.align);
    EXPECT_EQ(box->flags, col->flags);
    EXPECT_EQ(box->ls.grow, col->ls.grow);

    EXPECT_EQ(nodeOf(Row(c))->ls.align, AlignCenter);
    node* row = nodeOf(Row(c).AlignItems(AlignStart));
    EXPECT_TRUE(row->ls.row);
    EXPECT_EQ(row->ls.align, AlignStart);

    node* sp = nodeOf(Spacer(c));
    EXPECT_EQ(sp->ls.grow, 1);
    EXPECT_EQ(sp->ls.basis, (length{0, unit::percent}));
    node* sp2 = nodeOf(Spacer(c).Basis(10).Grow(3));
    EXPECT_EQ(sp2->ls.grow, 3);
    EXPECT_EQ(sp2->ls.basis, (length{10, unit::points}));
  });
}

// ---- widget options ----

TEST(Options, SelectedPaintsWithTheAccent) {
  // Selected(false) records checked 1 and leaves background and text style alone. Selected(true)
  // records 2 and takes over the look, turning an earlier gradient into a solid accent fill.
  Window w;
  w.frame([&](Context& c) {
    const Theme* t = c.Theme();
    node* off = nodeOf(Box(c).Background(Color{1, 2, 3, 255}).Selected(false));
    EXPECT_EQ(off->checked, 1);
    EXPECT_EQ(off->bg, (Color{1, 2, 3, 255}));
    EXPECT_EQ(off->tsOf(), nullptr);
    node* on = nodeOf(Box(c).Gradient(Color{1, 1, 1, 255}, Color{2, 2, 2, 255}, 0).Selected(true));
    EXPECT_EQ(on->checked, 2);
    EXPECT_EQ(on->bg, t->Accent);
    EXPECT_EQ(on->fill, fillSolid);
    ASSERT_NE(on->tsOf(), nullptr);
    EXPECT_EQ(on->tsOf()->color, t->AccentText);
    // The set bit is what marks the colour as given on this node, so the value alone is not
    // enough.
    EXPECT_TRUE(on->tsOf()->set & tsColor);
  });
}

// The row takes the full 300 points. The plain child keeps its 100, and the two children marked as
// segments divide the remaining 200 evenly.
TEST(Options, FillEquallySharesTheWidth) {
  Window w(300, 100);
  uint64_t a = 0, b = 0, plain = 0;
  w.frame([&](Context& c) {
    node* r = nodeOf(Row(c)
                  .Children([&] {
                    node* s1 = nodeOf(Box(c));
                    // Segments are marked by hand here. FillEqually is called after the children
                    // are built, so it finds the marks in place.
                    s1->sideFor<nodeWidgets>().segment = true;
                    a = s1->id;
                    node* s2 = nodeOf(Box(c));
                    s2->sideFor<nodeWidgets>().segment = true;
                    b = s2->id;
                    plain = Box(c).Width(100).ID();
                  })
                  .FillEqually());
    // The row needs a full width of its own, since there would otherwise be no spare room to
    // divide.
    EXPECT_EQ(r->ls.width, (length{100, unit::percent}));
    // A segment with a basis of its own keeps it.
    node* kept = nodeOf(Row(c)
                     .Children([&] {
                       node* s = nodeOf(Box(c).Basis(10));
                       s->sideFor<nodeWidgets>().segment = true;
                     })
                     .FillEqually())
                     ->first;
    EXPECT_EQ(kept->ls.grow, 1);
    EXPECT_EQ(kept->ls.basis, (length{10, unit::points}));
  });
  // 200 points left beside the plain child, shared by the two segments.
  EXPECT_FLOAT_EQ(stateOf(w, a)->w, 100);
  EXPECT_FLOAT_EQ(stateOf(w, b)->w, 100);
  EXPECT_FLOAT_EQ(stateOf(w, plain)->w, 100);
}

// These options may be called on any element, but apart from Step they take effect only where the
// widget name matches. The names are therefore assigned by hand on plain boxes.
TEST(Options, StepVerticalBrowseSplitResetActOnlyOnTheirWidgets) {
  Window w;
  w.frame([&](Context& c) {
    node* plain = nodeOf(Box(c).Step(0.5).Vertical().Browse().SplitReset(3));
    EXPECT_EQ(plain->accStep, 0.5);
    EXPECT_EQ(plain->orient, Orientation::None);
    EXPECT_EQ(plain->st->locals, nullptr);  // no settings kept on a plain box
    // Zero and negative steps leave the accessibility step at 0.
    EXPECT_EQ(nodeOf(Box(c).Step(0).Step(-1))->accStep, 0);

    double v = 0;
    node* s = nodeOf(Slider(c, &v, 0, 1).Vertical());
    EXPECT_EQ(s->orient, Orientation::None);  // not on the ready slider
    node* base = nodeOf(Box(c));
    base->widget = "SliderBase";
    base->Vertical();
    EXPECT_EQ(base->orient, Vertical);
    // Local returns the value already stored under this key. Had Vertical stored nothing, the
    // fallback would create settings with vertical off and the check would fail.
    EXPECT_TRUE(Local<sliderSettings>(base->handle(), Key("sliderSettings"), [] { return sliderSettings{}; })->now.vertical);

    node* split = nodeOf(Box(c));
    split->widget = "Split";
    split->SplitReset(0.3f);
    auto* sr = Local<splitResetSettings>(split->handle(), Key("split"), [] { return splitResetSettings{}; });
    EXPECT_TRUE(sr->nowSet);
    EXPECT_FLOAT_EQ(sr->now, 0.3f);
    node* cal = nodeOf(Box(c));
    cal->widget = "Calendar";
    cal->Browse();
    EXPECT_TRUE(Local<calendarSettings>(cal->handle(), Key("calendar"), [] { return calendarSettings{}; })->now);
  });
}

// ---- routers ----

TEST(Router, Matching) {
  // Tries patterns on a bare Route with no router or window behind it. The rest index is the
  // segment where a trailing {name...} begins: 1 for /files/{path...}, even if nothing follows,
  // and -1 without one. Such a tail takes zero or more segments, while {id} takes exactly one, and
  // literals are case sensitive.
  struct {
    const char* pattern;
    const char* path;
    bool ok;
    const char* name;
    const char* value;
    int rest;
  } cases[] = {
      {"/files/{path...}", "/files", true, "path", "", 1},
      {"/files/{path...}", "/files/a/b", true, "path", "a/b", 1},
      {"/user/{id}", "/user", false, "", "", -1},
      {"/user/{id}", "/user/1/edit", false, "", "", -1},
      {"/user/{id}", "/user/7", true, "id", "7", -1},
      {"/User/{id}", "/user/7", false, "", "", -1},
      {"/", "/", true, "", "", -1},
      {"{...}", "/x/y", true, "", "x/y", 0},
  };
  for (const auto& k : cases) {
    Route r;
    r.segments.clear();
    // Splits the path into segments by hand. "/files/a/b" gives files, a and b, and "/" gives none
    // because nothing is left once the slash is removed.
    for (std::string_view p = k.path; !p.empty();) {
      p.remove_prefix(1);
      size_t s = p.find('/');
      if (!p.empty()) r.segments.emplace_back(p.substr(0, s));
      p = s == std::string_view::npos ? std::string_view() : p.substr(s);
    }
    EXPECT_EQ(r.Match(k.pattern), k.ok) << k.pattern << " " << k.path;
    if (!k.ok) continue;
    EXPECT_EQ(r.rest, k.rest) << k.pattern;
    if (*k.name) {
      EXPECT_EQ(r.Param(k.name), k.value) << k.pattern;
    }
  }
  Route r;
  // A {name...} that is not last in the pattern is a programming error and throws, although the
  // segments would fit the pattern literally.
  r.segments = {"files", "a", "x"};
  try {
    r.Match("/files/{path...}/x");
    FAIL();
  } catch (const Misuse& m) {
    EXPECT_STREQ(m.what(), "ui: {path...} does not end the pattern /files/{path...}/x");
  }
}

// Drives the history without a window: a Router works before any View, and its first use supplies
// the entry "/".
TEST(Router, HistoryAndResolution) {
  Router r;
  EXPECT_FALSE(r.CanGoBack());
  EXPECT_EQ(r.Location(), "/");
  r.Push("/a/b");
  // Relative references replace the last segment, ".." climbs one level, and a bare query keeps
  // the path. Doubled and trailing slashes are dropped, and an empty reference stays where it is.
  struct {
    const char* ref;
    const char* want;
  } cases[] = {{"c", "/a/c"}, {"../x", "/x"}, {"?q=1", "/a/b?q=1"}, {"/a//b/", "/a/b"}, {"", "/a/b"}};
  for (const auto& k : cases) {
    Router t;
    t.Push("/a/b");
    t.Push(k.ref);
    EXPECT_EQ(t.Location(), k.want) << k.ref;
  }
  r.Push("/a/b");  // the current location: nothing
  EXPECT_EQ(r.entries.size(), 2u);
  r.Push("/c");
  r.Back();
  r.Back();
  EXPECT_EQ(r.Location(), "/");
  r.Back();  // at the first entry
  EXPECT_EQ(r.at, 0);
  // Steps beyond the ends stop at the last or first entry, so 1000 forward lands on "/c".
  r.Go(1000);
  EXPECT_EQ(r.Location(), "/c");
  r.Back();
  // The current entry is "/a/b" at this point, so "/c" is discarded and the history becomes "/",
  // "/a/b", "/d".
  r.Push("/d");  // drops the forward entry
  EXPECT_EQ(r.entries.size(), 3u);
  EXPECT_FALSE(r.CanGoForward());
  for (int i = 0; i < 101; i++) r.Push("/n" + std::to_string(i));
  EXPECT_EQ(r.entries.size(), 100u);
  // Three entries and 101 pushes make 104; the history holds at most 100, so four were dropped
  // from the front and base counts them.
  EXPECT_EQ(r.base, 4);
  EXPECT_EQ(r.Location(), "/n100");
  // Replace keeps the title when only the query changes.
  r.Title();
  // The title is written straight into the entry because no page is built here to set one.
  r.entries[size_t(r.at)]->title = "T";
  r.Replace("?x=1");
  EXPECT_EQ(r.Location(), "/n100?x=1");
  EXPECT_EQ(r.Title(), "T");
  r.Replace("/other");
  EXPECT_EQ(r.Title(), "");
}

// The RFC 3986 section 5.4 references resolved against /b/c/d;p?q by
// python3's urljoin, then cleaned as the router keeps locations: the path
// without dot segments, repeated or trailing slashes, the raw query kept,
// scheme, host and fragment dropped. One line per reference.
std::vector<std::string> pythonResolved(const std::vector<std::string>& refs) {
  // mkstemp writes the final name into this array, so it must be writable and not a string
  // literal.
  char name[] = "/tmp/ruvo-router-XXXXXX";
  int fd = mkstemp(name);
  // An empty result means that the comparison could not be made, and the caller then skips its
  // test.
  if (fd < 0) return {};
  // The input ends with a newline, so the last piece of the split is dropped. An empty reference
  // still counts, as a blank line, and is answered like the others.
  std::string script =
      "import sys\n"
      "from urllib.parse import urljoin, urlsplit\n"
      "for ref in sys.stdin.read().split('\\n')[:-1]:\n"
      "    u = urlsplit(urljoin('http://a/b/c/d;p?q', ref))\n"
      "    segs = []\n"
      "    for s in u.path.split('/'):\n"
      "        if s == '..':\n"
      "            segs = segs[:-1]\n"
      "        elif s not in ('', '.'):\n"
      "            segs.append(s)\n"
      "    print('/' + '/'.join(segs) + ('?' + u.query if u.query else ''))\n";
  // A short write counts as failure, since half a script must not be run.
  bool wrote = write(fd, script.data(), script.size()) == ssize_t(script.size());
  close(fd);
  std::vector<std::string> out;
  if (wrote) {
    // The references go through a second file on standard input.
    char in[] = "/tmp/ruvo-router-in-XXXXXX";
    int ifd = mkstemp(in);
    if (ifd >= 0) {
      std::string all;
      // One reference per line, so a reference must not contain a newline. The output keeps the
      // same order, which lets the caller compare by index.
      for (const std::string& r : refs) all += r + "\n";
      bool ok = write(ifd, all.data(), all.size()) == ssize_t(all.size());
      close(ifd);
      std::string cmd = std::string("python3 ") + name + " < " + in;
      // If python3 cannot be started the shell writes nothing to standard output, so the list
      // stays empty just as when a file could not be made.
      if (FILE* f = ok ? popen(cmd.c_str(), "r") : nullptr) {
        // Ample for these short paths; a longer line would arrive in pieces and be counted as
        // several results.
        char line[512];
        while (fgets(line, sizeof line, f)) {
          std::string l = line;
          if (!l.empty() && l.back() == '\n') l.pop_back();
          out.push_back(l);
        }
        pclose(f);
      }
      unlink(in);
    }
  }
  unlink(name);
  return out;
}

// Compares the router's reference resolution with urljoin for each example. "//g" names a host,
// which is dropped, so both sides give "/". Climbing above the root, as "../../../../g" does, ends
// at "/g".
TEST(Router, ResolvesTheReferenceExamplesLikeUrljoin) {
  // RFC 3986 section 5.4.1 and 5.4.2, without the ones that name another
  // scheme, which the router's paths do not have.
  std::vector<std::string> refs = {
      "g",       "./g",       "g/",          "/g",          "//g",      "?y",       "g?y",        "#s",
      "g#s",     "g?y#s",     ";x",          "g;x",         "g;x?y#s",  "",         ".",          "./",
      "..",      "../",       "../g",        "../..",       "../../",   "../../g",  "../../../g", "../../../../g",
      "/./g",    "/../g",     "g.",          ".g",          "g..",      "..g",      "./../g",     "./g/.",
      "g/./h",   "g/../h",    "g;x=1/./y",   "g;x=1/../y",  "g?y/./x",  "g?y/../x", "g#s/./x",    "g#s/../x",
  };
  std::vector<std::string> want = pythonResolved(refs);
  if (want.empty()) GTEST_SKIP() << "python3 is not available";
  // Partial output is an error and not a reason to skip, because the comparison goes by index.
  ASSERT_EQ(want.size(), refs.size());
  // A few written out, so a broken cross-check cannot pass unnoticed.
  EXPECT_EQ(want[0], "/b/c/g");
  EXPECT_EQ(want[5], "/b/c/d;p?y");
  EXPECT_EQ(want[13], "/b/c/d;p?q");
  EXPECT_EQ(want[23], "/g");
  for (size_t i = 0; i < refs.size(); i++) {
    SCOPED_TRACE(refs[i]);
    Router r;
    // A new router for each reference keeps the base location fixed; relative references would
    // otherwise build on each other.
    r.Push("/b/c/d;p?q");
    ASSERT_EQ(r.Location(), "/b/c/d;p?q");
    r.Push(refs[i]);
    EXPECT_EQ(r.Location(), want[i]);
  }
}

// The first of repeated parameters counts and percent escapes are decoded. A missing parameter
// gives an empty string, which the caller cannot tell from an empty value.
TEST(Router, QueryOfTheCurrentLocation) {
  struct Case {
    const char* loc;
    const char* name;
    const char* want;
  } cases[] = {
      {"/a?tab=2", "tab", "2"},      {"/a?tab=2&tab=3", "tab", "2"}, {"/a?x=%20y", "x", " y"},
      {"/a?tab=2", "other", ""},     {"/a", "tab", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.loc);
    Router r;
    r.Push(k.loc);
    EXPECT_EQ(r.Query(k.name), k.want);
  }
}

// A Router can be passed where a Handle is expected, and it resolves to the element its View has
// just made in this pass.
TEST(Router, HandleActsOnTheRouterElement) {
  Window w(200, 100);
  Router r;
  uint64_t id = 0, resolved = 0;
  Rect bounds;
  auto view = [&](Context& c) {
    id = r.View(c, [&](Route&) { Box(c).Size(10, 10); }).ID();
    resolved = c.Resolve(r).ID();
    bounds = r.Bounds(c);
  };
  w.frame(view);
  // Bounds reads the box committed by an earlier frame, so the first frame alone has no size to
  // offer.
  w.frame(view);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(resolved, id);
  // The box as last committed: the router fills the window.
  EXPECT_FLOAT_EQ(bounds.W, 200);
  EXPECT_FLOAT_EQ(bounds.H, 100);
}

// A page change clears the colour and shadow marks on existing transition records, and building
// the same page again leaves them set. The run without a push is the control that shows the marks
// are not cleared by every build.
TEST(Router, APageChangeClearsTheColourMarks) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    Window w(200, 100);
    Router r;
    auto view = [&](Context& c) { r.View(c, [&](Route&) { Box(c); }); };
    w.frame(view);
    // A transition record whose colour and shadow blends were under way.
    std::array<bool, 2> marks{};
    w.frame([&](Context& c) {
      engine* e = internals::rt(c);
      // The record is planted in the first pass only; a later pass just builds the router and
      // leaves the captured marks alone.
      if (w.rt().pass > 0) return view(c);  // the pass after the push
      if (!e->motion.trans) e->motion.trans = std::make_unique<std::unordered_map<uint64_t, std::unique_ptr<transition>>>();
      auto rec = std::make_unique<transition>();
      rec->colorSet = rec->shadowSet = true;
      // Ownership moves into the engine's map on the next step, so a plain pointer is kept for
      // reading the marks afterwards.
      transition* kept = rec.get();
      (*e->motion.trans)[12345] = std::move(rec);
      // Pushed before View in the same pass, so this View is the one that meets the new location.
      if (change) r.Push("/c");
      view(c);
      // Read straight after View and still inside the frame, while the map is known to hold the
      // record.
      marks = {kept->colorSet, kept->shadowSet};
    });
    EXPECT_EQ(marks, (std::array<bool, 2>{!change, !change}));
  }
}

// Checks what a page function can reach: c.Router() gives the router inside it and null again
// after View, and the page element is the router's first child. Both pointers start with the
// opposite of the expected value, so a lambda that did not run would be noticed.
TEST(Router, PagesOfThePassAndRoutes) {
  Window w;
  Router r;
  Route kept;
  std::vector<std::string> built;
  uint64_t pageID = 0;
  bool pageValid = false;
  ui::Router* inside = nullptr;
  ui::Router* outside = &r;
  w.frame([&](Context& c) {
    Element v = r.View(c, [&](Route& rt) {
      inside = c.Router();
      if (rt.Match("/user/{id}")) built.push_back("user " + rt.Param("id"));
      else built.push_back("home " + rt.Path());
      pageValid = rt.Page().Valid();
      pageID = rt.Page().ID();
      // The copy takes the page element along. Once the pass is over, Page must still return an
      // invalid element, so a route may be kept without its page being used by mistake.
      kept = rt;
    });
    outside = c.Router();
    node* n = nodeOf(v);
    EXPECT_EQ(n->widget, "Router");
    EXPECT_EQ(n->ls.grow, 1);
    EXPECT_EQ(n->ls.self, AlignStretch);
    ASSERT_NE(n->first, nullptr);
    EXPECT_EQ(n->first->id, pageID);
    EXPECT_TRUE(n->first->flags & flagPage);
  });
  EXPECT_EQ(inside, &r);
  EXPECT_EQ(outside, nullptr);
  EXPECT_TRUE(pageValid);
  EXPECT_EQ(built, std::vector<std::string>{"home /"});
  // A route kept from an earlier pass has no page.
  w.frame([&](Context& c) {
    EXPECT_FALSE(kept.Page().Valid());
    EXPECT_EQ(enginePeer::owner(kept.Page()), nullptr);
    Box(c);
  });
  r.Push("/user/42");
  w.frame([&](Context& c) { r.View(c, [&](Route& rt) { built.push_back(rt.Match("/user/{id}") ? rt.Param("id") : "?"); }); });
  EXPECT_EQ(built.back(), "42");
}

// Counts how often a page's local state is created. Going back finds the old page under its old
// identifier with its state intact, so the counter stays at 2.
TEST(Router, KeptPagesKeepTheirState) {
  Window w;
  Router r;
  int made = 0;
  auto view = [&](Context& c) {
    r.View(c, [&](Route& rt) { Local<int>(rt.Page(), Key("n"), [&] { return ++made; }); });
  };
  w.frame(view);
  EXPECT_EQ(made, 1);
  // The root's first child is the router and the router's first child is the page.
  uint64_t home = w.rt().c.root->first->first->id;
  r.Push("/a");
  w.frame(view);
  EXPECT_EQ(made, 2);
  EXPECT_NE(stateOf(w, home), nullptr);  // the previous page is kept
  r.Back();
  w.frame(view);
  EXPECT_EQ(made, 2);  // its state came back
  // Pages beyond ten entries from the current one are released.
  for (int i = 0; i < 12; i++) {
    r.Push("/p" + std::to_string(i));
    // A frame follows each push, because pages are released while building and not by Push itself.
    w.frame(view);
  }
  EXPECT_EQ(stateOf(w, home), nullptr);
}

// Both locations match the same layout pattern, so the outer page keeps its identifier and its
// state while the inner one is replaced. The inner route sees only the rest of the path, "/a" and
// then "/b", but can still read the outer parameters.
TEST(Router, NestedViewsShareTheLayoutPage) {
  Window w;
  Router r;
  std::vector<std::string> inner;
  std::vector<uint64_t> outerPages;
  auto view = [&](Context& c) {
    r.View(c, [&](Route& rt) {
      outerPages.push_back(rt.Page().ID());
      if (!rt.Match("/docs/{rest...}")) return;
      rt.View(c, [&](Route& in) {
        EXPECT_EQ(in.Param("rest"), rt.Param("rest"));
        inner.push_back(in.Path());
      });
    });
  };
  r.Push("/docs/a");
  w.frame(view);
  r.Push("/docs/b");
  w.frame(view);
  EXPECT_EQ(inner, (std::vector<std::string>{"/a", "/b"}));
  ASSERT_EQ(outerPages.size(), 2u);
  EXPECT_EQ(outerPages[0], outerPages[1]);
  // Entry 0 is the initial "/", so the two pushed locations are entries 1 and 2. Level 0 is shared
  // between them and level 1 is not.
  EXPECT_EQ(r.entries[1]->pages[0], r.entries[2]->pages[0]);
  EXPECT_NE(r.entries[1]->pages[1], r.entries[2]->pages[1]);

  try {
    // No pattern with a {name...} was matched first, so there is no remaining path to hand down,
    // and the call throws through the frame. The null page function is not reached.
    w.frame([&](Context& c) { r.View(c, [&](Route& rt) { rt.View(c, nullptr); }); });
    FAIL();
  } catch (const Misuse& m) {
    EXPECT_STREQ(m.what(), "ui: Route.View with no {name...} in the pattern matched");
  }
}

// What the router element held in the last pass of a frame.
struct routerShot {
  bool clips = false;
  // Copied values, not node pointers, so the checks can run after the frame.
  struct shownPage {
    bool live = false, leaving = false, absolute = false, shadow = false;
    float opacity = -1;  // -1: not set
    Color bg;
    length left, right;
  };
  std::vector<shownPage> pages;
  int drawOver = 0;  // pages painting something over themselves (the scrim)
};

// A window with a router whose pages show their paths.
struct RouterWindow {
  Window w{200, 100};
  Router r;
  routerShot shot;
  // Pages whose build context did not match their kind: a leaving page is
  // built inert and outside the router, a live one neither.
  std::vector<std::string> wrongContext;
  // Moves the clock on by d and then builds, so the frame sees the new time. Durations of
  // successive calls therefore add up.
  void frame(std::chrono::milliseconds d) {
    w.t->clock.Advance(d);
    w.frame([&](Context& c) {
      // The router lies in a clear box inside a coloured one: sliding pages
      // take the coloured one's background.
      node* n = nullptr;
      Box(c).Background(Color{10, 20, 30, 255}).Children([&] {
        Box(c).Background(Color{200, 0, 0, 0}).Children([&] {
          n = nodeOf(r.View(c, [&](Route& rt) {
                 Box(c).Size(10, 10);
                 bool leaving = nodeOf(rt.Page())->leavingPage;
                 // The page function also runs for a page being animated away. That build must be
                 // inert and must not see the router, so it cannot navigate or take input.
                 if (internals::rt(c)->c.inert != leaving || (c.Router() == nullptr) != leaving)
                   wrongContext.push_back(rt.Path());
               }));
        });
      });
      // Cleared in each pass, so that the pages of the last pass are left and not a mixture.
      shot = {};
      shot.clips = (n->flags & flagClipX) && (n->flags & flagClipY);
      for (node* pg = n->first; pg; pg = pg->next) {
        const nodePaint* look = pg->paintOf();
        // Insets run top, right, bottom, left, so index 3 is the left one and index 1 the right
        // one.
        shot.pages.push_back({!pg->leavingPage, pg->leavingPage, bool(pg->flags & flagAbsolute),
                              look && !look->shadows.empty(), pg->opacitySet ? pg->opacity : -1, pg->bg,
                              pg->ls.inset[3], pg->ls.inset[1]});
        if (look && look->paintAfterFn) shot.drawOver++;
      }
    });
  }
};

// Steps through each kind of transition and compares the placement and opacity of the pages with
// the eased progress. The automatic choice slides for 250 ms between a path and its extension and
// fades for 150 ms otherwise or with reduced motion; a cross-fade takes 300 ms.
TEST(Router, PageTransitions) {
  using std::chrono::milliseconds;
  length none{};
  struct step {
    int after;  // ms since the change
    float p;    // expected progress, -1 when the transition is over
  };
  struct row {
    const char* name;
    uint8_t kind;
    bool reduced;
    const char *from, *to;
    int slide;  // +1 deeper, -1 back up, 0 no slide
    bool cross;
    std::vector<step> steps;
  } rows[] = {
      {"/a to /a/b slides in", 0, false, "/a", "/a/b", 1, false, {{0, 0}, {125, EaseOut(0.5f)}, {125, -1}}},
      {"/a/b to /a slides out", 0, false, "/a/b", "/a", -1, false, {{0, 0}, {100, EaseOut(0.4f)}, {150, -1}}},
      {"/a to /c fades over 150 ms", 0, false, "/a", "/c", 0, false, {{0, 0}, {75, EaseOut(0.5f)}, {75, -1}}},
      {"reduced motion fades", 0, true, "/a", "/a/b", 0, false, {{0, 0}, {75, EaseOut(0.5f)}, {75, -1}}},
      {"fade in", 1, false, "/a", "/a/b", 0, false, {{0, 0}, {150, -1}}},
      {"cross-fade over 300 ms", 3, false, "/a", "/c", 0, true, {{0, 0}, {150, EaseOut(0.5f)}, {150, -1}}},
      {"none", 2, false, "/a", "/a/b", 0, false, {{0, -1}}},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    RouterWindow f;
    f.w.host().prefs.ReduceMotion = rw.reduced;
    // The preferences are cached, so the changed setting would not be noticed without this.
    f.w.peer().forgetPreferences();
    f.r.Transition = rw.kind;
    f.r.Push(rw.from);
    f.frame(milliseconds(16));
    f.frame(milliseconds(1000));  // nothing shown before: no transition
    ASSERT_EQ(f.shot.pages.size(), 1u);
    f.r.Push(rw.to);
    for (const step& s : rw.steps) {
      SCOPED_TRACE(s.after);
      // The clock moves on by this much in each step, so 0, 125 and 125 show a slide at its start,
      // at half time and at its end after 250 ms.
      f.frame(milliseconds(s.after));
      if (s.p < 0) {
        ASSERT_EQ(f.shot.pages.size(), 1u);
        EXPECT_TRUE(f.shot.pages[0].live);
        EXPECT_FALSE(f.shot.pages[0].absolute);
        EXPECT_FALSE(f.shot.clips);
        EXPECT_EQ(f.shot.pages[0].opacity, -1);
        continue;
      }
      const float p = s.p;
      if (rw.slide != 0) {
        ASSERT_EQ(f.shot.pages.size(), 2u);
        EXPECT_TRUE(f.shot.clips);
        // How far the upper page covers the lower one, whichever way the slide runs. Deeper, t
        // rises from 0 to 1: the upper page goes from 100% to 0% and the lower one from 0 to -30%.
        // Going back runs the same path in reverse.
        float t = rw.slide > 0 ? p : 1 - p;
        // Lower page in the flow, drifting; upper page over it from the end side.
        const auto& lower = f.shot.pages[0];
        const auto& upper = f.shot.pages[1];
        // The deeper page is always on top, so going back the live page is the lower one and the
        // leaving page slides off above it.
        EXPECT_EQ(lower.live, rw.slide < 0);
        EXPECT_EQ(upper.live, rw.slide > 0);
        EXPECT_FALSE(lower.absolute);
        EXPECT_TRUE(upper.absolute);
        EXPECT_TRUE(upper.shadow);
        EXPECT_FALSE(lower.shadow);
        EXPECT_EQ(lower.left.u, unit::percent);
        EXPECT_FLOAT_EQ(lower.left.v, -30 * t);
        EXPECT_EQ(upper.left.u, unit::percent);
        EXPECT_NEAR(upper.left.v, (1 - t) * 100, 1e-4);
        EXPECT_EQ(f.shot.drawOver, 1);
        for (const auto& pg : f.shot.pages) EXPECT_EQ(pg.bg, (Color{10, 20, 30, 255}));
      } else if (rw.cross) {
        ASSERT_EQ(f.shot.pages.size(), 2u);
        EXPECT_TRUE(f.shot.pages[0].leaving);
        EXPECT_FALSE(f.shot.pages[0].absolute);
        EXPECT_FLOAT_EQ(f.shot.pages[0].opacity, 1 - p);
        EXPECT_TRUE(f.shot.pages[1].live);
        EXPECT_TRUE(f.shot.pages[1].absolute);
        EXPECT_FLOAT_EQ(f.shot.pages[1].opacity, p);
      } else {
        // A plain fade builds the new page alone; the old one disappears at once.
        ASSERT_EQ(f.shot.pages.size(), 1u);
        EXPECT_TRUE(f.shot.pages[0].live);
        EXPECT_FALSE(f.shot.clips);
        EXPECT_EQ(f.shot.pages[0].left, none);
        EXPECT_FLOAT_EQ(f.shot.pages[0].opacity, p);
      }
    }
    EXPECT_THAT(f.wrongContext, ::testing::IsEmpty());
  }
}

// Right to left, a slide comes in from the right: the insets move to the
// right side, the left ones stay unset.
TEST(Router, SlidesFromTheStartSideRightToLeft) {
  using std::chrono::milliseconds;
  // The same geometry as left to right, but measured from the right edge. At 100 of 250 ms the
  // progress is EaseOut(0.4), and the further 150 ms finish the slide and clear the insets.
  length none{};
  for (int dir : {1, -1}) {
    SCOPED_TRACE(dir > 0 ? "deeper" : "back");
    RouterWindow f;
    f.w.host().rtl = true;
    f.r.Push(dir > 0 ? "/a" : "/a/b");
    f.frame(milliseconds(16));
    f.frame(milliseconds(1000));
    f.r.Push(dir > 0 ? "/a/b" : "/a");
    // The frame without a time step starts the transition; progress is counted from here.
    f.frame(milliseconds(0));
    f.frame(milliseconds(100));
    ASSERT_EQ(f.shot.pages.size(), 2u);
    float p = EaseOut(0.4f), t = dir > 0 ? p : 1 - p;
    const auto& lower = f.shot.pages[0];
    const auto& upper = f.shot.pages[1];
    EXPECT_EQ(upper.live, dir > 0);
    EXPECT_TRUE(upper.absolute);
    EXPECT_EQ(lower.left, none);
    EXPECT_EQ(upper.left, none);
    EXPECT_EQ(lower.right.u, unit::percent);
    EXPECT_FLOAT_EQ(lower.right.v, -30 * t);
    EXPECT_EQ(upper.right.u, unit::percent);
    EXPECT_NEAR(upper.right.v, (1 - t) * 100, 1e-4);
    f.frame(milliseconds(150));
    ASSERT_EQ(f.shot.pages.size(), 1u);
    EXPECT_EQ(f.shot.pages[0].right, none);
    EXPECT_THAT(f.wrongContext, ::testing::IsEmpty());
  }
}

// Focus follows navigation only if it was inside the router. The entry that is left remembers the
// focused element, so going back gives focus to the field itself and not to the page.
TEST(Router, FocusMovesWithThePage) {
  Window w;
  Router r;
  uint64_t outside = 0, field = 0, page = 0, routerID = 0;
  auto view = [&](Context& c) {
    outside = Box(c).Focusable().ID();
    routerID = r.View(c, [&](Route& rt) {
                  // "/b" extends "/", so this change slides and the old page is built in the same
                  // frame. Without the test its id could overwrite that of the new page.
                  if (!nodeOf(rt.Page())->leavingPage) page = rt.Page().ID();  // not the page animated away
                  if (rt.Path() == "/b") rt.Title("Page B");
                  if (rt.Path() == "/") field = Box(c).Focusable().ID();
                }).ID();
  };
  w.frame(view);
  uint64_t home = page;
  w.peer().focus(field);
  r.Push("/b");
  w.frame(view);
  // Focus was inside the router: the new page takes it; the old page remembers.
  EXPECT_EQ(w.rt().focus.focused, page);
  EXPECT_EQ(r.entries[0]->focus, field);
  r.Back();
  w.frame(view);
  EXPECT_EQ(page, home);
  EXPECT_EQ(w.rt().focus.focused, field);
  // Focus outside the router stays; the new page's title is announced.
  w.peer().focus(outside);
  r.Forward();
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, outside);
  EXPECT_THAT(w.host().announced, ::testing::Contains("Page B"));

  // The back key inside the router, and Command+[ anywhere, go back.
  w.peer().delivered({{routerID, 0, 76, false, 0, false, false}});
  w.frame(view);
  EXPECT_EQ(r.Location(), "/");
  // Addressed to id 0 and not to the router. The right bracket goes forward, so the location
  // returns to "/b".
  w.peer().delivered({{0, platform::ModCommand, keys::RightBracket, false, 0, false, false}});
  w.frame(view);
  EXPECT_EQ(r.Location(), "/b");
}

// ---- lists ----

// A row's click goes to the element under the pointer; a click that came
// from elsewhere goes to the first element that asks. Outside a row nothing
// is clicked.
TEST(ListRows, RowClickedGoesToTheElementClicked) {
  // Clicks are counted on the list row, not on the boxes in it. RowClicked then decides which box
  // answers: the one under the pointer, or the first to ask when the pointer is on none.
  Window w;
  // rows[i][j]: RowClicked of box j in row i, in the pass that asked.
  std::vector<std::array<bool, 2>> rows;
  std::vector<std::array<bool, 2>> doubles;
  bool outside = true;
  uint64_t row1 = 0;
  auto view = [&](Context& c) {
    // Reset in the first pass and only ever set to true afterwards, so an answer given in one pass
    // is not lost when another pass follows.
    if (w.rt().pass == 0) rows.assign(2, {false, false}), doubles.assign(2, {false, false});
    outside = Box(c).RowClicked();
    coreList(enginePeer::build(c), nullptr, 2, [&](int i) {
      Row(c).Children([&] {
        for (int j = 0; j < 2; j++) {
          Element b = Box(c).Size(40, 20);
          if (b.RowClicked()) rows[size_t(i)][size_t(j)] = true;
          if (b.RowDoubleClicked()) doubles[size_t(i)][size_t(j)] = true;
          // The box's parent is the Row, and the Row's parent is the list row that holds the click
          // count.
          if (i == 1) row1 = nodeOf(b)->parent->parent->id;
        }
      });
    });
  };
  auto pointer = [&](platform::SurfaceEventKind k, float x, float y, int64_t clicks) {
    platform::SurfaceEvent e;
    e.Kind = k;
    e.X = x, e.Y = y, e.Clicks = clicks;
    w.t->Event(e);
  };
  w.frame(view);
  w.frame(view);
  // Row 1's second box lies at x 40..80, y 20..40.
  pointer(platform::SurfaceEventKind::PointerMove, 60, 30, 0);
  pointer(platform::SurfaceEventKind::PointerPress, 60, 30, 1);
  pointer(platform::SurfaceEventKind::PointerRelease, 60, 30, 1);
  w.frame(view);
  EXPECT_FALSE(outside);
  EXPECT_EQ(rows, (std::vector<std::array<bool, 2>>{{false, false}, {false, true}}));
  pointer(platform::SurfaceEventKind::PointerPress, 60, 30, 2);
  pointer(platform::SurfaceEventKind::PointerRelease, 60, 30, 2);
  w.frame(view);
  EXPECT_EQ(doubles, (std::vector<std::array<bool, 2>>{{false, false}, {false, true}}));

  // A click given to the row while the pointer is elsewhere.
  pointer(platform::SurfaceEventKind::PointerLeave, 0, 0, 0);
  // Lets the leave event take effect first, so that no box is under the pointer when the click
  // below is answered.
  w.frame(view);
  w.rt().states.find(row1)->clicks = 1;
  w.frame(view);
  EXPECT_EQ(rows, (std::vector<std::array<bool, 2>>{{false, false}, {true, false}}));
}

// Uses a ListState as a handle for focus and shortcuts, first with its list built in the pass and
// then without it.
TEST(ListState, ItsHandleActsOnTheBoundList) {
  Window w;
  ListState s;
  uint64_t list = 0, row1 = 0;
  std::vector<bool> answers;
  auto build = [&](Context& c) {
    node* l = coreList(enginePeer::build(c), &s, 3, [&](int i) {
      node* t = nodeOf(Text(c, std::to_string(i)));
      if (i == 1) row1 = t->parent->id;
    });
    list = l->id;
    EXPECT_EQ(l->widget, "List");
    EXPECT_EQ(l->nchild, 3);
    EXPECT_TRUE(l->first->flags & flagListRow);
  };
  // A focus request is applied when the pass ends.
  w.frame([&](Context& c) {
    // The request is made in the first pass, where Focused is still false. It is applied when that
    // pass ends, so the next pass of the same frame already reads true.
    build(c);
    if (w.rt().pass == 0) {
      EXPECT_FALSE(s.Focused(c));
      s.Focus(c);
    } else {
      EXPECT_TRUE(s.Focused(c));
      EXPECT_TRUE(w.rt().focusRead);
    }
  });
  EXPECT_EQ(w.rt().focus.focused, list);
  // Focus inside a row is within the list.
  w.peer().focus(row1);
  w.frame([&](Context& c) {
    build(c);
    // Focused asks about the list element itself, FocusWithin also about everything below it.
    answers = {s.FocusWithin(c), s.Focused(c)};
    EXPECT_TRUE(w.rt().withinRead);
  });
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  // A shortcut delivered to the list fires once.
  w.peer().delivered({{list, platform::ModCommand, keys::A, false, 0, false, false}});
  w.frame([&](Context& c) {
    build(c);
    // The first call uses up the key, so a second call in the same pass gets nothing. Only the
    // first pass is recorded, since a later one would find the key gone.
    bool first = s.Shortcut(c, platform::ModCommand, keys::A), second = s.Shortcut(c, platform::ModCommand, keys::A);
    if (w.rt().pass == 0) answers = {first, second};
  });
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  // Not built in this pass: no shortcut, and a focus request waits for the
  // list to be built again.
  w.peer().focus(row1);
  w.frame([&](Context& c) {
    Box(c);
    // Nothing is bound to the handle in this pass, so the request stays with the ListState. Focus
    // remains on the old row until the next frame builds the list and fulfils it.
    s.Focus(c);
    answers = {s.Focused(c), s.Shortcut(c, 0, keys::A)};
  });
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(w.rt().focus.focused, row1);
  w.frame(build);
  EXPECT_EQ(w.rt().focus.focused, list);
}

// A list given no state keeps one of its own in local storage under the key "list". Built at the
// same place in the next frame it finds the same object again, so the two pointers are equal.
TEST(ListState, LocalStateAndOneListPerState) {
  Window w;
  std::vector<ListState*> locals;
  w.frame([&](Context& c) {
    node* l = coreList(enginePeer::build(c), nullptr, 0, nullptr);
    locals.push_back(Local<ListState>(l->handle(), Key("list"), [] { return ListState{}; }));
  });
  w.frame([&](Context& c) {
    node* l = coreList(enginePeer::build(c), nullptr, 0, nullptr);
    locals.push_back(Local<ListState>(l->handle(), Key("list"), [] { return ListState{}; }));
    EXPECT_EQ(locals.back()->frame.owner, l);
  });
  ASSERT_EQ(locals.size(), 2u);
  EXPECT_EQ(locals[0], locals[1]);
  ListState s;
  try {
    w.frame([&](Context& c) {
      coreList(enginePeer::build(c), &s, 0, nullptr);
      // A state is bound to one list in a pass; binding it a second time throws instead of letting
      // both lists share it.
      coreList(enginePeer::build(c), &s, 0, nullptr);
    });
    FAIL();
  } catch (const Misuse& m) {
    EXPECT_STREQ(m.what(), "ui: a ListState shown by two Lists");
  }
}

// A context used after its frame has ended builds nothing: the constructors return the zero
// element, and options on a zero element pass it through. The null page function is not called
// either.
TEST(Constructors, ZeroElementOutsideAFrame) {
  Window w;
  Context* kept = nullptr;
  w.frame([&](Context& c) { kept = &c; });
  bool b = false;
  double v = 0;
  Router r;
  EXPECT_FALSE(ButtonBase(*kept).Valid());
  EXPECT_FALSE(Button(*kept, "x").Valid());
  EXPECT_FALSE(CheckboxBase(*kept, &b).Valid());
  EXPECT_FALSE(Slider(*kept, &v, 0, 1).Valid());
  EXPECT_FALSE(r.View(*kept, nullptr).Valid());
  EXPECT_FALSE(Element().Selected(true).Valid());
  EXPECT_EQ(kept->Router(), nullptr);
  // Returning early must leave the nesting count at 0, or the inputs of the next frame would wait
  // for a builder that does not exist.
  EXPECT_EQ(w.rt().building, 0);
}

}  // namespace
}  // namespace ruvo::ui
