/*
 * Checks the row marks by drawing them in a small test window and reading back the last frame.
 * Expected looks are mostly not written as numbers: the same icon or text is drawn directly with
 * kit calls, and the two glyph lists are compared. Backgrounds and the running dot are fills, not
 * glyphs, so they are looked up separately by colour. Tooltips are read from the accessibility
 * nodes after a simulated hover. The time tests also change the process's time zone and have to
 * put it back into effect.
 */
#include "internal/kit/row_glyphs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "internal/icons/icons.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/kit/settings.h"
#include "internal/theme/fonts.h"
#include "testing/scoped_env.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;
namespace scene = ruvo::scene;

// Gives an empty list while the host has no last frame, so callers need not test the pointer.
std::vector<scene::Glyph> glyphsOf(Win& w) { return w.host().last ? w.host().last->Glyphs : std::vector<scene::Glyph>{}; }

// The glyphs a view draws at the top left of a window, for comparing two
// ways of drawing the same thing.
std::vector<scene::Glyph> drawn(std::function<void(Context&)> view) {
  Win w(300, 100);
  w.show([&](Context& c) { ui::Row(c).Children([&] { view(c); }); });
  return glyphsOf(w);
}

// Pairs the glyphs by index and compares sizes and colours only. The ASSERT on the count leaves
// this helper at once when the lists differ in length, which keeps the loop from reading past the
// end of want; the calling test goes on.
void expectSameGlyphs(const std::vector<scene::Glyph>& got, const std::vector<scene::Glyph>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].W, want[i].W) << what << " glyph " << i;
    EXPECT_EQ(got[i].H, want[i].H) << what << " glyph " << i;
    EXPECT_EQ(got[i].Color.R, want[i].Color.R) << what << " glyph " << i;
    EXPECT_EQ(got[i].Color.G, want[i].Color.G) << what << " glyph " << i;
    EXPECT_EQ(got[i].Color.B, want[i].Color.B) << what << " glyph " << i;
    EXPECT_EQ(got[i].Color.A, want[i].Color.A) << what << " glyph " << i;
  }
}

// The fills of the last frame in a colour.
std::vector<scene::Op> fillsIn(Win& w, Color colour) {
  // Colours must match in all four components, alpha included: a tint at 0.12 is not found when
  // looking for the opaque colour, and the other way round.
  std::vector<scene::Op> out;
  if (!w.host().last) return out;
  scene::Color want = scene::Color{colour.R, colour.G, colour.B, colour.A};
  for (const auto& op : w.host().last->Ops)
    if (op.Kind == scene::KindFill && op.Color.R == want.R && op.Color.G == want.G && op.Color.B == want.B &&
        op.Color.A == want.A)
      out.push_back(op);
  return out;
}

// Hovers the middle of (x, y, size) long enough for a tooltip and returns
// the tooltips' texts.
std::vector<std::string> tooltipsAt(Win& w, float x, float y) {
  w.move(x, y);
  w.wait(3s);
  std::vector<std::string> out;
  // A tooltip's text is read from its label, or from its description when the label is empty.
  for (const auto& n : w.nodes(ui::RoleTooltip)) out.push_back(n.Label.empty() ? n.Description : n.Label);
  return out;
}

TEST(TerminalGlyph, IdleIsADimIconWithoutTooltip) {
  const theme::Theme& t = theme::Default();
  expectSameGlyphs(drawn([](Context& c) { TerminalGlyph(c, "", 0); }),
                   drawn([&](Context& c) { Icon(c, icons::TerminalSquare, 12, t.InkDim); }), "size 0");
  expectSameGlyphs(drawn([](Context& c) { TerminalGlyph(c, "", 16); }),
                   drawn([&](Context& c) { Icon(c, icons::TerminalSquare, 16, t.InkDim); }), "size 16");
  // With 20 points of padding the 12-point icon covers 20 to 32 both ways, so (26, 26) is its
  // centre.
  Win w(300, 100);
  w.show([](Context& c) { ui::Row(c).Padding({20, 20}).Children([&] { TerminalGlyph(c, "", 0); }); });
  EXPECT_TRUE(tooltipsAt(w, 26, 26).empty());
  EXPECT_TRUE(fillsIn(w, t.Accent).empty());
}

