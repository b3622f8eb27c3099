#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

// The test engine draws glyph id g as a g × g square of coverage 200.
struct Atlases : ::testing::Test {
  std::unique_ptr<System> sys;
  testEngine* eng = nullptr;
  FontPtr font, color;
  void SetUp() override {
    std::tie(sys, eng) = newTestSystem();
    systemAccess a(*sys);
    font = a.font(Style{});
    color = a.font(Style{.Family = "color"});
  }
  // One frame as the toolkit paints it: painted again after making room,
  // at most three times. Returns the number of paints.
  int frame(const std::vector<uint32_t>& ids, std::vector<GlyphImage>* out = nullptr) {
    sys->BeginFrame();
    int paints = 0;
    std::vector<GlyphImage> got;
    for (;;) {
      paints++;
      got.clear();
      for (size_t i = 0; i < ids.size(); i++) got.push_back(sys->Glyph(font, ids[i], 0, false, 1, float(i)));
      if (!sys->Full() || paints == 3) break;
      sys->MakeRoom();
    }
    sys->EndFrame();
    if (out) *out = got;
    return paints;
  }
};

TEST_F(Atlases, OverflowingFrameRepaintsAndGrows) {
  std::vector<uint32_t> ids;
  int64_t need = 0;
  for (uint32_t id = 40; id <= 70; id++) {
    ids.push_back(id);
    need += int64_t(id + 1) * int64_t(id + 1);
  }
  ASSERT_GT(need, 256 * 256);
  std::vector<GlyphImage> got;
  int paints = frame(ids, &got);
  EXPECT_GE(paints, 2);
  EXPECT_LE(paints, 3);
  for (const GlyphImage& g : got) EXPECT_TRUE(g.OK);
  EXPECT_GE(int64_t(sys->MaskAtlas->W) * sys->MaskAtlas->H, 2 * need);
  // The images are where the atlas holds their pixels.
  for (size_t i = 0; i < got.size(); i++) {
    const GlyphImage& g = got[i];
    EXPECT_EQ(sys->MaskAtlas->Pix[size_t(g.Y) * size_t(sys->MaskAtlas->W) + g.X], 200);
    EXPECT_EQ(g.W, ids[i]);
  }
  // The next frame finds everything in place.
  EXPECT_EQ(frame(ids), 1);
}

TEST_F(Atlases, FrameBeyondTheLargestAtlasStopsAtThreePaints) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 12; i++) ids.push_back(1500 + i);  // 12 × 2.25 M pixels > 16 M
  std::vector<GlyphImage> got;
  EXPECT_EQ(frame(ids, &got), 3);
  EXPECT_EQ(sys->MaskAtlas->W, 4096);
  int ok = 0;
  for (const GlyphImage& g : got) ok += g.OK;
  EXPECT_GT(ok, 0);
  EXPECT_LT(ok, 12);
}

TEST_F(Atlases, ColourGlyphGrowsTheTinyAtlasOnce) {
  ASSERT_EQ(sys->ColorAtlas->W, 1);
  GlyphImage g = sys->Glyph(color, 20, 0, false, 1, 0);
  EXPECT_TRUE(g.OK);
  EXPECT_TRUE(g.Colored);
  EXPECT_EQ(sys->ColorAtlas->W, 32);
  EXPECT_FALSE(sys->Full());
}

TEST_F(Atlases, SubpixelPositions) {
  GlyphImage a = sys->Glyph(font, 5, 0, false, 1, 10.30f);
  GlyphImage b = sys->Glyph(font, 5, 0, false, 1, 10.45f);  // same quarter
  GlyphImage c = sys->Glyph(font, 5, 0, false, 1, 10.55f);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.X, c.X);
  EXPECT_FLOAT_EQ(sys->Origin(font, false, 1, 10.30f), 10.25f);
  eng->roundPositions = true;
  auto [s2, e2] = newTestSystem();
  e2->roundPositions = true;
  FontPtr f2 = systemAccess(*s2).font(Style{});
  GlyphImage z = s2->Glyph(f2, 5, 0, false, 1, 10.0f);
  GlyphImage near = s2->Glyph(f2, 5, 0, false, 1, 10.95f);
  EXPECT_EQ(near.X, z.X);
  EXPECT_FLOAT_EQ(near.Left, z.Left + 1);
  EXPECT_FLOAT_EQ(s2->Origin(f2, false, 1, 10.95f), 11.0f);
}

