#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {
namespace {

using Px = std::array<uint8_t, 4>;

Px blended(Px px, float cov, Vec4 c) {
  blend(px.data(), cov, c);
  return px;
}

TEST(Blend, Basics) {
  EXPECT_EQ(blended({1, 2, 3, 4}, 0, {1, 1, 1, 1}), (Px{1, 2, 3, 4}));
  EXPECT_EQ(blended({1, 2, 3, 4}, 1, {0, 0, 0, 0}), (Px{1, 2, 3, 4}));
  EXPECT_EQ(blended({1, 2, 3, 4}, 1, {0.2f, 0.4f, 0.6f, 1}), (Px{q(0.6f), q(0.4f), q(0.2f), 255}));
  EXPECT_EQ(blended({255, 255, 255, 255}, 0.5f, {1, 0, 0, 1}), (Px{128, 128, 255, 255}));
  EXPECT_EQ(blended({9, 9, 9, 9}, 1, {NAN, 0, 0, NAN}), (Px{9, 9, 9, 9}));
}

TEST(Blend, EffectRowsPutAsPixels) {
  // Each colour over a few destinations at several coverages: stored where
  // the coverage and alpha reach 1, else blended.
  std::vector<Vec4> colors = {{0.2f, 0.4f, 0.6f, 1},   {0.1f, 0.5f, 0.9f, 1.5f}, {0.3f, 0.2f, 0.1f, 0.5f},
                              {0, 0, 0, 0},            {0.5f, 0.5f, 0.5f, -1},   {NAN, 0.2f, 0.3f, 1},
                              {0.2f, NAN, 0.3f, 0.75f}, {1.7f, -0.2f, 0.5f, 1},  {0.25f, 0.5f, 0.75f, 0.999f},
                              {1, 1, 1, 1},            {0.004f, 0.996f, 0.5f, 0.002f}};
  std::mt19937 rng(5);
  for (int i = 0; i < 200; i++) {
    std::uniform_real_distribution<float> d(0, 1);
    float a = d(rng);
    colors.push_back({d(rng) * a, d(rng) * a, d(rng) * a, a});
  }
  for (float o : {1.0f, 0.5f, 0.999f, 0.0f, 1.25f}) {
    for (Px under : {Px{0, 0, 0, 0}, Px{255, 255, 255, 255}, Px{10, 200, 77, 255}, Px{3, 140, 90, 160}}) {
      std::vector<uint8_t> row(colors.size() * 4);
      for (size_t i = 0; i < colors.size(); i++) std::memcpy(&row[4 * i], under.data(), 4);
      putRow(row.data(), colors.data(), int64_t(colors.size()), o);
      for (size_t i = 0; i < colors.size(); i++) {
        const Vec4& c = colors[i];
        Px want = under;
        if (o >= 1 && c[3] >= 1)
          want = {q(c[2]), q(c[1]), q(c[0]), 255};
        else
          want = blended(under, o, c);
        EXPECT_EQ((Px{row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3]}), want)
            << "colour " << i << " coverage " << o;
      }
    }
  }
}

