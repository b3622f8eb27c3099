// The shader's coverage rules as drawn by the evaluator: exact areas at
// square edges, sixteenths under a rotation, skipped clips, video levels
// and pixelated edges.
#include "testing/gpu/eval.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/scene/image.h"

namespace testkit::gpu {
namespace {

using ruvo::gpu::Builder;
namespace scene = ruvo::scene;

// The white ground lets a test read coverage straight from a channel: black over it leaves 255 ×
// (1 − coverage), so 255 means untouched and 0 means fully covered.
scene::Scene white(int w, int h) {
  scene::Scene s;
  s.Width = w, s.Height = h;
  s.Clear = {255, 255, 255, 255};
  return s;
}

scene::Op fill(scene::Rect r) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = {0, 0, 0, 255};
  return op;
}

// Red channel at (x, y).
int red(const ruvo::raster::Image& img, int x, int y) {
  return img.Pix[size_t(y * img.Stride + 4 * x + 2)];
}

// The line spans x from 10.25 to 11.25, so pixel 10 keeps 255 × 0.25 = 63.75 (stored as 64) and
// pixel 11 keeps 255 × 0.75 = 191.25 (stored as 191). The pixels on both sides must stay exactly
// white.
TEST(Shader, ThinLineTakesItsArea) {
  scene::Scene s = white(24, 4);
  s.Ops.push_back(fill({10.25f, 0, 1, 4}));
  Evaluator ev;
  Builder b;
  ruvo::raster::Image img;
  ev.Render(b, s, img);
  EXPECT_EQ(red(img, 9, 1), 255);
  EXPECT_EQ(red(img, 10, 1), 64);   // 0.75 covered
  EXPECT_EQ(red(img, 11, 1), 191);  // 0.25 covered
  EXPECT_EQ(red(img, 12, 1), 255);
}

TEST(Shader, RotatedEdgesInSixteenths) {
  scene::Scene s = white(40, 40);
  scene::Op op = fill({-10, -10, 20, 20});
  // The rectangle is centred on the origin, so the rotation turns it about its own centre before
  // the translation moves it to the middle of the target.
  op.Transform = scene::Affine::Translation(20, 20).Mul(scene::Affine::Rotation(45));
  s.Ops.push_back(op);
  Evaluator ev;
  Builder b;
  ruvo::raster::Image img;
  ev.Render(b, s, img);
  int partial = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) {
      int v = red(img, x, y);
      // Turns the channel back into coverage counted in sixteenths. An 8-bit channel can be off by
      // half a level, which is 0.5 / 255 × 16 ≈ 0.03 here, hence the tolerance on the next line.
      float k = (255.0f - float(v)) / 255.0f * 16.0f;
      EXPECT_NEAR(k, std::round(k), 0.5f / 255.0f * 16.0f + 1e-3f) << x << ", " << y;
      if (v != 0 && v != 255) partial++;
    }
  // Pixels of 0 and 255 are whole sixteenths too, so a blank target or hard edges would pass the
  // loop; this demands real partial coverage.
  EXPECT_GT(partial, 40);
}

// The instance and batch are written by hand and go to Draw without Build, so the clip mode in the
// last component of Transform1 can be set directly. With mode 0 the clip hides the fill at (8, 8);
// with mode 3 the same rectangle has no effect.
TEST(Shader, SkippedClipIgnoresItsRectangle) {
  for (float mode : {0.0f, 3.0f}) {
    scene::Scene s = white(16, 16);
    Builder b;
    ruvo::gpu::Instance in;
    in.Rect = {2, 2, 12, 12};
    in.Color = {0, 0, 0, 1};
    in.Params = {0, 0, 0, 1};
    in.Clip = {0, 0, 1, 1};  // holds nothing of the fill
    in.Transform0 = {1, 0, 0, 0};
    in.Transform1 = {0, 1, 0, mode};
    b.Instances = {in};
    ruvo::gpu::Batch bt;
    bt.Count = 1;
    bt.Scissor = {0, 0, 16, 16};
    b.Batches = {bt};
    Evaluator ev;
    ruvo::raster::Image img;
    // Draw expects a target that already has the scene's size.
    img.Resize(16, 16);
    ev.Draw(b, s, img);
    EXPECT_EQ(red(img, 8, 8), mode == 3 ? 0 : 255) << mode;
  }
}

