/*
 * Checks zoom, theme derivation, the questions a Context answers and the Services handle against a
 * test window with a replaceable host. Most tests set the host's or engine's fields, run a view
 * through frame(), and compare the values the view captured once the frame is over. The host also
 * records what was asked of it, such as a requested frame or a wake time. A view can run more than
 * once per frame() call, which the shortcut test relies on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

TEST(Zoom, Clamped) {
  Window w;
  struct Case {
    float in, want;
  } cases[] = {{0, 1}, {-2, 1}, {std::nanf(""), 1}, {10, 5}, {0.1f, 0.25f}, {1.5f, 1.5f}};
  for (const Case& k : cases) {
    // Starting from 0.5 makes each case a real change. From an unset zoom, the cases that end at 1
    // would return early and leave contentZoom at 0.
    w.peer().contentZoom(0.5f);
    w.peer().setZoom(k.in);
    EXPECT_EQ(w.rt().contentZoom, k.want) << k.in;
  }
  // The current zoom again starts no frame.
  w.peer().setZoom(1.5f);
  // The loop has already requested frames and marked the zoom as changed, so both traces are
  // cleared before the call under test.
  w.host().requested = false;
  w.peer().zoomSeen();
  w.peer().setZoom(1.5f);
  EXPECT_FALSE(w.host().requested);
  EXPECT_FALSE(w.rt().zoomChanged);
  // Zoom is 1 before any zoom was set.
  Window fresh;
  float z = 0;
  fresh.frame([&](Context& c) { z = c.Zoom(); });
  EXPECT_EQ(z, 1);
}

// Zoom 2 halves the units and doubles the scale: 800 / 2 = 400 and 2 * 2 = 4.
TEST(Zoom, Sizes) {
  Window w(800, 600);
  w.host().scale = 2;
  w.peer().setZoom(2);
  std::pair<float, float> size;
  w.frame([&](Context& c) { size = c.Size(); });
  EXPECT_EQ(size, (std::pair<float, float>{400, 300}));
  EXPECT_EQ(w.peer().size().scale, 4);
  // The arguments are ignored while zoomed; the result is the host's 800 * 2 by 600 * 2.
  EXPECT_EQ(w.peer().pixels(1, 1, 1), (std::pair<int64_t, int64_t>{1600, 1200}));
  EXPECT_EQ(w.rt().scene.Width, 1600);
}

TEST(Theme, Accent) {
  // Selection and focus colours are derived from the accent with their own alpha, which differs by
  // theme: 64 and 140 here, 102 and 153 for the dark theme below.
  Theme t = LightTheme().WithAccent({0x3b, 0x82, 0xf6, 255});
  EXPECT_EQ(t.Selection.A, 64);
  EXPECT_EQ(t.Focus.A, 140);
  EXPECT_EQ(t.AccentText, (Color{255, 255, 255, 255}));
  // On a pale accent white text would be hard to read, so the accent's text turns dark.
  Theme light = LightTheme().WithAccent({250, 240, 200, 255});
  EXPECT_EQ(light.AccentText, (Color{0x18, 0x18, 0x1b, 255}));
  // An accent alpha of 10 still counts and is raised to 255; only an alpha of 0 is refused.
  Theme dark = DarkTheme().WithAccent({0x3b, 0x82, 0xf6, 10});
  EXPECT_EQ(dark.Accent.A, 255);
  EXPECT_EQ(dark.Selection.A, 102);
  EXPECT_EQ(dark.Focus.A, 153);
  // A transparent accent changes nothing.
  EXPECT_EQ(LightTheme().WithAccent({1, 2, 3, 0}).Accent, LightTheme().Accent);
}

// A theme that followed preferences can be taken back to its base by following neutral ones, and
// following twice equals following once.
TEST(Theme, FollowingUndoesItself) {
  Theme base = LightTheme();
  Preferences hc;
  hc.HighContrast = true;
  hc.TextScale = 1.25f;
  Theme a = base.WithPreferences(hc);
  EXPECT_NE(a.Border, base.Border);
  EXPECT_EQ(a.Focus.A, 255);
  EXPECT_FLOAT_EQ(a.FontSize, base.FontSize * 1.25f);
  // Compounding would give 1.25 * 1.25 = 1.5625 times the base size.
  Theme again = a.WithPreferences(hc);
  EXPECT_FLOAT_EQ(again.FontSize, base.FontSize * 1.25f);  // not compounded
  // A change made by the application after following stays.
  a.TextMuted = {1, 2, 3, 255};
  // Going back to default preferences restores the fields that following had changed, while
  // TextMuted, altered afterwards, keeps its new colour.
  Theme back = a.WithPreferences(Preferences{});
  EXPECT_EQ(back.Border, base.Border);
  EXPECT_EQ(back.Focus, base.Focus);
  EXPECT_EQ(back.ScrollbarStyle, base.ScrollbarStyle);
  EXPECT_EQ(back.TextMuted, (Color{1, 2, 3, 255}));
  EXPECT_FLOAT_EQ(back.FontSize, base.FontSize);
}

TEST(Context, WindowQuestions) {
  Window w;
  // A host text scale of 0 must reach the view as 1.
  w.host().prefs.TextScale = 0;
  w.host().lang = "de-CH";
  w.host().hidden = true;
  bool hidden = false, active = true;
  float scale = 0;
  std::string locale;
  w.frame([&](Context& c) {
    hidden = c.WindowHidden();
    active = c.WindowActive();
    scale = c.Preferences().TextScale;
    locale = c.Locale();
    c.Announce("");
    c.Announce("saved");
    // DisableAnimations takes effect within the frame that calls it, so the answer flips between
    // the two checks.
    EXPECT_FALSE(c.Instant());
    c.DisableAnimations();
    EXPECT_TRUE(c.Instant());
  });
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(w.rt().hiddenAsked);
  EXPECT_TRUE(active);
  EXPECT_TRUE(w.rt().activeRead);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(locale, "de-CH");
}

TEST(Context, KeysAndDirection) {
  Window w;
  // Two held entries share the key A, so KeysDown has a duplicate to drop.
  w.peer().keysHeld({{platform::keys::A, 4}, {platform::keys::A, 5}, {platform::keys::Left, 80}});
  w.host().rtl = true;
  bool zero = true, a = false;
  std::vector<platform::Key> down;
  ui::Direction dir = ui::Direction::LeftToRight, inner = ui::Direction::RightToLeft;
  w.frame([&](Context& c) {
    zero = c.KeyDown(0);
    a = c.KeyDown(platform::keys::A);
    down = c.KeysDown();
    dir = c.Direction();
    Box(c).Children([&] { inner = c.Direction(); });
  });
  EXPECT_FALSE(zero);
  EXPECT_TRUE(a);
  EXPECT_EQ(down, (std::vector<platform::Key>{platform::keys::A, platform::keys::Left}));
  EXPECT_TRUE(w.rt().keysRead);
  EXPECT_EQ(dir, ui::Direction::RightToLeft);
  EXPECT_EQ(inner, ui::Direction::RightToLeft);  // children inherit the direction
}

// A theme set during a frame shows at once, both on the root node and through Theme().
TEST(Context, SetTheme) {
  Window w;
  Theme t = DarkTheme();
  Color bg;
  w.frame([&](Context& c) {
    c.SetTheme(&t);
    bg = nodeOf(c.Root())->bg;
    EXPECT_EQ(c.Theme()->Background, t.Background);
  });
  EXPECT_EQ(bg, t.Background);
}

TEST(Context, Shortcut) {
  Window w;
  bool got = false;
  int passes = 0;
  // The last field is the repeat mark, which ShortcutRepeated reports once the shortcut has been
  // taken.
  w.peer().deliver({0, platform::ModCommand, platform::keys::A + 18, false, 0, false, true});
  w.frame([&](Context& c) {
    passes++;
    bool s = c.Shortcut(platform::ModCommand, platform::keys::A + 18);
    // Results are gathered over the passes, because the second pass no longer finds the delivery
    // and gets false.
    got = got || s;
    if (s) {
      EXPECT_TRUE(c.ShortcutRepeated());
    }
  });
  EXPECT_TRUE(got);
  EXPECT_EQ(passes, 2);  // taking a shortcut consumes input
  // Both passes register the combination, yet only one registration remains after the frame.
  EXPECT_EQ(w.rt().input.regs.size(), 1u);
}

TEST(Context, AfterSchedulesTheEarliestWake) {
  Window w;
  w.frame([](Context& c) {
    c.After(std::chrono::seconds(3));
    c.After(std::chrono::seconds(1));
  });
  // Of the two requested delays the shorter one wins, whatever the order of the calls.
  EXPECT_EQ(w.host().afterAt, w.t->Now() + std::chrono::seconds(1));
  w.frame([](Context&) {});
  // A frame that asks for no wake leaves none behind.
  EXPECT_EQ(w.host().afterAt, Time{});
}

TEST(Services, OutliveTheWindow) {
  Services s;
  {
    Window w;
    s = w.rt().pub->Services();
    w.host().clipboard = "x";
    EXPECT_EQ(s.ReadClipboard(), "x");
    s.WriteClipboard("y");
    EXPECT_EQ(w.host().clipboard, "y");
    w.peer().close();
    // The host's clipboard still holds "y", so the empty answer comes from the closed check.
    EXPECT_EQ(s.ReadClipboard(), "");
    s.Invalidate();  // still reaches the host
    EXPECT_TRUE(w.host().invalidated);
  }
  s.Repaint();
  s.Invalidate();
  EXPECT_EQ(s.ReadClipboard(), "");
}

}  // namespace
}  // namespace ruvo::ui
