#include "ruvo/plugins/glass/blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ruvo/internal/raster/raster.h"
#include "ruvo/plugins/glass/testing.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::plugins::glass {
namespace {

using testutil::addBlur;
using testutil::fillOp;

void expectLevels(const std::vector<blurLevel>& got, const std::vector<blurLevel>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_NEAR(got[i].blur, want[i].blur, 1e-4) << name << " level " << i;
    EXPECT_EQ(got[i].lo, want[i].lo) << name << " level " << i;
    EXPECT_EQ(got[i].hi, want[i].hi) << name << " level " << i;
  }
}

float root(float e, float c) { return std::sqrt(e * e - c * c); }

TEST(Blur, Levels) {
  expectLevels(blurLevels(0, 40),
               {{1.25f, 0, 1.25f}, {root(2.5f, 1.25f), 1.25f, 2.5f}, {root(5, 2.5f), 2.5f, 5}, {root(10, 5), 5, 10},
                {root(20, 10), 10, 20}, {root(40, 20), 20, 40}},
               "40 to 0");
  expectLevels(blurLevels(10, 40), {{10, -1, 0}, {root(20, 10), 10, 20}, {root(40, 20), 20, 40}}, "10 to 40");
  expectLevels(blurLevels(12, 12), {{12, -1, 0}}, "uniform");
  expectLevels(blurLevels(0, 0), {}, "none");
  expectLevels(blurLevels(-3, 0), {}, "below zero");
  // Where every level applies, the blurs add up as variances to the top.
  float var = 0;
  for (auto& l : blurLevels(0, 40)) var += l.blur * l.blur;
  EXPECT_NEAR(std::sqrt(var), 40, 1e-3);
}

TEST(Blur, OperationsUniformFadingAndTrimmed) {
  scene::Rect r{10, 20, 100, 50};
  // Uniform: one operation over the whole shape, everywhere.
  auto ops = blurOps(true, nullptr, false, r, 12);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].rect, r);
  EXPECT_EQ(ops[0].blur, 12);
  EXPECT_EQ(ops[0].params[1], (std::array<float, 4>{12, 12, -1, 0}));
  EXPECT_EQ(ops[0].effect, BlurEffect());
  EXPECT_EQ(blurOps(true, nullptr, true, r, 12)[0].effect, ContainedBlurEffect());
  EXPECT_TRUE(ContainedBlurEffect()->Contained);
  EXPECT_TRUE(blurOps(true, nullptr, false, r, 0).empty());
  EXPECT_TRUE(blurOps(true, nullptr, false, {0, 0, 0, 10}, 5).empty());

  // Opaque to transparent from left to right, blur 40: six levels, each on a
  // plain rectangle only where the wanted blur exceeds its lo.
  ui::LinearGradient fade;
  fade.From = {0, 0, 0, 255};
  fade.To = {0, 0, 0, 0};
  fade.Angle = 90;
  ops = blurOps(true, &fade, false, r, 40);
  ASSERT_EQ(ops.size(), 6u);
  for (auto& op : ops) {
    float lo = op.params[1][2];
    EXPECT_EQ(op.params[1][0], 40);
    EXPECT_EQ(op.params[1][1], 0);
    EXPECT_EQ(op.rect.X, r.X);
    EXPECT_EQ(op.rect.W, std::ceil(100 * (1 - lo / 40))) << "lo " << lo;
    EXPECT_EQ(op.rect.H, r.H);
  }
  // Rounded shapes are never trimmed.
  ops = blurOps(false, &fade, false, r, 40);
  ASSERT_FALSE(ops.empty());
  for (auto& op : ops) EXPECT_EQ(op.rect, r);
}

TEST(Blur, MaskLine) {
  scene::Rect r{0, 0, 100, 40};
  ui::LinearGradient g;
  g.Angle = 90;  // left to right: the line spans the width
  maskLine m = maskLineOf(r, g);
  EXPECT_NEAR(m.x0, 0, 1e-4);
  EXPECT_NEAR(m.x1, 100, 1e-4);
  EXPECT_NEAR(m.y0, 20, 1e-4);
  g.Angle = 0;  // bottom to top
  m = maskLineOf(r, g);
  EXPECT_NEAR(m.y0, 40, 1e-4);
  EXPECT_NEAR(m.y1, 0, 1e-4);
  // Start and end together: half a pixel along the direction.
  g.Angle = 90;
  g.Start = g.End = 0.3f;
  m = maskLineOf(r, g);
  EXPECT_NEAR(m.x0, 30, 1e-4);
  EXPECT_NEAR(m.x1 - m.x0, 0.5f, 1e-5);
  EXPECT_NEAR(m.y1, m.y0, 1e-5);
}

