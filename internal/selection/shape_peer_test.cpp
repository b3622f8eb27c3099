// Shaping through the toolkit's text system with real fonts (DejaVu Sans,
// Noto Color Emoji).
#include <gtest/gtest.h>

#include <cstdio>

#include "base/os/file.h"
#include "internal/selection/layout.h"
#include "ruvo/ui/fonts.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

namespace nadro::selection {
namespace {

Block text(std::string t) {
  ui::Span s;
  s.Text = std::move(t);
  Block b;
  b.Spans.push_back(std::move(s));
  return b;
}

TEST(ShapePeer, EmojiFamilyIsOneGraphemeAndOneCluster) {
  systemShaper sh;
  // man ZWJ woman ZWJ girl, between two letters.
  ShapedPtr s = Shape(text("a\U0001F468\u200D\U0001F469\u200D\U0001F467b"), {.Font = "DejaVu Sans"}, sh);
  ASSERT_EQ(s->Len(), 7);
  ASSERT_EQ(s->clusters.size(), 3u);
  EXPECT_EQ(s->clusters[1].start, 1);
  EXPECT_EQ(s->clusters[1].end, 6);
  EXPECT_GT(s->clusters[1].adv, 0);
  std::vector<uint8_t> want = {1, 1, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(s->grapheme, want);
  LayoutPtr l = s->Wrap(0);
  // A hit inside the family snaps to one of its ends.
  for (float f : {0.3f, 0.7f}) {
    const box& b = l->Lines[0].boxes[1];
    int i = l->IndexAt(b.X + f * b.W, 5);
    EXPECT_TRUE(i == 1 || i == 6) << i;
  }
}

// Line and paragraph separators, NEL, VT and FF are shaped on the line
// they stand in and do not end it.
TEST(ShapePeer, SeparatorsStayOnTheLine) {
  systemShaper sh;
  for (std::string sep : {"\u2028", "\u2029", "\u0085", "\v", "\f"}) {
    SCOPED_TRACE(int(sep.back()));
    ShapedPtr s = Shape(text("ab" + sep + "cd"), {.Font = "DejaVu Sans"}, sh);
    LayoutPtr l = s->Wrap(0);
    ASSERT_EQ(l->Lines.size(), 1u);
    const Line& ln = l->Lines[0];
    EXPECT_EQ(ln.End, 5);
    ASSERT_EQ(ln.boxes.size(), 5u);
    // Logical order is kept: c and d lie right of a and b.
    for (size_t i = 0; i < ln.boxes.size(); i++) EXPECT_EQ(ln.boxes[i].Start, int(i));
    EXPECT_GT(ln.boxes[3].X, ln.boxes[1].X);
    EXPECT_GT(ln.boxes[4].X, ln.boxes[3].X);
    // The break after the separator is mandatory in UAX #14, but only LF and
    // CR end lines here: a narrow width wraps at opportunities, not there.
    bool mandatory = false;
    for (const lineBreak& b : s->breaks)
      if (b.at == 3) mandatory = b.mandatory;
    EXPECT_TRUE(mandatory);
  }
}

// The fixture font of testdata/make_font.py, registered once: at 10 points
// every glyph is 6 wide, "fi" one ligature 9 wide, a space 5.
const char* fixtureFamily() {
  static bool made = [] {
    testkit::TempDir dir{"selfont"};
    std::string path = dir.path().string() + "/fixture.ttf";
    std::string cmd = "/usr/bin/python3 '" + NADRO_PACKAGE_DIR + "/testdata/make_font.py' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    auto bytes = base::os::ReadFile(path);
    if (!bytes.ok()) return false;
    return !ui::RegisterFont(*bytes, "Selection Fixture");
  }();
  return made ? "Selection Fixture" : nullptr;
}

TEST(ShapePeer, FixtureFontGeometry) {
  ASSERT_TRUE(fixtureFamily()) << "could not make the fixture font";
  systemShaper sh;
  Style st{"Selection Fixture", 10, 2};
  struct box {
    int start, n;
    float x, w;
    bool rtl;
  };
  struct tc {
    const char* name;
    std::string text;
    float width;
    std::vector<std::vector<box>> lines;
  } cases[] = {
      {"fixed advances", "abc", 0, {{{0, 1, 0, 6, false}, {1, 1, 6, 6, false}, {2, 1, 12, 6, false}}}},
      {"ligature is one box of two code points", "afib", 0,
       {{{0, 1, 0, 6, false}, {1, 2, 6, 9, false}, {3, 1, 15, 6, false}}}},
      {"a long word breaks around the ligature, never inside", "afib", 12,
       {{{0, 1, 0, 6, false}}, {{1, 2, 0, 9, false}}, {{3, 1, 0, 6, false}}}},
      {"Hebrew boxes mirrored", "a\u05d0\u05d1b", 0,
       {{{0, 1, 0, 6, false}, {2, 1, 6, 6, true}, {1, 1, 12, 6, true}, {3, 1, 18, 6, false}}}},
      {"a space and a tab", "a b\tc", 0,
       {{{0, 1, 0, 6, false}, {1, 1, 6, 5, false}, {2, 1, 11, 6, false}, {3, 1, 17, 20, false},
         {4, 1, 37, 6, false}}}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Block b;
    ui::Span sp;
    sp.Text = c.text;
    b.Spans.push_back(sp);
    LayoutPtr l = Shape(b, st, sh)->Wrap(c.width);
    ASSERT_EQ(l->Lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); i++) {
      const auto& got = l->Lines[i].boxes;
      ASSERT_EQ(got.size(), c.lines[i].size()) << "line " << i;
      for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(got[k].Start, c.lines[i][k].start) << i << "/" << k;
        EXPECT_EQ(got[k].N, c.lines[i][k].n) << i << "/" << k;
        EXPECT_NEAR(got[k].X, c.lines[i][k].x, 0.01) << i << "/" << k;
        EXPECT_NEAR(got[k].W, c.lines[i][k].w, 0.01) << i << "/" << k;
        EXPECT_EQ(got[k].RTL, c.lines[i][k].rtl) << i << "/" << k;
      }
    }
    // Line height 10 × 2; the baseline centres ascent 8 and descent 2.
    EXPECT_FLOAT_EQ(l->Lines[0].H, 20);
    EXPECT_NEAR(l->Lines[0].Base, 8 + (20 - 10) / 2.0f, 0.01);
  }
}

}  // namespace
}  // namespace nadro::selection
