#include <gtest/gtest.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "ruvo/internal/raster/frame_test.h"
#include "ruvo/internal/raster/internal.h"
#include "ruvo/internal/raster/raster.h"
#include "testing/newcount/newcount.h"

namespace ruvo::raster {
namespace {

Op popOp() {
  Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

// An effect showing its blurred backdrop with red and blue exchanged.
struct invertFX : scene::EffectPixels {
  void Begin(const scene::EffectOp&, std::span<const uint32_t>, const Rect&, const std::array<float, 4>&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override {
    if (!b) return {0, 0, 0, 0};
    auto c = b->Sample(x, y);
    return {c[2], c[1], c[0], 1};
  }
};

// A busy scene: rounded and bordered fills, a rounded clip crossing many
// bands, a shadow, a gradient, an image and a hole.
scene::Scene busyScene(int64_t w, int64_t h, bool withEffect = true) {
  scene::Scene s;
  s.Reset(w, h, {250, 250, 250, 255});
  s.Ops.push_back(clipOp({30.5f, 20.25f, float(w) - 60, float(h) - 40}, {40, 40, 40, 40}));
  for (int i = 0; i < 60; i++) {
    Op f = fillOp({float(i * 37 % w), float(i * 53 % h), 90.5f, 70.25f},
                  {uint8_t(i * 40), uint8_t(i * 7), uint8_t(255 - i), uint8_t(128 + i)});
    f.Radii = {float(i % 12), 4, 8, 2};
    f.Continuous = i % 3 == 0;
    if (i % 4 == 0) {
      f.Border = {2, 3, 2, 1};
      f.BorderColor = {10, 200, 30, 255};
    }
    if (i % 5 == 0) {
      f.Paint = scene::PaintLinearOklab;
      f.Color2 = {0, 255, 0, 200};
      f.Gradient = {f.Rect.X, f.Rect.Y, f.Rect.X + 90, f.Rect.Y + 70};
    }
    s.Ops.push_back(f);
  }
  Op sh;
  sh.Kind = scene::KindShadow;
  sh.Rect = {100, 120, 300, 200};
  sh.Radii = {12, 12, 12, 12};
  sh.Cast = {104, 116, 292, 192};
  sh.CastRadii = {10, 10, 10, 10};
  sh.Blur = 16;
  sh.Color = {0, 0, 0, 90};
  s.Ops.push_back(sh);
  std::vector<uint8_t> px(16 * 16 * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 13);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  Op im;
  im.Kind = scene::KindImage;
  im.Rect = {200, 300, 160, 160};
  im.Src = {0, 0, 16, 16};
  im.Image = scene::NewImageRGBA(16, 16, px);
  im.Radii = {20, 20, 20, 20};
  s.Ops.push_back(im);
  Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {50.5f, 60.5f, 40, 300};
  hole.Opacity = 0.5f;
  s.Ops.push_back(hole);
  // Text, a rotated fill, a blurred image and an effect reading its backdrop.
  s.MaskAtlas = scene::NewAtlas(1, 64);
  for (size_t i = 0; i < s.MaskAtlas->Pix.size(); i++) s.MaskAtlas->Pix[i] = uint8_t(i * 29);
  Op text;
  text.Kind = scene::KindGlyphs;
  text.Start = 0;
  for (int i = 0; i < 300; i++) {
    scene::Glyph g;
    g.X = float(20 + (i % 60) * 11), g.Y = float(30 + (i / 60) * 70) + 0.5f;
    g.U = uint16_t((i * 7) % 50), g.V = uint16_t((i * 3) % 40), g.UW = 10, g.VH = 20;
    g.Color = {uint8_t(i), 30, 60, uint8_t(i % 2 ? 255 : 180)};
    s.Glyphs.push_back(g);
  }
  text.End = int32_t(s.Glyphs.size());
  s.Ops.push_back(text);
  Op rot = fillOp({float(w) / 2, float(h) / 3, 200, 90}, {0, 90, 200, 220});
  rot.Transform = Affine::Rotation(17);
  s.Ops.push_back(rot);
  Op blurred = im;
  blurred.Rect = {float(w) - 300, 40, 200, 200};
  blurred.Blur = 8;
  blurred.Radii = {};
  s.Ops.push_back(blurred);
  s.Ops.push_back(popOp());
  if (!withEffect) return s;
  auto fx = std::make_shared<scene::Effect>();
  fx->Backdrop = true;
  fx->Pixels = [] { return std::make_unique<invertFX>(); };
  scene::EffectOp e;
  e.Effect = fx;
  e.Blur = 6;
  s.Effects.push_back(e);
  Op eff;
  eff.Kind = scene::KindEffect;
  eff.Rect = {40, float(h) - 260, float(w) - 80, 200};
  eff.Radii = {30, 30, 30, 30};
  s.Ops.push_back(eff);
  s.Ops.push_back(fillOp({60, float(h) - 200, 100, 40}, {255, 255, 0, 255}));
  return s;
}

TEST(Renderer, FirstFrameWholeThenNothing) {
  Renderer r;
  scene::Scene s = busyScene(800, 600);
  auto damage = r.Render(s);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0], IntRect::Of(0, 0, 800, 600));
  EXPECT_EQ(r.Image.W, 800);
  EXPECT_EQ(r.Image.Stride, 3200);
  // An identical second frame redraws nothing: a marked pixel stays.
  r.Image.Pix[0] = 7;
  std::vector<uint8_t> before(r.Image.Pix.begin(), r.Image.Pix.end());
  EXPECT_TRUE(r.Render(s).empty());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), r.Image.Pix.begin()));
}

TEST(Renderer, SmallChangeRedrawsOnlyItsDamage) {
  Renderer r;
  scene::Scene s;
  s.Reset(400, 300, {255, 255, 255, 255});
  s.Ops.push_back(fillOp({10, 10, 20, 20}, {255, 0, 0, 255}));
  s.Ops.push_back(fillOp({300, 200, 20, 20}, {0, 0, 255, 255}));
  r.Render(s);
  r.Image.Pix[(5 * 400 + 5) * 4] = 1;  // outside any damage
  scene::Scene t = s;
  t.Ops[1].Color = {0, 255, 0, 255};
  auto damage = r.Render(t);
  ASSERT_FALSE(damage.empty());
  for (const IntRect& d : damage) EXPECT_TRUE(d.In(IntRect::Of(298, 198, 322, 222)));
  EXPECT_EQ(pixelAt(r.Image, 310, 210), (Px{0, 255, 0, 255}));
  EXPECT_EQ(r.Image.Pix[(5 * 400 + 5) * 4], 1);
}

TEST(Renderer, HalfTheFrameDamagedRedrawsWhole) {
  Renderer r;
  scene::Scene s;
  s.Reset(100, 100, {0, 0, 0, 0});
  s.Ops.push_back(fillOp({0, 0, 100, 49}, {255, 0, 0, 255}));
  r.Render(s);
  scene::Scene t = s;
  // Reach 1 grows the damage by a pixel: 100 × 50 is half the frame.
  t.Ops[0].Color = {0, 255, 0, 255};
  auto damage = r.Render(t);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0], IntRect::Of(0, 0, 100, 100));
}

TEST(Renderer, ResizeReleaseAndInvalidate) {
  Renderer r;
  scene::Scene s;
  s.Reset(64, 64, {0, 0, 255, 255});
  r.Render(s);
  const uint8_t* mem = r.Image.Pix.data();
  s.Reset(32, 16, {0, 0, 255, 255});
  auto d = r.Render(s);
  EXPECT_EQ(d[0], IntRect::Of(0, 0, 32, 16));
  EXPECT_EQ(r.Image.Stride, 128);
  EXPECT_EQ(r.Image.Pix.data(), mem);  // the buffer only grows
  EXPECT_EQ(pixelAt(r.Image, 31, 15), (Px{255, 0, 0, 255}));
  s.Reset(128, 128, {0, 0, 255, 255});
  r.Render(s);
  EXPECT_EQ(r.Image.Pix.size(), 128u * 128 * 4);
  r.Invalidate();
  EXPECT_EQ(r.Render(s).size(), 1u);
  r.Release();
  EXPECT_EQ(r.Image.W, 0);
  EXPECT_TRUE(r.Image.Pix.empty());
  auto again = r.Render(s);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], IntRect::Of(0, 0, 128, 128));
  EXPECT_EQ(pixelAt(r.Image, 100, 100), (Px{255, 0, 0, 255}));
  // A frame of zero size: one empty rectangle, nothing drawn.
  s.Reset(0, 10, {0, 0, 255, 255});
  auto zero = r.Render(s);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_TRUE(zero[0].Empty());
}

// Frames drawn into memory lent from outside (as a window surface lends
// its shared frame), switching between memories, memory not kept, memory
// too small and the renderer's own: every frame equals the scene drawn
// whole; memory kept has only the damage drawn again, anything else is
// drawn whole; and Opaque tells whether every pixel drawn has alpha 255
// (a hole is see-through), with one worker and in bands.
TEST(Renderer, FramesDrawnIntoLentMemoryMatchAWholeDraw) {
  const int64_t w = 640, h = 480, stride = w * 4 + 64;  // rows longer than their pixels
  std::vector<uint8_t> a(size_t(stride * h), 0x5a), b(size_t(stride * h), 0xa5), small(size_t(stride * (h - 1)));
  enum Mem { A, B, Own, Small };
  enum Change { None, MoveFill, RecolourNearHole, Whole };
  struct Step {
    const char* name;
    Mem mem;
    bool kept;
    Change change;
    bool drawnWhole;
  };
  const Step steps[] = {
      {"first frame into A", A, false, None, true},
      {"a fill moved, A kept", A, true, MoveFill, false},
      {"the hole's neighbour recoloured", A, true, RecolourNearHole, false},
      {"A not kept", A, false, MoveFill, true},
      {"into B", B, true, MoveFill, true},
      {"B kept", B, true, RecolourNearHole, false},
      {"back to A, kept but drawn since into B", A, true, MoveFill, true},
      {"too small: the renderer's own", Small, true, MoveFill, true},
      {"A after its own", A, true, None, true},
      {"own memory", Own, false, MoveFill, true},
      {"own memory again", Own, false, MoveFill, false},
      {"A, a whole change", A, true, Whole, true},
      {"A, nothing changed", A, true, None, false},
  };
  for (int procs : {1, 4}) {
    Renderer r;
    r.SetProcessors(procs);
    // Rounded, bordered and gradient fills over an opaque clear, and a
    // see-through hole with a fill over its corner.
    scene::Scene s;
    s.Reset(w, h, {240, 240, 240, 255});
    for (int i = 0; i < 24; i++) {
      Op f = fillOp({float(20 + i * 23 % 300), float(30 + i * 41 % 200), 60.5f, 30.25f},
                    {uint8_t(i * 40), uint8_t(i * 7), uint8_t(255 - i), uint8_t(128 + i)});
      f.Radii = {float(i % 12), 4, 8, 2};
      if (i % 4 == 0) f.Border = {2, 3, 2, 1}, f.BorderColor = {10, 200, 30, 255};
      if (i % 5 == 0) {
        f.Paint = scene::PaintLinearOklab;
        f.Color2 = {0, 255, 0, 200};
        f.Gradient = {f.Rect.X, f.Rect.Y, f.Rect.X + 60, f.Rect.Y + 30};
      }
      s.Ops.push_back(f);
    }
    Op hole;
    hole.Kind = scene::KindHole;
    hole.Rect = {420.5f, 300.5f, 60, 60};
    hole.Opacity = 0.5f;
    s.Ops.push_back(hole);
    s.Ops.push_back(fillOp({400, 280, 40, 40}, {0, 90, 200, 255}));
    const size_t moved = 5, nearHole = s.Ops.size() - 1;
    int seen[2] = {0, 0};
    int n = 0;
    for (const Step& st : steps) {
      SCOPED_TRACE(fmt::format("{} workers: {}", procs, st.name));
      n++;
      if (st.change == MoveFill) s.Ops[moved].Rect.X += 3.25f;
      if (st.change == RecolourNearHole) s.Ops[nearHole].Color.G = uint8_t(s.Ops[nearHole].Color.G + 40);
      if (st.change == Whole) s.Clear.R = uint8_t(s.Clear.R - 9);
      std::vector<uint8_t>* mem = st.mem == A ? &a : st.mem == B ? &b : st.mem == Small ? &small : nullptr;
      r.DrawInto(mem ? std::span<uint8_t>(*mem) : std::span<uint8_t>(), mem ? stride : 0, st.kept);
      // A pixel outside any damage, marked: it stays unless drawn whole.
      uint8_t* mark = nullptr;
      if (st.mem == A || st.mem == B) {
        mark = mem->data() + (h - 1) * stride + (w - 1) * 4 + 1;
        *mark ^= 1;
      }
      const uint8_t marked = mark ? *mark : 0;
      const std::vector<IntRect> damage = r.Render(s);
      if (st.mem == A || st.mem == B) {
        EXPECT_EQ(r.Image.Pix.data(), mem->data());
        EXPECT_EQ(r.Image.Stride, stride);
      } else {
        EXPECT_TRUE(r.Image.Pix.data() != a.data() && r.Image.Pix.data() != b.data() &&
                    r.Image.Pix.data() != small.data());
      }
      const bool whole = damage.size() == 1 && damage[0] == IntRect::Of(0, 0, w, h);
      EXPECT_EQ(whole, st.drawnWhole);
      if (mark && st.change != Whole) {
        EXPECT_EQ(*mark == marked, !st.drawnWhole);
      }
      if (mark && *mark == marked) *mark ^= 1;  // left as it was drawn
      Image want;
      want.Resize(w, h);
      Render(want, s);
      int rows = 0;
      for (int64_t y = 0; y < h; y++)
        rows += std::memcmp(r.Image.Pix.data() + y * r.Image.Stride, want.Pix.data() + y * want.Stride, size_t(w) * 4) != 0;
      EXPECT_EQ(rows, 0) << "rows differ from the whole draw";
      bool opaque = true;
      for (const IntRect& d : damage)
        for (int64_t y = d.Min.Y; y < d.Max.Y; y++)
          for (int64_t x = d.Min.X; x < d.Max.X; x++) opaque = opaque && pixelAt(r.Image, x, y)[3] == 255;
      EXPECT_EQ(r.Opaque(), opaque);
      if (!damage.empty()) seen[opaque]++;
    }
    // The table reaches both answers.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_EQ(n, int(std::size(steps)));
  }
}

