// Shadows, glyph runs, transformed drawing and clip masks.
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <optional>
#include <random>

#include "ruvo/internal/raster/frame_test.h"
#include "ruvo/internal/raster/internal.h"
#include "ruvo/internal/raster/raster.h"

namespace ruvo::raster {
namespace {

Op shadowOp(Rect r, float blur, Rect cast = {}) {
  Op op;
  op.Kind = scene::KindShadow;
  op.Rect = r;
  op.Blur = blur;
  op.Cast = cast;
  op.Color = {0, 0, 0, 255};
  return op;
}

// ---- shadows ----

TEST(Shadow, ErfAndGaussian) {
  EXPECT_FLOAT_EQ(erfApprox(0), 0);
  EXPECT_NEAR(erfApprox(2.6f), 0.99955f, 1e-5f);
  EXPECT_FLOAT_EQ(erfApprox(-1.0f), -erfApprox(1.0f));
  EXPECT_NEAR(gaussian(0, 1), 0.39894228f, 1e-7f);
  // Deep inside a large box the four samples over ±3σ sum to 0.99863.
  for (float sigma : {1.0f, 4.0f, 20.0f}) {
    blurBox b = newBlurBox({0, 0, 1000, 1000}, {0, 0, 0, 0}, false, sigma);
    EXPECT_NEAR(b.at(0).T, 0.99863f, 2e-5f) << sigma;
  }
}

// The shade of the four vertical samples, one erfApprox at a time, summed
// in sample order.
float plainShade(const blurBox& b, const blurBox::samples& s, float dx) {
  float S = 0;
  for (size_t n = 0; n < 4; n++)
    S += s.w[n] * 0.5f * (erfApprox(b.k * (dx + s.h[n])) - erfApprox(b.k * (dx - s.h[n])));
  return S;
}

// The shade and the column profile, computed several samples or columns
// at once, give the single computations' floats for boxes of every kind,
// across and beyond them, rows of the corners included.
TEST(Shadow, ShadeAndProfileMatchThePlainRule) {
  uint32_t seed = 5;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto unit = [&] { return float(rnd() % 10000) / 10000.0f; };
  for (int i = 0; i < 300; i++) {
    Rect r{unit() * 50, unit() * 50, 1 + unit() * 120, 1 + unit() * 90};
    float rad = i % 4 == 0 ? 0.0f : unit() * std::min(r.W, r.H) / 2;
    bool cont = i % 3 == 1;
    float sigma = 0.5f + unit() * 20;
    blurBox b = newBlurBox(r, {rad, rad, rad, rad}, cont, sigma);
    for (int k = 0; k < 40; k++) {
      float dy = (unit() - 0.5f) * (r.H + 8 * sigma);
      blurBox::samples sm = b.at(dy);
      for (int j = 0; j < 40; j++) {
        float dx = (unit() - 0.5f) * (r.W + 8 * sigma);
        float got = b.shade(sm, dx), want = plainShade(b, sm, dx);
        ASSERT_EQ(std::memcmp(&got, &want, 4), 0) << i << " " << dy << " " << dx << ": " << got << " " << want;
      }
    }
  }
  // Square boxes take the profile in every row: a shadow's pixels, at
  // every column alignment, are the plain rule's (sm.T · profile outside
  // the flat middle, sm.T inside it).
  for (int i = 0; i < 60; i++) {
    Op sh = shadowOp({3 + unit() * 20, 2 + unit() * 6, 5 + unit() * 40, 4 + unit() * 20}, 1 + unit() * 10);
    sh.Color = {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), uint8_t(40 + rnd() % 200)};
    const int W = 90, H = 60;
    Frame got(W, H, {30, 60, 90, 255}), want(W, H, {30, 60, 90, 255});
    got.r.shadow(sh);
    float sigma = sh.Blur * 0.5f;
    blurBox b = newBlurBox(sh.Rect, {0, 0, 0, 0}, false, sigma);
    Vec4 col = sh.Color.Premul(1);
    float m = 2.6f / b.k;
    float ax = sh.Rect.X - 3 * sigma;
    int64_t cx0 = std::max<int64_t>(0, scene::FloorInt(ax)), cx1 = std::min<int64_t>(W, scene::CeilInt(ax + sh.Rect.W + 6 * sigma));
    for (int y = 0; y < H; y++) {
      blurBox::samples sm = b.at(float(y) + 0.5f - b.cy);
      if (sm.T <= 0.002f) continue;
      // The flat middle is blended as one span.
      int64_t f0 = std::max(cx0, scene::CeilInt(double(b.cx - sm.L + m - 0.5f)));
      int64_t f1 = std::min(cx1, scene::FloorInt(double(b.cx + sm.L - m - 0.5f)) + 1);
      uint8_t* row = want.img.Pix.data() + y * want.img.Stride;
      blendSpan(row, f0, f1, sm.T, col);
      for (int64_t x = cx0; x < cx1; x++) {
        if (f0 <= x && x < f1) continue;
        float dx = float(x) + 0.5f - b.cx;
        float v = sm.T * (0.5f * (erfApprox(b.k * (dx + b.hw)) - erfApprox(b.k * (dx - b.hw))));
        if (v > 0.002f) blend(row + 4 * x, v, col);
      }
    }
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) ASSERT_EQ(got.at(x, y), want.at(x, y)) << i << ": " << x << "," << y;
  }
}

TEST(Shadow, SmallBlurIsAFill) {
  Op sh = shadowOp({3.5f, 4, 20, 12}, 0.9f);
  sh.Radii = {4, 4, 4, 4};
  sh.Continuous = true;
  sh.Color = {200, 10, 10, 180};
  Frame a(40, 30), b(40, 30);
  a.r.shadow(sh);
  Op f = sh;
  f.Kind = scene::KindFill;
  b.r.fill(f);
  EXPECT_TRUE(a.same(b));
  // Blur 1 takes the blurred path: the shade reaches beyond the box.
  Frame c(40, 30);
  sh.Blur = 1;
  c.r.shadow(sh);
  EXPECT_FALSE(c.same(b));
  EXPECT_GT(c.at(2, 10)[3], 0);
}

TEST(Shadow, SmallBlurWithCastIsBoxMinusCaster) {
  Frame f(40, 40);
  f.r.shadow(shadowOp({0, 0, 30, 30}, 0.9f, {10, 10, 10.5f, 10}));
  EXPECT_EQ(f.at(5, 5), (Px{0, 0, 0, 255}));
  EXPECT_EQ(f.at(12, 12), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(20, 12)[3], 128);  // caster covers half of this column
  EXPECT_EQ(f.at(35, 35), (Px{0, 0, 0, 0}));
}

