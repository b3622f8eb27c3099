/*
 * Checks content transitions at three levels. The byte arithmetic is tested on plain strings, and
 * contentStep on a bare node whose paint counter and clock are moved by hand. Text, images and
 * icons then go through real windows: one frame shows the old content, a second the new, and
 * paint-only frames at chosen times are read back from the scene as glyphs and operations.
 */
#include "ruvo/ui/content.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo::ui {
namespace {

// Prefix and suffix are byte counts, so a kept é counts 2. In the shared last byte case A9 matches
// at first, but it is a continuation byte in neu, so the suffix shrinks back to 0.
TEST(RollKept, PrefixAndSuffixNeverSplitACharacter) {
  struct Case {
    const char* name;
    std::string old, neu;
    size_t prefix, suffix;
  } cases[] = {
      {"one digit rolls", "12", "13", 1, 0},
      {"carry rolls everything", "9", "10", 0, 0},
      {"shared lead byte", "\xC3\xA9", "\xC3\xA8", 0, 0},  // é → è
      {"shared last byte", "\xC5\xA9", "\xC3\xA9", 0, 0},  // ũ → é
      {"middle digit", "1,234", "1,244", 3, 1},
      {"two-byte suffix kept", "1\xC3\xA9", "2\xC3\xA9", 0, 2},
      {"suffix only after the prefix", "11", "111", 2, 0},
      {"unchanged", "42", "42", 2, 0},
      {"from empty", "", "7", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [i, j] = rollKept(c.old, c.neu);
    EXPECT_EQ(i, c.prefix);
    EXPECT_EQ(j, c.suffix);
  }
}

TEST(RollKept, CharactersBeforeAnOffset) {
  // The literal is split because b is a hex digit: written together, \xA9b would be read as one
  // escape. The string has 4 bytes and 3 characters.
  std::string s = "a\xC3\xA9" "b";  // a é b
  EXPECT_EQ(charsBefore(s, 0), 0u);
  EXPECT_EQ(charsBefore(s, 1), 1u);
  // Offset 3 lies just after the two bytes of é.
  EXPECT_EQ(charsBefore(s, 3), 2u);
  EXPECT_EQ(charsBefore(s, 4), 3u);
  // An offset past the end is clamped to the 4 bytes there are.
  EXPECT_EQ(charsBefore(s, 99), 3u);
}

}  // namespace
}  // namespace ruvo::ui

#include <optional>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

// A text element painted paint after paint; the test moves the engine's
// paint counter and clock by hand.
struct Painted {
  Window w;
  // Borrowed from w, which must stay alive as long as it is used.
  engine* rt = nullptr;
  node n;
  state st;
  Painted() {
    // The engine is reached through a build context, so one frame is run to get hold of it.
    w.frame([&](Context& c) { rt = internals::rt(c); });
    n.st = &st;
    n.ls.kind = kindText;
    // contentStep finds the engine through the painter and returns an empty result without one.
    rt->painter.rt = rt;
    rt->paints = 5;
    // contentStep wants a nonzero frame equal to instantFrame, so with 0 here no paint counts as
    // instant.
    rt->instantFrame = 0;
  }
  // Moves the counter and the clock before stepping. The default of one paint makes calls
  // consecutive; 2 leaves a paint out in between.
  contentStepped paint(const std::string& text, milliseconds after = {}, uint64_t paints = 1) {
    rt->paints += paints;
    rt->c.now += after;
    n.ls.text = text;
    return contentStep(rt->painter, &n, 3, 4, Color{1, 2, 3, 255});
  }
};