// Runs of every length from every start in a row of differing pixels, with
// colours that are stored, blended, left out or not numbers side by side,
// put in vectors of 16, 8 and 4 floats: each pixel gets what put gives it
// over its own destination.
TEST(Blend, EffectRowsOfEveryLengthAndStart) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(0, 1);
  const Vec4 special[] = {{0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 0},     {NAN, 0.2f, 0.3f, 1}, {0.5f, 0.5f, 0.5f, -1},
                          {1.7f, -0.2f, 0.5f, 1}, {1, 1, 1, 1.5f}, {0.2f, NAN, 0.3f, 0.75f}, {0.3f, 0.2f, 0.1f, 0.5f}};
  const int64_t row = 41;
  std::vector<Vec4> colors(row);
  std::vector<uint8_t> under(size_t(row) * 4);
  for (int lanes : {16, 8, 4})
    for (float o : {1.0f, 0.5f, 0.999f, 1.25f, 0.0f})
      for (int trial = 0; trial < 6; trial++) {
        // Mostly opaque colours in one trial in three, so that whole fours
        // are stored.
        for (auto& c : colors) {
          uint32_t kind = trial % 3 == 0 ? (rng() % 8 == 0 ? 3 : 0) : rng() % 4;
          float a = kind == 0 ? 1.0f : d(rng);
          c = kind == 3 ? special[rng() % std::size(special)] : Vec4{d(rng) * a, d(rng) * a, d(rng) * a, a};
        }
        for (auto& b : under) b = uint8_t(rng());
        for (int64_t start = 0; start < 9; start++)
          for (int64_t n = 0; start + n <= row; n++) {
            std::vector<uint8_t> px = under;
            backdropLanes = lanes;
            putRow(px.data() + 4 * start, colors.data() + start, n, o);
            backdropLanes = 0;
            for (int64_t i = 0; i < row; i++) {
              Px was{under[4 * i], under[4 * i + 1], under[4 * i + 2], under[4 * i + 3]}, want = was;
              if (i >= start && i < start + n) {
                const Vec4& c = colors[size_t(i)];
                want = o >= 1 && c[3] >= 1 ? Px{q(c[2]), q(c[1]), q(c[0]), q(c[3])} : blended(was, o, c);
              }
              ASSERT_EQ((Px{px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]}), want)
                  << "lanes " << lanes << " pixel " << i << " of " << start << " + " << n << ", coverage " << o;
            }
          }
      }
}

TEST(Blend, Quantise) {
  EXPECT_EQ(q(-1), 0);
  EXPECT_EQ(q(NAN), 0);
  EXPECT_EQ(q(1), 255);
  EXPECT_EQ(q(0.5f), 128);
  EXPECT_EQ(q(1.0f / 255), 1);
  for (uint32_t t = 0; t <= 255 * 255; t++) ASSERT_EQ(div255(t), uint32_t(std::lround(double(t) / 255))) << t;
}

TEST(Blend, Filled) {
  Px a{0, 0, 0, 0}, b{0, 0, 0, 0};
  Vec4 F{0, 0, 1, 1}, B{1, 0, 0, 1};
  blendFilled(a.data(), 1, 0.5f, 1, F, B);
  // Fill first, then the border over it.
  EXPECT_EQ(a, (Px{128, 0, 128, 255}));
  blendFilled(b.data(), 1, 0.5f, 0.5f, F, B);
  EXPECT_EQ(b, (Px{64, 0, 64, 128}));
}

TEST(Blend, Subpixel) {
  Px p{255, 255, 255, 255};
  blendSubpixel(p.data(), 1, {0, 0, 0}, {1, 0.5f, 0});
  EXPECT_EQ(p, (Px{255, 128, 0, 255}));  // red fully covered, blue not at all
  Px z{0, 0, 0, 0};
  blendSubpixel(z.data(), 0.5f, {1, 1, 1}, {1, 1, 1});
  EXPECT_EQ(z, (Px{128, 128, 128, 128}));
}

TEST(BlendSpan, OpaqueAndTranslucent) {
  std::vector<uint8_t> row(4 * 10, 255);
  blendSpan(row.data(), 2, 9, 1, {0, 0.5f, 1, 1});
  EXPECT_EQ(row[4 * 1], 255);
  for (int x = 2; x < 9; x++) EXPECT_EQ((Px{row[size_t(4 * x)], row[size_t(4 * x + 1)], row[size_t(4 * x + 2)], row[size_t(4 * x + 3)]}), (Px{255, 128, 0, 255})) << x;
  EXPECT_EQ(row[4 * 9 + 2], 255);
  std::vector<uint8_t> w(8, 255);
  float a = 128.0f / 255;
  blendSpan(w.data(), 0, 2, 1, {0, 0, a, a});
  EXPECT_EQ((Px{w[0], w[1], w[2], w[3]}), (Px{uint8_t(127 + 128), 127, 127, 255}));
  std::vector<uint8_t> un(8, 7);
  blendSpan(un.data(), 1, 1, 1, {1, 1, 1, 1});
  blendSpan(un.data(), 0, 2, 0, {1, 1, 1, 1});
  EXPECT_EQ(un, std::vector<uint8_t>(8, 7));
}