TEST_F(Atlases, BlankAndHugeGlyphs) {
  EXPECT_FALSE(sys->Glyph(font, 0, 0, false, 1, 0).OK);
  EXPECT_FALSE(sys->Glyph(font, 2049, 0, false, 1, 0).OK);
  EXPECT_FALSE(sys->Glyph(nullptr, 3, 0, false, 1, 0).OK);
  EXPECT_FALSE(sys->Full());
}

TEST_F(Atlases, MasksMoveFromTransientToPermanent) {
  int draws = 0;
  auto draw = [&] {
    draws++;
    return System::MaskPixels{3, 2, std::vector<uint8_t>(6, 9)};
  };
  sys->BeginFrame();
  uint64_t t0 = sys->TransientUses();
  GlyphImage a = sys->Mask(7, draw);
  GlyphImage again = sys->Mask(7, draw);
  EXPECT_EQ(a, again);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(sys->TransientUses(), t0 + 2);
  EXPECT_GT(a.Y, 200);  // transient space comes from the top
  sys->EndFrame();
  sys->BeginFrame();
  GlyphImage p = sys->Mask(7, draw);
  EXPECT_EQ(draws, 2);
  EXPECT_TRUE(p.OK);
  EXPECT_EQ(p.Y, 0);  // permanent shelves start at the top edge
  EXPECT_EQ(sys->Mask(7, draw), p);
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(sys->TransientUses(), t0 + 2);
  EXPECT_FALSE(sys->Mask(8, [] { return System::MaskPixels{}; }).OK);
}

TEST_F(Atlases, StrokeAndShadowQuantisation) {
  GlyphImage s0 = sys->StrokeGlyph(font, 6, 0, false, 1, 0, 0);
  GlyphImage s1 = sys->StrokeGlyph(font, 6, 0, false, 1, 0, 1.0f / 16);
  EXPECT_EQ(s0, s1);
  GlyphImage big = sys->StrokeGlyph(font, 6, 0, false, 1, 0, 200);
  GlyphImage cap = sys->StrokeGlyph(font, 6, 0, false, 1, 0, 128);
  EXPECT_EQ(big, cap);
  // A shadow without blur is the plain coverage in place.
  GlyphImage sh = sys->ShadowGlyph(font, 6, 0, false, 1, 0, 0);
  GlyphImage plain = sys->Glyph(font, 6, 0, false, 1, 0);
  EXPECT_EQ(sh.W, plain.W);
  EXPECT_EQ(sh.H, plain.H);
  EXPECT_EQ(sh.Left, plain.Left);
  EXPECT_EQ(sh.Top, plain.Top);
  EXPECT_NE(sh.X + sh.Y * 4096, plain.X + plain.Y * 4096);
  EXPECT_EQ(sys->MaskAtlas->Pix[size_t(sh.Y) * size_t(sys->MaskAtlas->W) + sh.X], 200);
}

TEST(Filters, BlurKeepsCoverage) {
  bitmap b;
  b.w = b.h = 3;
  b.pix.assign(9, 255);
  bitmap o = blurBitmap(b, 1);
  EXPECT_EQ(o.w, 3 + 2 * 4);
  EXPECT_EQ(o.left, -4);
  double sum = 0;
  for (uint8_t v : o.pix) sum += v;
  EXPECT_NEAR(sum, 9 * 255, 9 * 255 * 0.02);
  EXPECT_LT(o.pix[size_t(5) * size_t(o.w) + 5], 255);
  EXPECT_GT(o.pix[size_t(5) * size_t(o.w) + 5], o.pix[0]);
}