TEST(ContentStep, StartsOnAChangeBetweenPaints) {
  Painted p;
  EXPECT_FALSE(p.paint("12").running);  // first paint: nothing to replace
  contentStepped s = p.paint("13", milliseconds(16));
  ASSERT_TRUE(s.running);
  // The transition starts at the time of the paint that finds the change, so the 16 ms before it
  // do not count.
  EXPECT_EQ(s.progress, 0);
  EXPECT_EQ(s.r->oldText, "12");
  EXPECT_EQ(s.r->text, "13");
  EXPECT_EQ(s.r->oldX, 3);
  EXPECT_EQ(s.r->oldColor, (Color{1, 2, 3, 255}));
  EXPECT_TRUE(p.rt->repainting);

  // A second paint of the same pass reports without stepping.
  p.rt->c.now += milliseconds(100);
  // The place and colour passed here differ from before but are not recorded, and the 100 ms just
  // added do not show until the next paint.
  contentStepped again = contentStep(p.rt->painter, &p.n, 0, 0, {});
  EXPECT_EQ(again.progress, 0);

  // The clock is now 200 ms past the change, within the default 350 ms spring.
  contentStepped mid = p.paint("13", milliseconds(100));
  EXPECT_TRUE(mid.running);
  EXPECT_GT(mid.progress, 0);
  EXPECT_LT(mid.progress, 1);

  contentStepped end = p.paint("13", milliseconds(3000));
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.progress, 1);
  EXPECT_FALSE(end.r->oldTL);
}