TEST(Shader, VideoLevels) {
  struct Case {
    uint8_t y;
    scene::YUVMatrix m;
    int want;
  } cases[] = {{16, scene::YUVMatrix::BT709, 0},
               {235, scene::YUVMatrix::BT709, 255},
               {0, scene::YUVMatrix::BT709Full, 0},
               {255, scene::YUVMatrix::BT601Full, 255}};
  for (const Case& c : cases) {
    // A 4 × 4 NV12 surface has 16 luma bytes and 2 × 2 chroma pairs, 8 bytes in rows of 4. Chroma
    // 128 is neutral, so the result is grey and checking red is enough.
    std::vector<uint8_t> y(16, c.y), uv(8, 128);
    auto surf = scene::NewSurface(scene::SurfaceFormat::NV12, c.m, 4, 4,
                                  {scene::Plane{y, 4}, scene::Plane{uv, 4}});
    ASSERT_TRUE(surf.ok());
    auto video = scene::NewVideoImage(4, 4, *surf);
    ASSERT_TRUE(video.ok());
    scene::Scene s = white(8, 8);
    // A grey ground differs from both expected values, 0 and 255, so an image that was not drawn
    // fails.
    s.Clear = {128, 128, 128, 255};
    scene::Op op;
    op.Kind = scene::KindImage;
    op.Rect = {0, 0, 8, 8};
    op.Image = *video;
    op.Src = {0, 0, 4, 4};
    s.Ops.push_back(op);
    Evaluator ev;
    Builder b;
    ruvo::raster::Image img;
    ev.Render(b, s, img);
    EXPECT_EQ(red(img, 4, 4), c.want) << int(c.y);
  }
}