TEST(Shadow, ColumnsCasterAndCorners) {
  // 100 × 100 at σ = 4 spans 124 columns; the caster's interior is untouched.
  Frame f(200, 200, {9, 9, 9, 9});
  f.r.shadow(shadowOp({50, 50, 100, 100}, 8, {50, 50, 100, 100}));
  int lo = 200, hi = -1;
  for (int x = 0; x < 200; x++)
    if (f.at(x, 100) != Px{9, 9, 9, 9}) lo = std::min(lo, x), hi = std::max(hi, x);
  EXPECT_GE(lo, 38);
  EXPECT_LE(hi, 161);
  for (int y = 51; y < 149; y++)
    for (int x = 51; x < 149; x++) ASSERT_EQ(f.at(x, y), (Px{9, 9, 9, 9})) << x << "," << y;
  // The largest radius shapes all four corners alike.
  Frame g(120, 120);
  Op sh = shadowOp({20, 20, 80, 80}, 6);
  sh.Radii = {0, 0, 0, 8};
  g.r.shadow(sh);
  for (int d = 0; d < 10; d++) {
    EXPECT_EQ(g.at(20 + d, 20 + d), g.at(99 - d, 99 - d)) << d;
    EXPECT_EQ(g.at(20 + d, 20 + d), g.at(99 - d, 20 + d)) << d;
  }
}

TEST(Shadow, SpreadBeyondTheFlatMarginShadesUnderTheCastersEdges) {
  // Spread 20 at σ = 2: rows crossing the caster still shade its
  // antialiased edge columns, reduced by the caster's coverage.
  Frame f(200, 200);
  Op sh = shadowOp({30, 30, 140, 140}, 4, {50.5f, 50, 100, 100});
  f.r.shadow(sh);
  EXPECT_EQ(f.at(50, 100)[3], 127);  // ~T × ½
  EXPECT_EQ(f.at(40, 100)[3], 255);
  EXPECT_EQ(f.at(100, 100)[3], 0);
}

TEST(Shadow, ZeroWidthCastIsNoCast) {
  Frame a(80, 80), b(80, 80);
  a.r.shadow(shadowOp({20, 20, 40, 40}, 6, {30, 30, 0, 20}));
  b.r.shadow(shadowOp({20, 20, 40, 40}, 6));
  EXPECT_TRUE(a.same(b));
  EXPECT_EQ(a.at(40, 40)[3], 255);
}

TEST(InsetShadow, NoHoleAndUnblurred) {
  Frame f(40, 40);
  Op in = shadowOp({}, 6, {5, 5, 20.5f, 20});
  in.Inset = true;
  f.r.insetShadow(in);
  EXPECT_EQ(f.at(10, 10), (Px{0, 0, 0, 255}));
  EXPECT_EQ(f.at(25, 10)[3], 128);
  EXPECT_EQ(f.at(30, 10)[3], 0);
  Frame g(40, 40);
  in.Rect = {10, 10, 10.5f, 10};
  in.Blur = 0;
  g.r.insetShadow(in);
  EXPECT_EQ(g.at(6, 6)[3], 255);
  EXPECT_EQ(g.at(15, 15)[3], 0);
  EXPECT_EQ(g.at(20, 15)[3], 128);
  // Blurred: the shade fades from the box edge into the hole.
  Frame h(60, 60);
  Op bl = shadowOp({15, 15, 30, 30}, 6, {5, 5, 50, 50});
  bl.Inset = true;
  h.r.insetShadow(bl);
  EXPECT_GE(h.at(7, 30)[3], 250);
  EXPECT_EQ(h.at(30, 30)[3], 0);
  EXPECT_GT(h.at(16, 30)[3], h.at(20, 30)[3]);
  EXPECT_EQ(h.at(2, 30)[3], 0);  // outside the box
}

// ---- glyph runs ----

struct GlyphFrame : Frame {
  GlyphFrame(int w, int h) : Frame(w, h) {
    sc.MaskAtlas = scene::NewAtlas(1, 64);
    sc.ColorAtlas = scene::NewAtlas(4, 64);
  }
  void mask(int x, int y, uint8_t v) { sc.MaskAtlas->Pix[size_t(y * 64 + x)] = v; }
  void color(int x, int y, Px v) {
    std::copy(v.begin(), v.end(), sc.ColorAtlas->Pix.begin() + (y * 64 + x) * 4);
  }
  Op run(std::vector<scene::Glyph> gs) {
    Op op;
    op.Kind = scene::KindGlyphs;
    op.Start = int32_t(sc.Glyphs.size());
    sc.Glyphs.insert(sc.Glyphs.end(), gs.begin(), gs.end());
    op.End = int32_t(sc.Glyphs.size());
    return op;
  }
};

scene::Glyph glyph(float x, float y, uint16_t u, uint16_t v, uint16_t w, uint16_t h, scene::Color c) {
  scene::Glyph g;
  g.X = x, g.Y = y, g.U = u, g.V = v, g.UW = w, g.VH = h;
  g.Color = c;
  return g;
}

TEST(Glyphs, PlacementAndOpaqueRule) {
  GlyphFrame f(30, 10);
  f.mask(0, 0, 255);
  f.mask(1, 0, 128);
  f.r.glyphs(f.run({glyph(10.5f, 2, 0, 0, 2, 1, {255, 255, 255, 255}),
                    glyph(-0.5f, 4, 0, 0, 2, 1, {255, 255, 255, 255})}));
  EXPECT_EQ(f.at(11, 2), (Px{255, 255, 255, 255}));
  EXPECT_EQ(f.at(12, 2), (Px{128, 128, 128, 128}));
  EXPECT_EQ(f.at(10, 2), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(0, 4), (Px{128, 128, 128, 128}));  // column −1 is off the frame
  // A run with Start = End draws nothing; a range outside the list neither.
  GlyphFrame g(30, 10);
  g.mask(0, 0, 255);
  Op empty = g.run({});
  g.r.glyphs(empty);
  Op bad;
  bad.Kind = scene::KindGlyphs;
  bad.Start = 0, bad.End = 5;
  g.r.glyphs(bad);
  EXPECT_EQ(g.at(0, 0), (Px{0, 0, 0, 0}));
}

TEST(Glyphs, OpaqueMaskAtARoundedClipEdge) {
  // Inside the clip-solid span the integer rule; outside it floats with the
  // clip's coverage.
  GlyphFrame f(20, 20);
  for (int x = 0; x < 20; x++)
    for (int y = 0; y < 20; y++) f.mask(x, y, 200);
  Op clip;
  clip.Kind = scene::KindPushClip;
  clip.Rect = {0, 0, 20, 20};
  clip.Radii = {10, 10, 10, 10};
  f.r.pushClip(clip);
  f.r.glyphs(f.run({glyph(0, 0, 0, 0, 20, 20, {255, 0, 0, 255})}));
  EXPECT_EQ(f.at(10, 10), (Px{0, 0, 200, 200}));
  EXPECT_EQ(f.at(0, 0), (Px{0, 0, 0, 0}));
  Px edge = f.at(1, 5);
  float k = f.r.clipCoverage(1, 5);
  ASSERT_GT(k, 0);
  ASSERT_LT(k, 1);
  EXPECT_EQ(edge[3], q(k * 200.0f / 255.0f));
}

