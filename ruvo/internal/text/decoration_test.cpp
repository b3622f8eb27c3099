#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

// The test engine's font at size 10: underline 1 below the baseline and 0.5
// thick, strike-through 3 above and 0.5 thick. The shifted span raises the
// line's ascent to 10, so the baseline lies at 10.
struct Decorations : ::testing::Test {
  std::unique_ptr<System> sys;
  testEngine* eng = nullptr;
  LayoutPtr l;
  void SetUp() override {
    std::tie(sys, eng) = newTestSystem();
    Params p;
    p.Text = "gyp ab";
    p.Style.Size = 10;
    p.Spans = EncodeSpans({Span{.End = 3}, Span{.End = 6, .BaselineShift = 2}});
    l = sys->Layout(p);
  }
};

TEST_F(Decorations, RangeClippedToTheLine) {
  auto s = sys->Decorate(l, 0, -3, 99, 2, 0, 0, 1, {});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_FLOAT_EQ(s[0].X0, 0);
  EXPECT_FLOAT_EQ(s[0].X1, 30);  // up to the line's last glyph
  EXPECT_TRUE(sys->Decorate(l, 0, 6, 99, 0, 0, 0, 1, {}).empty());
  EXPECT_TRUE(sys->Decorate(l, 1, 0, 2, 0, 0, 0, 1, {}).empty());
  EXPECT_TRUE(sys->Decorate(nullptr, 0, 0, 2, 0, 0, 0, 1, {}).empty());
}

TEST_F(Decorations, ThicknessKeepsTheCentre) {
  auto base = sys->Decorate(l, 0, 0, 2, 2, 0, 0, 2, {});
  ASSERT_EQ(base.size(), 1u);
  EXPECT_FLOAT_EQ(base[0].Top, 22);
  EXPECT_FLOAT_EQ(base[0].Bottom, 23);
  auto thin = sys->Decorate(l, 0, 0, 2, 2, 0, 0, 2, {.Thick = 0.4f});
  EXPECT_FLOAT_EQ(thin[0].Bottom - thin[0].Top, 1);
  auto two = sys->Decorate(l, 0, 0, 2, 2, 0, 0, 2, {.Thick = 1});
  EXPECT_FLOAT_EQ(two[0].Bottom - two[0].Top, 2);
  EXPECT_FLOAT_EQ(two[0].Top, 22);  // round((22 + 23 - 2) / 2), halves away from zero
}

TEST_F(Decorations, OffsetFollowsTheSnappedBaseline) {
  auto u = sys->Decorate(l, 0, 0, 2, 0, 0, 0.4f, 1, {.Offset = 3, .HasOffset = true});
  ASSERT_EQ(u.size(), 1u);
  EXPECT_FLOAT_EQ(u[0].Top, 10 + 3);  // round(10.4) + 3
  // Ignored for line-through.
  auto s = sys->Decorate(l, 0, 0, 2, 1, 0, 0.4f, 1, {.Offset = 3, .HasOffset = true});
  auto plain = sys->Decorate(l, 0, 0, 2, 1, 0, 0.4f, 1, {});
  EXPECT_EQ(s, plain);
  // A shifted span's underline moves with its text.
  auto sh = sys->Decorate(l, 0, 4, 6, 0, 0, 0, 1, {.Offset = 3, .HasOffset = true});
  EXPECT_FLOAT_EQ(sh[0].Top, 10 - 2 + 3);
}

TEST(DecorationHelpers, SkipsInk) {
  EXPECT_TRUE(skipsInk(U'g'));
  EXPECT_FALSE(skipsInk(U' '));
  EXPECT_FALSE(skipsInk(0x6f22));
  EXPECT_FALSE(skipsInk(0x3042));
  EXPECT_FALSE(skipsInk(0xAC00));
  EXPECT_TRUE(skipsInk(0x05D0));
}

TEST(DecorationHelpers, BandX) {
  std::vector<segment> square{{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0}};
  auto r = bandX(square, 2, 3);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.minX, 0);
  EXPECT_EQ(r.maxX, 10);
  EXPECT_FALSE(bandX(square, 11, 12).found);
  std::vector<segment> diag{{0, 0, 10, 10}};
  r = bandX(diag, 2, 4);
  EXPECT_DOUBLE_EQ(r.minX, 2);
  EXPECT_DOUBLE_EQ(r.maxX, 4);
}

TEST(DecorationHelpers, Cut) {
  EXPECT_EQ(cut({}, 0, 10, 2), (std::vector<interval>{{0, 10}}));
  EXPECT_TRUE(cut({}, 0, 1, 2).empty());
  auto a = cut({{6, 8}, {2, 3}, {2.5f, 4}}, 0, 10, 0.5f);
  EXPECT_EQ(a, (std::vector<interval>{{0, 2}, {4, 6}, {8, 10}}));
  EXPECT_EQ(cut({{2, 4}, {2.5f, 3}}, 0, 10, 0.5f), cut({{2, 4}}, 0, 10, 0.5f));
  EXPECT_EQ(cut({{-1, 11}}, 0, 10, 0), (std::vector<interval>{}));
}

}  // namespace
}  // namespace ruvo::text