// Frames whose op lists grow and shrink in the middle (a caret blinking
// while a spinner turns, rows coming and going, clips added and taken
// away), at random: the damage pairs the ops up again, and every frame
// equals the same scene drawn whole.
TEST(Renderer, OpsAddedAndTakenAwayRedrawOnlyTheirDamage) {
  const int64_t w = 300, h = 200;
  std::mt19937 rng(11);
  auto randomOp = [&]() {
    float x = float(rng() % 280), y = float(rng() % 180);
    Op op = fillOp({x, y, float(4 + rng() % 30), float(4 + rng() % 30)},
                   {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(128 + rng() % 128)});
    if (rng() % 4 == 0) op.Radii = {4, 4, 4, 4};
    return op;
  };
  scene::Scene s;
  s.Reset(w, h, {250, 250, 250, 255});
  for (int i = 0; i < 40; i++) s.Ops.push_back(randomOp());
  Renderer r;
  r.Render(s);
  int64_t partial = 0;
  for (int frame = 0; frame < 120; frame++) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    int kind = int(rng() % 5);
    size_t at = size_t(rng() % s.Ops.size());
    if (kind == 0 && s.Ops.size() > 10) {
      s.Ops.erase(s.Ops.begin() + int64_t(at));
    } else if (kind == 1) {
      s.Ops.insert(s.Ops.begin() + int64_t(at), randomOp());
    } else if (kind == 2) {
      // A clip around a few ops, or one taken away with its pop.
      auto push = std::find_if(s.Ops.begin(), s.Ops.end(), [](const Op& o) { return o.Kind == scene::KindPushClip; });
      if (push != s.Ops.end() && rng() % 2 == 0) {
        auto pop = std::find_if(push, s.Ops.end(), [](const Op& o) { return o.Kind == scene::KindPopClip; });
        s.Ops.erase(pop);
        s.Ops.erase(push);
      } else if (push == s.Ops.end()) {
        size_t end = std::min(s.Ops.size(), at + 1 + rng() % 6);
        Op pop;
        pop.Kind = scene::KindPopClip;
        s.Ops.insert(s.Ops.begin() + int64_t(end), pop);
        s.Ops.insert(s.Ops.begin() + int64_t(at), clipOp({float(rng() % 150), float(rng() % 100), 120, 90}, {6, 6, 6, 6}));
      }
    } else {
      // A spinner's turn: one op changes in place.
      Op& op = s.Ops[at];
      if (op.Kind == scene::KindFill) op.Color.R = uint8_t(op.Color.R + 40);
      // And a caret comes or goes.
      if (kind == 4) s.Ops.insert(s.Ops.begin() + int64_t(rng() % s.Ops.size()), fillOp({150, 190, 2, 8}, {0, 0, 0, 255}));
    }
    auto damage = r.Render(s);
    int64_t area = 0;
    for (const IntRect& d : damage) area += d.Dx() * d.Dy();
    if (area < w * h / 2) partial++;
    Image want;
    want.Resize(w, h);
    Render(want, s);
    ASSERT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin()));
  }
  EXPECT_GT(partial, 60);
}

TEST(Renderer, ClearIsPremultiplied) {
  scene::Scene s;
  s.Reset(3, 2, {255, 0, 0, 128});
  Image img;
  img.Resize(3, 2);
  Render(img, s);
  EXPECT_EQ(pixelAt(img, 2, 1), (Px{0, 0, 128, 128}));
}

// A frame never shows what the pixels held before it: the clear is left
// out only under a first op that replaces every pixel of the band.
TEST(Renderer, FrameDoesNotDependOnOldPixels) {
  struct Case {
    const char* name;
    Op first;
  };
  auto fill = [](Rect r, scene::Color c) { return fillOp(r, c); };
  Op rounded = fill({0, 0, 64, 48}, {20, 40, 60, 255});
  rounded.Radii = {6, 6, 6, 6};
  Op faded = fill({0, 0, 64, 48}, {20, 40, 60, 255});
  faded.Opacity = 0.5f;
  Op bordered = fill({0, 0, 64, 48}, {20, 40, 60, 255});
  bordered.Border = {2, 2, 2, 2};
  bordered.BorderColor = {200, 10, 10, 128};
  Op gradient = fill({0, 0, 64, 48}, {20, 40, 60, 255});
  gradient.Paint = scene::PaintLinear;
  gradient.Color2 = {0, 255, 0, 100};
  gradient.Gradient = {0, 0, 64, 48};
  Op turned = fill({0, 0, 64, 48}, {20, 40, 60, 255});
  turned.Transform = Affine::Rotation(5);
  Op underClip = clipOp({0, 0, 64, 48}, {8, 8, 8, 8});
  const Case cases[] = {
      {"opaque over all", fill({0, 0, 64, 48}, {20, 40, 60, 255})},
      {"opaque beyond all", fill({-3.5f, -2, 70, 60}, {20, 40, 60, 255})},
      {"a fraction short", fill({0, 0, 63.5f, 48}, {20, 40, 60, 255})},
      {"a row short", fill({0, 1, 64, 47}, {20, 40, 60, 255})},
      {"translucent colour", fill({0, 0, 64, 48}, {20, 40, 60, 254})},
      {"rounded", rounded},
      {"half opacity", faded},
      {"translucent border", bordered},
      {"translucent gradient", gradient},
      {"rotated", turned},
      {"a clip first", underClip},
  };
  for (const Case& c : cases) {
    scene::Scene s;
    s.Reset(64, 48, {250, 240, 230, 200});
    s.Ops.push_back(c.first);
    Op small = fillOp({10, 10, 5, 5}, {0, 0, 255, 255});
    s.Ops.push_back(small);
    if (c.first.Kind == scene::KindPushClip) s.Ops.push_back(popOp());
    Image clean, dirty;
    clean.Resize(64, 48);
    dirty.Resize(64, 48);
    std::fill(dirty.Pix.begin(), dirty.Pix.end(), uint8_t(0x5a));
    Render(clean, s);
    Render(dirty, s);
    ASSERT_TRUE(std::equal(clean.Pix.begin(), clean.Pix.end(), dirty.Pix.begin())) << c.name;
  }
}

// Bands of a frame drawn over stale pixels show exactly the clear and every
// op drawn in turn: ops beneath an opaque rectangle over a whole band are
// left out there, and only there.
TEST(Renderer, OpsBeneathAnOpaqueCoverAreLeftOut) {
  auto fill = [](Rect r, scene::Color c, float radius = 0) {
    Op op = fillOp(r, c);
    op.Radii = {radius, radius, radius, radius};
    return op;
  };
  const Op junk = fill({3.5f, 2.25f, 40, 30}, {200, 30, 90, 180}, 6);
  const Op small = fill({10.5f, 20, 7, 9.5f}, {0, 0, 255, 255});
  const Op all = fill({0, 0, 64, 48}, {20, 40, 60, 255});
  const Op rows = fill({-2, 8, 70, 16}, {60, 20, 40, 255});  // bands 1 and 2 only
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const Case cases[] = {
      {"cover over all", {junk, all, small}},
      {"two covers", {junk, all, junk, fill({0, 0, 64, 48}, {90, 90, 10, 255}), small}},
      {"cover of some bands", {all, junk, rows, small}},
      {"translucent over a cover", {all, fill({0, 0, 64, 48}, {90, 90, 10, 128}), small}},
      {"translucent cover", {junk, fill({0, 0, 64, 48}, {20, 40, 60, 254}), small}},
      {"rounded cover", {junk, fill({0, 0, 64, 48}, {20, 40, 60, 255}, 3), small}},
      {"a fraction short", {junk, fill({0.25f, 0, 64, 48}, {20, 40, 60, 255}), small}},
      {"beneath a clip", {junk, clipOp({0, 0, 64, 48}, {8, 8, 8, 8}), all, small, popOp()}},
  };
  for (const Case& c : cases) {
    scene::Scene s;
    s.Reset(64, 48, {250, 240, 230, 200});
    s.Ops = c.ops;
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(s);
    Image img;
    img.Resize(64, 48);
    std::fill(img.Pix.begin(), img.Pix.end(), uint8_t(0x5a));
    renderer r;
    for (int64_t y = 0; y < 48; y += 8)
      r.render(&img, &s, IntRect::Of(0, y, 64, y + 8), diff.Bounds(), 0, int64_t(s.Ops.size()), nullptr, nullptr);
    Frame want(64, 48);
    want.r.clear(s.Clear);
    for (const Op& op : s.Ops) {
      if (op.Kind == scene::KindPushClip)
        want.r.pushClip(op);
      else if (op.Kind == scene::KindPopClip)
        want.r.popClip();
      else
        want.r.fill(op);
    }
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) ASSERT_EQ(pixelAt(img, x, y), want.at(x, y)) << c.name << " at " << x << "," << y;
  }
}

TEST(Drawer, WorkersAndBands) {
  struct Case {
    int64_t w, h, procs, workers, bands;
    bool effect = false;
  } cases[] = {
      {512, 256, 8, 1, 1},    // exactly 2^17 pixels: one worker, no bands
      {1920, 1080, 4, 4, 17},  // 17 bands of 64 rows
      {1920, 1080, 1, 1, 1},
      {2880, 1800, 16, 8, 29},  // never more than 8
      {4000, 70, 8, 2, 2},     // no more workers than bands
      // The effect's pass: bands of 16 rows over the rows it reaches (820 to
      // 1020 and a row each side), not over the frame; the fill after it,
      // drawn in a pass of its own, is one worker's.
      {1920, 1080, 4, 1, 13, true},
  };
  for (const Case& c : cases) {
    drawer d;
    d.procs = c.procs;
    Image img;
    img.Resize(c.w, c.h);
    scene::Scene s = busyScene(c.w, c.h, c.effect);
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(s);
    d.draw(img, s, IntRect::Of(0, 0, c.w, c.h), diff.Bounds());
    EXPECT_EQ(d.lastWorkers, c.workers) << c.w << "x" << c.h;
    EXPECT_EQ(c.effect ? d.effectBands : d.lastBands, c.bands) << c.w << "x" << c.h;
    EXPECT_LE(hiredHelpers(), 7);
  }
}

// A run whose parts are all taken does not wait for the members no helper
// took up: with every helper held by another team, a team's run is done by
// its caller alone, and the helpers, once free, find nothing of it left.
TEST(Team, RunDoesNotWaitForSharesNoHelperTook) {
  hire(7);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int held = 0;
  team busy;
  busy.work_ = [&](int64_t, int64_t) {
    std::unique_lock<std::mutex> l(mu);
    held++;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  std::thread owner([&] { busy.run(8, 8); });
  {
    // The owner and all seven helpers hold a part each.
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return held == 8; });
  }
  std::atomic<int64_t> done{0}, others{0};
  team t;
  t.work_ = [&](int64_t member, int64_t) {
    done++;
    if (member != 0) others++;
  };
  auto ran = std::async(std::launch::async, [&] { t.run(8, 100); });
  const bool finished = ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  owner.join();
  ran.wait();
  EXPECT_TRUE(finished);
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(others.load(), 0);
  // The helpers are free again: a later run is shared as before.
  std::atomic<int64_t> parts{0};
  t.work_ = [&](int64_t, int64_t) { parts++; };
  t.run(8, 64);
  EXPECT_EQ(parts.load(), 64);
}

// A helper that took a share and was then not run by the machine: held in
// the hook until let go, the member it holds named.
struct stalledHelper {
  std::mutex mu;
  std::condition_variable cv;
  int64_t member = -1;  // the member to hold; the hook lets others by
  bool holding = false, letGo = false;
  static std::atomic<stalledHelper*> current;
  static void hook(int64_t m) {
    stalledHelper& h = *current.load();
    std::unique_lock<std::mutex> l(h.mu);
    if (m != h.member || h.holding || h.letGo) return;
    h.holding = true;
    h.cv.notify_all();
    h.cv.wait(l, [&] { return h.letGo; });
  }
  void waitHolding() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return holding; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> l(mu);
      letGo = true;
    }
    cv.notify_all();
  }
};
std::atomic<stalledHelper*> stalledHelper::current{nullptr};

// A run does not wait for a helper that took one of its shares but has not
// begun a part: the others do every part. While that helper stays away,
// and once it is back, every later run does each part once, never runs a
// member on two threads at once, and never numbers a member beyond its
// workers, whatever their count.
TEST(Team, RunDoesNotWaitForAHelperThatTookAShareButNoPart) {
  hire(7);
  // Static: a helper may reach the hook after the test let go of it.
  static stalledHelper helpers[2];
  for (int i = 0; i < 2; i++) {
    const int64_t stalled = i == 0 ? 1 : 7;
    stalledHelper& h = helpers[i];
    h.member = stalled;
    stalledHelper::current.store(&h);
    helperTookShare.store(&stalledHelper::hook);
    team t;
    std::atomic<int64_t> done{0};
    t.work_ = [&](int64_t, int64_t) {
      h.waitHolding();  // the helper is held before any part is done
      done++;
    };
    auto ran = std::async(std::launch::async, [&] { t.run(8, 100); });
    const bool finished = ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) h.release();
    ran.wait();
    ASSERT_TRUE(finished) << stalled;
    EXPECT_EQ(done.load(), 100);

    std::array<std::atomic<int32_t>, 8> busy{};
    std::atomic<int64_t> overlaps{0}, beyond{0}, parts{0};
    int64_t workers = 0;
    t.work_ = [&](int64_t m, int64_t) {
      if (m >= workers) beyond++;
      if (busy[size_t(m)].fetch_add(1) != 0) overlaps++;
      parts++;
      busy[size_t(m)].fetch_sub(1);
    };
    int64_t want = 0;
    for (int round = 0; round < 200; round++) {
      workers = int64_t(round % 8) + 1;
      if (round == 100) h.release();  // back during later runs
      t.run(workers, 64);
      want += 64;
      ASSERT_EQ(parts.load(), want) << stalled << " round " << round;
    }
    EXPECT_EQ(overlaps.load(), 0) << stalled;
    EXPECT_EQ(beyond.load(), 0) << stalled;
    helperTookShare.store(nullptr);
  }
}

// Every member of a run is taken up by a helper even when all of them
// sleep when it starts (each helper woken wakes more): each part waits
// until all eight members are at work on one, which a member left asleep
// would never join.
TEST(Team, EveryMemberIsWokenFromSleep) {
  hire(7);
  team t;
  std::mutex mu;
  std::condition_variable cv;
  std::array<bool, 8> in{};
  int members = 0;
  t.work_ = [&](int64_t m, int64_t) {
    std::unique_lock<std::mutex> l(mu);
    if (!in[size_t(m)]) in[size_t(m)] = true, members++;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [&] { return members == 8; });
  };
  for (int round = 0; round < 20; round++) {
    // The helpers past their wait for work, asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> l(mu);
      in = {}, members = 0;
    }
    t.run(8, 8);
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(members, 8) << "round " << round;
  }
}

// Handing parts to the helpers allocates nothing once they are hired, so a
// frame drawn by several workers allocates nothing in its steady state.
TEST(Team, RunsAllocateNothingOnceHelpersAreHired) {
  hire(7);
  team t;
  std::atomic<int64_t> parts{0};
  t.work_ = [&](int64_t, int64_t) { parts++; };
  t.run(8, 64);
  const std::size_t allocs = testkit::newcount::During([&] {
    for (int i = 0; i < 1000; i++) t.run(8, 64);
  });
  EXPECT_EQ(allocs, 0u);
  EXPECT_EQ(parts.load(), 1001 * 64);
}

// Bands drawn by many workers give the very bytes one worker draws.
TEST(Renderer, BandsMatchOneWorker) {
  for (int64_t procs : {2, 3, 8}) {
    Renderer one, many;
    one.SetProcessors(1);
    many.SetProcessors(int(procs));
    scene::Scene s = busyScene(1000, 700);
    one.Render(s);
    many.Render(s);
    ASSERT_EQ(one.Image.Pix.size(), many.Image.Pix.size());
    EXPECT_TRUE(std::equal(one.Image.Pix.begin(), one.Image.Pix.end(), many.Image.Pix.begin()))
        << procs;
  }
}

// Pictures scrolled by whole pixels take back their opaque pixels from the
// last frame; whatever changes between frames (the place's fraction, the
// size, the source rectangle, the pixels, tint, grey, opacity, a clip or a
// cover over part of the picture, the same picture twice), every frame has
// the bytes a new renderer draws.
// A w × h picture of random texels, mostly opaque, one in `translucent`
// of them translucent (premultiplied).
std::shared_ptr<scene::Image> randomPicture(std::mt19937& rng, int w, int h, uint32_t translucent, uint32_t alphas) {
  std::vector<uint8_t> px(size_t(w * h * 4));
  for (size_t i = 0; i < px.size(); i += 4) {
    uint8_t a = rng() % translucent == 0 ? uint8_t(rng() % alphas) : 255;
    for (int k = 0; k < 3; k++) px[i + size_t(k)] = uint8_t(rng() % (uint32_t(a) + 1));
    px[i + 3] = a;
  }
  return scene::NewImageRGBA(w, h, px);
}