TEST(Glyphs, ColoredSubpixelAndCorrection) {
  GlyphFrame f(20, 10);
  f.color(0, 0, {10, 20, 30, 40});
  f.color(1, 0, {255, 0, 0, 0});
  scene::Glyph c = glyph(0, 0, 0, 0, 1, 1, {255, 255, 255, 255});
  c.Colored = true;
  Op run = f.run({c});
  run.Paint = scene::PaintLinear;  // a gradient does not tint colour glyphs
  run.Color = {0, 255, 0, 255};
  run.Color2 = {0, 0, 255, 255};
  run.Gradient = {0, 0, 10, 0};
  f.r.glyphs(run);
  EXPECT_EQ(f.at(0, 0), (Px{30, 20, 10, 40}));
  // A subpixel glyph whose painter colour has alpha 0 leaves the pixel.
  scene::Glyph sp = glyph(5, 0, 1, 0, 1, 1, {255, 255, 255, 255});
  sp.Subpixel = true;
  Op r2 = f.run({sp});
  r2.Paint = scene::PaintLinear;
  r2.Gradient = {0, 0, 10, 0};
  f.r.glyphs(r2);
  EXPECT_EQ(f.at(5, 0), (Px{0, 0, 0, 0}));
  // A thin glyph is corrected even with every parameter 0.
  GlyphFrame g(4, 1), h(4, 1);
  g.mask(0, 0, 100);
  h.mask(0, 0, 100);
  scene::Glyph thin = glyph(0, 0, 0, 0, 1, 1, {255, 255, 255, 255});
  thin.Thin = true;
  g.r.glyphs(g.run({thin}));
  h.r.glyphs(h.run({glyph(0, 0, 0, 0, 1, 1, {255, 255, 255, 255})}));
  EXPECT_EQ(h.at(0, 0)[3], 100);
  EXPECT_EQ(g.at(0, 0)[3], q(scene::TextCoverage(100.0f / 255, 0, 0.5f, {1, 1, 1}, {0, 0, 0, 0})));
  EXPECT_NE(g.at(0, 0), h.at(0, 0));
}

// Glyph runs of every kind (translucent masks, masks corrected for
// contrast and gamma, thin ones, subpixel and colour glyphs, one painted
// by a gradient) under a rounded clip and a rectangle, over noisy pixels,
// follow the plain rule pixel by pixel: each cell's pixel blended at the
// clip's coverage, empty cells (a mask of 0, colour cells of alpha 0 with
// colour left in) leaving the pixel as it was.
TEST(Glyphs, RunsUnderClipsFollowThePlainRule) {
  uint32_t seed = 99;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const int W = 48, H = 30;
  GlyphFrame f(W, H), want(W, H);
  for (GlyphFrame* g : {&f, &want}) {
    g->sc.Text.Contrast = 0.6f;
    g->sc.Text.SubpixelContrast = 0.3f;
    g->sc.Text.GammaRatios = {0.1f, -0.2f, 0.3f, 0.05f};
  }
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      // About a third of the cells empty.
      const uint32_t r = next();
      const uint8_t m = r % 3 == 0 ? 0 : uint8_t(next());
      f.mask(x, y, m), want.mask(x, y, m);
      Px c = {uint8_t(next()), uint8_t(next()), uint8_t(next()), uint8_t(r % 5 == 0 ? 0 : next())};
      if (r % 7 == 0) c[0] = c[1] = c[2] = 0;
      f.color(x, y, c), want.color(x, y, c);
    }
  for (size_t i = 0; i < f.img.Pix.size(); i++) f.img.Pix[i] = want.img.Pix[i] = uint8_t(next());
  auto g = [](float x, float y, uint16_t u, uint16_t v, scene::Color c, int kind) {
    scene::Glyph out = glyph(x, y, u, v, 14, 11, c);
    out.Colored = kind == 1, out.Subpixel = kind == 2, out.Thin = kind == 3;
    return out;
  };
  std::vector<scene::Glyph> gs;
  const scene::Color colours[] = {{255, 255, 255, 255}, {200, 80, 30, 140}, {20, 240, 120, 255}, {90, 90, 250, 60}};
  for (int i = 0; i < 16; i++)
    gs.push_back(g(float(i % 4) * 12 - 3 + float(i) * 0.25f, float(i / 4) * 8 - 2, uint16_t(i * 3), uint16_t(i * 2),
                   colours[i % 4], i % 4));
  const Op clips[] = {clipOp({2.5f, 1.5f, 40, 26}, {9, 9, 9, 9}), clipOp({6, 3, 37, 22})};
  for (GlyphFrame* fr : {&f, &want})
    for (const Op& c : clips) fr->r.pushClip(c);
  Op plain = f.run(gs);
  want.run(gs);
  Op painted = f.run(gs);
  want.run(gs);
  painted.Paint = scene::PaintLinear;
  painted.Color = {250, 30, 30, 255};
  painted.Color2 = {30, 30, 250, 200};
  painted.Gradient = {0, 0, float(W), 0};
  f.r.glyphs(plain);
  f.r.glyphs(painted);
  // The rule, cell by cell, for both runs.
  const scene::TextParams& tp = want.sc.Text;
  for (int run = 0; run < 2; run++) {
    std::optional<painter> pt;
    if (run == 1) pt = newPainter(painted, {}, 1);
    for (const scene::Glyph& gl : gs) {
      const bool colour = gl.Colored || gl.Subpixel;
      const scene::Atlas& at = colour ? *want.sc.ColorAtlas : *want.sc.MaskAtlas;
      const int64_t gx = glyphPos(gl.X), gy = glyphPos(gl.Y);
      const float a = float(gl.Color.A) / 255.0f;
      const Vec4 gc = {float(gl.Color.R) / 255.0f * a, float(gl.Color.G) / 255.0f * a, float(gl.Color.B) / 255.0f * a, a};
      const float qc = gl.Subpixel ? tp.SubpixelContrast : tp.Contrast, boost = gl.Thin ? 0.5f : 0.0f;
      for (int64_t y = std::max<int64_t>(gy, 0); y < std::min<int64_t>(gy + gl.VH, H); y++)
        for (int64_t x = std::max<int64_t>(gx, 0); x < std::min<int64_t>(gx + gl.UW, W); x++) {
          const float c = want.r.clipCoverage(x, y);
          if (c == 0) continue;
          const uint8_t* p = at.Pix.data() + size_t(at.BPP) * size_t((gl.V + y - gy) * at.W + (gl.U + x - gx));
          uint8_t* d = want.img.Pix.data() + y * want.img.Stride + 4 * x;
          if (gl.Colored) {
            blend(d, c, {float(p[0]) / 255.0f * a, float(p[1]) / 255.0f * a, float(p[2]) / 255.0f * a, float(p[3]) / 255.0f * a});
            continue;
          }
          const Vec4 col = pt ? pt->at(float(x) + 0.5f, float(y) + 0.5f) : gc;
          const Vec3 st = col[3] > 0 ? Vec3{col[0] / col[3], col[1] / col[3], col[2] / col[3]} : Vec3{0, 0, 0};
          if (gl.Subpixel) {
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            Vec3 k = scene::SubpixelCoverage(qc, boost, {float(p[0]) / 255.0f, float(p[1]) / 255.0f, float(p[2]) / 255.0f}, st,
                                             tp.GammaRatios);
            blendSubpixel(d, c * col[3], st, k);
            continue;
          }
          if (p[0] == 0) continue;
          blend(d, c * scene::TextCoverage(float(p[0]) / 255.0f, qc, boost, st, tp.GammaRatios), col);
        }
    }
  }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) ASSERT_EQ(f.at(x, y), want.at(x, y)) << "at " << x << "," << y;
}