TEST(Filters, StrokeIsABandAroundTheEdge) {
  bitmap b;
  b.w = b.h = 9;
  b.pix.assign(81, 255);
  bitmap o = strokeBitmap(b, 1);
  int m = 2;
  EXPECT_EQ(o.w, 9 + 2 * m);
  auto at = [&](int x, int y) { return o.pix[size_t(y) * size_t(o.w) + size_t(x)]; };
  EXPECT_EQ(at(m + 4, m + 4), 0);      // deep inside
  EXPECT_EQ(at(0, m + 4), 0);          // far outside
  EXPECT_EQ(at(m, m + 4), 255);        // on the edge
  EXPECT_EQ(at(m - 1, m + 4), 255);    // one pixel out
}

TEST_F(Atlases, SharesAndGlyphRuns) {
  GlyphImage g = sys->Glyph(font, 10, 0, false, 1, 0);
  EXPECT_TRUE(sys->Shares(g, 0, 0, g, 0, 0));
  EXPECT_TRUE(sys->Shares(g, 0, 0, g, 5, 3));
  EXPECT_FALSE(sys->Shares(g, 0, 0, g, 10, 0));  // adjacent
  GlyphImage c = sys->Glyph(color, 10, 0, false, 1, 0);
  EXPECT_FALSE(sys->Shares(c, 0, 0, c, 0, 0));

  EXPECT_FALSE(sys->GlyphRun(font, {10, 10, 10}, {0, 5}, 0, false, 1).OK);
  GlyphImage r = sys->GlyphRun(font, {10, 10}, {0, 5}, 0, false, 1);
  ASSERT_TRUE(r.OK);
  EXPECT_EQ(r.W, 15);
  EXPECT_EQ(r.H, 10);
  const scene::Atlas& a = *sys->MaskAtlas;
  auto px = [&](int x) { return a.Pix[size_t(r.Y) * size_t(a.W) + size_t(r.X) + size_t(x)]; };
  EXPECT_EQ(px(0), 200);
  EXPECT_EQ(px(7), 255);  // 200 + 200, capped
  EXPECT_EQ(sys->GlyphRun(font, {10, 10}, {0.1f, 5.1f}, 0, false, 1), r);
  EXPECT_FALSE(sys->JoinsGlyphs());
}

TEST_F(Atlases, WideRunsAndSubpixelImages) {
  // A joined run wider than 4096 pixels is not placed.
  EXPECT_FALSE(sys->GlyphRun(font, {10, 10}, {0, 5000}, 0, false, 1).OK);
  // Subpixel images only when the frame's parameters turn subpixel text on.
  EXPECT_FALSE(sys->Glyph(font, 8, 0, true, 1, 0).Subpixel);
  eng->subpixelText = true;
  sys->TextParams();
  GlyphImage s = sys->Glyph(font, 8, 0, true, 1, 0);
  EXPECT_TRUE(s.Subpixel);
  EXPECT_FALSE(s.Colored);
  EXPECT_GE(sys->ColorAtlas->W, 9);
  EXPECT_TRUE(sys->Shares(s, 0, 0, s, 4, 4));
  GlyphImage m = sys->Glyph(font, 8, 0, false, 1, 0);
  EXPECT_FALSE(sys->Shares(s, 0, 0, m, 0, 0));  // different kinds never join
  // The small colour atlas has no room for the run yet: the frame makes
  // room and paints again.
  EXPECT_FALSE(sys->GlyphRun(font, {8, 8}, {0, 4}, 0, true, 1).OK);
  EXPECT_TRUE(sys->Full());
  EXPECT_FALSE(sys->GlyphRun(font, {8, 8}, {0, 4}, 0, true, 1).OK);  // not retried in this paint
  sys->MakeRoom();
  GlyphImage run = sys->GlyphRun(font, {8, 8}, {0, 4}, 0, true, 1);
  EXPECT_TRUE(run.OK);
  EXPECT_TRUE(run.Subpixel);
  EXPECT_EQ(run.W, 12);
}