// Draws the scene with the drawer, bounds from a differ.
void drawScene(drawer& d, Image& into, const scene::Scene& s) {
  scene::Differ diff;
  diff.Reach = 1;
  diff.Diff(s);
  d.draw(into, s, IntRect::Of(0, 0, into.W, into.H), diff.Bounds());
}

// Each fill, image and clip op of the scene drawn in turn over the whole
// frame by one renderer.
void drawInTurn(raster::Frame& f, const scene::Scene& s) {
  for (const Op& op : s.Ops) {
    if (op.Kind == scene::KindFill) f.r.fill(op);
    if (op.Kind == scene::KindImage) f.r.image(op);
    if (op.Kind == scene::KindPushClip) f.r.pushClip(op);
    if (op.Kind == scene::KindPopClip) f.r.popClip();
  }
}

TEST(Drawer, KeptImagePixelsMatchAFreshDraw) {
  std::mt19937 rng(9);
  auto picture = [&](int w, int h) { return randomPicture(rng, w, h, 5, 255); };
  // One worker on a small frame; eight on one eight times as large, where
  // each picture spans several bands.
  for (int scale : {1, 8}) {
    auto pa = picture(40, 30), pb = picture(17, 23);
    const int W = 160 * scale, H = 120 * scale;
    const float k = float(scale);
    struct Frame {
      float x, y, w, h;
      Rect src;
      float opacity;
      bool grey, tint, clip, cover, twice, change;
    } frames[] = {
        {10, 5, 80, 60, {0, 0, 40, 30}, 1, false, false, false, false, false, false},
        {10, 25, 80, 60, {0, 0, 40, 30}, 1, false, false, false, false, false, false},  // scrolled
        {13, 7, 80, 60, {0, 0, 40, 30}, 1, false, false, false, false, false, false},
        {13.5f, 7, 80, 60, {0, 0, 40, 30}, 1, false, false, false, false, false, false},  // half a pixel
        {13.5f, 9.25f, 80, 60, {0, 0, 40, 30}, 1, false, false, true, false, false, false},
        {12, 9, 80, 61, {0, 0, 40, 30}, 1, false, false, false, true, false, false},  // other size
        {12, 9, 80, 60, {1, 0, 39, 30}, 1, false, false, false, false, false, false},  // other source
        {12, 3, 80, 60, {1, 0, 39, 30}, 0.6f, false, false, false, false, false, false},
        {12, 4, 80, 60, {1, 0, 39, 30}, 1, true, false, false, false, false, false},
        {12, 4, 80, 60, {1, 0, 39, 30}, 1, false, true, false, false, false, false},
        {12, 4, 80, 60, {1, 0, 39, 30}, 1, false, false, false, false, true, false},
        {12, 6, 80, 60, {1, 0, 39, 30}, 1, false, false, false, false, true, false},
        {12, 6, 80, 60, {1, 0, 39, 30}, 1, false, false, false, false, false, true},  // new pixels
        {12, 8, 80, 60, {1, 0, 39, 30}, 1, false, false, false, false, false, false},
    };
    drawer kept;
    kept.procs = scale;
    Image img;
    img.Resize(W, H);
    auto draw = [&](drawer& d, Image& into, const scene::Scene& s) {
      scene::Differ diff;
      diff.Reach = 1;
      diff.Diff(s);
      d.draw(into, s, IntRect::Of(0, 0, W, H), diff.Bounds());
    };
    for (size_t f = 0; f < std::size(frames); f++) {
      const Frame& c = frames[f];
      if (c.change) {
        for (size_t i = 0; i < pa->Pix.size(); i += 7) pa->Pix[i] = uint8_t(pa->Pix[i + 3 - i % 4] / 2);
        pa->Changed();
      }
      scene::Scene s;
      s.Reset(W, H, {20, 40, 60, 255});
      auto image = [&](float x, float y, const std::shared_ptr<scene::Image>& img) {
        Op op;
        op.Kind = scene::KindImage;
        op.Rect = {x * k, y * k, c.w * k, c.h * k};
        op.Src = c.src;
        op.Image = img;
        op.Opacity = c.opacity;
        op.Grayscale = c.grey;
        if (c.tint) op.Color = {200, 250, 100, 255};
        return op;
      };
      // Beneath the pictures, a colour of its own each frame.
      s.Ops.push_back(fillOp({0, 0, float(W), float(H)}, {uint8_t(30 * f), 90, uint8_t(255 - 20 * f), 255}));
      if (c.clip) s.Ops.push_back(clipOp({20 * k, 15 * k, 50 * k, 40 * k}, {9, 9, 9, 9}));
      s.Ops.push_back(image(c.x, c.y, pa));
      if (c.clip) {
        Op pop;
        pop.Kind = scene::KindPopClip;
        s.Ops.push_back(pop);
      }
      if (c.twice) s.Ops.push_back(image(c.x + 60, c.y + 3, pa));
      s.Ops.push_back(image(100, 70 + float(f), pb));
      if (c.cover) s.Ops.push_back(fillOp({30 * k, 20 * k, 20 * k, 20 * k}, {250, 250, 250, 160}));
      draw(kept, img, s);
      drawer fresh;
      fresh.procs = scale;
      Image want;
      want.Resize(W, H);
      draw(fresh, want, s);
      ASSERT_TRUE(std::equal(img.Pix.begin(), img.Pix.end(), want.Pix.begin())) << scale << " " << f;
      EXPECT_EQ(kept.lastWorkers, scale);
    }
    // Each picture whenever only its place moved by whole pixels: the small
    // one in 9 frames, the large one in 7 (twice in one); eight times as
    // large, the half and quarter pixel places are whole ones too.
    EXPECT_EQ(kept.imageMemoHits, scale == 1 ? 16 : 18) << scale;
  }
}

// Pictures drawn in bands by one and eight workers, frame after frame
// (their column taps found once a draw, memos of their taps kept and
// dropped), give the bytes of each image op drawn alone over the whole
// frame: random pictures at random places, most of them unscaled across
// and moving by fractions of a pixel, some of them again at phases seen
// before, some scaled, translucent or clipped.
TEST(Drawer, PicturesInBandsMatchOneDrawOfEachOp) {
  std::mt19937 rng(21);
  auto unit = [&] { return float(rng() % 100000) / 100000.0f; };
  auto picture = [&](int w, int h) { return randomPicture(rng, w, h, 4, 256); };
  const int W = 640, H = 480;
  const float phases[] = {0, 0.25f, 0.5f, 0.8138f};
  for (int procs : {1, 8}) {
    std::shared_ptr<scene::Image> pics[] = {picture(300, 40), picture(57, 33), picture(120, 90)};
    drawer d;
    d.procs = procs;
    Image img;
    img.Resize(W, H);
    for (int f = 0; f < 60; f++) {
      scene::Scene s;
      s.Reset(W, H, {20, 40, 60, 255});
      s.Ops.push_back(fillOp({0, 0, float(W), float(H)}, {24, 25, 27, 255}));
      const bool clipped = f % 5 == 2;
      if (clipped) s.Ops.push_back(clipOp({30, 20 + unit() * 100, 400, 300}, {12, 12, 12, 12}));
      for (int i = 0; i < 6; i++) {
        const auto& pic = pics[size_t(i % 3)];
        Op op;
        op.Kind = scene::KindImage;
        op.Image = pic;
        const float y = std::floor(unit() * 420) - 20 + (f % 3 == 0 ? phases[rng() % 4] : unit());
        op.Rect = {std::floor(unit() * 500) - 30, y, float(pic->W), float(pic->H)};
        if (i == 5) op.Rect.X += unit(), op.Rect.W *= 0.5f + unit(), op.Rect.H *= 0.5f + unit();
        op.Src = {0, 0, float(pic->W), float(pic->H)};
        op.Opacity = i % 2 ? 0.75f : 0;
        s.Ops.push_back(op);
      }
      if (clipped) {
        Op pop;
        pop.Kind = scene::KindPopClip;
        s.Ops.push_back(pop);
      }
      drawScene(d, img, s);
      raster::Frame want(W, H);
      drawInTurn(want, s);
      ASSERT_TRUE(std::equal(img.Pix.begin(), img.Pix.end(), want.img.Pix.begin())) << procs << " " << f;
    }
    // Memos of phases met once are few; those with pixels are held to
    // their byte budget.
    EXPECT_LE(std::count_if(d.images.begin(), d.images.end(), [](const auto& m) { return m->out.empty(); }),
              int64_t(drawer::kTapsOnly));
    EXPECT_GT(d.imageMemoHits, 0);
  }
}

// A picture's memo (taps, then pixels) is let go once the picture is no
// longer drawn.
TEST(Drawer, UnusedImageMemosAreDropped) {
  std::mt19937 rng(3);
  auto pic = randomPicture(rng, 60, 40, 5, 255);
  scene::Scene with;
  with.Reset(200, 100, {240, 240, 230, 255});
  scene::Scene without = with;
  without.Ops.push_back(fillOp({20, 20, 50, 20}, {0, 90, 200, 255}));
  Op op;
  op.Kind = scene::KindImage;
  op.Image = pic;
  op.Rect = {10, 10, 60, 40};
  op.Src = {0, 0, 60, 40};
  with.Ops.push_back(op);
  drawer d;
  Image img;
  img.Resize(200, 100);
  drawScene(d, img, with);
  op.Rect.Y += 3;  // scrolled by whole pixels: the memo keeps pixels
  with.Ops.back() = op;
  drawScene(d, img, with);
  ASSERT_EQ(d.images.size(), 1u);
  ASSERT_FALSE(d.images[0]->out.empty());
  for (uint64_t i = 0; i < drawer::kMemoDraws; i++) drawScene(d, img, without);
  EXPECT_EQ(d.images.size(), 1u);
  drawScene(d, img, without);
  EXPECT_TRUE(d.images.empty());
}

// The column taps of pictures are kept from draw to draw: frame after
// frame one of what they depend on changes (the source's columns, the
// place's fraction, the width, the image's width, pixelation) or only the
// rows do (a scroll), beside pictures that stay; then more pictures than
// taps are kept for, scrolled. Every frame has the bytes a new renderer
// draws, and the taps are taken back exactly where nothing they depend on
// changed.
TEST(Drawer, KeptColumnTapsMatchAFreshDraw) {
  std::mt19937 rng(21);
  auto narrow = randomPicture(rng, 40, 30, 5, 255), wide = randomPicture(rng, 41, 30, 5, 255);
  const int W = 700, H = 400;
  struct Step {
    float sx, sw, x, w, y;
    bool wider, pixelated;
    bool kept;  // the taps of the last frame serve
  } steps[] = {
      {0, 40, 10, 300, 5, false, false, false},  {0, 40, 10, 300, 25, false, false, true},
      {1.5f, 30, 10, 300, 25, false, false, false}, {1.5f, 30, 10.25f, 300, 25, false, false, false},
      {1.5f, 30, 10.25f, 301, 40.5f, false, false, false}, {1.5f, 30, 10.25f, 301, 40.5f, true, false, false},
      {1.5f, 30, 10.25f, 301, 40.5f, true, true, false}, {1.5f, 30, 10.25f, 301, 7, true, true, true},
      {40, -40, 10.25f, 301, 7, true, true, false}, {40, -40, 10.25f, 301, 9, true, true, true},
  };
  auto picture = [](Rect r, Rect src, std::shared_ptr<scene::Image> img) {
    Op im;
    im.Kind = scene::KindImage;
    im.Rect = r, im.Src = src, im.Image = std::move(img);
    return im;
  };
  auto check = [&](drawer& d, Image& img, const scene::Scene& s, const std::string& what) {
    drawScene(d, img, s);
    Image want;
    want.Resize(W, H);
    Render(want, s);
    ASSERT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), img.Pix.begin())) << what;
    EXPECT_LE(d.imageCols.size(), drawer::kColumnTaps) << what;
  };
  constexpr int kStill = 6;
  for (int procs : {1, 8}) {
    drawer d;
    d.procs = procs;
    Image img;
    img.Resize(W, H);
    bool first = true;
    for (const Step& st : steps) {
      scene::Scene s;
      s.Reset(W, H, {10, 20, 30, 255});
      Op im = picture({st.x, st.y, st.w, 200}, {st.sx, 0, st.sw, 30}, st.wider ? wide : narrow);
      im.Pixelated = st.pixelated;
      s.Ops.push_back(im);
      for (int k = 0; k < kStill; k++)
        s.Ops.push_back(picture({float(330 + k * 50) + 0.5f, 300, 40, 60}, {0, 0, 40, 30}, narrow));
      const int64_t before = d.columnTapsKept;
      check(d, img, s, fmt::format("{} workers, src {} {}, at {} {} {}", procs, st.sx, st.sw, st.x, st.w, st.y));
      EXPECT_EQ(d.columnTapsKept - before, first ? 0 : kStill + (st.kept ? 1 : 0))
          << st.sx << " " << st.x << " " << st.w << " " << st.y;
      first = false;
    }
    // More pictures than taps are kept for, each with its own columns: those
    // beyond find their taps themselves.
    for (float y : {10.0f, 30.0f}) {
      scene::Scene s;
      s.Reset(W, H, {10, 20, 30, 255});
      for (int k = 0; k < 45; k++)
        s.Ops.push_back(picture({float(10 + (k % 15) * 45) + float(k) / 64, y + float(k / 15) * 110, 40, 100},
                                {0, 0, 40, 30}, k % 2 ? narrow : wide));
      check(d, img, s, fmt::format("{} workers, 45 pictures at {}", procs, y));
    }
  }
}

// Fills drawn in bands by one and eight workers, where later opaque fills
// hide what earlier ones wrote, give the bytes of every op drawn in turn
// over the whole frame: random fills, opaque and translucent, square,
// round and continuous, some bordered or with a gradient, some inside a
// clip, on a background with a corner of its own.
TEST(Drawer, FillsUnderOpaqueFillsMatchEveryOpDrawnInTurn) {
  std::mt19937 rng(5);
  auto unit = [&] { return float(rng() % 100000) / 100000.0f; };
  const int W = 300, H = 260;
  for (int procs : {1, 8}) {
    drawer d;
    d.procs = procs;
    Image img;
    img.Resize(W, H);
    for (int f = 0; f < 40; f++) {
      scene::Scene s;
      s.Reset(W, H, {20, 40, 60, 255});
      // Over all but one corner, so that no fill covers the whole frame.
      s.Ops.push_back(fillOp({0, 0, float(W) - 7.5f, float(H)}, {24, 25, 27, 255}));
      int open = 0;
      for (int i = 0; i < 24; i++) {
        if (rng() % 9 == 0) {
          s.Ops.push_back(clipOp({unit() * 150, unit() * 120, 40 + unit() * 200, 40 + unit() * 160}, {8, 8, 8, 8}));
          open++;
        } else if (open > 0 && rng() % 5 == 0) {
          Op pop;
          pop.Kind = scene::KindPopClip;
          s.Ops.push_back(pop);
          open--;
        }
        const bool whole = rng() % 2 == 0;
        Rect r = {unit() * 260 - 20, unit() * 220 - 20, 8 + unit() * 220, 8 + unit() * 200};
        if (whole) r = {std::floor(r.X), std::floor(r.Y), std::floor(r.W), std::floor(r.H)};
        Op op = fillOp(r, {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 3 ? 255 : 40 + rng() % 200)});
        const float rad = rng() % 3 == 0 ? 0.0f : unit() * 30;
        op.Radii = {rad, rad, rad, rad};
        op.Continuous = rng() % 2 == 0;
        if (rng() % 6 == 0) op.Opacity = 0.5f + unit() / 2;
        if (rng() % 7 == 0) op.Border = {2, 2, 2, 2}, op.BorderColor = {250, 240, 10, 255};
        if (rng() % 8 == 0) op.Paint = scene::PaintLinear, op.Color2 = {10, 200, 30, 255}, op.Gradient = {r.X, 0, r.X + r.W, 0};
        s.Ops.push_back(op);
      }
      for (; open > 0; open--) {
        Op pop;
        pop.Kind = scene::KindPopClip;
        s.Ops.push_back(pop);
      }
      drawScene(d, img, s);
      raster::Frame want(W, H, {60, 40, 20, 255});
      drawInTurn(want, s);
      // The corner no fill reaches keeps the clear colour.
      for (int y = 0; y < H; y++)
        for (int x = W - 8; x < W; x++) std::memcpy(want.img.Pix.data() + y * want.img.Stride + 4 * x, img.Pix.data() + y * img.Stride + 4 * x, 4);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          ASSERT_EQ(pixelAt(img, x, y), want.at(x, y)) << procs << " frame " << f << " at " << x << "," << y;
    }
  }
}