// A 2 × 1 backdrop: red, then half-transparent blue.
scene::BackdropImage backdrop() {
  scene::BackdropImage b;
  b.W = 2, b.H = 1, b.Down = 1;
  b.Area = scene::IntRect::Of(0, 0, 2, 1);
  b.Pix = {1, 0, 0, 1, 0, 0, 0.5f, 0.5f};
  return b;
}

TEST(Blur, PixelRule) {
  scene::BackdropImage b = backdrop();
  struct {
    const char* name;
    std::array<float, 4> line, band;
    float x;
    std::array<float, 4> want;
  } cases[] = {
      {"everywhere", {}, {8, 8, -1, 0}, 0.5f, {1, 0, 0, 1}},
      {"between texel centres", {}, {8, 8, -1, 0}, 1, {0.5f, 0, 0.25f, 0.75f}},
      {"half in the band", {}, {8, 8, 6, 10}, 0.5f, {0.5f, 0, 0, 0.5f}},
      {"below the band", {}, {4, 4, 6, 10}, 0.5f, {0, 0, 0, 0}},
      // Along a line from x 0 (blur 0) to x 2 (blur 10), band 0 to 10: the
      // weight is x / 2.
      {"along the line", {0, 0, 2, 0}, {0, 10, 0, 10}, 1.5f, {0, 0, 0.375f, 0.375f}},
      // A band of no width and NaN never give NaN.
      {"empty band, above", {}, {8, 8, 5, 5}, 0.5f, {1, 0, 0, 1}},
      {"empty band, at", {}, {5, 5, 5, 5}, 0.5f, {0, 0, 0, 0}},
      {"NaN", {}, {NAN, 8, 1, 2}, 0.5f, {0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    blurPixels px;
    scene::EffectOp op;
    op.Params[1] = c.line;
    op.Params[2] = c.band;
    px.Begin(op, {}, {0, 0, 2, 1}, {});
    auto got = px.Color(c.x, 0.5f, &b);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(got[size_t(k)], c.want[size_t(k)], 1e-5) << c.name << " channel " << k;
  }
  // Tone: full desaturation gives the luma, clamped by alpha; a colour mix
  // of 1 gives the colour, opaque, times the weight.
  blurPixels px;
  scene::EffectOp op;
  op.Params[2] = {8, 8, -1, 0};
  op.Params[3] = {-1, 0, 0, 0};
  px.Begin(op, {}, {}, {});
  auto grey = px.Color(0.5f, 0.5f, &b);
  EXPECT_NEAR(grey[0], 0.2126f, 1e-5);
  EXPECT_NEAR(grey[1], 0.2126f, 1e-5);
  op.Params[3] = {0, 0, 1, 0};
  op.Params[4] = {0.1f, 0.2f, 0.3f, 0};
  px.Begin(op, {}, {}, {});
  auto mixed = px.Color(0.5f, 0.5f, &b);
  std::array<float, 4> want{0.1f, 0.2f, 0.3f, 1};
  for (int k = 0; k < 4; k++) EXPECT_NEAR(mixed[size_t(k)], want[size_t(k)], 1e-6) << k;
}

// Rows drawn at once give Color's values bit for bit: rows above, inside and
// below the backdrop, runs starting left of it and ending right of it, a
// downsampled backdrop with an offset area, a mask line (slanted, straight
// down or up, whose weight is its row's, nearly so, and level), a tone,
// and a transform (which takes the pixel-by-pixel path); in vectors of
// every width.
TEST(Blur, RowsEqualPixels) {
  scene::BackdropImage b;
  b.W = 7, b.H = 5, b.Down = 4;
  b.Area = scene::IntRect::Of(3, 2, 31, 22);
  for (int i = 0; i < b.W * b.H; i++)
    for (int k = 0; k < 4; k++) b.Pix.push_back(float((i * 37 + k * 11) % 23) / 23.0f * (k == 3 ? 1.0f : 0.9f));
  scene::Affine moved = scene::Affine::Translation(2.5f, -1.25f);
  struct {
    const char* name;
    std::array<float, 4> line, band, tone, color;
    scene::Affine transform;
  } cases[] = {
      {"uniform", {}, {8, 8, -1, 0}, {}, {}, {}},
      {"along a slanted line", {4, 1, 27, 19}, {0, 30, 6, 12}, {}, {}, {}},
      {"toned", {}, {8, 8, -1, 0}, {0.4f, 0.05f, 0.3f, 0}, {0.2f, 0.7f, 0.1f, 0}, {}},
      {"under a transform", {2, 2, 20, 2}, {0, 10, 2, 5}, {}, {}, moved},
      {"a band of no width along a line", {30, 2, 1, 25}, {40, 0, 9, 9}, {}, {}, {}},
      {"a line shorter than a pixel", {10, 10, 10.001f, 10}, {0, 20, 3, 12}, {}, {}, {}},
      {"straight down a line", {12, 1, 12, 27}, {0, 30, 6, 12}, {}, {}, {}},
      {"straight up a line, toned", {-0.0f, 27, 0, 1}, {30, 0, 6, 12}, {0.4f, 0.05f, 0.3f, 0}, {0.2f, 0.7f, 0.1f, 0}, {}},
      {"across a level line", {3, 9, 30, 9}, {0, 30, 6, 12}, {}, {}, {}},
      {"nearly straight down a line", {12, 1, 12.0002f, 27}, {0, 30, 6, 12}, {}, {}, {}},
      // Rows 5 and 9 wanting a blur just past the foot of the band and just
      // short of its top: their weights lie near 0 and near 1.
      {"rows just inside the band", {12, 1, 12.0002f, 27}, {0, 26, 4.1f, 8.9f}, {}, {}, {}},
      {"not a number", {0, 0, 20, 20}, {NAN, 10, 2, 5}, {0.1f, NAN, 0, 0}, {}, {}},
  };
  // In vectors of every width.
  for (int lanes : {16, 8, 4})
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lanes of " << lanes);
    blurLanes = lanes;
    b.Transform = c.transform;
    blurPixels px;
    scene::EffectOp op;
    op.Params[1] = c.line, op.Params[2] = c.band, op.Params[3] = c.tone, op.Params[4] = c.color;
    px.Begin(op, {}, {0, 0, 40, 30}, {});
    for (int y = -3; y < 28; y += 2) {
      std::vector<std::array<float, 4>> row(44);
      px.Colors(-4, 44, float(y) + 0.5f, &b, row.data());
      for (int i = 0; i < 44; i++) {
        auto want = px.Color(float(i - 4) + 0.5f, float(y) + 0.5f, &b);
        ASSERT_EQ(std::memcmp(row[size_t(i)].data(), want.data(), sizeof want), 0)
            << c.name << " at " << i - 4 << ", " << y;
      }
      // A shorter run inside the row, and one that starts left of it.
      for (auto [from, n] : {std::pair{3, 17}, std::pair{-9, 13}}) {
        px.Colors(from, n, float(y) + 0.5f, &b, row.data());
        for (int i = 0; i < n; i++) {
          auto want = px.Color(float(from + i) + 0.5f, float(y) + 0.5f, &b);
          ASSERT_EQ(std::memcmp(row[size_t(i)].data(), want.data(), sizeof want), 0)
              << c.name << " at " << from + i << ", " << y;
        }
      }
    }
    // A run inside an earlier one, on backdrop rows not read before.
    std::vector<std::array<float, 4>> row(44);
    px.Colors(-4, 44, 0.5f, &b, row.data());
    px.Colors(3, 17, 8.5f, &b, row.data());
    for (int i = 0; i < 17; i++) {
      auto want = px.Color(float(3 + i) + 0.5f, 8.5f, &b);
      ASSERT_EQ(std::memcmp(row[size_t(i)].data(), want.data(), sizeof want), 0) << c.name << " at " << 3 + i;
    }
  }
  blurLanes = 0;
  // Without a whole backdrop every pixel is transparent.
  blurPixels px;
  scene::EffectOp op;
  op.Params[2] = {8, 8, -1, 0};
  px.Begin(op, {}, {}, {});
  b.Transform = {};
  b.Pix.resize(8);
  std::array<float, 4> got[3];
  px.Colors(0, 3, 0.5f, &b, got);
  for (auto& g : got) EXPECT_EQ(g, (std::array<float, 4>{0, 0, 0, 0}));
}

// A backdrop that is not downsampled puts every pixel centre on a texel
// centre: rows give Color's values bit for bit there too, and inside the
// area, untoned at full weight, they are the texels themselves. Runs start
// left of the area and end right of it (clamped texels), lie inside it, and
// are long enough for the sixteen-float steps; in vectors of every width.
TEST(Blur, RowsOnTexelCentresEqualPixels) {
  scene::BackdropImage b;
  b.W = 37, b.H = 6, b.Down = 1;
  b.Area = scene::IntRect::Of(3, 2, 40, 8);
  for (int i = 0; i < b.W * b.H; i++)
    for (int k = 0; k < 4; k++) b.Pix.push_back(float((i * 29 + k * 7) % 31) / 31.0f * (k == 3 ? 1.0f : 0.8f));
  struct {
    const char* name;
    std::array<float, 4> line, band, tone, color;
  } cases[] = {
      {"uniform", {}, {8, 8, -1, 0}, {}, {}},
      {"half in the band", {}, {8, 8, 6, 10}, {}, {}},
      {"along a line", {2, 3, 41, 7}, {0, 30, 6, 12}, {}, {}},
      {"toned", {}, {8, 8, -1, 0}, {0.4f, 0.05f, 0.3f, 0}, {0.2f, 0.7f, 0.1f, 0}},
      {"toned along a line", {41, 2, 2, 7}, {0, 30, 6, 12}, {-0.5f, 0, 0.2f, 0}, {0.9f, 0.1f, 0.4f, 0}},
      {"straight down a line", {20, 0, 20, 10}, {0, 30, 6, 12}, {}, {}},
      {"across a level line", {0, 4, 44, 4}, {0, 30, 6, 12}, {}, {}},
      {"nearly straight down a line", {20, 0, 19.9997f, 10}, {0, 30, 6, 12}, {}, {}},
  };
  // In vectors of every width.
  for (int lanes : {16, 8, 4})
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lanes of " << lanes);
    blurLanes = lanes;
    blurPixels px;
    scene::EffectOp op;
    op.Params[1] = c.line, op.Params[2] = c.band, op.Params[3] = c.tone, op.Params[4] = c.color;
    px.Begin(op, {}, {0, 0, 44, 10}, {});
    for (int y = 0; y < 10; y++) {
      for (auto [from, n] : {std::pair{0, 44}, std::pair{3, 37}, std::pair{5, 33}, std::pair{9, 2}, std::pair{38, 5}}) {
        std::vector<std::array<float, 4>> row(static_cast<size_t>(n));
        px.Colors(from, n, float(y) + 0.5f, &b, row.data());
        for (int i = 0; i < n; i++) {
          auto want = px.Color(float(from + i) + 0.5f, float(y) + 0.5f, &b);
          ASSERT_EQ(std::memcmp(row[size_t(i)].data(), want.data(), sizeof want), 0)
              << c.name << " at " << from + i << ", " << y << " in a run from " << from;
        }
      }
    }
  }
  blurLanes = 0;
  blurPixels px;
  scene::EffectOp op;
  op.Params[2] = {8, 8, -1, 0};
  px.Begin(op, {}, {}, {});
  std::vector<std::array<float, 4>> row(37);
  for (int y = 2; y < 8; y++) {
    px.Colors(3, 37, float(y) + 0.5f, &b, row.data());
    for (int i = 0; i < 37; i++)
      for (int k = 0; k < 4; k++)
        ASSERT_EQ(row[size_t(i)][size_t(k)], b.Pix[size_t(((y - 2) * b.W + i) * 4 + k)]) << i << ", " << y;
  }
}

