/*
 * Drives colour and shadow blends one frame at a time and compares what would be painted with
 * hand-computed values. A fixture links an element, its state and a transition record, and a test
 * alternates between stepping the frame and painting by constructing a transitionLook. The step
 * has to come first, because it stamps the record as built in the current frame, and painting
 * ignores a record without that stamp. The mixing functions underneath are also tested directly,
 * with tables.
 */
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

// The engine is reachable only from inside a frame, so one is run to fetch it. The reference is
// good while the window lives.
engine& engineOf(Window& w) {
  engine* e = nullptr;
  w.frame([&](Context& c) { e = internals::rt(c); });
  return *e;
}

// One element painted frame after frame through its transition record; the
// test moves the engine's frame number and clock by hand.
struct Blend {
  Window w;
  // Initialised from w, so it must stay declared after it.
  engine& rt = engineOf(w);
  node n;
  state st;
  transition r;

  // Links both ways: painting finds the record through the state and then checks that its elem is
  // this node. These are pointers between members, so a Blend must not be copied or moved.
  explicit Blend(ElementTransition t = linear()) {
    r.t = std::move(t);
    n.st = &st;
    st.trec = &r;
    r.elem = &n;
    rt.frame = 10;
    rt.instantFrame = 0;
  }
  // 100 ms with linear easing makes 50 ms exactly half way. No property is named, so colours and
  // shadows both take part.
  static ElementTransition linear() {
    ElementTransition t;
    t.Duration = milliseconds(100);
    t.Ease = Linear;
    return t;
  }
  // The next frame, d after the previous one; the record is built in it.
  void next(milliseconds d) {
    rt.frame++;
    rt.c.now += d;
    // Without this stamp, paint would show the element's plain colours.
    r.built = rt.frame;
  }
  // Paints: the colours shown (the element keeps its own after).
  std::array<Color, 2> paint() {
    transitionLook look(rt, &n, n.bg, n.borderC);
    return {look.bg, look.border};
  }
};

const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255}, black{0, 0, 0, 255};