// A fill beneath a later fill inside clips (opaque or not, square or round,
// bordered, turned; under clips square, round, continuous, nested, side by
// side, turned, moved, masked), drawn in bands by one and by eight workers
// where opaque fills may leave out what they hide, gives the bytes of every
// op drawn in turn over the whole frame: a cover hides only what it
// replaces, within the columns its clips cover wholly.
TEST(Drawer, FillsInsideClipsHideOnlyWhatTheyReplace) {
  const int W = 900, H = 400;
  const scene::Color solid{200, 30, 40, 255}, under{20, 160, 220, 255};
  const Rect card{100.5f, 40.25f, 500, 300};
  auto rounded = [](Rect r, float rad, bool cont = false) {
    Op op = clipOp(r, {rad, rad, rad, rad});
    op.Continuous = cont;
    return op;
  };
  auto fill = [](Rect r, scene::Color c, float rad = 0, bool cont = false) {
    Op op = fillOp(r, c);
    op.Radii = {rad, rad, rad, rad};
    op.Continuous = cont;
    return op;
  };
  Op pop;
  pop.Kind = scene::KindPopClip;
  Op masked = clipOp({60, 20, 700, 360});
  masked.Paint = scene::PaintLinear, masked.Color = {0, 0, 0, 255}, masked.Color2 = {0, 0, 0, 255};
  masked.Gradient = {60, 0, 760, 0};
  Op bordered = fill(card, solid, 12);
  bordered.Border = {6, 3, 6, 3}, bordered.BorderColor = {250, 250, 250, 90};
  Op dashed = bordered;
  dashed.Dashed = true, dashed.BorderColor = {250, 250, 250, 255};
  Op faded = fill(card, solid);
  faded.Opacity = 0.6f;
  Op gradient = fill(card, solid);
  gradient.Paint = scene::PaintLinear, gradient.Color2 = {10, 250, 10, 255}, gradient.Gradient = {100, 0, 600, 0};
  Op rotated = fill(card, solid);
  rotated.Transform = Affine::Rotation(3);
  struct Case {
    const char* name;
    std::vector<Op> ops;  // after the background
  } cases[] = {
      {"same clip", {clipOp({50, 20, 800, 360}), fill({80, 30, 600, 340}, under), fill(card, solid), pop}},
      {"the clip cuts the cover", {clipOp({50, 20, 300.5f, 360}), fill(card, under), fill(card, solid), pop}},
      {"rounded clip", {rounded({120.25f, 60, 400, 250}, 40), fill(card, under), fill(card, solid), pop}},
      {"continuous clip", {rounded({120.25f, 60, 400, 250}, 60, true), fill(card, under), fill(card, solid), pop}},
      {"rounded cover", {clipOp({50, 20, 800, 360}), fill(card, under), fill(card, solid, 30), pop}},
      {"continuous cover", {clipOp({50, 20, 800, 360}), fill(card, under), fill(card, solid, 50, true), pop}},
      {"translucent cover", {clipOp({50, 20, 800, 360}), fill(card, under), fill(card, {200, 30, 40, 254}), pop}},
      {"faded cover", {clipOp({50, 20, 800, 360}), fill(card, under), faded, pop}},
      {"gradient cover", {clipOp({50, 20, 800, 360}), fill(card, under), gradient, pop}},
      {"bordered cover", {clipOp({50, 20, 800, 360}), fill(card, under), bordered, pop}},
      {"dashed cover", {clipOp({50, 20, 800, 360}), fill(card, under), dashed, pop}},
      {"rotated cover", {clipOp({50, 20, 800, 360}), fill(card, under), rotated, pop}},
      {"nested clips", {clipOp({50, 20, 800, 360}), fill(card, under), rounded({90, 30, 300, 200}, 25), fill(card, solid), pop, pop}},
      {"sibling clips",
       {rounded({50, 20, 400, 360}, 30), fill(card, under), pop, rounded({300, 10, 500, 300}, 20), fill(card, solid), pop}},
      {"rotated clip", {clipOp({50, 20, 800, 360}, {}, Affine::Rotation(4)), fill(card, under), fill(card, solid), pop}},
      {"translated clip",
       {clipOp({0, 0, 500, 300}, {16, 16, 16, 16}, Affine::Translation(70.5f, 30)), fill(card, under), fill(card, solid), pop}},
      {"masked clip", {masked, fill(card, under), fill(card, solid), pop}},
      {"cover outside its clip", {fill(card, under), clipOp({300, 0, 200, 400}), fill(card, solid), pop}},
      {"cover over the frame's edge", {clipOp({-40, -40, 990, 480}), fill({-20, 200, 950, 300}, under), fill({-10.5f, 250, 940, 200}, solid), pop}},
  };
  for (int procs : {1, 8}) {
    for (const Case& c : cases) {
      scene::Scene s;
      s.Reset(W, H, {0, 0, 0, 255});
      s.Ops.push_back(fillOp({0, 0, float(W), float(H)}, {24, 25, 27, 255}));
      s.Ops.insert(s.Ops.end(), c.ops.begin(), c.ops.end());
      drawer d;
      d.procs = procs;
      Image img;
      img.Resize(W, H);
      drawScene(d, img, s);
      raster::Frame want(W, H);
      drawInTurn(want, s);
      for (const Op& op : s.Ops)
        if (op.Kind == scene::KindFill && op.Transform.Set) {
          // drawInTurn leaves out transformed fills: the frame takes them from
          // a renderer of its own.
          raster::Frame t(W, H);
          for (const Op& o : s.Ops) {
            if (o.Kind == scene::KindFill) o.Transform.Set ? t.r.transformed(o, nullptr, nullptr) : t.r.fill(o);
            if (o.Kind == scene::KindPushClip) t.r.pushClip(o);
            if (o.Kind == scene::KindPopClip) t.r.popClip();
          }
          std::copy(t.img.Pix.begin(), t.img.Pix.end(), want.img.Pix.begin());
          break;
        }
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          ASSERT_EQ(pixelAt(img, x, y), want.at(x, y)) << c.name << ", " << procs << " workers, at " << x << "," << y;
      if (procs == 8) { EXPECT_GT(d.lastWorkers, 1) << c.name; }
    }
  }
}

// The occluders a band finds: an opaque fill inside square clips replaces
// the columns its shape and every clip cover wholly, in the rows both
// cover wholly; under a turned or masked clip it replaces none.
TEST(Renderer, OccludersInsideClipsReplaceWhatTheClipsCoverWholly) {
  Op masked = clipOp({40, 0, 300, 200});
  masked.Paint = scene::PaintLinear, masked.Color = {0, 0, 0, 255}, masked.Color2 = {0, 0, 0, 255};
  masked.Gradient = {40, 0, 340, 0};
  const Op cover = fillOp({30, 10.25f, 400, 100}, {9, 9, 9, 255});
  struct Case {
    const char* name;
    std::vector<Op> ops;  // the cover last
    bool found;
    int64_t y0, y1, lo, hi;  // rows [y0, y1) replace [lo, hi), the others nothing
  } cases[] = {
      {"no clip", {cover}, true, 11, 110, 30, 430},
      {"one clip", {clipOp({50.5f, 20, 300, 200}), cover}, true, 20, 110, 51, 350},
      {"nested clips",
       {clipOp({50.5f, 20, 300, 200}), clipOp({0, 0, 200.75f, 60.5f}), cover},
       true, 20, 60, 51, 200},
      {"a clip closed before", {clipOp({50.5f, 20, 300, 200}), popOp(), cover}, true, 11, 110, 30, 430},
      {"a round clip's straight rows", {clipOp({50, 0, 300, 400}, {8, 8, 8, 8}), cover}, true, 11, 110, 50, 350},
      {"turned clip", {clipOp({50, 20, 300, 200}, {}, Affine::Rotation(2)), cover}, false, 0, 0, 0, 0},
      {"masked clip", {masked, cover}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    scene::Scene s;
    s.Reset(480, 240, {0, 0, 0, 255});
    s.Ops = c.ops;
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(s);
    Image img;
    img.Resize(480, 240);
    renderer r;
    r.begin(&img, &s, IntRect::Of(0, 0, 480, 240));
    r.findOccluders(diff.Bounds(), 0, -1, int64_t(s.Ops.size()));
    ASSERT_EQ(r.nOccluders, c.found ? 1u : 0u) << c.name;
    if (!c.found) continue;
    const auto& o = r.occluders[0];
    EXPECT_EQ(o.op, int64_t(s.Ops.size()) - 1) << c.name;
    for (int64_t y = o.r0; y < o.r1; y++) {
      const auto want = y >= c.y0 && y < c.y1 ? std::pair<int64_t, int64_t>{c.lo, c.hi} : std::pair<int64_t, int64_t>{0, 0};
      EXPECT_EQ(o.rows[size_t(y - o.r0)], want) << c.name << " row " << y;
    }
  }
}

// A window's layers under opaque panels inside clips (clips square, round
// and continuous, nested or side by side, turned or masked; covers square,
// round, translucent, faded; beneath them fills, text of every kind,
// shadows, pictures with alpha, a glass panel reading its backdrop), at
// scales 1, 1.5 and 2, drawn by one worker and by eight, give the bytes of
// the same frame drawn with nothing left out; and where a panel hides ops
// wholly, some are left out.
TEST(Drawer, OpsHiddenByCoversInsideClipsMatchEveryOpDrawn) {
  Op pop = popOp();
  struct Case {
    const char* name;
    // The ops over the window's background, in points, at scale k.
    std::function<void(scene::Scene&, float k)> ops;
    bool leavesOut;  // some op lies wholly under a cover
  };
  using S = scene::Scene;
  auto R = [](float k, float x, float y, float w, float h) { return Rect{x * k, y * k, w * k, h * k}; };
  auto fill = [](Rect r, scene::Color c, float rad = 0, bool cont = false) {
    Op op = fillOp(r, c);
    op.Radii = {rad, rad, rad, rad};
    op.Continuous = cont;
    return op;
  };
  auto clip = [](Rect r, float rad = 0, bool cont = false) {
    Op op = clipOp(r, {rad, rad, rad, rad});
    op.Continuous = cont;
    return op;
  };
  // A run of glyphs of one kind (0 mask, 1 subpixel, 2 colour, 3 thin) in
  // rows from (x, y) over w × h points.
  auto text = [](S& s, float k, float x, float y, float w, float h, int kind) {
    Op op;
    op.Kind = scene::KindGlyphs;
    op.Start = int32_t(s.Glyphs.size());
    for (float gy = y; gy + 10 <= y + h; gy += 14)
      for (float gx = x; gx + 8 <= x + w; gx += 9) {
        scene::Glyph g;
        g.X = gx * k + 0.25f, g.Y = gy * k;
        g.U = uint16_t(int(gx) % 50), g.V = uint16_t(int(gy) % 40), g.UW = uint16_t(8 * k), g.VH = uint16_t(10 * k);
        g.W = float(g.UW), g.H = float(g.VH);
        g.Color = {uint8_t(gx), 40, 200, uint8_t(kind == 0 ? 255 : 200)};
        g.Subpixel = kind == 1, g.Colored = kind == 2, g.Thin = kind == 3;
        s.Glyphs.push_back(g);
      }
    op.End = int32_t(s.Glyphs.size());
    return op;
  };
  auto shadow = [](Rect r, float blur, float rad) {
    Op op;
    op.Kind = scene::KindShadow;
    op.Rect = r;
    op.Radii = {rad, rad, rad, rad};
    op.Cast = r;
    op.CastRadii = op.Radii;
    op.Blur = blur;
    op.Color = {0, 0, 0, 120};
    return op;
  };
  std::vector<uint8_t> px(24 * 24 * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 13 % 120);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = uint8_t(120 + i % 136);
  auto picture = [pic = scene::NewImageRGBA(24, 24, px)](Rect r, float rad = 0) {
    Op op;
    op.Kind = scene::KindImage;
    op.Rect = r;
    op.Src = {0, 0, 24, 24};
    op.Image = pic;
    op.Radii = {rad, rad, rad, rad};
    return op;
  };
  auto fx = std::make_shared<scene::Effect>();
  fx->Backdrop = true;
  fx->Pixels = [] { return std::make_unique<invertFX>(); };
  auto glass = [fx](S& s, Rect r, float rad) {
    scene::EffectOp e;
    e.Effect = fx;
    e.Blur = 6;
    s.Effects.push_back(e);
    Op op;
    op.Kind = scene::KindEffect;
    op.Rect = r;
    op.Radii = {rad, rad, rad, rad};
    op.Start = int32_t(s.Effects.size() - 1);
    return op;
  };
  const scene::Color panel{30, 32, 36, 255}, card{60, 70, 200, 255}, wash{250, 200, 10, 120};
  // What a chat column holds: cards, text of every kind, a shadow, a
  // picture, over rows 60 to 440.
  auto content = [&](S& s, float k) {
    s.Ops.push_back(shadow(R(k, 130, 70, 300, 90), 12 * k, 10 * k));
    s.Ops.push_back(fill(R(k, 130, 70, 300, 90), card, 10 * k, true));
    s.Ops.push_back(text(s, k, 140, 80, 280, 60, 0));
    s.Ops.push_back(text(s, k, 140, 180, 280, 40, 1));
    s.Ops.push_back(text(s, k, 140, 240, 200, 30, 2));
    s.Ops.push_back(text(s, k, 140, 290, 200, 30, 3));
    s.Ops.push_back(picture(R(k, 360, 230, 70.5f, 90.25f), 8 * k));
    s.Ops.push_back(fill(R(k, 120.5f, 340.25f, 330, 100), wash, 6 * k));
  };
  Op masked = clipOp({0, 0, 1, 1});
  masked.Paint = scene::PaintLinear, masked.Color = {0, 0, 0, 255}, masked.Color2 = {0, 0, 0, 255};
  const Case cases[] = {
      {"panel in a clip",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 420)));
         content(s, k);
         s.Ops.push_back(fill(R(k, 100, 50, 400, 420), panel));
         s.Ops.push_back(text(s, k, 120, 60, 300, 40, 1));
         s.Ops.push_back(pop);
       },
       true},
      {"nested clips, the inner round",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 90, 40, 430, 440)));
         s.Ops.push_back(clip(R(k, 100.5f, 50.25f, 400, 420), 24 * k));
         content(s, k);
         s.Ops.push_back(fill(R(k, 80, 30, 460, 460), panel));
         s.Ops.push_back(pop);
         s.Ops.push_back(pop);
       },
       true},
      {"continuous clip, continuous cover",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 420), 40 * k, true));
         content(s, k);
         s.Ops.push_back(fill(R(k, 110, 55, 380, 400), panel, 30 * k, true));
         s.Ops.push_back(pop);
       },
       true},
      {"round cover hides its inner rectangle",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 50, 20, 600, 500)));
         content(s, k);
         s.Ops.push_back(fill(R(k, 125, 65, 312, 100), panel, 20 * k));
         s.Ops.push_back(pop);
       },
       true},
      {"partial covers and fractional edges",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100.5f, 50, 250.25f, 420)));
         content(s, k);
         s.Ops.push_back(text(s, k, 150, 100, 150, 60, 0));
         s.Ops.push_back(fill(R(k, 90.75f, 75.5f, 300, 150.5f), panel));
         s.Ops.push_back(pop);
         s.Ops.push_back(fill(R(k, 300.5f, 200.25f, 200, 63.5f), {200, 10, 10, 255}));
       },
       true},
      {"side by side covers",
       [&](S& s, float k) {
         content(s, k);
         s.Ops.push_back(clip(R(k, 100, 50, 200.5f, 420)));
         s.Ops.push_back(fill(R(k, 100, 50, 400, 420), panel));
         s.Ops.push_back(pop);
         s.Ops.push_back(clip(R(k, 300.5f, 50, 200, 420)));
         s.Ops.push_back(fill(R(k, 100, 50, 400, 420), {40, 42, 46, 255}));
         s.Ops.push_back(pop);
       },
       true},
      {"sibling clips: a cover hides only inside its own",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 200), 12 * k));
         content(s, k);
         s.Ops.push_back(pop);
         s.Ops.push_back(clip(R(k, 100, 250, 400, 100)));
         s.Ops.push_back(fill(R(k, 0, 0, 900, 600), panel));
         s.Ops.push_back(pop);
       },
       false},
      {"what a glass panel reads is drawn",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 420)));
         content(s, k);
         s.Ops.push_back(glass(s, R(k, 110, 60, 380, 200), 16 * k));
         s.Ops.push_back(fill(R(k, 120, 120, 340, 300), panel));
         s.Ops.push_back(glass(s, R(k, 200, 150, 200, 200), 16 * k));
         s.Ops.push_back(text(s, k, 210, 160, 180, 60, 1));
         s.Ops.push_back(pop);
       },
       false},
      {"under and over a shadow",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 420)));
         content(s, k);
         s.Ops.push_back(fill(R(k, 100, 50, 400, 200), panel));
         s.Ops.push_back(shadow(R(k, 150, 150, 200, 150), 20 * k, 14 * k));
         s.Ops.push_back(fill(R(k, 150, 150, 200, 150), card, 14 * k));
         s.Ops.push_back(pop);
       },
       true},
      {"faded and translucent covers hide nothing",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 420)));
         content(s, k);
         Op faded = fill(R(k, 100, 50, 400, 200), panel);
         faded.Opacity = 0.6f;
         s.Ops.push_back(faded);
         s.Ops.push_back(fill(R(k, 100, 250, 400, 200), {30, 32, 36, 254}));
         Op gradient = fill(R(k, 100, 50, 400, 420), panel);
         gradient.Paint = scene::PaintLinear, gradient.Color2 = {200, 200, 200, 180};
         gradient.Gradient = {100 * k, 0, 500 * k, 0};
         s.Ops.push_back(gradient);
         s.Ops.push_back(pop);
       },
       false},
      {"covers in turned and masked clips hide nothing",
       [&](S& s, float k) {
         content(s, k);
         s.Ops.push_back(clipOp(R(k, 100, 50, 400, 420), {}, Affine::Rotation(3)));
         s.Ops.push_back(fill(R(k, 0, 0, 900, 600), panel));
         s.Ops.push_back(pop);
         Op m = masked;
         m.Rect = R(k, 100, 50, 400, 420);
         m.Gradient = {100 * k, 0, 500 * k, 0};
         s.Ops.push_back(m);
         s.Ops.push_back(fill(R(k, 0, 0, 900, 600), panel));
         s.Ops.push_back(pop);
       },
       false},
      {"a bordered cover hides nothing",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 100, 50, 400, 420)));
         content(s, k);
         Op b = fill(R(k, 100, 50, 400, 420), panel);
         b.Border = {2 * k, 2 * k, 2 * k, 2 * k}, b.BorderColor = {255, 255, 255, 100};
         s.Ops.push_back(b);
         s.Ops.push_back(pop);
       },
       false},
      {"covers across band edges",
       [&](S& s, float k) {
         s.Ops.push_back(clip(R(k, 20, 31.5f, 860, 97.25f)));
         s.Ops.push_back(fill(R(k, 30, 20, 800, 120), card, 20 * k));
         s.Ops.push_back(text(s, k, 40, 25, 700, 100, 0));
         s.Ops.push_back(text(s, k, 40, 40, 700, 70, 1));
         s.Ops.push_back(fill(R(k, 10, 33.5f, 840, 90), panel));
         s.Ops.push_back(pop);
         content(s, k);
       },
       true},
  };
  for (float k : {1.0f, 1.5f, 2.0f}) {
    const int W = int(900 * k), H = int(600 * k);
    for (const Case& c : cases) {
      scene::Scene s;
      s.Reset(W, H, {0, 0, 0, 255});
      s.MaskAtlas = scene::NewAtlas(1, 64);
      s.ColorAtlas = scene::NewAtlas(4, 64);
      for (size_t i = 0; i < s.MaskAtlas->Pix.size(); i++) s.MaskAtlas->Pix[i] = uint8_t(i * 29);
      for (size_t i = 0; i < s.ColorAtlas->Pix.size(); i++) s.ColorAtlas->Pix[i] = uint8_t(i * 37);
      s.Text.SubpixelContrast = 0.3f, s.Text.Contrast = 0.2f;
      // The window: its background over all of it, a sidebar in a clip.
      s.Ops.push_back(fillOp({0, 0, float(W), float(H)}, {24, 25, 27, 255}));
      s.Ops.push_back(clip(R(k, 0, 0, 90, 600)));
      s.Ops.push_back(text(s, k, 5, 10, 80, 500, 0));
      s.Ops.push_back(pop);
      c.ops(s, k);
      for (int procs : {1, 8}) {
        Image got, want;
        got.Resize(W, H);
        want.Resize(W, H);
        drawer d, all;
        d.procs = all.procs = procs;
        all.cull = false;
        drawScene(d, got, s);
        drawScene(all, want, s);
        int64_t left = 0;
        for (const auto& r : d.rs) left += r->hiddenOps;
        for (const auto& r : all.rs) EXPECT_EQ(r->hiddenOps, 0) << c.name;
        const std::string at = fmt::format("{} at scale {}, {} workers", c.name, k, procs);
        EXPECT_EQ(left > 0, c.leavesOut) << at;
        // (The pass after a glass panel is a small one's.)
        if (procs == 8 && s.Effects.empty()) { EXPECT_GT(d.lastWorkers, 1) << at; }
        for (int y = 0; y < H; y++)
          for (int x = 0; x < W; x++) ASSERT_EQ(pixelAt(got, x, y), pixelAt(want, x, y)) << at << ", at " << x << "," << y;
        // A damaged part alone, over stale pixels: what is left out there
        // is found within its bands.
        std::fill(got.Pix.begin(), got.Pix.end(), uint8_t(0x5a));
        std::fill(want.Pix.begin(), want.Pix.end(), uint8_t(0x5a));
        scene::Differ diff;
        diff.Reach = 1;
        diff.Diff(s);
        const IntRect part = IntRect::Of(int64_t(130 * k) + 3, int64_t(77 * k) + 1, int64_t(470 * k), int64_t(430 * k));
        d.draw(got, s, part, diff.Bounds());
        all.draw(want, s, part, diff.Bounds());
        for (int y = 0; y < H; y++)
          for (int x = 0; x < W; x++)
            ASSERT_EQ(pixelAt(got, x, y), pixelAt(want, x, y)) << at << ", a part, at " << x << "," << y;
      }
    }
  }
}