// The runs of a rounded shape's rows change from row to row: a corner's
// widen a pixel or a few at a time, the bottom's narrow, a run lies past
// the backdrop's area on either side, or far from the last one. Each gives
// Color's values bit for bit, whatever runs came before it in the same
// operation; downsampled by a power of two and by three, untoned and
// toned, in vectors of every width.
TEST(Blur, RowsOfChangingRunsEqualPixels) {
  struct run {
    int from, n;
  };
  std::vector<run> runs;
  for (int i = 0; i < 30; i++) runs.push_back({200 - 3 * i - i % 2, 150 + 3 * i + i % 2});  // widening leftwards
  for (int i = 0; i < 12; i++) runs.push_back({110 + 5 * i, 240 - 10 * i});                   // narrowing
  runs.push_back({-20, 60});    // left of the area
  runs.push_back({300, 120});   // past its right end
  runs.push_back({-40, 500});   // across all of it
  runs.push_back({401, 3});     // a few pixels far right
  runs.push_back({5, 1});       // one pixel
  for (int down : {8, 3})
  for (bool toned : {false, true})
  for (int lanes : {16, 8, 4}) {
    SCOPED_TRACE(testing::Message() << "down " << down << (toned ? ", toned" : "") << ", lanes of " << lanes);
    blurLanes = lanes;
    scene::BackdropImage b;
    b.Down = down;
    b.W = 400 / down, b.H = 6;
    b.Area = scene::IntRect::Of(7, 2, 7 + 400, 2 + 6 * down);
    for (int i = 0; i < b.W * b.H; i++)
      for (int k = 0; k < 4; k++) b.Pix.push_back(float((i * 41 + k * 13) % 29) / 29.0f * (k == 3 ? 1.0f : 0.85f));
    blurPixels px;
    scene::EffectOp op;
    op.Params[2] = {8, 8, -1, 0};
    if (toned) op.Params[3] = {0.4f, 0.05f, 0.3f, 0}, op.Params[4] = {0.2f, 0.7f, 0.1f, 0};
    px.Begin(op, {}, {7, 2, 400, float(6 * down)}, {});
    float y = 2.5f;
    for (const run& r : runs) {
      std::vector<std::array<float, 4>> row(size_t(r.n));
      px.Colors(r.from, r.n, y, &b, row.data());
      for (int i = 0; i < r.n; i++) {
        auto want = px.Color(float(r.from + i) + 0.5f, y, &b);
        ASSERT_EQ(std::memcmp(row[size_t(i)].data(), want.data(), sizeof want), 0)
            << "at " << r.from + i << ", " << y << " in a run from " << r.from;
      }
      y += 1;
      if (y > float(2 + 6 * down)) y = 2.5f;
    }
  }
  blurLanes = 0;
}