TEST(TerminalGlyph, RunningShowsTheDotAndTheCommand) {
  const theme::Theme& t = theme::Default();
  // The dot adds a fill and no glyph, so the running mark has to match a plain icon in the
  // brighter ink.
  expectSameGlyphs(drawn([](Context& c) { TerminalGlyph(c, "make", 0); }),
                   drawn([&](Context& c) { Icon(c, icons::TerminalSquare, 12, t.InkMid); }), "running");
  Win w(300, 100);
  w.show([](Context& c) { ui::Row(c).Padding({20, 20}).Children([&] { TerminalGlyph(c, "make", 0); }); });
  auto dots = fillsIn(w, t.Accent);
  // An ASSERT, because dots[0] is read below.
  ASSERT_EQ(dots.size(), 1u);
  // 5 × 5 over the icon's top-right corner, 2 points beyond it.
  EXPECT_FLOAT_EQ(dots[0].Rect.X, 20 + 12 + 2 - 5);
  // Top(-2) puts the dot at 18; with the right edge at 34 it covers 29 to 34 across and 18 to 23
  // down.
  EXPECT_FLOAT_EQ(dots[0].Rect.Y, 20 - 2);
  EXPECT_FLOAT_EQ(dots[0].Rect.W, 5);
  EXPECT_FLOAT_EQ(dots[0].Rect.H, 5);
  EXPECT_FLOAT_EQ(dots[0].Radii[0], 2.5f);
  EXPECT_EQ(tooltipsAt(w, 26, 26), std::vector<std::string>{"Running: make"});
}

// The Claude row takes its expectations from the icon table and the theme instead of fixing them,
// so it takes whichever branch the table calls for. The last row has a letter whose capital form
// is longer, which tests the text badge beyond ASCII.
TEST(AgentBadge, LogosColoursAndNames) {
  const theme::Theme& t = theme::Default();
  struct Case {
    const char* agent;
    bool logo;
    Color colour;
  } cases[] = {
      {"claude", true, t.SyntaxOrange},
      {"codex", true, t.SyntaxTeal},
      // Names are compared exactly: another spelling is another agent.
      {"Claude", icons::AgentLogo("Claude") != nullptr, t.AgentColor("Claude")},
      {"straße", false, t.InkMid},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.agent);
    if (k.logo) {
      expectSameGlyphs(drawn([&](Context& c) { AgentBadge(c, k.agent); }),
                       drawn([&](Context& c) { Icon(c, icons::AgentLogo(k.agent), 12, k.colour); }), k.agent);
      Win w(300, 100);
      w.show([&](Context& c) { ui::Row(c).Padding({20, 20}).Children([&] { AgentBadge(c, k.agent); }); });
      EXPECT_EQ(tooltipsAt(w, 26, 26), std::vector<std::string>{k.agent});
      continue;
    }
    // The name in capitals (full Unicode rules) on its colour at 0.12.
    std::string upper = upperCase(k.agent);
    // The reference text leaves out padding, radius and background: these do not change the
    // glyphs, and the tint is checked on its own below.
    expectSameGlyphs(drawn([&](Context& c) { AgentBadge(c, k.agent); }), drawn([&](Context& c) {
                       ui::Text(c, upper).FontSize(theme::FS(9.5f)).FontWeight(theme::FW(500)).LetterSpacing(0.24f)
                           .TextColor(k.colour).SingleLine();
                     }),
                     k.agent);
    Win w(300, 100);
    w.show([&](Context& c) { ui::Row(c).Children([&] { AgentBadge(c, k.agent); }); });
    EXPECT_EQ(fillsIn(w, k.colour.Alpha(0.12f)).size(), 1u);
  }
  // One letter becomes two here, six characters turning into seven, so capitals cannot be made in
  // place letter by letter.
  EXPECT_EQ(upperCase("straße"), "STRASSE");
  EXPECT_NE(t.AgentColor("Claude"), t.SyntaxOrange);
}

