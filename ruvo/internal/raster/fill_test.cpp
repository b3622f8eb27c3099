#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/internal/raster/frame_test.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {
namespace {

TEST(Fill, SolidWholePixelsExactly) {
  Frame f(20, 20);
  f.r.fill(fillOp({2, 3, 10, 5}, {10, 20, 30, 255}));
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      bool in = x >= 2 && x < 12 && y >= 3 && y < 8;
      EXPECT_EQ(f.at(x, y), (in ? Px{30, 20, 10, 255} : Px{0, 0, 0, 0})) << x << "," << y;
    }
}

TEST(Fill, EdgesRoundedCornersAndOpacity) {
  Frame f(20, 20);
  Op op = fillOp({2.5f, 2, 10, 10}, {255, 255, 255, 255});
  op.Opacity = 0.5f;
  f.r.fill(op);
  EXPECT_EQ(f.at(2, 5), (Px{64, 64, 64, 64}));  // half covered at half opacity
  EXPECT_EQ(f.at(5, 5), (Px{128, 128, 128, 128}));
  Frame g(20, 20);
  Op round = fillOp({0, 0, 20, 20}, {0, 0, 255, 255});
  round.Radii = {10, 10, 10, 10};
  g.r.fill(round);
  EXPECT_EQ(g.at(0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(g.at(10, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(g.at(10, 0)[3], q(0.98690f));
}

TEST(Fill, BorderOnly) {
  Frame f(20, 20);
  Op op = fillOp({0, 0, 10, 10}, {0, 0, 0, 0});
  op.Border = {2, 2, 2, 2};
  op.BorderColor = {255, 0, 0, 255};
  f.r.fill(op);
  EXPECT_EQ(f.at(0, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(f.at(1, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(f.at(2, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(5, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(5, 9), (Px{0, 0, 255, 255}));
  // A border colour with alpha 0 is no border, whatever its widths.
  Frame g(20, 20);
  op.Color = {0, 255, 0, 255};
  op.BorderColor = {255, 0, 0, 0};
  g.r.fill(op);
  EXPECT_EQ(g.at(0, 5), (Px{0, 255, 0, 255}));
  // Borders wider than half the box: the border covers all of it.
  Frame h(20, 20);
  op.BorderColor = {255, 0, 0, 255};
  op.Border = {6, 6, 6, 6};
  h.r.fill(op);
  for (int x = 0; x < 10; x++) EXPECT_EQ(h.at(x, 5), (Px{0, 0, 255, 255})) << x;
}

TEST(Fill, DashedBorder) {
  Frame f(40, 40);
  Op op = fillOp({0, 0, 30, 30}, {0, 0, 0, 0});
  op.Border = {1, 1, 1, 1};
  op.BorderColor = {255, 255, 255, 255};
  op.Dashed = true;
  f.r.fill(op);
  int dashes = 0;
  bool on = false;
  for (int x = 0; x < 30; x++) {
    bool now = f.at(x, 0)[3] > 128;
    if (now && !on) dashes++;
    on = now;
  }
  EXPECT_EQ(dashes, 6);
  EXPECT_EQ(f.at(0, 0)[3], 255);
  EXPECT_EQ(f.at(4, 0)[3], 0);  // inside the first gap (2.73 to 5.45)
}

TEST(Fill, BorderPaint) {
  Frame f(20, 4);
  std::vector<scene::Stop> none;
  Op op = fillOp({0, 0, 20, 4}, {0, 255, 0, 255});
  op.Paint = scene::PaintLinear;
  op.Color2 = {0, 0, 255, 255};
  op.Gradient = {0, 0, 20, 0};
  op.Border = {0, 2, 0, 2};
  op.BorderColor = {255, 255, 255, 128};
  op.BorderPaint = true;
  f.r.fill(op);
  EXPECT_EQ(f.at(10, 2), (Px{0, 255, 0, 255}));  // inside: plain Color
  // The border: the gradient times the straight border colour, over the
  // plain fill that lies under the whole shape.
  Vec4 g = newPainter(op, none, 1).at(0.5f, 2.5f);
  float a = 128.0f / 255;
  Px want{0, 0, 0, 0};
  blend(want.data(), 1, {0, 1, 0, 1});
  blend(want.data(), 1, {g[0] * a, g[1] * a, g[2] * a, g[3] * a});
  EXPECT_EQ(f.at(0, 2), want);
  EXPECT_NE(want, (Px{0, 255, 0, 255}));
  EXPECT_GT(f.at(19, 2)[0], 100);  // blue at the right
}

TEST(Fill, GradientInterior) {
  Frame f(10, 1);
  Op op = fillOp({0, 0, 10, 1}, {255, 0, 0, 255});
  op.Paint = scene::PaintLinear;
  op.Color2 = {0, 0, 255, 255};
  op.Gradient = {0, 0, 10, 0};
  f.r.fill(op);
  EXPECT_EQ(f.at(0, 0), (Px{q(0.05f), 0, q(0.95f), 255}));
  EXPECT_EQ(f.at(9, 0), (Px{q(0.95f), 0, q(0.05f), 255}));
}

TEST(Fill, ClipsCutFills) {
  Frame f(20, 20);
  Op clip;
  clip.Kind = scene::KindPushClip;
  clip.Rect = {5, 5, 5.5f, 10};
  f.r.pushClip(clip);
  f.r.fill(fillOp({0, 0, 20, 20}, {255, 255, 255, 255}));
  EXPECT_EQ(f.at(4, 8), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(5, 8), (Px{255, 255, 255, 255}));
  EXPECT_EQ(f.at(10, 8), (Px{128, 128, 128, 128}));
  EXPECT_EQ(f.at(8, 15), (Px{0, 0, 0, 0}));
}

TEST(PulseFill, Opacity) {
  Op op = fillOp({0, 0, 1, 1}, {1, 2, 3, 4});
  op.Kind = scene::KindPulse;
  op.Gradient = {0.5f, 0.35f, 1, 0};
  Op f = pulseFill(op);
  EXPECT_EQ(f.Kind, scene::KindFill);
  EXPECT_EQ(f.Gradient, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_NEAR(f.Opacity, 0.35f, 1e-6);
  op.Opacity = 0.5f;
  op.Gradient = {2, 0.35f, 2, 0};  // phase at the end of the period
  EXPECT_NEAR(pulseFill(op).Opacity, 0.5f, 1e-6);
  op.Gradient = {1, 0.35f, 0, 0};  // no period: opacity unchanged
  EXPECT_EQ(pulseFill(op).Opacity, 0.5f);
}

TEST(Hole, ErasesByCoverageAndOpacity) {
  Frame f(10, 10, {255, 255, 255, 255});
  Op op;
  op.Kind = scene::KindHole;
  op.Rect = {2, 2, 4, 4};
  f.r.hole(op);
  EXPECT_EQ(f.at(3, 3), (Px{0, 0, 0, 0}));
  EXPECT_EQ(f.at(1, 3), (Px{255, 255, 255, 255}));
  Frame g(10, 10, {255, 255, 255, 255});
  op.Opacity = 0.5f;
  op.Rect = {2, 2, 4.5f, 4};
  g.r.hole(op);
  EXPECT_EQ(g.at(3, 3), (Px{128, 128, 128, 128}));
  EXPECT_EQ(g.at(6, 3), (Px{191, 191, 191, 191}));  // half covered: 1 − 0.25
}

std::shared_ptr<scene::Image> rgba(int w, int h, std::vector<uint8_t> px) {
  return scene::NewImageRGBA(w, h, std::move(px));
}

Op imageOp(std::shared_ptr<scene::Image> img, Rect dst, Rect src) {
  Op op;
  op.Kind = scene::KindImage;
  op.Image = std::move(img);
  op.Rect = dst;
  op.Src = src;
  return op;
}

TEST(ImageOp, DrawsMirroredAndRepeatsEdges) {
  auto img = rgba(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
  Frame f(4, 1);
  f.r.image(imageOp(img, {0, 0, 4, 1}, {0, 0, 2, 1}));
  EXPECT_EQ(f.at(0, 0), (Px{0, 0, 255, 255}));  // red, stored B, G, R, A
  EXPECT_EQ(f.at(3, 0), (Px{255, 0, 0, 255}));
  Frame m(4, 1);
  m.r.image(imageOp(img, {0, 0, 4, 1}, {2, 0, -2, 1}));
  EXPECT_EQ(m.at(0, 0), (Px{255, 0, 0, 255}));  // mirrored: blue first
  EXPECT_EQ(m.at(3, 0), (Px{0, 0, 255, 255}));
  // A source rectangle of only the first pixel repeats it.
  Frame e(4, 1);
  e.r.image(imageOp(img, {0, 0, 4, 1}, {0, 0, 1, 1}));
  for (int x = 0; x < 4; x++) EXPECT_EQ(e.at(x, 0), (Px{0, 0, 255, 255})) << x;
}

TEST(ImageOp, TintGrayscaleRestoreAndShortPixels) {
  auto img = rgba(1, 1, {255, 255, 255, 255});
  Frame f(2, 1);
  Op op = imageOp(img, {0, 0, 1, 1}, {0, 0, 1, 1});
  op.Color = {255, 0, 0, 128};
  f.r.image(op);
  EXPECT_EQ(f.at(0, 0), (Px{0, 0, 128, 128}));
  auto red = rgba(1, 1, {255, 0, 0, 255});
  Op g = imageOp(red, {1, 0, 1, 1}, {0, 0, 1, 1});
  g.Grayscale = true;
  f.r.image(g);
  EXPECT_EQ(f.at(1, 0), (Px{q(0.2126f), q(0.2126f), q(0.2126f), 255}));
  // Dropped pixels come back through Restore.
  auto lazy = rgba(1, 1, {});
  lazy->Restore = [] { return std::vector<uint8_t>{0, 255, 0, 255}; };
  Frame r(1, 1);
  r.r.image(imageOp(lazy, {0, 0, 1, 1}, {0, 0, 1, 1}));
  EXPECT_EQ(r.at(0, 0), (Px{0, 255, 0, 255}));
  // Pixels shorter than W × H sample as transparent; none at all draw nothing.
  auto shortImg = rgba(2, 2, {1, 2, 3, 255});
  Frame s(1, 1, {9, 9, 9, 9});
  s.r.image(imageOp(shortImg, {0, 0, 1, 1}, {0, 0, 2, 2}));
  EXPECT_EQ(s.at(0, 0), (Px{9, 9, 9, 9}));
  s.r.image(imageOp(rgba(1, 1, {}), {0, 0, 1, 1}, {0, 0, 1, 1}));
  EXPECT_EQ(s.at(0, 0), (Px{9, 9, 9, 9}));
  // A source rectangle beyond the image reads only its own pixels.
  Frame o(2, 1);
  o.r.image(imageOp(img, {0, 0, 2, 1}, {50, -70, 3, 2}));
  EXPECT_EQ(o.at(0, 0), (Px{255, 255, 255, 255}));
}

TEST(ImageOp, Pixelated) {
  auto img = rgba(2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
  // Magnified 4×: each texel a 4-pixel block with one blended pixel between.
  Frame f(8, 1);
  Op op = imageOp(img, {0, 0, 8, 1}, {0, 0, 2, 1});
  op.Pixelated = true;
  f.r.image(op);
  EXPECT_EQ(f.at(0, 0)[0], 0);
  EXPECT_EQ(f.at(2, 0)[0], 0);
  EXPECT_EQ(f.at(5, 0)[0], 255);
  EXPECT_EQ(f.at(7, 0)[0], 255);
  EXPECT_EQ(f.at(3, 0)[0], 0);
  EXPECT_EQ(f.at(4, 0)[0], 255);
  // Minified (du = 2): plain bilinear sampling.
  Op a = imageOp(img, {0, 0, 1, 1}, {0, 0, 2, 1});
  Op b = a;
  b.Pixelated = true;
  EXPECT_EQ(sampleOp(a, 1, 0.5f, 2, 1), sampleOp(b, 1, 0.5f, 2, 1));
  Op c = imageOp(img, {0, 0, 8, 1}, {0, 0, 2, 1});
  c.Pixelated = true;
  Vec4 edge = sampleOp(c, 1.0f, 0.5f, 0.25f, 1);
  EXPECT_FLOAT_EQ(edge[0], 0.5f);
}

// The plain rule of an image op: each pixel of its rectangle is sampleOp
// at the centre blended with the shape's coverage, the opacity and the
// clip's coverage (of want's renderer).
void plainImage(Frame& want, const Op& op) {
  const shape sh = opShape(op);
  const float o = op.Opacity == 0 ? 1 : op.Opacity;
  const float sx = op.Src.W / op.Rect.W, sy = op.Src.H / op.Rect.H;
  for (int y = 0; y < int(want.img.H); y++)
    for (int x = 0; x < int(want.img.W); x++) {
      float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      if (x < std::floor(op.Rect.X) || x >= std::ceil(op.Rect.X + op.Rect.W) || y < std::floor(op.Rect.Y) ||
          y >= std::ceil(op.Rect.Y + op.Rect.H))
        continue;
      float g = o * coverage(sh, cx, cy) * want.r.clipCoverage(x, y);
      if (!(g > 0)) continue;
      float u = op.Src.X + sx * (cx - op.Rect.X), v = op.Src.Y + sy * (cy - op.Rect.Y);
      blend(want.img.Pix.data() + y * want.img.Stride + 4 * x, g,
            sampleOp(op, u, v, std::fabs(sx), std::fabs(sy)));
    }
}

// Premultiplied noise; with clear, about every third texel has alpha 0,
// half of those with colour left in (as pictures that are not
// premultiplied have).
std::vector<uint8_t> noise(int w, int h, uint32_t& seed, bool clear = false) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int k = 0; k < 4; k++) px[i + size_t(k)] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    px[i + 3] = std::max({px[i], px[i + 1], px[i + 2], px[i + 3]});
    if (clear && (seed >> 8) % 6 < 2) std::fill_n(px.begin() + ptrdiff_t(i) + ((seed >> 8) % 6) * 3, 4 - ((seed >> 8) % 6) * 3, 0);
  }
  return px;
}

// Each pixel of an image op is sampleOp at its centre blended with the
// shape's coverage and the opacity: over noisy pixels, magnified and
// minified, mirrored, pixelated, tinted and grey, rounded, at fractional
// places and with source boxes partly outside the image.
TEST(ImageOp, EveryPixelIsTheSampleAtItsCentre) {
  const int iw = 7, ih = 5;
  uint32_t seed = 12345;
  auto img = rgba(iw, ih, noise(iw, ih, seed));
  struct Case {
    const char* name;
    Rect dst, src;
    bool pixelated = false, grey = false;
    scene::Color tint{};
    float opacity = 0, radius = 0;
  };
  const Case cases[] = {
      {"magnified", {1.25f, 0.5f, 17.5f, 13.75f}, {0, 0, 7, 5}},
      {"minified", {2, 1, 3.5f, 2.25f}, {0, 0, 7, 5}},
      {"mirrored both ways", {0.5f, 0.5f, 15, 12}, {7, 5, -7, -5}},
      {"inner box", {0, 0, 19, 14}, {1.5f, 0.75f, 3.25f, 2.5f}},
      {"box beyond the image", {3, 2, 11, 9}, {-2, 3, 6, 4}},
      {"pixelated magnified", {0.75f, 0.25f, 18, 12.5f}, {0, 0, 7, 5}, true},
      {"pixelated minified", {1, 1, 4, 3}, {0, 0, 7, 5}, true},
      {"tinted, grey, translucent", {2.5f, 1.5f, 12, 9}, {0, 0, 7, 5}, false, true, {200, 120, 40, 160}, 0.6f},
      {"rounded", {1.5f, 0.5f, 16, 12}, {0, 0, 7, 5}, false, false, {}, 0, 4.5f},
      {"larger than the frame", {-6.5f, -4.25f, 34, 26}, {0, 0, 7, 5}, false, false, {}, 0.8f, 9},
  };
  const int fw = 20, fh = 15;
  for (const Case& c : cases) {
    Op op = imageOp(img, c.dst, c.src);
    op.Pixelated = c.pixelated;
    op.Grayscale = c.grey;
    op.Color = c.tint;
    op.Opacity = c.opacity;
    op.Radii = {c.radius, c.radius, c.radius, c.radius};
    Frame f(fw, fh, {30, 60, 90, 200});
    f.r.image(op);
    Frame want(fw, fh, {30, 60, 90, 200});
    plainImage(want, op);
    for (int y = 0; y < fh; y++)
      for (int x = 0; x < fw; x++) ASSERT_EQ(f.at(x, y), want.at(x, y)) << c.name << " at " << x << "," << y;
  }
}

// The same rule over random pictures at random places, sizes, opacities
// and corners, some in a rounded clip, on a noisy frame: most at one
// texel a pixel across with whole-pixel columns and a fractional row
// offset (a picture scrolled by part of a pixel), the rest scaled; every
// row long enough that its interior is drawn several pixels at a time,
// with odd ends.
TEST(ImageOp, RandomPicturesMatchTheSampleAtTheirCentres) {
  uint32_t seed = 777;
  auto rnd = [&](float lo, float hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + (hi - lo) * float((seed >> 8) & 0xffff) / 65535.0f;
  };
  const int fw = 61, fh = 23;
  for (int n = 0; n < 300; n++) {
    const int iw = 1 + int(rnd(0, 40)), ih = 1 + int(rnd(0, 12));
    auto img = rgba(iw, ih, noise(iw, ih, seed, n % 3 == 0));
    Rect dst, src{0, 0, float(iw), float(ih)};
    if (n % 4 != 3) {
      dst = {std::floor(rnd(-8, 30)), rnd(-4, 16), float(iw), float(ih)};
      if (n % 8 == 1) src = {rnd(0, 2), rnd(0, 1), std::floor(rnd(1, float(iw))), std::floor(rnd(1, float(ih)))},
                      dst.W = src.W, dst.H = src.H;
    } else {
      dst = {rnd(-8, 30), rnd(-4, 16), rnd(1, 70), rnd(1, 20)};
    }
    Op op = imageOp(img, dst, src);
    const float opacities[] = {0, 1, 0.75f, rnd(0.01f, 1)};
    op.Opacity = opacities[n % 4];
    if (n % 5 == 0) {
      float r = rnd(0, 8);
      op.Radii = {r, r, r, r};
      op.Continuous = n % 10 == 0;
    }
    std::vector<uint8_t> bg = noise(fw, fh, seed);
    auto frame = [&](Frame& f) {
      std::copy(bg.begin(), bg.end(), f.img.Pix.begin());
      if (n % 6 == 5) f.r.pushClip(clipOp({rnd(0, 20), rnd(0, 8), rnd(10, 50), rnd(5, 20)}, {3, 3, 3, 3}));
    };
    const uint32_t at = seed;
    Frame f(fw, fh), want(fw, fh);
    frame(f);
    seed = at;
    frame(want);
    f.r.image(op);
    plainImage(want, op);
    for (int y = 0; y < fh; y++)
      for (int x = 0; x < fw; x++)
        ASSERT_EQ(f.at(x, y), want.at(x, y)) << "case " << n << " at " << x << "," << y;
  }
}

// Rows drawn four pixels at a time where every column takes its texel at
// weight 1 and its neighbour at weight 0 (unscaled at a whole column, as
// a layer is drawn), and where only some columns do, follow the rule:
// translucent and opaque, tinted, at fractional rows, and over a picture
// whose first column alone takes its texel whole.
TEST(ImageOp, WholeColumnsFollowTheRule) {
  const int iw = 37, ih = 9;
  uint32_t seed = 4242;
  auto img = rgba(iw, ih, noise(iw, ih, seed, true));
  struct Case {
    const char* name;
    Rect dst, src;
    float opacity = 0;
    scene::Color tint{};
  };
  const Case cases[] = {
      {"whole columns, fractional rows, faded", {3, 2.37f, 37, 9}, {0, 0, 37, 9}, 0.75f},
      {"whole columns, opaque", {4, 1.5f, 37, 9}, {0, 0, 37, 9}},
      {"whole columns, whole rows, faded", {2, 3, 37, 9}, {0, 0, 37, 9}, 0.3f},
      {"whole columns, tinted", {3, 2.37f, 37, 9}, {0, 0, 37, 9}, 0.75f, {200, 120, 40, 160}},
      {"whole columns from an inner box", {5, 1.8f, 30, 7}, {4, 1, 30, 7}, 0.6f},
      {"only the first column whole", {3, 2.25f, 20, 6}, {1.75f, 0, 30, 9}, 0.75f},
      {"half-pixel columns", {3.5f, 2.25f, 37, 9}, {0, 0, 37, 9}, 0.75f},
  };
  const int fw = 48, fh = 16;
  for (const Case& c : cases) {
    Op op = imageOp(img, c.dst, c.src);
    op.Opacity = c.opacity;
    op.Color = c.tint;
    std::vector<uint8_t> bg = noise(fw, fh, seed);
    Frame f(fw, fh), want(fw, fh);
    std::copy(bg.begin(), bg.end(), f.img.Pix.begin());
    std::copy(bg.begin(), bg.end(), want.img.Pix.begin());
    f.r.image(op);
    plainImage(want, op);
    for (int y = 0; y < fh; y++)
      for (int x = 0; x < fw; x++) ASSERT_EQ(f.at(x, y), want.at(x, y)) << c.name << " at " << x << "," << y;
  }
}

// Untinted pictures give the bytes of the pixel-by-pixel reference
// (imageLanes = 1) at every width of their rows' bodies: unscaled at whole
// columns (eight pixels at a time) from every alignment, at whole and
// fractional rows, opaque, faded and nearly clear, over opaque, translucent
// and clear texels (some with colour left in), cut by the frame, by
// rounded and fractional clips and by round and continuous corners; and
// pictures whose whole columns take repeated or mirrored texels.
TEST(ImageOp, RowsAreTheSameAtEveryWidth) {
  const int iw = 53, ih = 7;
  uint32_t seed = 9090;
  std::vector<uint8_t> opaque = noise(iw, ih, seed);
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  const std::shared_ptr<scene::Image> images[] = {rgba(iw, ih, noise(iw, ih, seed, true)), rgba(iw, ih, opaque)};
  struct Case {
    const char* name;
    Rect dst, src;
    float opacity = 0, radius = 0;
    bool continuous = false, clip = false;
  };
  const Rect all{0, 0, iw, ih};
  const Case cases[] = {
      {"whole rows", {3, 2, iw, ih}, all},
      {"fractional rows", {5, 2.37f, iw, ih}, all},
      {"half rows, faded", {4, 1.5f, iw, ih}, all, 0.75f},
      {"nearly clear", {6, 3, iw, ih}, all, 0.004f},
      {"cut by the frame's left edge", {-9, 1.25f, iw, ih}, all, 0.9f},
      {"cut by the frame's right edge", {20, 2, iw, ih}, all},
      {"from an inner box", {7, 1.8f, 40, 5}, {9, 1, 40, 5}, 0.6f},
      {"rounded corners", {2, 1, iw, ih}, all, 0, 3},
      {"continuous corners", {2, 2.5f, iw, ih}, all, 0.8f, 3.5f, true},
      {"in clips", {1, 1.75f, iw, ih}, all, 0, 0, false, true},
      {"edges repeated", {3, 2, iw, ih}, {-4, 0, iw, ih}},
      {"mirrored", {3, 2, iw, ih}, {iw, 0, -iw, ih}, 0.9f},
  };
  const int fw = 70, fh = 12;
  std::vector<uint8_t> bg = noise(fw, fh, seed, true);
  for (const Case& c : cases)
    for (const auto& img : images)
      for (int shift = 0; shift < 8; shift++) {
        Op op = imageOp(img, {c.dst.X + float(shift), c.dst.Y, c.dst.W, c.dst.H}, c.src);
        op.Opacity = c.opacity;
        op.Radii = {c.radius, c.radius, c.radius, c.radius};
        op.Continuous = c.continuous;
        auto draw = [&](int lanes) {
          auto f = std::make_unique<Frame>(fw, fh);
          std::copy(bg.begin(), bg.end(), f->img.Pix.begin());
          if (c.clip) {
            f->r.pushClip(clipOp({2.5f, 0.5f, 60.25f, 11}, {4, 4, 4, 4}));
            f->r.pushClip(clipOp({9.75f, 1.25f, 41.5f, 9.5f}));
          }
          imageLanes = lanes;
          f->r.image(op);
          imageLanes = 0;
          return f;
        };
        const auto want = draw(1);
        for (int lanes : {4, 8, 16, 0}) {
          const auto got = draw(lanes);
          for (int y = 0; y < fh; y++)
            for (int x = 0; x < fw; x++)
              ASSERT_EQ(got->at(x, y), want->at(x, y))
                  << c.name << (&img == &images[0] ? ", clear texels" : ", opaque texels") << ", shifted "
                  << shift << ", lanes " << lanes << " at " << x << "," << y;
        }
      }
}

std::shared_ptr<scene::Image> video(int w, int h, std::vector<uint8_t> luma, std::vector<uint8_t> chroma) {
  int cw = (w + 1) / 2;
  auto s = scene::NewSurface(scene::SurfaceFormat::NV12, scene::YUVMatrix::BT709Full, w, h,
                             {scene::Plane{luma, w}, scene::Plane{chroma, 2 * cw}});
  EXPECT_TRUE(s.ok());
  auto img = scene::NewVideoImage(w, h, *s);
  EXPECT_TRUE(img.ok());
  return *img;
}

TEST(Video, OddWidthSamplesLastColumns) {
  // Width 5: 3 chroma columns; the last column carries a strong Cr.
  auto img = video(5, 1, {0, 0, 0, 0, 255}, {128, 128, 128, 128, 128, 255});
  const scene::Surface& s = *img->Surface;
  Vec4 right = sampleNV12(*img, s, 4.9f, 0.5f, 0, 0, 5, 1);
  EXPECT_EQ(right[3], 1);
  auto rgb = scene::YUVToRGB(s.Matrix, 1, 128.0f / 255, (128.0f + 0.5f * 127) / 255);
  EXPECT_FLOAT_EQ(right[0], rgb[0]);  // last luma column; chroma between the last two
  Vec4 left = sampleNV12(*img, s, 0.1f, 0.5f, 0, 0, 5, 1);
  EXPECT_FLOAT_EQ(left[0], 0);
  // Drawn through the image routine from the planes, not from the RGBA copy.
  Frame f(5, 1);
  img->Pix.assign(20, 0);
  f.r.image(imageOp(img, {0, 0, 5, 1}, {0, 0, 5, 1}));
  EXPECT_EQ(f.at(4, 0)[2], 255);
  EXPECT_EQ(f.at(0, 0), (Px{0, 0, 0, 255}));
}

TEST(Video, ShortPlanesFallBackToPixels) {
  auto img = video(4, 2, std::vector<uint8_t>(8, 255), std::vector<uint8_t>(8, 128));
  img->Pix.assign(32, 0);
  for (int i = 0; i < 8; i++) img->Pix[size_t(4 * i + 3)] = 255;
  img->Surface->Planes[1].Pix.resize(3);  // no longer holds the chroma of 4 × 2
  Frame f(4, 2);
  f.r.image(imageOp(img, {0, 0, 4, 2}, {0, 0, 4, 2}));
  EXPECT_EQ(f.at(1, 1), (Px{0, 0, 0, 255}));  // from the RGBA pixels
  EXPECT_EQ(sampleNV12(*img, *img->Surface, 1, 1, 0, 0, 4, 2), (Vec4{0, 0, 0, 0}));
}

Op spinnerOp(float start, float sweep) {
  Op op;
  op.Kind = scene::KindSpinner;
  op.Rect = {0, 0, 40, 40};
  op.Color = {255, 255, 255, 255};
  op.Border = {4, 0, 0, 0};
  op.Gradient = {start, sweep, 0, 0};
  return op;
}

TEST(Spinner, RingAndQuarter) {
  Frame ring(40, 40);
  ring.r.spinner(spinnerOp(0, 400));
  // The stroke is centred on the circle of diameter 36 around (20, 20).
  for (auto [x, y] : std::vector<std::pair<int, int>>{{37, 19}, {19, 37}, {1, 19}, {19, 1}})
    EXPECT_EQ(ring.at(x, y)[3], 255) << x << "," << y;
  EXPECT_EQ(ring.at(20, 20)[3], 0);
  Frame quarter(40, 40);
  quarter.r.spinner(spinnerOp(0, 90));
  EXPECT_EQ(quarter.at(32, 32)[3], 255);  // between 3 and 6 o'clock
  EXPECT_EQ(quarter.at(7, 7)[3], 0);
  EXPECT_EQ(quarter.at(7, 32)[3], 0);
  // Round caps: the start cap reaches above 3 o'clock by half the width.
  EXPECT_EQ(quarter.at(37, 18)[3], q(2 - std::hypot(0.5f, 1.5f) + 0.5f));
  EXPECT_EQ(quarter.at(37, 16)[3], 0);
  Frame none(40, 40);
  none.r.spinner(spinnerOp(0, 0));
  Op thin = spinnerOp(0, 90);
  thin.Border[0] = 0;
  none.r.spinner(thin);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) ASSERT_EQ(none.at(x, y)[3], 0);
}

TEST(Bounds, RoutinesStayInsideTheBand) {
  Frame f(20, 20);
  f.r.begin(&f.img, &f.sc, IntRect::Of(0, 5, 20, 10));
  Op op = fillOp({-5, -5, 40, 40}, {255, 255, 255, 255});
  op.Radii = {3, 3, 3, 3};
  f.r.fill(op);
  Op s = spinnerOp(0, 360);
  s.Rect = {-10, -10, 50, 50};
  f.r.spinner(s);
  auto img = rgba(1, 1, {255, 255, 255, 255});
  f.r.image(imageOp(img, {-100, -100, 500, 500}, {0, 0, 1, 1}));
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) EXPECT_EQ(f.at(x, y)[3], (y >= 5 && y < 10) ? 255 : 0) << x << "," << y;
}

TEST(Bounds, NaNAndHugeGeometryDrawNothingOutside) {
  Frame f(8, 8);
  for (Rect r : {Rect{NAN, 0, 4, 4}, Rect{0, 0, NAN, 4}, Rect{1e30f, 1e30f, 5, 5},
                 Rect{-1e30f, -1e30f, 2e30f, 2e30f}}) {
    Op op = fillOp(r, {255, 255, 255, 255});
    op.Radii = {NAN, 1e30f, -1, 2};
    f.r.fill(op);
    Op h = op;
    f.r.hole(h);
    auto img = rgba(1, 1, {255, 255, 255, 255});
    f.r.image(imageOp(img, r, {NAN, 0, 1, 1}));
    Op sp = spinnerOp(NAN, 90);
    sp.Rect = r;
    f.r.spinner(sp);
  }
  SUCCEED();
}

}  // namespace
}  // namespace ruvo::raster