TEST(Blur, PaintedOperationsAndReducedTransparency) {
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    ui::Window w(200, 100);
    w.host().scale = 2;
    w.host().prefs.ReduceTransparency = reduce;
    w.peer().themeChanged();
    w.frame([&](ui::Context& c) {
      ui::Box(c).Size(100, 50).Draw([&](ui::Painter& p, ui::Rect) {
        PaintBlur(p, nullptr, true, 10.3f, 5, 40, 20, 6, {4, 4, 4, 4});
        PaintBlur(p, nullptr, true, 10, 5, 0.2f, 20, 6, {});  // rounds to no pixels
      });
    });
    const scene::Scene& s = w.rt().scene;
    size_t effects = 0, fills = 0;
    for (const scene::Op& o : s.Ops) {
      if (o.Kind == scene::KindEffect) {
        effects++;
        const scene::EffectOp& e = s.Effects[size_t(o.Start)];
        EXPECT_EQ(e.Effect, ContainedBlurEffect());
        EXPECT_EQ(e.Blur, 12);  // 6 points at scale 2
        EXPECT_EQ(o.Rect, (scene::Rect{21, 10, 80, 40}));  // left 20.6 rounds to 21, right 100.6 to 101
      }
      if (o.Kind == scene::KindFill && o.Color.A == 255 && o.Rect.W == 80) fills++;
    }
    EXPECT_EQ(effects, reduce ? 0u : 1u);
    EXPECT_EQ(fills, reduce ? 1u : 0u);
  }
}