TEST(Shader, PixelatedEdges) {
  // Two texels, black and white, drawn 3 and 2.5 times their size.
  auto two = scene::NewImageRGBA(2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
  struct Case {
    float width;
    // At width 5 the texels meet at x = 2.5, so pixel 2 is half black and half white: 127.5, about
    // 128. At width 6 they meet on a pixel edge and nothing mixes.
    std::vector<int> row;
  } cases[] = {{6, {0, 0, 0, 255, 255, 255}}, {5, {0, 0, 128, 255, 255}}};
  for (const Case& c : cases) {
    scene::Scene s = white(8, 2);
    scene::Op op;
    op.Kind = scene::KindImage;
    op.Rect = {0, 0, c.width, 2};
    op.Image = two;
    op.Src = {0, 0, 2, 1};
    op.Pixelated = true;
    s.Ops.push_back(op);
    Evaluator ev;
    Builder b;
    ruvo::raster::Image img;
    ev.Render(b, s, img);
    for (size_t x = 0; x < c.row.size(); x++)
      EXPECT_NEAR(red(img, int(x), 0), c.row[x], 1) << c.width << " at " << x;
  }
}

int green(const ruvo::raster::Image& img, int x, int y) {
  return img.Pix[size_t(y * img.Stride + 4 * x + 1)];
}

TEST(Shader, Paints) {
  struct Case {
    const char* name;
    scene::Op op;
    std::vector<scene::Stop> stops;
    int x, y;
    int r, g;  // on white
  };
  scene::Op fade = fill({0, 0, 100, 10});
  fade.Paint = scene::PaintLinear;
  fade.Color = {255, 0, 0, 255};
  // Near the middle, premultiplied mixing gives red 0.5 at alpha 0.5, and white adds 0.5 to each
  // channel: red 255, green 128. Mixing straight colours would darken red to about 191.
  fade.Color2 = {0, 0, 0, 0};
  fade.Gradient = {0, 0, 100, 0};
  scene::Op none = fill({0, 0, 100, 10});
  none.Paint = scene::PaintStops;
  // The pair is a start and an end into the scene's stop list, so {1, 1} selects none while {0, 2}
  // below takes both.
  none.Stops = {1, 1};
  scene::Op conic = fill({0, 0, 100, 100});
  conic.Paint = scene::PaintConic;
  // The angle starts straight up from (50, 50) and grows clockwise. The sample at x = 50 has its
  // centre at 50.5, just past the start; one pixel further left would lie near t = 1 and be white.
  conic.Gradient = {50, 50, 0, 0};
  conic.Stops = {0, 2};
  std::vector<scene::Stop> blackToWhite = {{{0, 0, 0, 255}, 0}, {{255, 255, 255, 255}, 1}};
  Case cases[] = {
      // Mixed premultiplied: half of red over white is pink, not a dark red.
      {"fade to transparent", fade, {}, 50, 5, 255, 128},
      {"an empty stop range draws nothing", none, blackToWhite, 50, 5, 255, 255},
      {"conic straight up is t = 0", conic, blackToWhite, 50, 10, 0, 0},
      {"conic to the right is t = 0.25", conic, blackToWhite, 90, 49, 64, 64},
  };
  for (const Case& c : cases) {
    scene::Scene s = white(100, 100);
    s.Stops = c.stops;
    s.Ops.push_back(c.op);
    Evaluator ev;
    Builder b;
    ruvo::raster::Image img;
    ev.Render(b, s, img);
    EXPECT_NEAR(red(img, c.x, c.y), c.r, 2) << c.name;
    EXPECT_NEAR(green(img, c.x, c.y), c.g, 2) << c.name;
  }
}

TEST(Shader, DashesOfASide) {
  // 60 pixels at width 2: 6 dashes and 5 gaps of 60/11 pixels.
  scene::Scene s = white(80, 40);
  scene::Op op = fill({10, 10, 60, 20});
  op.Color = {0, 0, 0, 0};
  op.Border = {2, 2, 2, 2};
  op.BorderColor = {0, 0, 0, 255};
  op.Dashed = true;
  s.Ops.push_back(op);
  Evaluator ev;
  Builder b;
  ruvo::raster::Image img;
  ev.Render(b, s, img);
  int dashes = 0;
  // Counts changes from light to dark along the top border's first row. Starting as light makes
  // the dash that begins at x = 10 count.
  bool on = false;
  for (int x = 10; x < 70; x++) {
    bool dark = red(img, x, 10) < 128;
    if (dark && !on) dashes++;
    on = dark;
  }
  EXPECT_EQ(dashes, 6);
}

TEST(Shader, OklabLeavesTheGamutOnlyWhenWide) {
  scene::Scene s = white(64, 4);
  scene::Op op = fill({0, 0, 64, 4});
  op.Paint = scene::PaintLinearOklab;
  op.Color = {0, 255, 255, 255};
  op.Color2 = {255, 0, 255, 255};
  op.Gradient = {0, 0, 64, 0};
  s.Ops.push_back(op);
  // Both rounds draw into the float target, which can hold values outside 0 to 1, so the
  // difference comes from the builder's Wide flag alone. It is set before Build.
  for (bool wide : {false, true}) {
    Evaluator ev;
    Builder b;
    b.Wide = wide;
    b.Build(s, ev.Lookup());
    std::vector<std::array<float, 4>> px;
    ev.DrawWide(b, s, px);
    // These starting values lie within the range, so a wide draw that yields no pixels fails its
    // check. Alpha is left out of the search.
    float lo = 1, hi = 0;
    for (const auto& p : px)
      for (int k = 0; k < 3; k++) lo = std::min(lo, p[size_t(k)]), hi = std::max(hi, p[size_t(k)]);
    if (wide)
      EXPECT_TRUE(lo < 0 || hi > 1) << lo << " " << hi;
    else
      EXPECT_TRUE(lo >= 0 && hi <= 1) << lo << " " << hi;
  }
}

}  // namespace
}  // namespace testkit::gpu