// An opaque span writes its colour into exactly the pixels [first, end) of
// a row, at every start alignment and length around the wide blocks'
// sizes, and blend() of any pixel with that colour gives the same bytes.
TEST(BlendSpan, OpaqueSpansAtEveryLengthAndAlignment) {
  const Vec4 c{0.2f, 0.6f, 0.9f, 1};
  Px want{7, 7, 7, 7};
  blend(want.data(), 1, c);
  for (int first = 0; first < 9; first++)
    for (int len : {0, 1, 2, 3, 7, 8, 9, 15, 31, 32, 33, 63, 64, 65, 100, 257}) {
      std::vector<uint8_t> row(size_t(4 * (first + len + 9)), 7);
      blendSpan(row.data(), first, first + len, 1, c);
      for (int x = 0; x < first + len + 9; x++) {
        Px got{row[size_t(4 * x)], row[size_t(4 * x + 1)], row[size_t(4 * x + 2)], row[size_t(4 * x + 3)]};
        const Px expect = (first <= x && x < first + len) ? want : Px{7, 7, 7, 7};
        ASSERT_EQ(got, expect) << first << "+" << len << " at " << x;
      }
    }
}

// pixman's OVER of premultiplied a8r8g8b8 (bytes B, G, R, A in memory on a
// little-endian machine) with its rounded division by 255 is the integer
// path of blendSpan.
TEST(BlendSpan, AgreesWithPixmanOver) {
  std::mt19937 rng(12345);
  const int n = 4096;
  for (int round = 0; round < 64; round++) {
    // Half the rounds use arbitrary bytes, colours above their alpha
    // included, so that the saturating addition is exercised too.
    bool premul = round % 2 == 0;
    std::vector<uint32_t> dst(n), ref(n);
    for (int i = 0; i < n; i++) {
      uint32_t a = rng() & 255;
      uint32_t px = a << 24;
      for (int k = 0; k < 3; k++) px |= (premul ? (a ? rng() % (a + 1) : 0) : rng() & 255) << (8 * k);
      dst[size_t(i)] = ref[size_t(i)] = px;
    }
    uint8_t sa = uint8_t(rng() & 255);
    uint8_t s[3];
    for (auto& c : s) c = uint8_t(premul ? (sa ? rng() % (uint32_t(sa) + 1) : 0) : rng() & 255);
    // Source colour as floats that quantise back to exactly these bytes.
    Vec4 c{float(s[2]) / 255, float(s[1]) / 255, float(s[0]) / 255, float(sa) / 255};
    blendSpan(reinterpret_cast<uint8_t*>(dst.data()), 0, n, 1, c);

    uint32_t src = uint32_t(sa) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
    pixman_image_t* si = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &src, 4);
    pixman_image_set_repeat(si, PIXMAN_REPEAT_NORMAL);
    pixman_image_t* di = pixman_image_create_bits(PIXMAN_a8r8g8b8, n, 1, ref.data(), 4 * n);
    pixman_image_composite32(PIXMAN_OP_OVER, si, nullptr, di, 0, 0, 0, 0, 0, 0, n, 1);
    pixman_image_unref(si);
    pixman_image_unref(di);
    if (sa == 0) continue;  // blendSpan leaves the row alone; OVER of nothing too
    for (int i = 0; i < n; i++) ASSERT_EQ(dst[size_t(i)], ref[size_t(i)]) << "round " << round << " pixel " << i;
  }
}