TEST_F(Atlases, UnkeptMasksGoAtMakeRoom) {
  auto draw = [] { return System::MaskPixels{4, 4, std::vector<uint8_t>(16, 1)}; };
  sys->BeginFrame();
  sys->Mask(1, draw);
  sys->Mask(2, draw);
  sys->EndFrame();
  sys->BeginFrame();
  GlyphImage kept = sys->Mask(1, draw);
  sys->Mask(2, draw);
  ASSERT_TRUE(kept.OK);
  sys->Unkeep({2, 99});
  // Overflow the mask atlas so that room is made in this frame.
  for (uint32_t id = 100; id < 140 && !sys->Full(); id++) sys->Glyph(font, id, 0, false, 1, 0);
  ASSERT_TRUE(sys->Full());
  sys->MakeRoom();
  int draws = 0;
  auto counted = [&] {
    draws++;
    return System::MaskPixels{4, 4, std::vector<uint8_t>(16, 1)};
  };
  EXPECT_TRUE(sys->Mask(1, counted).OK);
  EXPECT_EQ(draws, 0);  // kept, repacked
  sys->Mask(2, counted);
  EXPECT_EQ(draws, 1);  // dropped: drawn again
}

TEST_F(Atlases, RecentMasksAgeOut) {
  int draws = 0;
  auto draw = [&] {
    draws++;
    return System::MaskPixels{2, 2, std::vector<uint8_t>(4, 1)};
  };
  sys->BeginFrame();
  GlyphImage t = sys->Mask(5, draw);
  for (int i = 0; i < 9; i++) sys->EndFrame();
  sys->BeginFrame();
  // Asked again after 9 frames: transient again, not promoted.
  GlyphImage again = sys->Mask(5, draw);
  EXPECT_EQ(again.Y, t.Y);
  EXPECT_GT(again.Y, 200);
}

// A mask asked for as kept goes into the atlas at once and stays there
// however many frames pass before it is asked for again; one not kept is
// remembered for a few frames only and drawn again after them.
TEST_F(Atlases, KeptMasksStayAcrossFrames) {
  struct Case {
    const char* name;
    bool kept;
    int gap;    // frames ended between the two asks
    int draws;  // draws over both asks
  } cases[] = {
      {"kept, asked again after 27 frames", true, 27, 1},
      {"kept, asked again in the next frame", true, 1, 1},
      {"not kept, after 27 frames", false, 27, 2},
      {"not kept, in the next frame", false, 1, 2},
  };
  uint64_t key = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int draws = 0;
    auto draw = [&] {
      draws++;
      return System::MaskPixels{3, 3, std::vector<uint8_t>(9, 7)};
    };
    key++;
    sys->BeginFrame();
    GlyphImage first = sys->Mask(key, draw, c.kept);
    ASSERT_TRUE(first.OK);
    EXPECT_EQ(first.Y < 200, c.kept);  // permanent shelves from the top edge, transient space from the bottom
    for (int i = 0; i < c.gap; i++) {
      sys->EndFrame();
      sys->BeginFrame();
    }
    GlyphImage again = sys->Mask(key, draw, c.kept);
    ASSERT_TRUE(again.OK);
    EXPECT_EQ(draws, c.draws);
    if (c.kept) {
      EXPECT_EQ(again, first);
    }
    sys->EndFrame();
  }
}

TEST_F(Atlases, NonFinitePenPositions) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  GlyphImage g = sys->Glyph(font, 4, 0, false, 1, nan);
  EXPECT_TRUE(g.OK);
  EXPECT_TRUE(std::isnan(sys->Origin(font, false, 1, nan)));
  EXPECT_FALSE(sys->GlyphRun(font, {4, 4}, {0, std::numeric_limits<float>::infinity()}, 0, false, 1).OK);
}

}  // namespace
}  // namespace ruvo::text
