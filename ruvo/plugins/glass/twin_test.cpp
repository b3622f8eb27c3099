// The effects' Metal code, run as its C++ twin by the GPU evaluator, against
// the CPU renderer's pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/plugins/glass/blur.h"
#include "ruvo/plugins/glass/glass.h"
#include "ruvo/plugins/glass/testing.h"
#include "testing/gpu/eval.h"

namespace ruvo::plugins::glass {
namespace {

using testutil::addBlur;
using testutil::addEffect;

const int W = 96, H = 64;

// Blocks of colour and a thin white bar to blur and refract.
scene::Scene backdropScene() {
  scene::Scene s;
  s.Width = W, s.Height = H;
  s.Clear = {20, 30, 40, 255};
  auto fill = [&](scene::Rect r, scene::Color c) { s.Ops.push_back(testutil::fillOp(r, c)); };
  fill({0, 0, 32, 64}, {220, 40, 30, 255});
  fill({32, 0, 32, 32}, {30, 200, 60, 255});
  fill({64, 16, 32, 48}, {40, 60, 230, 255});
  fill({10, 40, 76, 3}, {255, 255, 255, 255});
  return s;
}

// Largest channel difference between the evaluator's and the CPU
// renderer's frame, in 255ths; also how many effect pixels differ from the
// frame without effects (the effect did something).
struct diff {
  int worst = 0;
  int changed = 0;
};

diff compare(const scene::Scene& s) {
  raster::Renderer cpu;
  cpu.Render(s);
  testkit::gpu::Evaluator ev;
  gpu::Builder b;
  raster::Image img;
  ev.Render(b, s, img);
  EXPECT_EQ(ev.Untwinned(), 0);
  scene::Scene plain = s;
  plain.Ops.erase(std::remove_if(plain.Ops.begin(), plain.Ops.end(),
                                 [](const scene::Op& o) { return o.Kind == scene::KindEffect; }),
                  plain.Ops.end());
  raster::Renderer bare;
  bare.Render(plain);
  diff d;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      bool changed = false;
      for (int k = 0; k < 4; k++) {
        size_t i = size_t(y * img.Stride + 4 * x + k);
        size_t j = size_t(y * cpu.Image.Stride + 4 * x + k);
        d.worst = std::max(d.worst, std::abs(int(img.Pix[i]) - int(cpu.Image.Pix[j])));
        changed = changed || std::abs(int(cpu.Image.Pix[j]) - int(bare.Image.Pix[j])) > 3;
      }
      d.changed += changed;
    }
  return d;
}

TEST(Twin, EffectsHaveTwins) {
  EXPECT_TRUE(testkit::gpu::Evaluator::HasTwin(*BlurEffect()));
  EXPECT_TRUE(testkit::gpu::Evaluator::HasTwin(*ContainedBlurEffect()));
  EXPECT_TRUE(testkit::gpu::Evaluator::HasTwin(*GlassEffect()));
  scene::Effect other = *GlassEffect();
  other.Metal.Source += " ";
  EXPECT_FALSE(testkit::gpu::Evaluator::HasTwin(other));
}

TEST(Twin, BlurMatchesTheCPU) {
  ui::LinearGradient fade;
  fade.From = {0, 0, 0, 255};
  fade.To = {0, 0, 0, 0};
  fade.Angle = 90;
  scene::Rect r{8, 6, 80, 52};
  std::array<float, 4> round{10, 10, 10, 10};
  struct {
    const char* name;
    std::vector<blurOp> ops;
    std::array<float, 4> radii;
  } cases[] = {
      {"uniform", blurOps(true, nullptr, false, r, 8), {}},
      {"masked", blurOps(true, &fade, false, r, 16), {}},
      {"masked, rounded", blurOps(false, &fade, false, r, 16), round},
      {"contained", blurOps(false, nullptr, true, r, 10), round},
  };
  for (auto& c : cases) {
    scene::Scene s = backdropScene();
    addBlur(s, c.ops, c.radii);
    diff d = compare(s);
    EXPECT_LE(d.worst, 3) << c.name;
    EXPECT_GT(d.changed, 500) << c.name;
  }
}

TEST(Twin, GlassMatchesTheCPU) {
  material base;
  base.bezel = 10, base.refraction = 6, base.rim = 0.4f, base.rimWidth = 1.5f;
  base.low = 0.1f, base.high = 0.9f, base.curve = 1, base.saturation = 1.2f;
  base.tint = {0.9f, 0.95f, 1, 0.2f};
  material noBezel = base, noRim = base, curved = base, blurred = base;
  noBezel.bezel = 0;
  noRim.rim = 0;
  curved.curve = 2.2f;
  blurred.blur = 6;
  struct {
    const char* name;
    material m;
  } cases[] = {
      {"bezel 0", noBezel}, {"rim 0", noRim}, {"curve 1", base}, {"curve 2.2", curved}, {"blurred", blurred},
  };
  scene::Rect r{6, 4, 84, 56};
  for (auto& c : cases) {
    scene::Scene s = backdropScene();
    addEffect(s, GlassOp(c.m, 0.6f, -0.8f), r, {14, 14, 14, 14});
    diff d = compare(s);
    EXPECT_LE(d.worst, 3) << c.name;
    EXPECT_GT(d.changed, 1000) << c.name;
  }
}

TEST(Twin, GlassShiftOnTheEvaluator) {
  // A red ramp, 2/255 a pixel, so a pixel's colour tells where it was read.
  scene::Scene s;
  s.Width = W, s.Height = H;
  s.Clear = {0, 0, 0, 255};
  for (int x = 0; x < W; x++) {
    scene::Op o;
    o.Kind = scene::KindFill;
    o.Rect = {float(x), 0, 1, float(H)};
    o.Color = {uint8_t(2 * x), 100, 50, 255};
    s.Ops.push_back(o);
  }
  // The identity tone, no tint, no rim, no blur: only the refraction moves
  // the colour. The left edge runs through the centres of column 20.
  material m;
  m.bezel = 10, m.refraction = 8;
  addEffect(s, GlassOp(m, 0, 1), {20.5f, 8, 60, 40}, {});
  testkit::gpu::Evaluator ev;
  gpu::Builder b;
  raster::Image img;
  ev.Render(b, s, img);
  auto red = [&](int x) { return int(img.Pix[size_t(28 * img.Stride + 4 * x + 2)]); };
  // At the bezel (column 30, t = 10): read in place.
  EXPECT_NEAR(red(30), 60, 1);
  // At the edge (t = 0, half covered over column 20's own red 40): read
  // the whole refraction further in, at column 28.
  EXPECT_NEAR(2 * red(20) - 40, 56, 3);
  // Inside, beyond the bezel: in place.
  EXPECT_NEAR(red(50), 100, 1);
}

TEST(Twin, WideTintOnlyOnTheWideTarget) {
  material m;
  m.tint = {1, 0, 0, 1};      // opaque red over sRGB targets
  m.wideTint = {0, 1, 0, 1};  // opaque green where colours go wide
  scene::Scene s = backdropScene();
  addEffect(s, GlassOp(m, 0, 1), {20, 20, 40, 20}, {});
  testkit::gpu::Evaluator ev;
  gpu::Builder narrow;
  raster::Image img;
  ev.Render(narrow, s, img);
  const uint8_t* p = &img.Pix[size_t(30 * img.Stride + 4 * 40)];
  EXPECT_EQ(p[2], 255);  // red
  EXPECT_EQ(p[1], 0);
  gpu::Builder wide;
  wide.Wide = true;
  testkit::gpu::Evaluator ev2;
  ev2.Attach(wide);
  wide.Build(s, ev2.Lookup());
  std::vector<std::array<float, 4>> px;
  ev2.DrawWide(wide, s, px);
  const auto& q = px[size_t(30 * W + 40)];
  EXPECT_NEAR(q[0], 0, 1e-3);
  EXPECT_NEAR(q[1], 1, 1e-3);
  // The CPU renderer keeps sRGB: red.
  raster::Renderer cpu;
  cpu.Render(s);
  EXPECT_EQ(cpu.Image.Pix[size_t(30 * cpu.Image.Stride + 4 * 40 + 2)], 255);
}

TEST(Twin, BackdropTexelReadsAreCounted) {
  scene::Scene s = backdropScene();
  addBlur(s, blurOps(true, nullptr, true, {0, 0, 32, 32}, 8), {});
  testkit::gpu::Evaluator ev;
  gpu::Builder b;
  raster::Image img;
  ev.Render(b, s, img);
  // At least the four texels of every bilinear backdrop sample.
  EXPECT_GE(ev.TexelReads(), 4 * 32 * 32);
}

}  // namespace
}  // namespace ruvo::plugins::glass