// The glyph masks of the mask row tests: every value 0 to 255 starting at
// each place of an 8-pixel block (then noise), and runs of 0s and of 255s
// with a stray value in a block now and then.
std::vector<std::vector<uint8_t>> maskCases(std::mt19937& rng) {
  std::vector<std::vector<uint8_t>> masks;
  for (int start = 0; start < 8; start++) {
    std::vector<uint8_t> m(300);
    for (size_t i = 0; i < m.size(); i++) m[i] = uint8_t(i + size_t(start) < 256 ? i + size_t(start) : rng());
    masks.push_back(m);
  }
  for (uint8_t v : {0, 255}) {
    std::vector<uint8_t> m(300, v);
    for (size_t i = 20; i < m.size(); i += 37) m[i] = uint8_t(rng());
    masks.push_back(m);
  }
  return masks;
}

// Every body of maskRow (AVX-512 and AVX2 machines run the AVX2 one, then
// 16 bytes at a time, then the pixel at a time) gives each pixel the rule:
// a mask of 0 leaves it, 255 stores the colour, any other m gives each
// colour byte div255(m·C + (255 − m)·d) and alpha m + div255((255 − m)·a).
// Every mask value meets arbitrary bytes beneath at every position of the
// 4- and 8-pixel blocks; runs of 0s and of 255s fill whole blocks; lengths
// around the blocks, with every tail of 1 to 7 pixels past a whole block;
// the bytes either side stay.
TEST(Glyphs, OpaqueMaskRowsFollowTheRuleAtEveryWidth) {
  std::mt19937 rng(5);
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {30, 140, 250}, {1, 254, 128}};
  const auto masks = maskCases(rng);
  for (int lanes : {1, 4, 8, 16, 0}) {
    maskLanes = lanes;
    for (const auto& c : colours)
      for (size_t mi = 0; mi < masks.size(); mi++)
        for (int first = 0; first < 3; first++)
          for (int len : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 33, 64, 100, 297}) {
            std::vector<uint8_t> row(size_t(4 * (first + len + 2)));
            for (auto& b : row) b = uint8_t(rng());
            std::vector<uint8_t> want = row;
            const uint8_t* m = masks[mi].data() + first;
            for (int i = 0; i < len; i++) {
              uint8_t* d = want.data() + 4 * (first + i);
              const uint32_t mv = m[i];
              for (int k = 0; k < 3; k++) d[k] = uint8_t(div255(mv * c[k] + (255 - mv) * d[k]));
              d[3] = uint8_t(mv + div255((255 - mv) * d[3]));
            }
            maskRow(row.data() + 4 * first, m, len, c);
            ASSERT_EQ(row, want) << "lanes " << lanes << " mask " << mi << " at " << first << "+" << len;
          }
  }
  maskLanes = 0;
}

// Every body of maskBlendRow gives each pixel blend() at its mask over 255
// (a mask of 0 leaves it, every byte value beneath): every mask value over
// arbitrary bytes at every place of the 8-pixel block, masks of 255 under an opaque colour (the
// weight of the pixel beneath is 0), alphas near 0 and 1, lengths around
// the blocks, with every tail of 1 to 7 pixels; the bytes either side stay.
TEST(Glyphs, TranslucentMaskRowsAreBlendAtEveryWidth) {
  std::mt19937 rng(8);
  const Vec4 colours[] = {{1, 1, 1, 1}, {0.2f, 0.5f, 0.1f, 0.55f}, {0, 0, 0, 1.0f / 255}, {0.9f, 0.3f, 0.6f, 0.99f},
                          {0.01f, 0.02f, 0.03f, 0.04f}};
  const auto masks = maskCases(rng);
  for (int lanes : {1, 4, 8, 16, 0}) {
    maskLanes = lanes;
    for (const Vec4& c : colours)
      for (size_t mi = 0; mi < masks.size(); mi++)
        for (int first = 0; first < 3; first++)
          for (int len : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 33, 100, 297}) {
            std::vector<uint8_t> row(size_t(4 * (first + len + 2)));
            // Under the zero masks every byte value in turn, else noise.
            for (size_t b = 0; b < row.size(); b++) row[b] = uint8_t(masks[mi][0] == 0 ? b : rng());
            std::vector<uint8_t> want = row;
            const uint8_t* m = masks[mi].data() + first;
            for (int i = 0; i < len; i++)
              if (m[i] != 0) blend(want.data() + 4 * (first + i), float(m[i]) / 255.0f, c);
            maskBlendRow(row.data() + 4 * first, m, len, c);
            ASSERT_EQ(row, want) << "lanes " << lanes << " alpha " << c[3] << " mask " << mi << " at " << first << "+"
                                 << len;
          }
  }
  maskLanes = 0;
}

// Glyphs of one colour (opaque and translucent) under a rounded clip, a
// rectangle cut at odd columns and the band's edges, over noisy pixels,
// draw the same at every width of the row bodies as the pixel at a time,
// where each pixel asks the clip whether it is solid: the solid columns go
// through the rows, the columns either side through the clip's coverage.
TEST(Glyphs, OneColourRunsUnderClipsAreTheSameAtEveryWidth) {
  const int W = 90, H = 40;
  auto draw = [&](int lanes) {
    maskLanes = lanes;
    GlyphFrame f(W, H);
    std::mt19937 rng(17);
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
        const uint32_t r = rng();
        f.mask(x, y, r % 3 == 0 ? 0 : r % 3 == 1 ? 255 : uint8_t(r >> 8));
      }
    for (auto& b : f.img.Pix) b = uint8_t(rng());
    std::vector<scene::Glyph> gs;
    const scene::Color colours[] = {{255, 255, 255, 255}, {200, 80, 30, 255}, {0, 0, 0, 255},
                                    {200, 80, 30, 140}, {255, 255, 255, 1}, {10, 250, 90, 254}};
    for (int i = 0; i < 36; i++)
      gs.push_back(glyph(float(i % 6) * 15 - 4 + float(i) * 0.3f, float(i / 6) * 7 - 3, uint16_t(i),
                         uint16_t(i), uint16_t(11 + i % 9), 13, colours[(i + i / 6) % 6]));
    f.r.glyphs(f.run(gs));
    f.r.pushClip(clipOp({3.5f, 2.5f, 80, 33}, {12, 12, 12, 12}));
    f.r.pushClip(clipOp({7, 1, 71.5f, 36}));
    f.r.glyphs(f.run(gs));
    maskLanes = 0;
    return std::vector<uint8_t>(f.img.Pix.begin(), f.img.Pix.end());
  };
  const std::vector<uint8_t> want = draw(1);
  for (int lanes : {4, 8, 16, 0}) ASSERT_EQ(draw(lanes), want) << "lanes " << lanes;
}