// Where the wanted blur reaches the last level's hi, the stacked levels blur
// a step edge like one Gaussian of that blur: its 10-90% rise is 2.563·σ.
TEST(Blur, StackedLevelsBlurLikeOneGaussian) {
  const int W = 400, H = 60;
  scene::Scene s;
  s.Width = W, s.Height = H;
  s.Clear = {0, 0, 0, 255};
  scene::Op white;
  white.Kind = scene::KindFill;
  white.Rect = {200, 0, 200, float(H)};
  white.Color = {255, 255, 255, 255};
  s.Ops.push_back(white);
  // A fade from blur 24 at the top to 0 at the bottom over the whole frame;
  // the top rows get every level at full weight.
  ui::LinearGradient fade;
  fade.From = {0, 0, 0, 255};
  fade.To = {0, 0, 0, 0};
  fade.Angle = 180;
  float blur = 24;
  auto ops = blurOps(true, &fade, false, {0, 0, float(W), float(H)}, blur);
  ASSERT_GT(ops.size(), 3u);
  addBlur(s, ops, {});
  raster::Renderer r;
  r.Render(s);
  // Row 0's red channel across the edge.
  auto at = [&](int x) { return r.Image.Pix[size_t(x) * 4] / 255.0; };
  int x10 = -1, x90 = -1;
  for (int x = 0; x < W; x++) {
    if (x10 < 0 && at(x) >= 0.1) x10 = x;
    if (x90 < 0 && at(x) >= 0.9) x90 = x;
  }
  ASSERT_GE(x10, 0);
  ASSERT_GE(x90, 0);
  float sigma = scene::BackdropOf(W, H, {0, 0, float(W), float(H)}, blur).Sigma *
                float(scene::BackdropOf(W, H, {0, 0, float(W), float(H)}, blur).Down);
  EXPECT_NEAR(float(x90 - x10), 2.563f * sigma, 0.1f * 2.563f * sigma) << "sigma " << sigma;
}