TEST(ContentStep, NoTransition) {
  struct Case {
    const char* name;
    uint64_t gap;     // paints since the previous one
    bool instant;
  } cases[] = {
      {"missed a paint", 2, false},
      {"instant frame", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painted p;
    p.paint("12");
    // Both get the same nonzero number, which is what marks the current frame as instant.
    if (c.instant) p.rt->instantFrame = p.rt->frame = 7;
    contentStepped s = p.paint("13", milliseconds(16), c.gap);
    EXPECT_FALSE(s.running);
    // The new text must be recorded even without a transition, or the next paint would take it for
    // a change.
    EXPECT_EQ(s.r->text, "13");
  }
}

TEST(ContentStep, ReducedMotionStillRunsButStandsStill) {
  Painted p;
  // Set before the paint that changes the text, since contentStep copies the preference into the
  // record at that moment.
  p.w.host().prefs.ReduceMotion = true;
  p.w.peer().forgetPreferences();
  p.paint("12");
  contentStepped s = p.paint("13", milliseconds(16));
  // Reduced motion keeps the progress running because the callers still cross-fade; still just
  // takes away the rolling and scaling.
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.r->still);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

// A window whose one element changes content between frames; its clock
// moves by hand and paint-only frames are run directly.
struct Changing {
  Window w{200, 100};
  // The clock moves first, so the frame is built and painted at the later time.
  void frame(milliseconds after, std::function<void(Context&)> v) {
    w.t->clock.Advance(after);
    w.frame(std::move(v));
  }
  // Paints again without a view function, at the window's own size. The scene is returned by
  // reference and belongs to the window's engine.
  const scene::Scene& repaint(milliseconds after) {
    w.t->clock.Advance(after);
    w.peer().repaintFrame(200, 100, 1);
    return w.rt().scene;
  }
};

// alpha comes from the glyph's colour, where the tests read the opacity of a transition.
struct glyphAt {
  float x, y, w, h;
  uint8_t alpha;
};
// Copies the values out, so that a frame's glyphs can still be compared after later frames have
// changed the scene.
std::vector<glyphAt> glyphs(const scene::Scene& s) {
  std::vector<glyphAt> out;
  for (const scene::Glyph& g : s.Glyphs) out.push_back({g.X, g.Y, g.W, g.H, g.Color.A});
  return out;
}

// The rest height of the glyph drawn like g (same place and size) among
// rest, if any.
std::optional<float> restOf(const std::vector<glyphAt>& rest, const glyphAt& g) {
  // y is left out of the match because rolling moves it. The floats are compared exactly, and the
  // first match wins.
  for (const glyphAt& r : rest)
    if (r.x == g.x && r.w == g.w && r.h == g.h) return r.y;
  return std::nullopt;
}

TEST(ContentText, RollsChangedCharactersOrCrossFades) {
  // Linear over 100 ms makes 50 ms exactly half-way: opacity 0.5 gives alpha 128, and the roll
  // offset is 0.6 * 0.5 = 0.3 line heights.
  const Animation linear{.Duration = milliseconds(100), .Ease = Linear};
  struct Case {
    const char* name;
    std::string from, to;
    bool down;
    // Glyphs of the new text at full opacity where they rest, and the
    // vertical offsets, in line heights, of the old (leaving) and new
    // (arriving) text at half opacity; a cross-fade draws both at rest.
    size_t still;
    float oldDy, newDy;
  } cases[] = {
      {"12 to 13 keeps the 1, the 2 rises away, the 3 rises", "12", "13", false, 2, -0.3f, 0.3f},
      {"downwards", "12", "13", true, 2, 0.3f, -0.3f},
      {"9 to 10 rolls everything", "9", "10", false, 0, -0.3f, 0.3f},
      {"é to è rolls the whole character", "é", "è", false, 0, -0.3f, 0.3f},
      {"two lines cross-fade", "1\n2", "1\n3", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Changing f;
    std::string text = c.from;
    // text is captured by reference, so assigning to it changes what the next frame builds.
    auto view = [&](Context& ctx) {
      Text(ctx, text).TextColor({0, 0, 0, 255}).ContentTransition({.Numeric = true, .Down = c.down, .Animation = linear});
    };
    f.frame(milliseconds(16), view);
    std::vector<glyphAt> oldRest = glyphs(f.w.rt().scene);
    uint64_t builds = f.w.rt().fullFrames;
    text = c.to;
    f.frame(milliseconds(16), view);
    const text::LayoutPtr& tl = f.w.rt().c.root->first->tl;
    ASSERT_TRUE(tl && !tl->Lines.empty());
    float lineH = tl->Lines[0].Height;
    EXPECT_TRUE(f.w.rt().repainting);  // paint-only frames carry it on
    // Half-way, in a paint-only frame.
    std::vector<glyphAt> mid = glyphs(f.repaint(milliseconds(50)));
    // One build for the changed text; the half-way frame must not have added another.
    EXPECT_EQ(f.w.rt().fullFrames, builds + 1);
    // Done: the new text alone, at rest.
    std::vector<glyphAt> newRest = glyphs(f.repaint(milliseconds(60)));
    ASSERT_FALSE(newRest.empty());
    for (const glyphAt& g : newRest) EXPECT_EQ(g.alpha, 255);
    EXPECT_FALSE(f.w.rt().repainting);

    size_t still = 0, leaving = 0, arriving = 0;
    // dy is in line heights, and a difference of one unit is tolerated.
    auto near = [&](float y, std::optional<float> rest, float dy) {
      return rest && std::fabs(y - *rest - dy * lineH) <= 1;
    };
    // The order matters for a cross-fade: an old glyph lying on an equal new one is taken as
    // arriving before leaving is tried.
    for (const glyphAt& g : mid) {
      if (g.alpha == 255 && near(g.y, restOf(newRest, g), 0))
        still++;
      else if (g.alpha == 128 && near(g.y, restOf(newRest, g), c.newDy))
        arriving++;
      else if (g.alpha == 128 && near(g.y, restOf(oldRest, g), c.oldDy))
        leaving++;
      else
        ADD_FAILURE() << "glyph at " << g.x << ", " << g.y << " alpha " << int(g.alpha);
    }
    EXPECT_EQ(still, c.still);
    // (A cross-fade's unchanged glyphs lie on each other: counted once.)
    EXPECT_EQ(leaving + arriving, oldRest.size() + newRest.size());
    EXPECT_GT(leaving, 0u);
    // At least, since unchanged old glyphs of a cross-fade are counted here as well.
    EXPECT_GE(arriving, newRest.size());
  }
}

TEST(ContentText, PaintsAsUsualWithoutAChange) {
  struct Case {
    const char* name;
    bool children, instant;
  } cases[] = {{"a text with children", true, false}, {"an instant frame", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Changing f;
    std::string text = "12";
    auto view = [&](Context& ctx) {
      // Animations are turned off just in the build that changes the text, so the first frame is
      // an ordinary one.
      if (c.instant && text == "13") ctx.DisableAnimations();
      Element e = Text(ctx, text).TextColor({0, 0, 0, 255}).ContentTransition({.Numeric = true});
      // A child makes contentText return false before it steps anything.
      if (c.children) e.Children([&] { Text(ctx, "!"); });
    };
    f.frame(milliseconds(16), view);
    text = "13";
    f.frame(milliseconds(16), view);
    std::vector<glyphAt> shown = glyphs(f.w.rt().scene);
    // "13" alone gives two glyphs, and the variant with a child adds its "!".
    ASSERT_GE(shown.size(), 2u) << "the new text is drawn";
    for (const glyphAt& g : shown) EXPECT_EQ(g.alpha, 255);
  }
}

TEST(ContentImage, CrossFadesBitmaps) {
  auto solid = [](uint8_t v) {
    // 4 by 4 pixels of 4 bytes each make the 64 bytes.
    return NewBitmap(scene::NewImageRGBA(4, 4, std::vector<uint8_t>(64, v)));
  };
  auto a = solid(10), b = solid(20);
  std::shared_ptr<Bitmap> shown = a;
  Changing f;
  auto view = [&](Context& c) {
    Image(c, shown).Size(40, 40).ContentTransition({.Animation = Animation{.Duration = milliseconds(100), .Ease = Linear}});
  };
  f.frame(milliseconds(16), view);
  // Another bitmap object is what counts as a change, as images are compared by pointer.
  shown = b;
  f.frame(milliseconds(16), view);
  std::vector<scene::Op> ops;
  for (const scene::Op& o : f.repaint(milliseconds(25)).Ops)
    if (o.Kind == scene::KindImage) ops.push_back(o);
  // Both bitmaps are drawn, the old one first. At 25 of 100 ms the progress is 0.25, which leaves
  // the old one at 0.75.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Image, a->img);
  EXPECT_FLOAT_EQ(ops[0].Opacity, 0.75f);
  EXPECT_EQ(ops[1].Image, b->img);
  EXPECT_FLOAT_EQ(ops[1].Opacity, 0.25f);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(ContentIcon, FadesAndScalesUnlessStill) {
  const char square[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
<rect width="10" height="10" fill="currentColor"/></svg>)";
  struct Case {
    const char* name;
    bool reduce;
    float scale;  // of both icons half-way
  } cases[] = {
      {"the old shrinks to 0.75, the new grows to 0.75", false, 0.75f},
      {"reduced motion: a plain cross-fade", true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The same source is parsed twice to get two distinct objects; showing one object twice would
    // start no transition.
    auto a = MustParseSVG(square), b = MustParseSVG(square);
    std::shared_ptr<const SVG> shown = a;
    Changing f;
    // The preference is in place before the first frame, and so before the change that records it.
    f.w.host().prefs.ReduceMotion = k.reduce;
    f.w.peer().forgetPreferences();
    auto view = [&](Context& c) {
      Icon(c, shown).Size(40, 40).TextColor({0, 0, 0, 255}).ContentTransition(
          {.Animation = Animation{.Duration = milliseconds(100), .Ease = Linear}});
    };
    f.frame(milliseconds(16), view);
    shown = b;
    f.frame(milliseconds(16), view);
    const scene::Scene& s = f.repaint(milliseconds(50));
    std::vector<const scene::Op*> ops;
    // The icons arrive in the scene as glyph operations, one for each icon.
    for (const scene::Op& o : s.Ops)
      if (o.Kind == scene::KindGlyphs) ops.push_back(&o);
    ASSERT_EQ(ops.size(), 2u);
    for (const scene::Op* o : ops) {
      // Start is the index of the operation's first glyph in the scene's shared list.
      const scene::Glyph& g = s.Glyphs[size_t(o->Start)];
      EXPECT_EQ(g.Color.A, 128);
      // An operation whose transform is not set is read as unscaled, which is what reduced motion
      // gives.
      float sx = o->Transform.Set ? o->Transform.A : 1;
      EXPECT_FLOAT_EQ(sx, k.scale);
      // About the box centre: the centre stays put.
      auto [cx, cy] = o->Transform.Set ? o->Transform.Point(20, 20) : std::pair<float, float>{20, 20};
      // The icon fills a 40 by 40 box at the origin, so its centre is (20, 20), the one point a
      // scale about the centre leaves in place.
      EXPECT_FLOAT_EQ(cx, 20);
      EXPECT_FLOAT_EQ(cy, 20);
    }
  }
}

}  // namespace
}  // namespace ruvo::ui