TEST(Glyphs, CellsOutsideTheAtlasReadNothingBeyondIt) {
  // The cell runs past the atlas's right and bottom edges: only its part
  // inside the atlas is drawn, and nothing is read beyond the atlas.
  GlyphFrame f(100, 100);
  f.mask(63, 63, 255);
  f.r.glyphs(f.run({glyph(10, 10, 63, 63, 40, 40, {255, 255, 255, 255})}));
  EXPECT_EQ(f.at(10, 10), (Px{255, 255, 255, 255}));
  EXPECT_EQ(f.at(11, 11), (Px{0, 0, 0, 0}));
  scene::Glyph cg = glyph(10, 10, 60, 60, 40, 40, {255, 255, 255, 128});
  cg.Colored = true;
  f.r.glyphs(f.run({cg}));
  Vec4 s = atlasSample(*f.sc.ColorAtlas, 60, 60, 40, 40, 90, 90);
  EXPECT_EQ(s, (Vec4{0, 0, 0, 0}));
  // An atlas whose pixels are shorter than its size is not read.
  f.sc.MaskAtlas->Pix.resize(10);
  f.r.glyphs(f.run({glyph(50, 50, 0, 0, 8, 8, {255, 255, 255, 255})}));
  EXPECT_EQ(f.at(50, 50), (Px{0, 0, 0, 0}));
}

TEST(AtlasSample, CentresAndClampedTaps) {
  scene::Atlas a(1, 8);
  a.Pix[size_t(2 * 8 + 2)] = 255;  // the cell's top-left pixel
  a.Pix[size_t(2 * 8 + 1)] = 100;  // the neighbouring cell
  EXPECT_FLOAT_EQ(atlasSample(a, 2, 2, 3, 3, 2.5f, 2.5f)[0], 1.0f);
  EXPECT_FLOAT_EQ(atlasSample(a, 2, 2, 3, 3, 2, 2)[0], 1.0f);
  EXPECT_FLOAT_EQ(atlasSample(a, 2, 2, 3, 3, 3, 2.5f)[0], 0.5f);
  EXPECT_FLOAT_EQ(atlasSample(a, 2, 2, 3, 3, 2.5f, 2.5f)[1], 0.0f);
}

// ---- transformed drawing ----

TEST(Transformed, NoInverseAndRotation) {
  Frame f(40, 40);
  Op op;
  op.Rect = {0, 0, 10, 10};
  op.Color = {255, 255, 255, 255};
  op.Transform = Affine::Scaling(0, 1);
  f.r.transformed(op, nullptr, nullptr);
  for (size_t i = 0; i < f.img.Pix.size(); i++) ASSERT_EQ(f.img.Pix[i], 0);
  // A square of side 10 rotated by 45° around (20, 20).
  op.Rect = {-5, -5, 10, 10};
  op.Transform = Affine::Translation(20, 20).Mul(Affine::Rotation(45));
  f.r.transformed(op, nullptr, nullptr);
  EXPECT_EQ(f.at(19, 19), (Px{255, 255, 255, 255}));
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) {
      int a = f.at(x, y)[3];
      float k = transformedCoverage(newShape(op.Rect, {}), op.Transform,
                                    op.Transform.Inverse().first, float(x) + 0.5f, float(y) + 0.5f);
      EXPECT_EQ(std::fmod(k * 16, 1.0f), 0.0f);
      EXPECT_EQ(a, q(k));
    }
}

TEST(Transformed, PerspectiveBehindTheCameraIsNotDrawn) {
  Frame f(40, 40);
  Op op;
  op.Rect = {-1000, -1000, 2000, 2000};
  op.Color = {255, 255, 255, 255};
  op.Transform = Affine::Projective(1, 0, 0, 1, 0, 0, 0.05f, 0);
  f.r.transformed(op, nullptr, nullptr);
  auto [inv, ok] = op.Transform.Inverse();
  ASSERT_TRUE(ok);
  int drawn = 0, behind = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) {
      auto [lx, ly] = inv.Point(float(x) + 0.5f, float(y) + 0.5f);
      if (!(op.Transform.W(lx, ly) > 0)) {
        behind++;
        EXPECT_EQ(f.at(x, y)[3], 0);
        EXPECT_EQ(transformedCoverage(newShape(op.Rect, {}), op.Transform, inv, float(x) + 0.5f,
                                      float(y) + 0.5f),
                  0.0f);
      } else if (f.at(x, y)[3] > 0) {
        drawn++;
      }
    }
  EXPECT_GT(drawn, 0);
}