// One worker draws a frame in strips of rows; the bytes are those of one
// pass of every op over the whole frame, whatever the strips' height.
TEST(Drawer, OneWorkerStripsMatchOnePass) {
  const int64_t w = 1000, h = 700;
  auto draw = [&](bool effect, int64_t stripBytes) {
    scene::Scene s = busyScene(w, h, effect);
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(s);
    drawer d;
    d.procs = 1;
    d.stripBytes = stripBytes;
    Image img;
    img.Resize(w, h);
    d.draw(img, s, IntRect::Of(0, 0, w, h), diff.Bounds());
    EXPECT_EQ(d.lastWorkers, 1);
    return std::vector<uint8_t>(img.Pix.begin(), img.Pix.end());
  };
  for (bool effect : {false, true}) {
    auto whole = draw(effect, int64_t(1) << 40);
    for (int64_t bytes : {int64_t(1), int64_t(1) << 16, int64_t(1) << 18}) {
      auto striped = draw(effect, bytes);
      ASSERT_EQ(striped.size(), whole.size());
      EXPECT_TRUE(std::equal(striped.begin(), striped.end(), whole.begin())) << effect << " " << bytes;
    }
  }
}

// Renders with eight processors and with one, and says whether the bytes agree.
void renderAfterExitBegan() {
  Renderer one, many;
  one.SetProcessors(1);
  many.SetProcessors(8);
  scene::Scene s = busyScene(1000, 700);
  one.Render(s);
  many.Render(s);
  bool same = one.Image.Pix.size() == many.Image.Pix.size() &&
              std::equal(one.Image.Pix.begin(), one.Image.Pix.end(), many.Image.Pix.begin());
  std::fputs(same ? "same bytes\n" : "different bytes\n", stderr);
}

// At exit the helper threads finish and are joined; a frame drawn after that
// (here from an exit handler registered after a one-worker frame made the
// drawing tables, before any helper was hired) runs every share on the
// drawing thread and gives the same bytes.
TEST(RendererDeathTest, HelpersJoinedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Renderer one;
        one.SetProcessors(1);
        one.Render(busyScene(1000, 700));
        std::atexit(renderAfterExitBegan);
        Renderer r;
        r.SetProcessors(8);
        r.Render(busyScene(1000, 700));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^same bytes\n$");
}