// Every body of the translucent span loop (AVX-512, AVX2, 16 bytes at a
// time; a width the processor lacks runs the next narrower) gives each byte
// d of [first, end) min(255, S + div255(d · (255 − A))) and leaves the bytes
// around it: every alpha's rounding, every start alignment, lengths around
// the 16-, 32- and 64-byte blocks, arbitrary bytes beneath (colours above
// their alpha among them, so the sum saturates).
TEST(BlendSpan, EveryWidthFollowsTheRule) {
  std::mt19937 rng(31);
  for (int lanes : {4, 8, 16, 0}) {
    spanLanes = lanes;
    for (int A : {1, 2, 77, 127, 128, 200, 254}) {
      for (int first = 0; first < 5; first++)
        for (int len : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100}) {
          const uint8_t s[3] = {uint8_t(rng() % (A + 1)), uint8_t(rng() & 255), uint8_t(rng() % (A + 1))};
          const Vec4 c{float(s[2]) / 255, float(s[1]) / 255, float(s[0]) / 255, float(A) / 255};
          std::vector<uint8_t> row(size_t(4 * (first + len + 3)));
          for (auto& b : row) b = uint8_t(rng());
          std::vector<uint8_t> want = row;
          const uint8_t S[4] = {s[0], s[1], s[2], uint8_t(A)};
          for (size_t i = size_t(4 * first); i < size_t(4 * (first + len)); i++)
            want[i] = uint8_t(std::min<uint32_t>(255, S[i % 4] + div255(uint32_t(want[i]) * (255u - uint32_t(A)))));
          blendSpan(row.data(), first, first + len, 1, c);
          ASSERT_EQ(row, want) << "lanes " << lanes << " alpha " << A << " at " << first << "+" << len;
        }
    }
  }
  spanLanes = 0;
}

// The float blender rounds per channel and may differ from the integer
// OVER by one step, never more.
TEST(Blend, WithinOneOfPixman) {
  std::mt19937 rng(777);
  for (int i = 0; i < 20000; i++) {
    uint32_t a = rng() & 255, sa = rng() & 255;
    uint32_t d = a << 24, s = sa << 24;
    for (int k = 0; k < 3; k++) {
      d |= (a ? rng() % (a + 1) : 0) << (8 * k);
      s |= (sa ? rng() % (sa + 1) : 0) << (8 * k);
    }
    uint32_t ref = d;
    pixman_image_t* si = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &s, 4);
    pixman_image_t* di = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &ref, 4);
    pixman_image_composite32(PIXMAN_OP_OVER, si, nullptr, di, 0, 0, 0, 0, 0, 0, 1, 1);
    pixman_image_unref(si);
    pixman_image_unref(di);
    Vec4 c{float((s >> 16) & 255) / 255, float((s >> 8) & 255) / 255, float(s & 255) / 255, float(sa) / 255};
    uint8_t* p = reinterpret_cast<uint8_t*>(&d);
    blend(p, 1, c);
    for (int k = 0; k < 4; k++) ASSERT_LE(std::abs(int(p[k]) - int((ref >> (8 * k)) & 255)), 1) << i;
  }
}

Op paintOp(uint8_t paint, scene::Color c1, scene::Color c2, std::array<float, 4> g) {
  Op op;
  op.Paint = paint;
  op.Color = c1;
  op.Color2 = c2;
  op.Gradient = g;
  return op;
}