TEST(ColorTransition, Blends) {
  struct Step {
    milliseconds after;
    Color bg;
    bool skip;    // no paint in the frame before this one
    bool instant;  // the engine's instant frame
    Color want;
  };
  // In the mid-blend case, black to white stands at 128 after 50 ms. The target then turns back to
  // black with no time passed, so 128 is still shown, and black is reached a full 100 ms later.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first paint takes the new colour at once", {{milliseconds(0), red, false, false, red}}},
      {"a change blends from what was shown",
       {{milliseconds(0), red, false, false, red},
        {milliseconds(16), blue, false, false, red},
        {milliseconds(50), blue, false, false, Color{128, 0, 128, 255}},
        {milliseconds(50), blue, false, false, blue}}},
      {"a change mid-blend starts from the colour shown",
       {{milliseconds(0), black, false, false, black},
        {milliseconds(16), white, false, false, black},
        {milliseconds(50), white, false, false, Color{128, 128, 128, 255}},
        {milliseconds(0), black, false, false, Color{128, 128, 128, 255}},
        {milliseconds(100), black, false, false, black}}},
      {"a paint after a pause jumps",
       {{milliseconds(0), red, false, false, red}, {milliseconds(16), blue, true, false, blue}}},
      {"an instant frame jumps",
       {{milliseconds(0), red, false, false, red}, {milliseconds(16), blue, false, true, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blend b;
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(i++);
      // A frame number that passes without a paint breaks the chain of consecutive frames, so the
      // next change jumps.
      if (s.skip) b.rt.frame++;
      b.next(s.after);
      // Set after next(), which changes the frame number it has to match.
      if (s.instant) b.rt.instantFrame = b.rt.frame;
      b.n.bg = s.bg;
      b.n.borderC = s.bg;
      auto shown = b.paint();
      EXPECT_EQ(shown[0], s.want);
      EXPECT_EQ(shown[1], s.want);
      EXPECT_EQ(b.n.bg, s.bg);  // the element's own colour comes back
    }
  }
}

TEST(ColorTransition, PaintedTwiceInAFrameAdvancesOnce) {
  Blend b;
  b.next(milliseconds(0));
  b.n.bg = black;
  b.paint();
  b.next(milliseconds(16));
  b.n.bg = white;
  b.paint();
  b.next(milliseconds(50));
  auto first = b.paint();
  b.rt.c.now += milliseconds(40);  // the clock moves, the frame does not
  // Had the second paint advanced the blend, 90 of 100 ms would have passed and the grey would be
  // near 230 instead of 128.
  EXPECT_EQ(b.paint(), first);
  EXPECT_EQ(first[0], (Color{128, 128, 128, 255}));
  EXPECT_TRUE(b.r.colorMoving);
}

TEST(ColorTransition, OnlyWhenDeclaredAndNotInstant) {
  ElementTransition position;
  position.Position = true;
  ElementTransition now;
  now.Duration = milliseconds(-1);
  ElementTransition colors = Blend::linear();
  colors.Colors = true;
  // Only the last row still shows red on the frame of the change, which is the start of a blend.
  // The others take blue at once, one because colours aren't covered, the other because its timing
  // is instant.
  struct Case {
    const char* name;
    ElementTransition t;
    Color want;
  } cases[] = {
      {"position only", position, blue},
      {"instant timing", now, blue},
      {"colours named", colors, red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blend b(c.t);
    b.rt.prefs.ReduceMotion = true;  // colour blends are not motion
    b.rt.prefsKnown = true;
    b.next(milliseconds(0));
    b.n.bg = red;
    b.paint();
    b.next(milliseconds(16));
    b.n.bg = blue;
    EXPECT_EQ(b.paint()[0], c.want);
  }
}

TEST(ColorTransition, RecordOfAnotherFrameOrElementIsLeftAlone) {
  Blend b;
  b.next(milliseconds(0));
  b.n.bg = red;
  b.paint();
  b.next(milliseconds(16));
  b.n.bg = blue;
  // Makes the record look one frame old, so paint must show blue directly and leave the record's
  // state as it was.
  b.r.built = b.rt.frame - 1;
  EXPECT_EQ(b.paint()[0], blue);
  EXPECT_FALSE(b.r.colorMoving);
}

shadow sh(float x, float y, float blur, float spread, Color c, bool inset = false) {
  shadow s;
  s.x = x, s.y = y, s.blur = blur, s.spread = spread, s.color = c, s.inset = inset;
  return s;
}

// At half way an unpaired black shadow has half its offsets and sizes and alpha 128. The added one
// is inset from the start rather than changing kind on the way.
TEST(MixShadows, GrowAndShrinkFromTransparentPoints) {
  const Color grey{0, 0, 0, 128};
  struct Case {
    const char* name;
    std::vector<shadow> from, to;
    std::vector<shadow> want;
  } cases[] = {
      {"one to two",
       {sh(0, 2, 4, 0, grey)},
       {sh(0, 4, 8, 0, grey), sh(10, 20, 6, 2, black, true)},
       {sh(0, 3, 6, 0, grey), sh(5, 10, 3, 1, Color{0, 0, 0, 128}, true)}},
      {"two to one",
       {sh(0, 2, 4, 0, grey), sh(8, 8, 4, 4, black)},
       {sh(0, 2, 4, 0, grey)},
       {sh(0, 2, 4, 0, grey), sh(4, 4, 2, 2, Color{0, 0, 0, 128})}},
      {"blur never negative", {sh(0, 0, 2, 0, black)}, {sh(0, 0, -10, 0, black)}, {sh(0, 0, 0, 0, black)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five leftover shadows in the target show that it is resized and that each entry is
    // overwritten.
    std::vector<shadow> dst(5, sh(9, 9, 9, 9, white));
    mixShadows(dst, c.from, c.to, 0.5f, false);
    ASSERT_EQ(dst.size(), c.want.size());
    for (size_t i = 0; i < dst.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_FLOAT_EQ(dst[i].x, c.want[i].x);
      EXPECT_FLOAT_EQ(dst[i].y, c.want[i].y);
      EXPECT_FLOAT_EQ(dst[i].blur, c.want[i].blur);
      EXPECT_FLOAT_EQ(dst[i].spread, c.want[i].spread);
      EXPECT_EQ(dst[i].color, c.want[i].color);
      EXPECT_EQ(dst[i].inset, c.want[i].inset);
    }
  }
}

TEST(ShadowTransition, BlendsWhilePaintedAndSwitchesInsetAtOnce) {
  Blend b;
  // A reference to the element's own list, so assigning to it changes the target the next paint
  // sees.
  auto& own = b.n.sideFor<nodePaint>().shadows;
  b.next(milliseconds(0));
  own = {sh(0, 0, 0, 0, black)};
  b.paint();

  // Outer to outer: blended while painting, the element's list kept.
  b.next(milliseconds(16));
  own = {sh(0, 10, 20, 0, black)};
  // This paint starts the blend at fraction 0; 50 ms later it is half way, with y 5 and blur 10.
  b.paint();
  b.next(milliseconds(50));
  {
    transitionLook look(b.rt, &b.n, b.n.bg, b.n.borderC);
    ASSERT_EQ(look.shadows->size(), 1u);
    EXPECT_FLOAT_EQ((*look.shadows)[0].y, 5);
    EXPECT_FLOAT_EQ((*look.shadows)[0].blur, 10);
  }
  ASSERT_EQ(own.size(), 1u);
  EXPECT_FLOAT_EQ(own[0].y, 10);

  // Outer to inset: no blend, the new list at once.
  b.next(milliseconds(16));
  // The first blend is only 66 ms along here, so the change of kind has to end a running blend as
  // well as not start a new one.
  own = {sh(0, 10, 20, 0, black, true)};
  {
    transitionLook look(b.rt, &b.n, b.n.bg, b.n.borderC);
    EXPECT_TRUE((*look.shadows)[0].inset);
    EXPECT_FLOAT_EQ((*look.shadows)[0].y, 10);
  }
  EXPECT_FALSE(b.r.shadowMoving);
}

// Colours are weighted by their alpha, so a fully transparent blue adds no blue to red and only
// halves its opacity. Two transparent colours give the zero Color.
TEST(MixPremultiplied, Table) {
  struct Case {
    Color a, b;
    float t;
    bool oklab;
    Color want;
  } cases[] = {
      {red, Color{0, 0, 255, 0}, 0.5f, false, Color{255, 0, 0, 128}},
      {red, Color{0, 0, 255, 0}, 0.5f, true, Color{255, 0, 0, 128}},
      {Color{1, 2, 3, 0}, Color{4, 5, 6, 0}, 0.5f, false, Color{}},
      {black, white, 0.5f, false, Color{128, 128, 128, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(mixPremultiplied(c.a, c.b, c.t, c.oklab), c.want);
}

}  // namespace
}  // namespace ruvo::ui