TEST(Transformed, HoleImageAndEffectWithoutPixels) {
  Affine shift = Affine::Translation(0.5f, 0);  // set, unfolded
  Frame f(20, 4, {255, 255, 255, 255});
  Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {-0.5f, 0, 9.5f, 4};
  hole.Transform = shift;
  f.r.transformed(hole, nullptr, nullptr);
  EXPECT_EQ(f.at(5, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(9, 1), (Px{128, 128, 128, 128}));  // half covered
  EXPECT_EQ(f.at(10, 1), (Px{255, 255, 255, 255}));
  // A mirrored image: Src of negative width.
  Frame g(4, 1);
  Op im;
  im.Kind = scene::KindImage;
  im.Image = scene::NewImageRGBA(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
  im.Rect = {0, 0, 2, 1};
  im.Src = {2, 0, -2, 1};
  im.Transform = Affine::Scaling(2, 1);
  g.r.transformed(im, nullptr, nullptr);
  EXPECT_EQ(g.at(0, 0), (Px{255, 0, 0, 255}));  // blue first
  EXPECT_EQ(g.at(3, 0), (Px{0, 0, 255, 255}));
  Frame h(10, 10, {1, 2, 3, 4});
  Op fx;
  fx.Kind = scene::KindEffect;
  fx.Rect = {0, 0, 10, 10};
  fx.Transform = Affine::Rotation(10);
  h.r.transformed(fx, nullptr, nullptr);
  EXPECT_EQ(h.at(5, 5), (Px{1, 2, 3, 4}));
}

TEST(Transformed, Shadows) {
  // A set translation by 0 draws what the plain routines draw, for blurs
  // below 1 (the antialiased box minus the caster) and for an inset shadow
  // without a hole.
  Affine id;  // set but the identity: its inverse is unset
  id.A = id.D = 1;
  id.Set = true;
  Frame a(60, 60), b(60, 60);
  Op sh = shadowOp({10, 10, 30.5f, 30}, 0.5f, {15, 15, 20, 20});
  Op t = sh;
  t.Transform = id;
  a.r.transformed(t, nullptr, nullptr);
  b.r.shadow(sh);
  EXPECT_TRUE(a.same(b));
  Frame c(60, 60), d(60, 60);
  Op in = shadowOp({}, 3, {10, 10, 30, 30});
  in.Inset = true;
  Op ti = in;
  ti.Transform = id;
  c.r.transformed(ti, nullptr, nullptr);
  d.r.insetShadow(in);
  EXPECT_TRUE(c.same(d));
  // Blur 10 reaches 16 pixels beyond the rectangle.
  Frame e(100, 100);
  Op big = shadowOp({40, 40, 20, 20}, 10);
  big.Transform = id;
  e.r.transformed(big, nullptr, nullptr);
  EXPECT_GT(e.at(25, 50)[3], 0);
  EXPECT_EQ(e.at(23, 50)[3], 0);
  EXPECT_NEAR(transformedShadowAt(big, opShape(big), 50, 50),
              [&] {
                blurBox bb = newBlurBox(big.Rect, {0, 0, 0, 0}, false, 5);
                return bb.shade(bb.at(0), 0);
              }(),
              1e-6f);
}

TEST(Transformed, GlyphRuns) {
  GlyphFrame f(20, 20);
  f.color(0, 0, {255, 0, 0, 255});  // red only
  scene::Glyph sp = glyph(5, 5, 0, 0, 1, 1, {255, 255, 255, 255});
  sp.Subpixel = true;
  sp.Transform = Affine::Scaling(1, 1);
  sp.Transform = Affine::Matrix(1, 0, 0, 1, 0.25f, 0);
  Op run = f.run({sp});
  f.r.transformedGlyphs(run);
  // Mean of the three channels: 1/3, at most the cell's coverage of the pixel.
  Px p = f.at(5, 5);
  EXPECT_GT(p[3], 0);
  EXPECT_LE(p[3], q(1.0f / 3));
  EXPECT_EQ(p[0], p[2]);  // greyscale coverage: no colour fringes
  // A collapsed glyph is skipped, the rest of the run drawn.
  GlyphFrame g(20, 20);
  g.mask(0, 0, 255);
  scene::Glyph gone = glyph(2, 2, 0, 0, 1, 1, {255, 255, 255, 255});
  gone.Transform = Affine::Scaling(0, 0);
  scene::Glyph kept = glyph(8, 8, 0, 0, 1, 1, {255, 255, 255, 255});
  kept.Transform.A = kept.Transform.D = 1;
  kept.Transform.Set = true;
  g.r.transformedGlyphs(g.run({gone, kept}));
  EXPECT_EQ(g.at(2, 2)[3], 0);
  EXPECT_EQ(g.at(8, 8), (Px{255, 255, 255, 255}));
}

TEST(Contains, EdgesAndCorners) {
  Rect r{0, 0, 10, 10};
  EXPECT_TRUE(Contains(r, {0, 5, 5, 5}, true, 0, 0));
  EXPECT_FALSE(Contains(r, {0, 5, 5, 5}, true, 10, 5));
  EXPECT_FALSE(Contains(r, {0, 5, 5, 5}, false, 5, 10));
  EXPECT_FALSE(Contains(r, {0, 5, 5, 5}, false, 9.5f, 0.5f));
  EXPECT_TRUE(Contains(r, {0, 5, 5, 5}, false, 5, 5));
}

// ---- clip masks ----

uint8_t maskAt(const scene::Image& m, int x, int y) { return m.Pix[size_t((y * m.W + x) * 4 + 3)]; }

TEST(ClipMask, EmptyStackSquareAndHalfPixel) {
  auto m = ClipMask(nullptr, {}, {0, 0}, {4, 3});
  ASSERT_EQ(m->W, 4);
  for (int i = 0; i < 12; i++) EXPECT_EQ(m->Pix[size_t(4 * i + 3)], 255);
  scene::ClipShape sq;
  sq.Rect = {0, 0, 10, 10};
  std::vector<scene::ClipShape> clips = {sq};
  m = ClipMask(nullptr, clips, {-5, -5}, {15, 15});
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      bool in = x >= 5 && x < 15 && y >= 5 && y < 15;
      EXPECT_EQ(maskAt(*m, x, y), in ? 255 : 0) << x << "," << y;
      EXPECT_EQ(m->Pix[size_t((y * 20 + x) * 4)], 0);
    }
  clips[0].Rect = {2.5f, 0, 10, 10};
  m = ClipMask(nullptr, clips, {0, 0}, {20, 5});
  EXPECT_EQ(maskAt(*m, 2, 2), 128);
}

TEST(ClipMask, TransformsAndVersions) {
  scene::ClipShape c;
  c.Rect = {0, 0, 10, 10};
  c.Transform = Affine::Scaling(0, 1);
  std::vector<scene::ClipShape> clips = {c};
  auto m = ClipMask(nullptr, clips, {0, 0}, {10, 10});
  for (int i = 0; i < 100; i++) EXPECT_EQ(m->Pix[size_t(4 * i + 3)], 0);
  // Perspective: not cut by the bounding box grown by 3.
  clips[0].Rect = {-1000, -1000, 2000, 2000};
  clips[0].Transform = Affine::Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  m = ClipMask(nullptr, clips, {0, 0}, {10, 10});
  EXPECT_EQ(maskAt(*m, 5, 5), 255);
  // The returned image again: same size keeps the buffer and bumps the
  // version once; another size bumps it twice.
  uint64_t v = m->Version();
  const uint8_t* buf = m->Pix.data();
  m = ClipMask(m, clips, {0, 0}, {10, 10});
  EXPECT_EQ(m->Version(), v + 1);
  EXPECT_EQ(m->Pix.data(), buf);
  m = ClipMask(m, clips, {0, 0}, {12, 10});
  EXPECT_EQ(m->Version(), v + 3);
}

TEST(ClipMask, MirroredMaskImageAndPaint) {
  scene::ClipShape c;
  c.Rect = {0, 0, 2, 1};
  c.Mask = scene::NewImageRGBA(2, 1, {0, 0, 0, 255, 0, 0, 0, 0});
  c.MaskSrc = {2, 0, -2, 1};
  std::vector<scene::ClipShape> clips = {c};
  auto m = ClipMask(nullptr, clips, {0, 0}, {2, 1});
  EXPECT_EQ(maskAt(*m, 0, 0), 0);
  EXPECT_EQ(maskAt(*m, 1, 0), 255);
  scene::ClipShape g;
  g.Rect = {0, 0, 100, 1};
  g.Paint = scene::PaintLinear;
  g.Color = {255, 0, 0, 255};
  g.Color2 = {0, 0, 255, 0};
  g.Gradient = {0, 0, 100, 0};
  clips = {g};
  m = ClipMask(nullptr, clips, {0, 0}, {100, 1});
  EXPECT_EQ(maskAt(*m, 0, 0), q(0.995f));
  EXPECT_EQ(maskAt(*m, 50, 0), q(0.495f));
  EXPECT_EQ(maskAt(*m, 99, 0), q(0.005f));
  // The mask agrees with the band renderer's clip coverage.
  Frame f(100, 1);
  Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = g.Rect;
  op.Paint = g.Paint;
  op.Color = g.Color;
  op.Color2 = g.Color2;
  op.Gradient = g.Gradient;
  f.r.pushClip(op);
  for (int x = 0; x < 100; x += 7) EXPECT_EQ(maskAt(*m, x, 0), q(f.r.clipCoverage(x, 0))) << x;
}

TEST(ClipMask, LargeMaskRowsInParallelMatchOneRow) {
  scene::ClipShape a, b;
  a.Rect = {10.5f, 20, 700, 500};
  a.Radii = {30, 30, 30, 30};
  a.Continuous = true;
  b.Rect = {100, 0, 300, 600};
  b.Transform = Affine::Rotation(5);
  std::vector<scene::ClipShape> clips = {a, b};
  auto m = ClipMask(nullptr, clips, {0, 0}, {800, 600});  // 480000 pixels: parallel
  Frame f(800, 600);
  Op pa;
  pa.Kind = scene::KindPushClip;
  pa.Rect = a.Rect, pa.Radii = a.Radii, pa.Continuous = true;
  f.r.pushClip(pa);
  Op pb;
  pb.Kind = scene::KindPushClip;
  pb.Rect = b.Rect, pb.Transform = b.Transform;
  f.r.pushClip(pb);
  int diffs = 0;
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 800; x += 3)
      if (maskAt(*m, x, y) != q(f.r.clipCoverage(x, y))) diffs++;
  EXPECT_EQ(diffs, 0);
}