// Several renderers drawing at once share the helper threads.
TEST(Renderer, ConcurrentWindows) {
  Renderer ref;
  ref.SetProcessors(1);
  scene::Scene s = busyScene(900, 600);
  ref.Render(s);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      Renderer r;
      scene::Scene mine = busyScene(900, 600);
      for (int k = 0; k < 3; k++) {
        r.Invalidate();
        r.Render(mine);
        if (!std::equal(ref.Image.Pix.begin(), ref.Image.Pix.end(), r.Image.Pix.begin())) bad++;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Renderer, CanvasesNestedFirstAndOnlyWhenChanged) {
  auto inner = scene::NewCanvas(4, 4);
  inner->Scene->Reset(4, 4, {200, 90, 170, 255});
  auto outer = scene::NewCanvas(8, 8);
  outer->Scene->Reset(8, 8, {0, 0, 0, 0});
  Op im;
  im.Kind = scene::KindImage;
  im.Rect = {0, 0, 8, 8};
  im.Src = {0, 0, 4, 4};
  im.Image = inner;
  outer->Scene->Ops.push_back(im);
  scene::Scene s;
  s.Reset(8, 8, {0, 0, 0, 0});
  im.Image = outer;
  im.Src = {0, 0, 8, 8};
  s.Ops.push_back(im);
  Renderer r;
  r.Render(s);
  // The outer canvas already shows the inner one, in RGBA order.
  ASSERT_EQ(outer->Pix.size(), 8u * 8 * 4);
  for (size_t i = 0; i < outer->Pix.size(); i += 4)
    ASSERT_EQ((Px{outer->Pix[i], outer->Pix[i + 1], outer->Pix[i + 2], outer->Pix[i + 3]}), (Px{200, 90, 170, 255})) << i;
  EXPECT_EQ(pixelAt(r.Image, 3, 3), (Px{170, 90, 200, 255}));
  EXPECT_EQ(inner->PixVersion, inner->Version());
  // Unchanged: not redrawn (a marked byte survives); changed: redrawn.
  inner->Pix[0] = 9;
  Image img;
  img.Resize(8, 8);
  Render(img, s);
  EXPECT_EQ(inner->Pix[0], 9);
  inner->Changed();
  Render(img, s);
  EXPECT_EQ(inner->Pix[0], 200);
}

TEST(Renderer, RestoredImagesAndTheirRace) {
  // Pixels dropped by their owner come back before the bands start; an
  // image whose Restore yields nothing is asked once per op and damaged
  // area, never by the band workers.
  std::atomic<int> calls{0};
  auto good = std::make_shared<scene::Image>();
  good->W = good->H = 1;
  good->Restore = [] { return std::vector<uint8_t>{0, 0, 255, 255}; };
  auto none = std::make_shared<scene::Image>();
  none->W = none->H = 1;
  none->Restore = [&] {
    calls++;
    return std::vector<uint8_t>{};
  };
  scene::Scene s;
  s.Reset(1200, 800, {0, 0, 0, 0});
  Op im;
  im.Kind = scene::KindImage;
  im.Rect = {0, 0, 1200, 800};
  im.Src = {0, 0, 1, 1};
  im.Image = none;
  s.Ops.push_back(im);
  im.Image = good;
  im.Rect = {0, 0, 600, 800};
  s.Ops.push_back(im);
  Op rot = im;
  rot.Transform = Affine::Rotation(10);
  rot.Image = none;
  s.Ops.push_back(rot);
  Renderer r;
  r.SetProcessors(8);
  r.Render(s);
  EXPECT_EQ(calls.load(), 2);  // once per image op that meets the area
  EXPECT_EQ(pixelAt(r.Image, 300, 700), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(r.Image, 900, 700), (Px{0, 0, 0, 0}));
}

// ---- effects ----

struct fakeFX : scene::EffectPixels {
  Vec4 c{};
  bool useBackdrop = false;
  std::atomic<int>* begins = nullptr;
  Rect began;
  void Begin(const scene::EffectOp&, std::span<const uint32_t>, const Rect& r, const std::array<float, 4>&) override {
    began = r;
    if (begins) (*begins)++;
  }
  std::array<float, 4> Color(float, float, const scene::BackdropImage* b) const override {
    if (useBackdrop) {
      if (!b) return {1, 0, 1, 1};
      return {0, 0, 0, 0};
    }
    return c;
  }
};

// An evaluator that shows the backdrop copy as it is.
struct backdropFX : scene::EffectPixels {
  void Begin(const scene::EffectOp&, std::span<const uint32_t>, const Rect&, const std::array<float, 4>&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override {
    if (!b) return {1, 0, 1, 1};
    auto s = b->Sample(x, y);
    return {s[0], s[1], s[2], 1};
  }
};

std::shared_ptr<scene::Effect> effectOf(std::function<std::unique_ptr<scene::EffectPixels>()> f,
                                        bool backdrop = false) {
  auto e = std::make_shared<scene::Effect>();
  e->Pixels = std::move(f);
  e->Backdrop = backdrop;
  return e;
}

Op effectOp(Rect r, int32_t start) {
  Op op;
  op.Kind = scene::KindEffect;
  op.Rect = r;
  op.Start = start;
  return op;
}

TEST(Effect, OpacityAndDirectWrites) {
  auto green = effectOf([] {
    auto f = std::make_unique<fakeFX>();
    f->c = {0, 1, 0, 1};
    return f;
  });
  scene::Scene s;
  s.Reset(20, 10, {0, 0, 0, 0});
  { scene::EffectOp e; e.Effect = green; s.Effects.push_back(e); }
  s.Ops.push_back(effectOp({0, 0, 10, 10}, 0));
  Op half = effectOp({10, 0, 10, 10}, 0);
  half.Opacity = 0.5f;
  s.Ops.push_back(half);
  Image img;
  img.Resize(20, 10);
  Render(img, s);
  EXPECT_EQ(pixelAt(img, 5, 5), (Px{0, 255, 0, 255}));
  EXPECT_EQ(pixelAt(img, 15, 5), (Px{0, 128, 0, 128}));
  // Without a factory, or with a Start outside the list, nothing is drawn.
  scene::Scene t = s;
  t.Effects[0].Effect = effectOf(nullptr);
  t.Ops[1].Start = 5;
  Render(img, t);
  EXPECT_EQ(pixelAt(img, 5, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixelAt(img, 15, 5), (Px{0, 0, 0, 0}));
}

// A colour that changes across the frame, so that every pixel an effect
// draws is told apart.
struct rampFX : scene::EffectPixels {
  void Begin(const scene::EffectOp&, std::span<const uint32_t>, const Rect&, const std::array<float, 4>&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage*) const override {
    return {x / 1000, y / 700, 0.5f, 0.75f};
  }
};

// Effects with continuous corners (round buttons and pills too small for
// their corners, and a card with room) take their coverage from grids the
// renderer keeps from frame to frame: frame after frame, as they move by
// whole pixels and come back, every pixel is the plain rule's, each
// corner's coverage computed afresh.
TEST(Effect, ContinuousCornersFromKeptGridsMatchThePlainRule) {
  const int W = 300, H = 200;
  auto ramp = effectOf([] { return std::make_unique<rampFX>(); });
  struct Box {
    Rect r;
    float radius, opacity;
  };
  const Box boxes[] = {{{20, 10, 64, 64}, 32, 0},
                       {{100.25f, 12.5f, 60, 60}, 30, 0.6f},
                       {{180, 5.5f, 12, 160}, 6, 0},
                       {{60.5f, 95.25f, 150, 90}, 20, 0}};
  auto sceneAt = [&](float dx) {
    scene::Scene s;
    s.Reset(W, H, {30, 60, 90, 255});
    scene::EffectOp e;
    e.Effect = ramp;
    s.Effects.push_back(e);
    for (const Box& b : boxes) {
      Op op = effectOp({b.r.X + dx, b.r.Y, b.r.W, b.r.H}, 0);
      op.Radii = {b.radius, b.radius, b.radius, b.radius};
      op.Continuous = true;
      op.Opacity = b.opacity;
      s.Ops.push_back(op);
    }
    return s;
  };
  Renderer r;
  for (float dx : {0.0f, 0.0f, 3.0f, 7.0f, 0.0f}) {
    const scene::Scene s = sceneAt(dx);
    r.Render(s);
    Renderer blank;
    scene::Scene bg = s;
    bg.Ops.clear();
    blank.Render(bg);
    std::vector<uint8_t> want(blank.Image.Pix.begin(), blank.Image.Pix.end());
    const rampFX fx;
    for (const Op& op : s.Ops) {
      const shape plain = opShape(op);
      const float o = op.Opacity == 0 ? 1 : op.Opacity;
      for (int64_t y = scene::FloorInt(op.Rect.Y); y < scene::CeilInt(double(op.Rect.Y) + op.Rect.H); y++) {
        auto [s0, s1] = solidSpan(plain, float(y), float(y + 1));
        for (int64_t x = scene::FloorInt(op.Rect.X); x < scene::CeilInt(double(op.Rect.X) + op.Rect.W); x++) {
          float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
          float cov = (s0 <= x && x < s1) ? o : o * coverage(plain, cx, cy);
          if (cov > 0) blend(want.data() + y * blank.Image.Stride + 4 * x, cov, fx.Color(cx, cy, nullptr));
        }
      }
    }
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        ASSERT_EQ(pixelAt(r.Image, x, y), (Px{want[size_t(y * blank.Image.Stride + 4 * x)],
                                              want[size_t(y * blank.Image.Stride + 4 * x + 1)],
                                              want[size_t(y * blank.Image.Stride + 4 * x + 2)],
                                              want[size_t(y * blank.Image.Stride + 4 * x + 3)]}))
            << "moved " << dx << " at " << x << "," << y;
  }
}

// The passes after an effect op are banded over what their ops reach, not
// over the frame: by one worker and by eight, the bytes are those of every
// op drawn in turn over the whole frame, for effects and fills above, below
// and beside one another, inside clips opened before an effect and closed
// after it, rounded and cut by the frame's edge.
TEST(Effect, PassesAfterAnEffectReachEveryOpTheyDraw) {
  const int W = 1000, H = 700;
  auto ramp = effectOf([] { return std::make_unique<rampFX>(); });
  scene::Scene s;
  s.Reset(W, H, {0, 0, 0, 255});
  {
    scene::EffectOp e;
    e.Effect = ramp;
    s.Effects.push_back(e);
  }
  s.Ops.push_back(fillOp({0, 0, float(W), float(H)}, {30, 40, 50, 255}));
  s.Ops.push_back(clipOp({50.5f, 40, 600, 520}, {30, 30, 30, 30}));
  s.Ops.push_back(fillOp({40, 30, 300, 200}, {200, 10, 10, 255}));
  Op e1 = effectOp({100.25f, 100, 200, 100}, 0);
  e1.Radii = {20, 20, 20, 20};
  s.Ops.push_back(e1);
  s.Ops.push_back(fillOp({60, 420.5f, 300, 200}, {10, 200, 10, 180}));  // below e1, under the clip's corner
  s.Ops.push_back(popOp());
  s.Ops.push_back(fillOp({800, 10, 150, 600}, {10, 10, 200, 255}));  // beside e1, higher and lower
  s.Ops.push_back(clipOp({700, 600, 250, 80}));
  s.Ops.push_back(effectOp({690, 590, 400, 200}, 0));  // cut by the clip and by the frame
  s.Ops.push_back(fillOp({650, 650, 400, 100}, {250, 250, 0, 128}));
  s.Ops.push_back(popOp());
  s.Ops.push_back(effectOp({0, 0, 30, 30}, 0));  // above everything before it
  s.Ops.push_back(fillOp({10, 680, 100, 40}, {0, 250, 250, 255}));
  raster::Frame want(W, H);
  want.r.clear(s.Clear);
  rampFX fx;
  for (const Op& op : s.Ops) {
    if (op.Kind == scene::KindFill) want.r.fill(op);
    if (op.Kind == scene::KindPushClip) want.r.pushClip(op);
    if (op.Kind == scene::KindPopClip) want.r.popClip();
    if (op.Kind == scene::KindEffect) want.r.effect(op, &fx, nullptr);
  }
  for (int procs : {1, 8}) {
    drawer d;
    d.procs = procs;
    Image img;
    img.Resize(W, H);
    drawScene(d, img, s);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) ASSERT_EQ(pixelAt(img, x, y), want.at(x, y)) << procs << " at " << x << "," << y;
  }
}

TEST(Effect, BackdropSeesWhatIsBeneathAndClipsStayOpen) {
  auto fx = effectOf([] { return std::make_unique<backdropFX>(); }, true);
  scene::Scene s;
  s.Reset(300, 300, {0, 0, 0, 255});
  s.Ops.push_back(clipOp({0, 0, 150, 300}));  // opened before the effect
  s.Ops.push_back(fillOp({0, 0, 300, 300}, {255, 0, 0, 255}));
  { scene::EffectOp e; e.Effect = fx; s.Effects.push_back(e); }
  s.Ops.push_back(effectOp({50, 50, 200, 200}, 0));
  s.Ops.push_back(fillOp({60, 60, 10, 10}, {0, 0, 255, 255}));  // after: drawn over
  s.Ops.push_back(popOp());
  for (int procs : {1, 8}) {
    Renderer r;
    r.SetProcessors(procs);
    r.Render(s);
    EXPECT_EQ(pixelAt(r.Image, 100, 100), (Px{0, 0, 255, 255})) << procs;  // the red backdrop
    EXPECT_EQ(pixelAt(r.Image, 65, 65), (Px{255, 0, 0, 255})) << procs;
    EXPECT_EQ(pixelAt(r.Image, 200, 100), (Px{0, 0, 0, 255})) << procs;  // clipped away
  }
}

TEST(Effect, BeginOncePerEffectOpAndEvaluatorKept) {
  std::atomic<int> begins{0}, made{0};
  auto fx = effectOf([&] {
    made++;
    auto f = std::make_unique<fakeFX>();
    f->c = {0, 0, 1, 1};
    f->begins = &begins;
    return f;
  });
  scene::Scene s;
  s.Reset(600, 600, {0, 0, 0, 0});
  { scene::EffectOp e; e.Effect = fx; s.Effects.push_back(e); }
  s.Ops.push_back(effectOp({0, 0, 600, 300}, 0));
  s.Ops.push_back(effectOp({0, 300, 600, 300}, 0));
  Renderer r;
  r.SetProcessors(8);
  r.Render(s);
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(begins.load(), 2);
  EXPECT_EQ(pixelAt(r.Image, 10, 590), (Px{255, 0, 0, 255}));
  r.Invalidate();
  r.Render(s);
  EXPECT_EQ(made.load(), 1);
}

// A run of backdrop effects drawn again over the same pixels is put back
// from what it drew before; any change it reads, or to the run, draws it
// anew. Every frame equals the same scene drawn by a fresh drawer.
TEST(EffectMemo, PutBackOnlyOverTheSamePixels) {
  auto fx = effectOf([] { return std::make_unique<invertFX>(); }, true);
  const int64_t w = 400, h = 300;
  auto base = [&] {
    scene::Scene s;
    s.Reset(w, h, {240, 240, 230, 255});
    for (int i = 0; i < 12; i++)
      s.Ops.push_back(fillOp({float(i * 31 % 360), float(i * 23), 50, 20}, {uint8_t(i * 20), 90, 200, 255}));
    for (float blur : {3.0f, 9.0f}) {  // stacked: the second reads the first
      scene::EffectOp e;
      e.Effect = fx;
      e.Blur = blur;
      s.Effects.push_back(e);
    }
    Op a = effectOp({60, 40, 200, 180}, 0), b = effectOp({80, 60, 160, 120}, 1);
    a.Radii = {12, 12, 12, 12};
    s.Ops.push_back(a);
    s.Ops.push_back(b);
    s.Ops.push_back(fillOp({100, 100, 30, 30}, {0, 0, 0, 255}));  // over the run
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(scene::Scene&)> change;
    bool putBack;
  } cases[] = {
      {"the same scene", [](scene::Scene&) {}, true},
      {"a fill beneath changes colour", [](scene::Scene& s) { s.Ops[3].Color = {255, 0, 0, 255}; }, false},
      {"a fill within the blur's reach, outside the run",
       [](scene::Scene& s) { s.Ops.insert(s.Ops.begin() + 12, fillOp({45, 30, 8, 8}, {0, 255, 0, 255})); }, false},
      {"a fill far from the run", [](scene::Scene& s) { s.Ops.insert(s.Ops.begin() + 12, fillOp({380, 280, 8, 8}, {0, 255, 0, 255})); }, true},
      {"a fill drawn over the run", [](scene::Scene& s) { s.Ops.back().Color = {0, 0, 255, 255}; }, true},
      {"the second effect's blur", [](scene::Scene& s) { s.Effects[1].Blur = 10; }, false},
      {"the first effect's parameters", [](scene::Scene& s) { s.Effects[0].Params[1] = {1, 0, 0, 0}; }, false},
      {"the second op's rectangle", [](scene::Scene& s) { s.Ops[13].Rect.W -= 1; }, false},
      {"the first op's opacity", [](scene::Scene& s) { s.Ops[12].Opacity = 0.5f; }, false},
      {"the drawn size cuts the backdrops", [](scene::Scene& s) { s.Drawn = {250, 300}; }, false},
      {"the run inside a clip", [](scene::Scene& s) {
         s.Ops.insert(s.Ops.begin() + 12, clipOp({0, 0, 300, 300}));
         s.Ops.push_back(popOp());
       }, false},
  };
  auto bytesOf = [](const scene::Scene& s, drawer& d, Image& img) {
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(s);
    d.draw(img, s, IntRect::Of(0, 0, img.W, img.H), diff.Bounds());
    return std::vector<uint8_t>(img.Pix.begin(), img.Pix.end());
  };
  for (int procs : {1, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(procs));
      scene::Scene s = base(), t = base();
      c.change(t);
      drawer fresh;
      fresh.procs = procs;
      Image want;
      want.Resize(w, h);
      auto wanted = bytesOf(t, fresh, want);
      drawer d;
      d.procs = procs;
      Image img;
      img.Resize(w, h);
      auto first = bytesOf(s, d, img);
      EXPECT_EQ(bytesOf(s, d, img), first);
      ASSERT_EQ(d.memoHits, 1);
      EXPECT_EQ(bytesOf(t, d, img), wanted);
      EXPECT_EQ(d.memoHits, c.putBack ? 2 : 1);
    }
  }
}

// What a memo keeps is let go once its run is no longer drawn.
TEST(EffectMemo, UnusedMemosAreDropped) {
  auto fx = effectOf([] { return std::make_unique<invertFX>(); }, true);
  scene::Scene with;
  with.Reset(200, 100, {240, 240, 230, 255});
  with.Ops.push_back(fillOp({20, 20, 50, 20}, {0, 90, 200, 255}));
  scene::Scene without = with;
  scene::EffectOp e;
  e.Effect = fx;
  e.Blur = 4;
  with.Effects.push_back(e);
  with.Ops.push_back(effectOp({10, 10, 100, 60}, 0));
  drawer d;
  Image img;
  img.Resize(200, 100);
  auto draw = [&](const scene::Scene& s) {
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(s);
    d.draw(img, s, IntRect::Of(0, 0, 200, 100), diff.Bounds());
  };
  draw(with);
  ASSERT_EQ(d.memos.size(), 1u);
  for (uint64_t i = 0; i < drawer::kMemoDraws; i++) draw(without);
  EXPECT_EQ(d.memos.size(), 1u);
  draw(without);
  EXPECT_TRUE(d.memos.empty());
}

// A window's renderer keeps the blurred backdrop of an effect while the ops
// up to it are unchanged: a change drawn over the effect damages only its
// own area and blurs nothing again. A frame that also changes anything
// beneath it (even out of the effect's sight), or the effect, reads the
// backdrop anew over the whole effect, once, and keeps it again. Every frame equals the same scene
// drawn whole.
TEST(KeptBackdrop, OnlyWhatLiesOverTheEffectIsDrawnAgain) {
  auto fx = effectOf([] { return std::make_unique<invertFX>(); }, true);
  const int64_t w = 400, h = 300;
  const IntRect effectBox = IntRect::Of(60, 140, 340, 260);
  auto base = [&] {
    scene::Scene s;
    s.Reset(w, h, {240, 240, 230, 255});
    for (int i = 0; i < 12; i++)
      s.Ops.push_back(fillOp({float(i * 31 % 360), float(i * 23), 50, 20}, {uint8_t(i * 20), 90, 200, 255}));
    scene::EffectOp e;
    e.Effect = fx;
    e.Blur = 12;
    s.Effects.push_back(e);
    Op a = effectOp({60, 140, 280, 120}, 0);
    a.Radii = {14, 14, 14, 14};
    s.Ops.push_back(a);                                            // op 12
    s.Ops.push_back(fillOp({100, 180, 8, 14}, {0, 0, 0, 255}));    // op 13: over it
    s.Ops.push_back(fillOp({300, 20, 30, 30}, {0, 120, 0, 255}));  // op 14: elsewhere
    return s;
  };
  // Whether a frame's damage covers the whole effect, and the backdrops it
  // read.
  struct Expect {
    bool widened;
    int reads;
  };
  struct Case {
    const char* name;
    std::function<void(scene::Scene&)> change;
    Expect changed, after;  // the frame with the change, and the next one
  } cases[] = {
      {"a fill over the effect moves", [](scene::Scene& s) { s.Ops[13].Rect.X += 9; }, {false, 0}, {false, 0}},
      {"a fill is added over the effect",
       [](scene::Scene& s) { s.Ops.insert(s.Ops.begin() + 14, fillOp({200, 200, 8, 14}, {0, 0, 0, 255})); },
       {false, 0}, {false, 0}},
      {"a fill elsewhere above changes", [](scene::Scene& s) { s.Ops[14].Color = {0, 0, 255, 255}; }, {false, 0}, {false, 0}},
      {"a fill beneath the effect changes colour", [](scene::Scene& s) { s.Ops[9].Color = {255, 0, 0, 255}; },
       {true, 1}, {false, 0}},
      // With the fill over the effect back as it was, the effect is drawn
      // again over the same pixels and put back from the run's memo: the
      // next frame reads the backdrop to keep it.
      {"a fill beneath, out of the effect's sight", [](scene::Scene& s) { s.Ops[0].Color = {255, 0, 0, 255}; },
       {true, 0}, {true, 1}},
      {"the effect's blur", [](scene::Scene& s) { s.Effects[0].Blur = 10; }, {true, 1}, {false, 0}},
      {"the effect's rectangle", [](scene::Scene& s) { s.Ops[12].Rect.W -= 2; }, {true, 1}, {false, 0}},
      {"the drawn size cuts the backdrop", [](scene::Scene& s) { s.Drawn = {w, 250}; }, {true, 1}, {false, 0}},
  };
  for (int procs : {1, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(procs));
      Renderer r;
      r.SetProcessors(procs);
      scene::Scene s = base(), t = base();
      c.change(t);
      r.Render(s);
      ASSERT_EQ(r.BackdropReads(), 1);
      // A change over the effect, the case's change, two more changes over
      // the effect.
      scene::Scene over = s, after = t, again = t;
      over.Ops[13].Color = {0, 0, 90, 255};
      after.Ops[13].Color = {90, 0, 0, 255};
      again.Ops[13].Color = {0, 90, 0, 255};
      int64_t reads = 1;
      struct Step {
        const char* name;
        const scene::Scene* frame;
        Expect want;
      } steps[] = {{"before", &over, {false, 0}},
                   {"the change", &t, c.changed},
                   {"after", &after, c.after},
                   {"again", &again, {false, 0}}};
      for (const Step& st : steps) {
        auto damage = r.Render(*st.frame);
        bool covered = std::any_of(damage.begin(), damage.end(), [&](const IntRect& d) { return effectBox.In(d); });
        EXPECT_EQ(covered, st.want.widened) << st.name;
        reads += st.want.reads;
        EXPECT_EQ(r.BackdropReads(), reads) << st.name;
        Image want;
        want.Resize(w, h);
        Render(want, *st.frame);
        EXPECT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin())) << st.name;
      }
    }
  }
}

