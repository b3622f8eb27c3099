#include "ruvo/ui/content.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo::ui {
namespace {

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
  std::string s = "a\xC3\xA9" "b";  // a é b
  EXPECT_EQ(charsBefore(s, 0), 0u);
  EXPECT_EQ(charsBefore(s, 1), 1u);
  EXPECT_EQ(charsBefore(s, 3), 2u);
  EXPECT_EQ(charsBefore(s, 4), 3u);
  EXPECT_EQ(charsBefore(s, 99), 3u);
}

}  // namespace
}  // namespace ruvo::ui

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

// A text element painted paint after paint; the test moves the engine's
// paint counter and clock by hand.
struct Painted {
  Window w;
  engine* rt = nullptr;
  node n;
  state st;
  Painted() {
    w.frame([&](Context& c) { rt = internals::rt(c); });
    n.st = &st;
    n.ls.kind = kindText;
    rt->painter.rt = rt;
    rt->paints = 5;
    rt->instantFrame = 0;
  }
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
  EXPECT_EQ(s.progress, 0);
  EXPECT_EQ(s.r->oldText, "12");
  EXPECT_EQ(s.r->text, "13");
  EXPECT_EQ(s.r->oldX, 3);
  EXPECT_EQ(s.r->oldColor, (Color{1, 2, 3, 255}));
  EXPECT_TRUE(p.rt->repainting);

  // A second paint of the same pass reports without stepping.
  p.rt->c.now += milliseconds(100);
  contentStepped again = contentStep(p.rt->painter, &p.n, 0, 0, {});
  EXPECT_EQ(again.progress, 0);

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
    if (c.instant) p.rt->instantFrame = p.rt->frame = 7;
    contentStepped s = p.paint("13", milliseconds(16), c.gap);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.r->text, "13");
  }
}

TEST(ContentStep, ReducedMotionStillRunsButStandsStill) {
  Painted p;
  p.w.host().prefs.ReduceMotion = true;
  p.w.peer().forgetPreferences();
  p.paint("12");
  contentStepped s = p.paint("13", milliseconds(16));
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.r->still);
}

}  // namespace
}  // namespace ruvo::ui