TEST(Painter, LinearModes) {
  std::vector<scene::Stop> none;
  painter p = newPainter(paintOp(scene::PaintLinear, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 10, 0}), none, 1);
  Vec4 m = p.at(5, 3);
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  EXPECT_FLOAT_EQ(m[2], 0.5f);
  EXPECT_EQ(p.at(-5, 0), p.c1);
  EXPECT_EQ(p.at(50, 0), p.c2);
  // Coinciding start and end: the first colour everywhere.
  painter same = newPainter(paintOp(scene::PaintLinear, {255, 0, 0, 255}, {0, 0, 255, 255}, {3, 3, 3, 3}), none, 1);
  EXPECT_EQ(same.at(100, -7), same.c1);
  painter sameLab = newPainter(paintOp(scene::PaintLinearOklab, {255, 0, 0, 255}, {0, 0, 255, 255}, {3, 3, 3, 3}), none, 1);
  Vec4 r = sameLab.at(100, -7);
  EXPECT_NEAR(r[0], 1, 1e-3);
  EXPECT_NEAR(r[2], 0, 1e-3);
  // Oklab towards transparent keeps the hue while the alpha fades.
  painter fade = newPainter(paintOp(scene::PaintLinearOklab, {0, 128, 255, 255}, {0, 0, 0, 0}, {0, 0, 10, 0}), none, 1);
  for (float x : {1.0f, 5.0f, 9.0f}) {
    Vec4 c = fade.at(x, 0);
    EXPECT_NEAR(c[1] / c[3], 128.0f / 255, 2e-3) << x;
    EXPECT_NEAR(c[2] / c[3], 1, 2e-3) << x;
  }
  EXPECT_EQ(fade.at(20, 0), (Vec4{0, 0, 0, 0}));
  // Opacity scales both colours.
  painter half = newPainter(paintOp(scene::PaintSolid, {255, 255, 255, 255}, {}, {}), none, 0.5f);
  EXPECT_EQ(half.at(0, 0), (Vec4{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(Painter, Stripes) {
  std::vector<scene::Stop> none;
  Op op = paintOp(scene::PaintStripes, {255, 255, 255, 255}, {0, 0, 0, 255}, {1, 0, 4, 10});
  op.Rect = {100, 0, 50, 50};
  painter p = newPainter(op, none, 1);
  EXPECT_EQ(p.at(102, 0)[0], 1);   // inside the stripe
  EXPECT_EQ(p.at(107, 0)[0], 0);   // in the gap
  EXPECT_EQ(p.at(112, 5)[0], 1);   // next period
  EXPECT_FLOAT_EQ(p.at(104, 0)[0], 0.5f);  // the stripe's edge
}

std::vector<scene::Stop> stops3() {
  return {{{255, 0, 0, 255}, 0.2f}, {{0, 255, 0, 255}, 0.5f}, {{0, 0, 255, 255}, 0.5f}};
}

TEST(Painter, StopsAt) {
  auto st = stops3();
  Op op = paintOp(scene::PaintStops, {}, {}, {0, 0, 100, 0});
  op.Stops = {0, 3};
  painter p = newPainter(op, st, 1);
  EXPECT_EQ(p.at(0, 0), (Vec4{1, 0, 0, 1}));     // before the first
  EXPECT_EQ(p.at(100, 0), (Vec4{0, 0, 1, 1}));   // after the last
  Vec4 m = p.at(35, 0);
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  EXPECT_FLOAT_EQ(m[1], 0.5f);
  // Equal positions make a hard step: at 0.5 the last stop.
  EXPECT_EQ(p.at(50, 0), (Vec4{0, 0, 1, 1}));
  EXPECT_GT(p.at(49.9f, 0)[1], 0.99f);
  // A single stop is its colour everywhere.
  op.Stops = {1, 2};
  painter one = newPainter(op, st, 1);
  EXPECT_EQ(one.at(-500, 0), (Vec4{0, 1, 0, 1}));
  EXPECT_EQ(one.at(500, 0), (Vec4{0, 1, 0, 1}));
  // Invalid ranges give transparent.
  for (auto r : {std::array<int32_t, 2>{2, 2}, {0, 4}, {-1, 2}, {3, 1}}) {
    op.Stops = r;
    EXPECT_EQ(newPainter(op, st, 1).at(10, 0), (Vec4{0, 0, 0, 0}));
  }
  // More than 32 stops: the first 32 of the range.
  std::vector<scene::Stop> many(40);
  for (int i = 0; i < 40; i++) many[size_t(i)] = {{uint8_t(i), 0, 0, 255}, float(i) / 39};
  op.Stops = {0, 40};
  painter m32 = newPainter(op, many, 1);
  EXPECT_EQ(m32.nstops, 32);
  EXPECT_FLOAT_EQ(m32.at(100, 0)[0], 31.0f / 255);
  // Coinciding start and end: t = 0 everywhere.
  op.Stops = {0, 3};
  op.Gradient = {5, 5, 5, 5};
  EXPECT_EQ(newPainter(op, st, 1).at(77, 1), (Vec4{1, 0, 0, 1}));
}

TEST(Painter, ConicAndRadial) {
  EXPECT_FLOAT_EQ(conicT(0, -1, 0), 0);
  EXPECT_FLOAT_EQ(conicT(1, 0, 0), 0.25f);
  EXPECT_FLOAT_EQ(conicT(0, 1, 0), 0.5f);
  EXPECT_FLOAT_EQ(conicT(-1, 0, 0), 0.75f);
  EXPECT_NEAR(conicT(0, -1, float(M_PI / 2)), 0.75f, 1e-6);
  std::vector<scene::Stop> st{{{0, 0, 0, 255}, 0}, {{255, 255, 255, 255}, 1}};
  Op op = paintOp(scene::PaintRadial, {}, {}, {10, 10, 20, 0});
  op.Stops = {0, 2};
  painter r = newPainter(op, st, 1);
  EXPECT_FLOAT_EQ(r.at(20, 10)[0], 0.5f);
  EXPECT_EQ(r.at(10, 40)[0], 1);
  op.Paint = scene::PaintConicOklab;
  op.Gradient = {0, 0, 0, 0};
  painter c = newPainter(op, st, 1);
  // Straight below the centre t = 0.5: Oklab L 0.5 between black and white.
  EXPECT_NEAR(c.at(0, 10)[0], srgb(0.125f), 1e-3);
  EXPECT_NEAR(c.at(0, 10)[0], 0.3886f, 1e-3);
}

TEST(Painter, OklabStopsDivideByAlpha) {
  std::vector<scene::Stop> st{{{255, 0, 0, 255}, 0}, {{255, 0, 0, 0}, 1}};
  Op op = paintOp(scene::PaintStopsOklab, {}, {}, {0, 0, 10, 0});
  op.Stops = {0, 2};
  painter p = newPainter(op, st, 1);
  Vec4 c = p.at(5, 0);
  EXPECT_FLOAT_EQ(c[3], 0.5f);
  EXPECT_NEAR(c[0] / c[3], 1, 2e-3);
  EXPECT_NEAR(c[1], 0, 2e-3);
}

TEST(SRGB, TableAndCurve) {
  EXPECT_EQ(srgb(1), srgb(5));
  EXPECT_NEAR(srgb(1), 1, 1e-6);
  EXPECT_EQ(srgb(-0.5f), 12.92f * -0.5f);
  EXPECT_EQ(srgb(NAN), srgb(1));
  for (float x = 0.004f; x < 1; x += 0.0137f) EXPECT_NEAR(srgb(x), toSRGB(x), 2e-6) << x;
  auto white = fromOklab(1, 0, 0);
  for (float v : white) EXPECT_NEAR(v, 1, 1e-4);
  auto lab = scene::Oklab({200, 30, 90, 255});
  auto back = fromOklab(lab[0], lab[1], lab[2]);
  EXPECT_NEAR(back[0], 200.0f / 255, 1e-4);
  EXPECT_NEAR(back[1], 30.0f / 255, 1e-4);
  EXPECT_NEAR(back[2], 90.0f / 255, 1e-4);
}

TEST(Dash, Pattern) {
  Rect r{0, 0, 30, 30};
  std::array<float, 4> w{1, 1, 1, 1};
  // 6 dashes and 5 gaps of 30/11 on each side; sample the top side.
  float seg = 30.0f / 11;
  int dashes = 0;
  bool on = false;
  for (float x = 0.05f; x < 30; x += 0.1f) {
    bool now = dash(r, x, 0.5f, w) > 0.5f;
    if (now && !on) dashes++;
    on = now;
  }
  EXPECT_EQ(dashes, 6);
  EXPECT_EQ(dash(r, seg * 0.5f, 0.5f, w), 1);
  EXPECT_EQ(dash(r, seg * 1.5f, 0.5f, w), 0);
  EXPECT_FLOAT_EQ(dash(r, seg, 0.5f, w), 0.5f);
  // A corner pixel as near the top as the left belongs to the top: on a
  // 30 × 17 box the top puts it at a dash's end, the left inside a dash.
  EXPECT_NEAR(dash({0, 0, 30, 17}, 2.5f, 2.5f, w), 0.5f + (seg - 2.5f), 1e-5);
  // Clockwise on the right side: s runs down it.
  EXPECT_EQ(dash(r, 29.5f, seg * 0.5f, w), 1);
  EXPECT_EQ(dash(r, 29.5f, seg * 1.5f, w), 0);
  // A side without width is never chosen: the point goes to the top.
  EXPECT_EQ(dash(r, 29.5f, 1.5f, {1, 0, 1, 1}), dash({0, 0, 30, 30}, 29.5f, 1.5f, {1, 1000, 1, 1}));
  EXPECT_FLOAT_EQ(dash(r, 29.5f, 1.5f, {1, 0, 1, 1}), 1);
}

}  // namespace
}  // namespace ruvo::raster