// A frosted card in a window drawn frame after frame by a window's renderer
// while something changes near it: above it within the blur's reach (a
// spinner over a composer), beside it, beneath it, over its face, or two of
// these at once, at scales 1 and 2. Every frame drawn over the last one's
// pixels equals the same scene drawn whole, byte for byte; a change beside
// the card leaves the pixels between it and the card's edge undrawn, and
// of the card only those that read a texel whose blurred value changed are
// drawn: fewer than the blur could carry the change to, none for a change
// too faint to move any texel.
TEST(Blur, KeptCopiesDrawnInPartsEqualWholeFrames) {
  struct Change {
    float x, y, size;
    bool overFace;  // drawn after the card (over its face), else beneath it
    bool faint = false;  // a level away from the window's colour, else a colour of its own
  };
  enum Card { Any, Less, None };  // how much of the card the first change damages
  struct Case {
    const char* name;
    std::vector<Change> changes;
    bool gapUndrawn;  // the rows between the first change and the card are not drawn
    Card card;
  } cases[] = {
      {"above the card within the blur's reach", {{250, 14, 10, false}}, true, Less},
      {"a faint change above it", {{250, 14, 10, false, true}}, true, None},
      {"beside the card within the blur's reach", {{8, 60, 10, false}}, false, Less},
      {"beneath the card", {{120, 70, 12, false}}, false, Any},
      {"over the card's face", {{200, 80, 10, true}}, false, Any},
      {"above it and over its corner", {{250, 14, 10, false}, {272, 52, 8, true}}, false, Any},
      {"above it and beneath it", {{250, 14, 10, false}, {60, 90, 10, false}}, false, Any},
      // Drawn first, the rectangle of the change beneath would show the
      // copy before the change above it is mended into it.
      {"beneath it near its edge, then above it", {{240, 50, 10, false}, {250, 14, 10, false}}, false, Any},
      {"below it within the blur's reach", {{10, 150, 8, false}}, false, Less},
  };
  for (int k : {1, 2})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(k));
      const float K = float(k);
      const int64_t w = 320 * k, h = 180 * k;
      const scene::Rect card{40 * K, 44 * K, 240 * K, 60 * K};
      const float rad = 11 * K;
      auto sceneAt = [&](int frame) {
        scene::Scene s;
        s.Reset(w, h, {221, 224, 221, 255});
        s.Ops.push_back(fillOp({0, 0, float(w), float(h)}, {238, 241, 238, 255}));
        for (int i = 0; i < 6; i++)
          s.Ops.push_back(fillOp({float(i * 47 % 260) * K, float(i * 23 + 30) * K, 50 * K, 10 * K},
                                               {uint8_t(i * 40), 90, 200, 255}));
        auto changeOp = [&](size_t j) {
          const Change& ch = c.changes[j];
          float dx = float((frame * 3 + int(j)) % 5) - 2;
          const scene::Color paint = ch.faint ? scene::Color{uint8_t(238 + frame % 2), 241, 238, 255}
                                              : scene::Color{uint8_t(frame * 40), uint8_t(j * 60), 30, 255};
          return fillOp({(ch.x + dx) * K, ch.y * K, ch.size * K, ch.size * K}, paint);
        };
        for (size_t j = 0; j < c.changes.size(); j++)
          if (!c.changes[j].overFace) s.Ops.push_back(changeOp(j));
        for (float blur : {10 * K, 3 * K}) {
          scene::Op sh;
          sh.Kind = scene::KindShadow;
          sh.Rect = {card.X, card.Y + 3 * K, card.W, card.H};
          sh.Radii = {rad, rad, rad, rad};
          sh.Blur = blur;
          sh.Color = {0, 0, 0, 10};
          s.Ops.push_back(sh);
        }
        addBlur(s, blurOps(false, nullptr, false, card, 24 * K), {rad, rad, rad, rad});
        scene::Op face = fillOp(card, {255, 255, 255, 140});
        face.Radii = {rad, rad, rad, rad};
        s.Ops.push_back(face);
        scene::Op rim = fillOp(card, {0, 0, 0, 0});
        rim.Radii = face.Radii;
        rim.Border = {K, K, K, K};
        rim.BorderColor = {0, 0, 0, 20};
        s.Ops.push_back(rim);
        for (size_t j = 0; j < c.changes.size(); j++)
          if (c.changes[j].overFace) s.Ops.push_back(changeOp(j));
        return s;
      };
      raster::Renderer r;
      r.Render(sceneAt(0));
      for (int frame = 1; frame <= 6; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        scene::Scene s = sceneAt(frame);
        std::vector<scene::IntRect> damage = r.Render(s);
        if (c.gapUndrawn) {
          // A row of pixels halfway between the change and the card.
          const Change& ch = c.changes[0];
          const int64_t y = int64_t((ch.y + ch.size + 44) / 2 * K);
          const scene::IntRect gap = scene::IntRect::Of(int64_t(ch.x * K), y, int64_t((ch.x + ch.size) * K), y + 1);
          for (const scene::IntRect& d : damage) EXPECT_FALSE(d.Overlaps(gap));
        }
        if (c.card != Any) {
          // The card's pixels damaged, against those that read texels the
          // change's blur feeds.
          const scene::IntRect box = scene::IntRect::Of(int64_t(card.X) - 1, int64_t(card.Y) - 1,
                                                        int64_t(card.X + card.W) + 1, int64_t(card.Y + card.H) + 1);
          const Change& ch = c.changes[0];
          const scene::IntRect moved = scene::IntRect::Of(int64_t((ch.x - 3) * K), int64_t(ch.y * K),
                                                          int64_t((ch.x + ch.size + 3) * K), int64_t((ch.y + ch.size) * K));
          const scene::Backdrop bk = s.EffectBackdrop(s.Effects[0], w, h, card);
          const scene::IntRect reach = bk.ShownBy(bk.TexelsOf(moved), box);
          int64_t damaged = 0;
          for (const scene::IntRect& d : damage) {
            const scene::IntRect on = d.Intersect(box);
            if (!on.Empty()) damaged += on.Dx() * on.Dy();
          }
          if (c.card == None)
            EXPECT_EQ(damaged, 0);
          else
            EXPECT_LT(damaged, reach.Empty() ? 1 : reach.Dx() * reach.Dy());
        }
        raster::Image want;
        want.Resize(w, h);
        raster::Render(want, s);
        ASSERT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin()));
      }
    }
}

}  // namespace
}  // namespace ruvo::plugins::glass