// The copies a drawer keeps for effect ops, dropped and kept again in
// random sizes as frames whose content moves do, each read straight into
// the buffer it is kept in: each equals the same backdrop read by itself,
// one dropped before gives its memory to the next, a copy that does not fit
// beside those kept in the same draw is not kept (and pushes none of them
// out), and the copies and spare buffers together stay within the bound.
TEST(KeptBackdrop, SpareBuffersTakeTheNextCopies) {
  std::mt19937 rng(29);
  // Large enough that copies at full size come near the bound or past it.
  const int64_t w = 1450, h = 1400;
  Image frame;
  frame.Resize(w, h);
  for (auto& b : frame.Pix) b = uint8_t(rng());
  scene::Scene s;
  s.Reset(w, h, {0, 0, 0, 255});
  drawer d;
  backdrop alone;
  auto bound = [&] {
    size_t bytes = 0;
    for (const auto& k : d.keptBackdrops) bytes += k.img.Pix.capacity() * sizeof(float);
    for (const auto& v : d.spareBackdrops) bytes += v.capacity() * sizeof(float);
    return bytes;
  };
  int kept = 0, left = 0;
  for (int f = 0; f < 24; f++) {
    d.draws++;
    // The frame's effect ops: up to four, each of a random area and step.
    int ops = 1 + int(rng() % 4);
    for (int i = 0; i < ops; i++) {
      SCOPED_TRACE("frame " + std::to_string(f) + " op " + std::to_string(i));
      scene::Backdrop bk;
      bk.Down = 1 << (rng() % 4);
      int64_t x0 = rng() % 200, y0 = rng() % 200;
      bk.Area = IntRect::Of(x0, y0, x0 + 1 + rng() % (w - x0), y0 + 1 + rng() % (h - y0));
      bk.Radius = int(rng() % 3);
      bk.Sigma = 1.5f;
      // Where a spare buffer could hold the copy, the copy takes one (or
      // the buffer of a copy it pushes out).
      size_t need = size_t(bk.Size().X) * size_t(bk.Size().Y) * 4;
      bool room = false;
      std::vector<const float*> held;
      for (const auto& v : d.spareBackdrops) room |= v.capacity() >= need, held.push_back(v.data());
      for (const auto& k : d.keptBackdrops) held.push_back(k.img.Pix.data());
      // This draw's copies so far.
      std::vector<int64_t> now;
      size_t nowBytes = 0;
      for (const auto& k : d.keptBackdrops)
        if (k.used == d.draws) now.push_back(k.op), nowBytes += k.img.Pix.capacity() * sizeof(float);
      drawer::keptBackdrop* k = d.keepBackdrop(s, i, frame, bk);
      if (need * sizeof(float) > drawer::kKeptBackdropBytes ||
          nowBytes + need * sizeof(float) > drawer::kKeptBackdropBytes) {
        EXPECT_EQ(k, nullptr);
        EXPECT_EQ(d.keptBackdropOf(i), nullptr);
        left++;
      } else {
        ASSERT_NE(k, nullptr);
        kept++;
        ASSERT_EQ(k->img.Pix.size(), need);
        EXPECT_EQ(d.keptBackdropOf(i), &k->img);
        if (room) { EXPECT_NE(std::find(held.begin(), held.end(), k->img.Pix.data()), held.end()); }
        d.bd.read(frame, bk.Area, bk.Down, bk.Radius, bk.Sigma, &k->img.Pix);
        alone.read(frame, bk.Area, bk.Down, bk.Radius, bk.Sigma);
        ASSERT_EQ(k->img.Pix.size(), need);
        EXPECT_EQ(std::memcmp(k->img.Pix.data(), alone.img.Pix.data(), need * sizeof(float)), 0);
      }
      for (int64_t op : now) EXPECT_NE(d.keptBackdropOf(op), nullptr) << "op " << op << " pushed out";
      EXPECT_LE(bound(), drawer::kKeptBackdropBytes);
    }
    d.holdBackdrops(s, 0);
    EXPECT_TRUE(d.keptBackdrops.empty());
    EXPECT_LE(bound(), drawer::kKeptBackdropBytes);
    EXPECT_LE(d.spareBackdrops.size(), drawer::kKeptBackdrops);
  }
  // Both ways are taken.
  EXPECT_GT(kept, 10);
  EXPECT_GT(left, 3);
}

// Stacked backdrop effects over content that moves, as a fade's levels
// are: one too large to keep (read into the drawer's own copy every time)
// under two that are kept, each read straight into its kept buffer. Every
// frame equals the same scene drawn whole, and a frame that changes only
// what lies over the effects reads just the one not kept.
TEST(KeptBackdrop, StackedEffectsOverMovingContent) {
  auto fx = effectOf([] { return std::make_unique<invertFX>(); }, true);
  // The full-frame level's copy (one texel a pixel) passes the bound.
  const int64_t w = 1536, h = 1400;
  ASSERT_GT(size_t(w * h) * 4 * sizeof(float), drawer::kKeptBackdropBytes);
  auto scene = [&](int shift, uint8_t over) {
    scene::Scene s;
    s.Reset(w, h, {240, 240, 230, 255});
    for (int i = 0; i < 40; i++)
      s.Ops.push_back(fillOp({float(i * 37 % 1400 + shift), float(i * 34), 80, 26},
                             {uint8_t(i * 20), uint8_t(90 + i), uint8_t(200 - i), 255}));
    const float blurs[] = {1.5f, 12, 40};
    const Rect rects[] = {{0, 0, float(w), float(h)}, {200, 200, 600, 500}, {300, 100, 900, 1000}};
    for (int k = 0; k < 3; k++) {
      scene::EffectOp e;
      e.Effect = fx;
      e.Blur = blurs[k];
      s.Effects.push_back(e);
      s.Ops.push_back(effectOp(rects[k], k));
    }
    s.Ops.push_back(fillOp({500, 400, 60, 40}, {over, 0, 0, 255}));  // over them
    return s;
  };
  struct Step {
    int shift;
    uint8_t over;
    int reads;  // backdrops read, -1: all three
  } steps[] = {{0, 10, -1}, {0, 90, 1}, {3, 90, -1}, {5, 10, -1}, {5, 200, 1}, {5, 30, 1}};
  for (int procs : {1, 8}) {
    Renderer r;
    r.SetProcessors(procs);
    int64_t reads = 0;
    for (const Step& st : steps) {
      SCOPED_TRACE("workers " + std::to_string(procs) + " shift " + std::to_string(st.shift) + " over " +
                   std::to_string(st.over));
      scene::Scene s = scene(st.shift, st.over);
      r.Render(s);
      reads += st.reads < 0 ? 3 : st.reads;
      EXPECT_EQ(r.BackdropReads(), reads);
      Image want;
      want.Resize(w, h);
      Render(want, s);
      EXPECT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin()));
    }
  }
}

// Effects that sample their backdrop in place keep their copies while
// what lies beneath them changes (a spinner turning under a frosted card
// over the whole window): frame after frame the copy is averaged and
// blurred again only where the change reaches, the damage stays near the
// change, and every frame equals the same scene drawn whole. Each case runs
// several frames of moving content beneath, at one worker and at eight.
TEST(KeptBackdrop, StaleCopiesMendedWhereThePixelsBeneathChange) {
  const int64_t w = 420, h = 300;
  struct Spin {
    float x, y, size;
  };
  struct Level {
    Rect r;
    float blur;
    bool contained;
  };
  struct Case {
    const char* name;
    std::vector<Spin> spins;    // fills beneath that move and change colour every frame
    std::vector<Level> levels;  // backdrop effects over them, bottom first
    bool local;                 // the damage stays away from the whole frame
  } cases[] = {
      {"a spinner under a card over the window", {{60, 70, 14}}, {{{0, 0, 420, 300}, 4, false}}, true},
      {"a coarser blur", {{200, 120, 20}}, {{{0, 0, 420, 300}, 12, false}}, true},
      {"the coarsest, reaching most of the frame", {{200, 120, 20}}, {{{0, 0, 420, 300}, 40, false}}, false},
      {"two far apart", {{20, 30, 12}, {380, 250, 12}}, {{{0, 0, 420, 300}, 4, false}}, true},
      {"at the frame's corners", {{0, 0, 9}, {411, 291, 9}}, {{{0, 0, 420, 300}, 12, false}}, true},
      {"stacked levels", {{150, 100, 16}}, {{{0, 0, 420, 300}, 4, false}, {{100, 60, 200, 150}, 12, false}}, true},
      {"a contained card", {{150, 100, 16}}, {{{100, 60, 200, 150}, 12, true}}, true},
      {"beneath the backdrop beside the card",
       {{95, 100, 4}},
       {{{100, 60, 200, 150}, 12, false}},
       false},
      {"more than the damage list holds",
       {{10, 10, 6}, {60, 10, 6}, {110, 10, 6}, {160, 10, 6}, {210, 10, 6}, {260, 10, 6}, {310, 10, 6},
        {360, 10, 6}, {10, 200, 6}, {110, 200, 6}, {210, 200, 6}, {310, 200, 6}},
       {{{0, 0, 420, 300}, 4, false}},
       true},
  };
  auto fx = effectOf([] { return std::make_unique<invertFX>(); }, true);
  fx->SamplesInPlace = true;
  auto box = effectOf([] { return std::make_unique<invertFX>(); }, true);
  box->SamplesInPlace = true;
  box->Contained = true;
  for (int procs : {1, 8})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(procs));
      auto sceneAt = [&](int frame) {
        scene::Scene s;
        s.Reset(w, h, {240, 240, 230, 255});
        for (int i = 0; i < 10; i++)
          s.Ops.push_back(fillOp({float(i * 41 % 380), float(i * 29), 60, 24}, {uint8_t(i * 25), 90, 200, 255}));
        for (size_t k = 0; k < c.spins.size(); k++) {
          const Spin& p = c.spins[k];
          float dx = float((frame * 3 + int(k)) % 5) - 2;
          s.Ops.push_back(fillOp({p.x + dx, p.y, p.size, p.size}, {uint8_t(frame * 40), uint8_t(k * 60), 30, 255}));
        }
        for (size_t k = 0; k < c.levels.size(); k++) {
          scene::EffectOp e;
          e.Effect = c.levels[k].contained ? box : fx;
          e.Blur = c.levels[k].blur;
          s.Effects.push_back(e);
          s.Ops.push_back(effectOp(c.levels[k].r, int32_t(k)));
        }
        s.Ops.push_back(fillOp({170, 130, 80, 40}, {255, 255, 255, 255}));  // the card's face
        return s;
      };
      Renderer r;
      r.SetProcessors(procs);
      r.Render(sceneAt(0));
      const int64_t reads = r.BackdropReads();
      for (int frame = 1; frame <= 6; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        scene::Scene s = sceneAt(frame);
        std::vector<IntRect> damage = r.Render(s);
        int64_t area = 0;
        for (const IntRect& d : damage) area += d.Dx() * d.Dy();
        if (c.local) {
          EXPECT_LT(area, w * h / 4);
          EXPECT_EQ(r.BackdropReads(), reads);
        }
        Image want;
        want.Resize(w, h);
        Render(want, s);
        ASSERT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin()));
      }
    }
}