// ---- fast paths give the bytes of the plain rules ----

TEST(FastPaths, QuantisationMatchesItsRule) {
  auto ref = [](float v) -> int {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return int(std::floor(255.0f * v + 0.5f));
  };
  for (float v : {-1e30f, -1.0f, -0.0019f, -0.0f, 0.0f, 1e-30f, 0.00195f, 0.00197f, 0.5f,
                  0.99f, 0.998f, 0.99999994f, 1.0f, 1.0000001f, 1e30f, std::nanf("")})
    EXPECT_EQ(int(q(v)), ref(v)) << v;
  for (int i = -1000; i <= 300000; i++) {
    float v = float(i) / 255000.0f;
    ASSERT_EQ(int(q(v)), ref(v)) << v;
  }
}

TEST(FastPaths, BlendAndBlendSpanMatchTheirFormulas) {
  // blend: q(cov·c + d/255 · (1 − cov·a)) per channel.
  auto ref = [](Px d, float cov, Vec4 c) {
    float k = 1 - cov * c[3];
    return Px{q(cov * c[2] + float(d[0]) / 255.0f * k), q(cov * c[1] + float(d[1]) / 255.0f * k),
              q(cov * c[0] + float(d[2]) / 255.0f * k), q(cov * c[3] + float(d[3]) / 255.0f * k)};
  };
  uint32_t seed = 1;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < 20000; i++) {
    Px d = {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd())};
    float a = i % 3 == 0 ? 1.0f : float(rnd() % 1001) / 1000.0f;
    Vec4 c = {a * float(rnd() % 256) / 255.0f, a * float(rnd() % 256) / 255.0f,
              a * float(rnd() % 256) / 255.0f, a};
    float cov = i % 2 ? 1.0f : float(rnd() % 1001) / 1000.0f;
    Px got = d;
    blend(got.data(), cov, c);
    if (cov * c[3] > 0) {
      ASSERT_EQ(got, ref(d, cov, c)) << i;
    }
  }
  // blendSpan: min(255, S + div255(d · (255 − A))) for every byte value.
  for (int A : {1, 77, 128, 200, 254}) {
    float a = float(A) / 255.0f;
    Vec4 c = {a * 0.3f, a * 0.9f, a * 0.5f, a};
    std::vector<uint8_t> row(4 * 300);
    for (size_t i = 0; i < row.size(); i++) row[i] = uint8_t(i * 7 + A);
    std::vector<uint8_t> want = row;
    blendSpan(row.data(), 3, 290, 1, c);
    const uint8_t S[4] = {q(c[2]), q(c[1]), q(c[0]), uint8_t(255.0f * a + 0.5f)};
    for (size_t i = 12; i < 290 * 4; i++)
      want[i] = uint8_t(std::min<uint32_t>(255, S[i % 4] + div255(uint32_t(want[i]) * (255u - S[3]))));
    ASSERT_EQ(row, want) << A;
  }
}

// The plain rule of a bordered solid fill without clips, pixel by pixel.
// Whether pixel (x, y) lies in the rows and columns rectangle r meets.
bool inRect(const Rect& r, int x, int y) {
  return scene::FloorInt(r.X) <= x && x < scene::CeilInt(double(r.X) + r.W) && scene::FloorInt(r.Y) <= y &&
         y < scene::CeilInt(double(r.Y) + r.H);
}

// onlyRect: only the pixels the op's rectangle meets, as the renderer
// draws (continuous corners give centres just beyond it some coverage).
void referenceBorderedFill(Frame& f, const Op& op, bool onlyRect = false) {
  shape outer = opShape(op);
  auto radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  auto [ir, irad] = scene::InnerRadii(op.Rect, radii, op.Border);
  shape inner = newShape(ir, irad);
  bool innerValid = ir.W > 0 && ir.H > 0;
  Vec4 F = op.Color.Premul(1), B = op.BorderColor.Premul(1);
  for (int y = 0; y < int(f.img.H); y++) {
    auto [so, eo] = solidSpan(outer, float(y), float(y + 1));
    auto [io, ie] = innerValid ? solidSpan(inner, float(y), float(y + 1)) : std::pair<int64_t, int64_t>{0, 0};
    int64_t lo = std::max<int64_t>(io, 0), hi = std::min<int64_t>(ie, f.img.W);
    uint8_t* row = f.img.Pix.data() + y * f.img.Stride;
    blendSpan(row, lo, hi, 1, F);
    for (int x = 0; x < int(f.img.W); x++) {
      if (lo <= x && x < hi) continue;
      if (onlyRect && !inRect(op.Rect, x, y)) continue;
      float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      float a = (so <= x && x < eo) ? 1.0f : coverage(outer, cx, cy);
      if (a == 0) continue;
      float ic = innerValid ? coverage(inner, cx, cy) : 0.0f;
      float b = a - ic;
      blendFilled(row + 4 * x, a, std::max(b, 0.0f), 1, F, b > 0 ? B : Vec4{0, 0, 0, 0});
    }
  }
}

TEST(FastPaths, OpaqueBordersMatchThePlainRule) {
  struct Case {
    Rect r;
    std::array<float, 4> radii;
    bool cont;
    std::array<float, 4> border;
    uint8_t fillAlpha;
  } cases[] = {
      {{3.3f, 2.7f, 50.6f, 30.2f}, {6, 6, 6, 6}, false, {2, 2, 2, 2}, 200},
      {{1, 1, 60, 34}, {0, 0, 0, 0}, false, {3, 1, 2.5f, 4}, 255},
      {{2.5f, 4.25f, 55, 28}, {12, 3, 0, 9}, true, {2, 2, 2, 2}, 90},
      {{5, 5, 8, 8}, {2, 2, 2, 2}, false, {5, 5, 5, 5}, 255},  // no inner box
  };
  for (const Case& c : cases) {
    Frame got(64, 40, {40, 80, 120, 200}), want(64, 40, {40, 80, 120, 200});
    Op op;
    op.Rect = c.r;
    op.Radii = c.radii;
    op.Continuous = c.cont;
    op.Color = {10, 200, 90, c.fillAlpha};
    op.Border = c.border;
    op.BorderColor = {220, 20, 60, 255};
    got.r.fill(op);
    referenceBorderedFill(want, op);
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 64; x++) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
  }
}