// Ages are rounded down: 90 minutes is 1h and 25 hours is 1d. At 30 seconds an exact start gives
// <1m, while an approximate one gives no label and so draws nothing.
TEST(StatusAge, LabelsAndNothing) {
  const theme::Theme& t = theme::Default();
  const double since = 1'700'000'000;
  struct Case {
    bool approximate;
    double since;
    double after;  // seconds from since to now
    const char* label;  // empty: nothing is built
  } cases[] = {
      {false, 0, 100, ""},      {true, 0, 100, ""},          {false, since, 30, "<1m"},
      {true, since, 30, ""},    {false, since, 90 * 60, "1h"}, {true, since, 90 * 60, "\u22651h"},
      {false, since, 25 * 3600, "1d"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.after) + (k.approximate ? " approximate" : ""));
    // now is counted from the constant since, not from k.since, so the rows with an unknown start
    // still have a realistic present time.
    base::Time now = base::Time::UnixMilli(int64_t((since + k.after) * 1000));
    auto got = drawn([&](Context& c) { StatusAge(c, k.approximate, now, k.since); });
    if (!*k.label) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    expectSameGlyphs(got, drawn([&](Context& c) { Mono(c, k.label, 10.5f, t.InkDim); }), k.label);
  }
}

// The fractions .25 and .999 both show second 02, as parts of a second are cut, not rounded. The
// two spring cases are one second apart yet jump from 1:59:59 to 3:00:00, and the last two rows
// cover midnight and noon, where the hour modulo 12 is 0 and must read 12.
TEST(StatusAge, TooltipIsTheLocalTime) {
  struct Case {
    const char* tz;
    double since;
    const char* want;
  } cases[] = {
      {"UTC", 1772917502.25, "3/7/2026, 9:05:02 PM"},
      {"America/New_York", 1772917502.999, "3/7/2026, 4:05:02 PM"},
      // Either side of the spring change (8 March 2026, 2:00 EST → 3:00 EDT).
      {"America/New_York", 1772953199, "3/8/2026, 1:59:59 AM"},
      {"America/New_York", 1772953200, "3/8/2026, 3:00:00 AM"},
      {"UTC", 1772928000, "3/8/2026, 12:00:00 AM"},
      {"UTC", 1772971200, "3/8/2026, 12:00:00 PM"},
  };
  for (const Case& k : cases) {
    testkit::ScopedEnv tz("TZ", k.tz);
    // localtime_r need not look at TZ again by itself, so tzset has to follow each change of the
    // variable.
    tzset();
    EXPECT_EQ(LocalStamp(k.since), k.want) << k.tz << " " << k.since;
  }
  // The loop's ScopedEnv objects are gone by now; this makes the C library take up TZ as it stands
  // after them.
  tzset();
  {
    testkit::ScopedEnv tz("TZ", "UTC");
    tzset();
    Win w(300, 100);
    // Ten minutes after the change, so the label is not empty and there is an element to hover.
    base::Time now = base::Time::UnixMilli(int64_t((1772917502.25 + 600) * 1000));
    w.show([&](Context& c) { ui::Row(c).Padding({20, 20}).Children([&] { StatusAge(c, false, now, 1772917502.25); }); });
    // x is only 4 points inside the padding, over the start of the label, so the hover does not
    // depend on how wide the text is.
    EXPECT_EQ(tooltipsAt(w, 24, 26), std::vector<std::string>{"3/7/2026, 9:05:02 PM"});
  }
  tzset();
}

}  // namespace
}  // namespace nadro::kit