// A window's renderer works out a shadow's blur once per row and takes it
// from its mask while the shadow keeps its shape: frames that draw it again
// for a change over it, in its colour or in a clip across it blur nothing
// again; a shadow moved or resized is worked out anew. Every frame equals
// the same scene drawn whole.
TEST(ShadowMask, BlurWorkedOutOncePerShape) {
  // Large enough for two workers on the first, whole frame.
  const int64_t w = 800, h = 400;
  Op plain;
  plain.Kind = scene::KindShadow;
  plain.Rect = {80, 90.5f, 220, 110};
  plain.Radii = {14, 14, 14, 14};
  plain.Blur = 28;
  plain.Color = {0, 0, 0, 41};
  Op cast = plain;
  cast.Cast = {86, 94, 208, 100};
  cast.CastRadii = {12, 12, 12, 12};
  cast.Blur = 16;
  Op smooth = plain;
  smooth.Continuous = true;
  smooth.Radii = {30, 30, 30, 30};
  smooth.Rect.X = 79.25f;
  Op square = plain;
  square.Radii = {};
  square.Blur = 6;
  struct Change {
    const char* name;
    std::function<void(scene::Scene&)> apply;  // on ops {clip, fill, shadow, pop, fill over}
    bool blursAgain;
  } changes[] = {
      {"a fill over the shadow's edge", [](scene::Scene& s) { s.Ops[4].Rect.X += 5; }, false},
      {"the shadow's colour", [](scene::Scene& s) { s.Ops[2].Color = {40, 0, 90, 120}; }, false},
      {"the shadow's opacity", [](scene::Scene& s) { s.Ops[2].Opacity = 0.5f; }, false},
      {"the clip across it", [](scene::Scene& s) { s.Ops[0].Rect.W -= 60; s.Ops[0].Radii = {20, 20, 20, 20}; }, false},
      {"the shadow moved by a pixel", [](scene::Scene& s) { s.Ops[2].Rect.X += 1; s.Ops[2].Cast.X += 1; }, true},
      {"the shadow's blur", [](scene::Scene& s) { s.Ops[2].Blur += 2; }, true},
      {"the shadow's radii", [](scene::Scene& s) { s.Ops[2].Radii[0] += 2; }, true},
  };
  for (const Op& sh : {plain, cast, smooth, square}) {
    for (int procs : {1, 8}) {
      for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.name) + ", blur " + std::to_string(sh.Blur) + ", workers " + std::to_string(procs));
        scene::Scene s;
        s.Reset(w, h, {240, 240, 230, 255});
        s.Ops.push_back(clipOp({10, 10, 380, 280}, {8, 8, 8, 8}));
        s.Ops.push_back(fillOp({0, 150, 400, 40}, {20, 90, 200, 255}));
        s.Ops.push_back(sh);
        s.Ops.push_back(popOp());
        s.Ops.push_back(fillOp({60, 100, 6, 12}, {0, 0, 0, 255}));
        scene::Scene t = s, after = s;
        c.apply(t);
        c.apply(after);
        after.Ops[4].Color = {200, 0, 0, 255};
        Renderer r;
        r.SetProcessors(procs);
        r.Render(s);
        int64_t rows = r.ShadowRows();
        ASSERT_GT(rows, 0);
        for (const scene::Scene* f : {&t, &after}) {
          const char* step = f == &t ? "the change" : "after";
          r.Render(*f);
          if (f == &t && c.blursAgain)
            EXPECT_GT(r.ShadowRows(), rows) << step;
          else
            EXPECT_EQ(r.ShadowRows(), rows) << step;
          rows = r.ShadowRows();
          Image want;
          want.Resize(w, h);
          Render(want, *f);
          EXPECT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin())) << step;
        }
      }
    }
  }
}

// A window of many small blurred shadows (the glows of a list's status
// dots) keeps each one's blur: a frame that changes something beside them
// works none out again, at one worker and at eight.
TEST(ShadowMask, ManyShadowsKeptAcrossFrames) {
  const int64_t w = 600, h = 400;
  for (int procs : {1, 8}) {
    SCOPED_TRACE("workers " + std::to_string(procs));
    scene::Scene s;
    s.Reset(w, h, {240, 240, 230, 255});
    for (int i = 0; i < 60; i++) {
      Op glow;
      glow.Kind = scene::KindShadow;
      glow.Rect = {float(20 + (i % 10) * 55), float(20 + (i / 10) * 60), 7, 7};
      glow.Radii = {3.5f, 3.5f, 3.5f, 3.5f};
      glow.Blur = 6;
      glow.Color = {40, 180, 90, 120};
      s.Ops.push_back(glow);
    }
    s.Ops.push_back(fillOp({0, 380, 40, 10}, {0, 0, 0, 255}));
    Renderer r;
    r.SetProcessors(procs);
    r.Render(s);
    const int64_t rows = r.ShadowRows();
    ASSERT_GT(rows, 0);
    // A whole frame again (as after a resize of damage past half the
    // window), then a small change: no blur is worked out again.
    r.Invalidate();
    r.Render(s);
    EXPECT_EQ(r.ShadowRows(), rows);
    scene::Scene t = s;
    t.Ops.back().Rect.X += 4;
    r.Render(t);
    EXPECT_EQ(r.ShadowRows(), rows);
    Image want;
    want.Resize(w, h);
    Render(want, t);
    EXPECT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), r.Image.Pix.begin()));
  }
}

TEST(Backdrop, SizesAverageAndBlur) {
  Image frame;
  frame.Resize(10, 7);
  for (int64_t y = 0; y < 7; y++)
    for (int64_t x = 0; x < 10; x++) {
      uint8_t* p = frame.Pix.data() + y * frame.Stride + 4 * x;
      p[0] = uint8_t(y * 30), p[1] = 0, p[2] = uint8_t(x * 20), p[3] = 255;
    }
  backdrop b;
  b.read(frame, IntRect::Of(0, 0, 10, 7), 2, 0, 0);
  EXPECT_EQ(b.img.W, 5);
  EXPECT_EQ(b.img.H, 4);
  // Last row: frame row 6 averaged with itself; blue is byte 0, stored third.
  EXPECT_FLOAT_EQ(b.img.Pix[(3 * 5 + 0) * 4 + 2], float(q(180.0f / 255.0f)) / 255.0f);
  EXPECT_FLOAT_EQ(b.img.Pix[(0 * 5 + 1) * 4 + 0], float(q((40.0f + 60.0f) / 2 / 255.0f)) / 255.0f);
  // A uniform area stays uniform up to its edges when blurred.
  Image flat;
  flat.Resize(200, 200);
  for (size_t i = 0; i < flat.Pix.size(); i += 4) flat.Pix[i] = 51, flat.Pix[i + 3] = 255;
  b.read(flat, IntRect::Of(0, 0, 200, 200), 1, 6, 2);
  for (size_t i = 0; i < b.img.Pix.size(); i += 4) {
    ASSERT_FLOAT_EQ(b.img.Pix[i + 2], 0.2f);
    ASSERT_FLOAT_EQ(b.img.Pix[i + 3], 1.0f);
  }
  b.read(flat, IntRect::Of(5, 5, 5, 9), 2, 1, 1);
  EXPECT_TRUE(b.img.Pix.empty());
}

TEST(Backdrop, CopiesFollowTheRuleBitForBit) {
  Image frame;
  frame.Resize(203, 61);
  std::mt19937 rng(11);
  for (auto& b : frame.Pix) b = uint8_t(rng());
  struct {
    IntRect area;
    int down, radius;
    float sigma;
  } cases[] = {
      {IntRect::Of(0, 0, 203, 61), 1, 6, 1.9f},   // full size, the largest first
      {IntRect::Of(3, 2, 200, 59), 2, 10, 3.2f},  // odd sizes: the last row and column repeat
      {IntRect::Of(7, 5, 190, 60), 4, 9, 3.1f},
      {IntRect::Of(1, 1, 203, 61), 8, 23, 7.5f},  // a kernel wider than the copy
      {IntRect::Of(10, 4, 27, 13), 8, 2, 0.8f},   // a single texel row
      {IntRect::Of(0, 0, 203, 61), 1, 0, 0},      // averaging only, after smaller copies
  };
  backdrop b;
  for (const auto& c : cases) {
    b.read(frame, c.area, c.down, c.radius, c.sigma);
    std::vector<float> want = backdropByRule(frame, c.area, c.down, c.radius, c.sigma);
    ASSERT_GE(b.img.Pix.size(), want.size());
    EXPECT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
    EXPECT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0)
        << "down " << c.down << " radius " << c.radius;
  }
}

// Copies of random areas of a random frame, one backdrop reading them in
// turn (its buffers only grow, so each copy lands on the last one's
// texels), at every step down and with kernels up to wider than the copy,
// on one worker and on eight: each follows the rule bit for bit.
TEST(Backdrop, RandomAreasFollowTheRuleBitForBit) {
  std::mt19937 rng(23);
  Image frame;
  frame.Resize(331, 197);
  for (auto& b : frame.Pix) b = uint8_t(rng());
  // Flat stretches too, where sums of equal texels meet half-way points.
  for (int64_t y = 40; y < 90; y++)
    std::memset(frame.Pix.data() + y * frame.Stride + 4 * 50, 0xb7, 4 * 120);
  for (int procs : {1, 8}) {
    backdrop b;
    b.procs = procs;
    for (int trial = 0; trial < 40; trial++) {
      const int downs[] = {1, 2, 4, 8, 3};
      int d = downs[rng() % 5];
      int64_t x0 = rng() % 200, y0 = rng() % 120;
      int64_t x1 = std::min<int64_t>(frame.W, x0 + 1 + rng() % 260), y1 = std::min<int64_t>(frame.H, y0 + 1 + rng() % 200);
      IntRect area = IntRect::Of(x0, y0, x1, y1);
      int R = int(rng() % 26);
      float sigma = R == 0 ? 0 : 0.4f + float(rng() % 1000) / 1000.0f * float(R) / 2.5f;
      b.read(frame, area, d, R, sigma);
      std::vector<float> want = backdropByRule(frame, area, d, R, sigma);
      ASSERT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
      ASSERT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0)
          << "workers " << procs << " area " << x0 << "," << y0 << " to " << x1 << "," << y1 << " down " << d
          << " radius " << R << " sigma " << sigma;
    }
  }
}

// Texels whose mean lies on, or one or two sums beside, a half-way point
// between bytes, with bright pixels (where the float sums stray furthest):
// the copy still follows the rule.
TEST(Backdrop, TexelsBesideHalfWayFollowTheRule) {
  std::mt19937 rng(3);
  for (int d : {4, 8}) {
    const int n = d * d;
    Image frame;
    frame.Resize(16 * d + 3, 6 * d + 1);
    for (int64_t ty = 0; ty * d < frame.H; ty++)
      for (int64_t tx = 0; tx * d < frame.W; tx++)
        for (int c = 0; c < 4; c++) {
          // A base byte, then 1 added to n/2 + δ of the texel's pixels.
          int base = 160 + int(rng() % 60), extra = n / 2 + int(rng() % 5) - 2;
          for (int k = 0; k < n; k++) {
            int64_t x = tx * d + k % d, y = ty * d + k / d;
            if (x >= frame.W || y >= frame.H) continue;
            frame.Pix[size_t(y * frame.Stride + 4 * x + c)] = uint8_t(base + (k < extra ? 1 : 0));
          }
        }
    backdrop b;
    for (IntRect area : {IntRect::Of(0, 0, frame.W, frame.H), IntRect::Of(0, 0, 16 * d, 6 * d)}) {
      b.read(frame, area, d, 0, 0);
      std::vector<float> want = backdropByRule(frame, area, d, 0, 0);
      ASSERT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
      EXPECT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0) << "down " << d;
    }
  }
}

TEST(BlurImage, FadesAtEdgesAndSkipsVideo) {
  auto img = scene::NewImageRGBA(16, 16, std::vector<uint8_t>(16 * 16 * 4, 255));
  blurredImage bi = blurImage(*img, {0, 0, 16, 16}, 3);
  ASSERT_GT(bi.img->W, 0);
  EXPECT_LT(bi.img->Pix[3], 255);
  size_t mid = size_t((bi.img->H / 2 * bi.img->W + bi.img->W / 2) * 4);
  EXPECT_GT(bi.img->Pix[mid + 3], bi.img->Pix[3]);
  // Too small a source or too few pixels: a 0 × 0 copy.
  EXPECT_EQ(blurImage(*img, {0, 0, 0, 16}, 3).img->W, 0);
  auto shortPix = scene::NewImageRGBA(16, 16, std::vector<uint8_t>(10));
  EXPECT_EQ(blurImage(*shortPix, {0, 0, 16, 16}, 3).img->W, 0);
  scene::Scene s;
  s.Reset(40, 40, {0, 0, 0, 0});
  Op im;
  im.Kind = scene::KindImage;
  im.Rect = {0, 0, 16, 16};
  im.Src = {0, 0, 16, 16};
  im.Image = img;
  im.Blur = 3;
  s.Ops.push_back(im);
  std::vector<IntRect> bounds = {IntRect::Of(0, 0, 17, 17)};
  blurredList list = blurImages(s, IntRect::Of(0, 0, 40, 40), bounds);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].has_value());
  auto nv12 = std::make_shared<scene::Surface>();
  img->Surface = nv12;
  EXPECT_TRUE(blurImages(s, IntRect::Of(0, 0, 40, 40), bounds).empty());
}

TEST(BlurLine, LeavesOutSamplesBeyondTheEnds) {
  std::vector<float> src(4 * 5, 1.0f), out(4 * 5);
  std::vector<float> w = {1, 1};
  blurLine(out.data(), src.data(), w, 4, 0, 5, 3);
  EXPECT_FLOAT_EQ(out[0], float(q(2.0f / 3)) / 255.0f);
  EXPECT_FLOAT_EQ(out[8], 1.0f);
}

// opaqueArea answers whether every pixel of the rectangle (cut to the
// image) has alpha 255, as a look at each pixel does: widths around the
// 16- and 64-pixel blocks, rectangles at the image's edges, whole rows
// (looked at as one run), a padded stride, and one pixel of alpha 254 or 0
// at the first, last, a block's edge and a tail's place, or just outside.
TEST(OpaqueArea, EveryPixelIsLookedAt) {
  struct {
    int64_t w, h, stride;  // stride in pixels
  } images[] = {{1, 1, 1}, {17, 5, 17}, {64, 3, 64}, {203, 7, 203}, {203, 7, 211}, {1000, 4, 1000}};
  for (const auto& im : images) {
    Image img;
    img.Resize(im.stride, im.h);
    img.W = im.w, img.Stride = 4 * im.stride;
    for (size_t i = 0; i < img.Pix.size(); i++) img.Pix[i] = i % 4 == 3 ? 255 : uint8_t(i * 7);
    const IntRect rects[] = {IntRect::Of(0, 0, im.w, im.h), IntRect::Of(1, 1, im.w - 1, im.h),
                             IntRect::Of(0, im.h - 1, std::min<int64_t>(im.w, 79), im.h),
                             IntRect::Of(im.w / 3, 0, im.w, im.h), IntRect::Of(-5, -5, im.w + 9, im.h + 2)};
    for (const IntRect& r : rects) {
      const IntRect a = r.Intersect(IntRect::Of(0, 0, im.w, im.h));
      auto truth = [&] {
        for (int64_t y = a.Min.Y; y < a.Max.Y; y++)
          for (int64_t x = a.Min.X; x < a.Max.X; x++)
            if (img.Pix[size_t(y * img.Stride + 4 * x + 3)] != 255) return false;
        return true;
      };
      SCOPED_TRACE(testing::Message() << im.w << "x" << im.h << " stride " << im.stride << " rect " << r.Min.X << ","
                                      << r.Min.Y << "-" << r.Max.X << "," << r.Max.Y);
      EXPECT_TRUE(opaqueArea(img, r));
      for (int64_t y = 0; y < im.h; y++)
        for (int64_t x : {int64_t(0), im.w - 1, int64_t(15), int64_t(16), int64_t(63), int64_t(64), im.w - 2,
                          a.Min.X - 1, a.Max.X, im.stride - 1}) {
          if (x < 0 || x >= im.stride) continue;
          for (uint8_t v : {uint8_t(254), uint8_t(0)}) {
            uint8_t& alpha = img.Pix[size_t(y * img.Stride + 4 * x + 3)];
            alpha = v;
            EXPECT_EQ(opaqueArea(img, r), truth()) << "alpha " << int(v) << " at " << x << "," << y;
            alpha = 255;
          }
        }
    }
  }
}

}  // namespace
}  // namespace ruvo::raster