// Rows along the top and bottom edges are blended as runs between the
// corners: at every fractional position, radius, border and alpha they
// must give the plain rule's bytes, corners and sides included.
TEST(FastPaths, RandomRoundedFillsMatchThePlainRule) {
  uint32_t seed = 7;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto unit = [&] { return float(rnd() % 10000) / 10000.0f; };
  for (int i = 0; i < 400; i++) {
    Op op;
    float w = 4 + unit() * 56, h = 4 + unit() * 32;
    op.Rect = {unit() * (64 - w), unit() * (40 - h), w, h};
    float r = unit() * 14;
    // Equal radii, top and bottom pairs, every corner its own, or none.
    switch (i % 4) {
      case 0: op.Radii = {r, r, r, r}; break;
      case 1: op.Radii = {r, r, r / 3, r / 3}; break;
      case 2: op.Radii = {r, r / 2, r / 4, r / 5}; break;
      default: op.Radii = {0, 0, 0, 0};
    }
    float b = i % 5 == 0 ? 0.0f : unit() * 4;
    // Some borders differ per side, which puts the inner box's middle
    // elsewhere than the outer's.
    op.Border = i % 6 == 1 ? std::array<float, 4>{b, b / 2, b * 2, b / 4} : std::array<float, 4>{b, b, b, b};
    op.Color = {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), uint8_t(i % 7 == 0 ? 255 : 60 + rnd() % 190)};
    op.BorderColor = {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), uint8_t(i % 3 == 0 ? 140 : 255)};
    Frame got(64, 40, {40, 80, 120, 200}), want(64, 40, {40, 80, 120, 200});
    got.r.fill(op);
    referenceBorderedFill(want, op);
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 64; x++) ASSERT_EQ(got.at(x, y), want.at(x, y)) << i << ": " << x << "," << y;
  }
}

// Continuous corners take their values from grids one renderer keeps
// across draws: the same corner shape at whole-pixel shifts shares a grid,
// other radii, sizes and sub-pixel places must not, and places whose
// coordinates round differently must not read it. Every fill, bordered
// fill and fill inside a continuous clip gives the plain rule's bytes.
TEST(FastPaths, ContinuousCornersFromKeptGridsMatchThePlainRule) {
  uint32_t seed = 11;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto unit = [&] { return float(rnd() % 10000) / 10000.0f; };
  const int W = 96, H = 64;
  renderer r;  // kept, with its grids, across every case
  const float fracs[] = {0, 0.25f, 0.5f, 0.3f, 1.0f / 3, 0.0001f, 0.9999f};
  const float radii[] = {2.5f, 6, 9.75f, 13};
  for (int i = 0; i < 600; i++) {
    Op op;
    op.Continuous = true;
    float rad = radii[rnd() % 4];
    // Sizes from below the corners' full extent (blended corners) to well
    // above it; the same few sizes recur so that grids are shared.
    float w = float(int(rad) * 2 + 2 + int(rnd() % 4) * 9), h = float(int(rad) * 2 + 1 + int(rnd() % 3) * 7);
    float fx = fracs[rnd() % 7], fy = fracs[rnd() % 7];
    op.Rect = {float(rnd() % uint32_t(W - int(w) - 1)) + fx, float(rnd() % uint32_t(H - int(h) - 1)) + fy, w, h};
    op.Radii = {rad, rad, rad, rad};
    if (i % 5 == 1) op.Radii = {rad, rad / 2, rad, 0};
    op.Color = {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), uint8_t(i % 3 == 0 ? 255 : 90 + rnd() % 160)};
    int kind = i % 3;  // plain fill, bordered fill, fill inside a clip
    if (kind == 1) {
      float b = 0.5f + unit() * 3;
      op.Border = {b, b, b, b};
      op.BorderColor = {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), 255};
    }
    Frame got(W, H, {40, 80, 120, 200}), want(W, H, {40, 80, 120, 200});
    r.begin(&got.img, &got.sc, IntRect::Of(0, 0, W, H));
    if (kind == 2) {
      Op cl = clipOp(op.Rect, op.Radii);
      cl.Continuous = true;
      r.pushClip(cl);
      Op inside = fillOp({0, 0, float(W), float(H)}, op.Color);
      r.fill(inside);
      r.popClip();
      shape plain = opShape(cl);
      Vec4 F = op.Color.Premul(1);
      for (int y = 0; y < H; y++) {
        auto [s0, s1] = solidSpan(plain, float(y), float(y + 1));
        s0 = std::max(s0, scene::FloorInt(cl.Rect.X));
        s1 = std::min(s1, scene::CeilInt(double(cl.Rect.X) + cl.Rect.W));
        uint8_t* row = want.img.Pix.data() + y * want.img.Stride;
        // The clip's solid part of the row is blended as one span.
        blendSpan(row, s0, s1, 1, F);
        for (int x = 0; x < W; x++) {
          if (!inRect(cl.Rect, x, y) || (s0 <= x && x < s1)) continue;
          float k = coverage(plain, float(x) + 0.5f, float(y) + 0.5f);
          if (k > 0) blend(row + 4 * x, k, F);
        }
      }
    } else {
      r.fill(op);
      referenceBorderedFill(want, op, true);
    }
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) ASSERT_EQ(got.at(x, y), want.at(x, y)) << i << ": " << x << "," << y;
  }
  EXPECT_FALSE(r.corners.grids.empty());
}

TEST(FastPaths, AxisGradientFillsMatchPerPixelColours) {
  struct Case {
    uint8_t paint;
    std::array<float, 4> g;
    uint8_t alpha2;
  } cases[] = {
      {scene::PaintLinearOklab, {0, 0, 0, 40}, 200},  // vertical
      {scene::PaintLinearOklab, {3, 0, 57, 0}, 200},  // horizontal
      {scene::PaintLinear, {0, 5, 0, 30}, 200},
      {scene::PaintLinear, {0, 5, 0, 30}, 255},  // opaque rows are written as spans
      {scene::PaintLinearOklab, {0, 0, 0, 40}, 255},
      {scene::PaintStopsOklab, {60, 0, 0, 0}, 200},
  };
  for (const Case& c : cases) {
    Frame f(64, 40, {10, 20, 30, 255});
    f.sc.Stops = {{{255, 0, 0, 255}, 0}, {{0, 0, 255, 128}, 0.5f}, {{0, 255, 0, 255}, 1}};
    Op op;
    op.Rect = {2.5f, 1.25f, 58, 36};
    op.Radii = {6, 6, 6, 6};
    op.Paint = c.paint;
    op.Color = {250, 30, 30, 255};
    op.Color2 = {20, 40, 250, c.alpha2};
    op.Gradient = c.g;
    op.Stops = {0, 3};
    f.r.fill(op);
    painter p = newPainter(op, f.sc.Stops, 1);
    shape sh = opShape(op);
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 64; x++) {
        Px want = {10, 20, 30, 255};
        float px = float(x) + 0.5f, py = float(y) + 0.5f;
        auto [s0, s1] = solidSpan(sh, float(y), float(y + 1));
        float k = (s0 <= x && x < s1) ? 1.0f : coverage(sh, px, py);
        if (k > 0) blend(want.data(), k, p.at(px, py));
        ASSERT_EQ(f.at(x, y), want) << int(c.paint) << " " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace ruvo::raster
