// Partial redraws never leave stale pixels: frame sequences are rendered
// over the Metal layer's three drawables, and each presented drawable is
// redrawn as encoded (whole, or the cleared rectangles of a partial redraw)
// by the shader evaluator into its own copy of that drawable, which must
// then equal the CPU renderer's frame.
#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "compat/metal/metal.h"
#include "ruvo/internal/gpu/metal/metal.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/ui/shader/shader.h"
#include "testing/gpu/eval.h"

namespace ruvo::gpu::metal {
namespace {

using compat::metal::Command;
using scene::Op;
using scene::Rect;
using scene::Scene;

Op fill(Rect r, scene::Color c, float radius = 0) {
  Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  op.Radii = {radius, radius, radius, radius};
  return op;
}

std::shared_ptr<scene::Image> picture() {
  std::vector<uint8_t> px(32 * 32 * 4);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      uint8_t* p = &px[size_t(y * 32 + x) * 4];
      p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 8), p[2] = 128, p[3] = 255;
    }
  return scene::NewImageRGBA(32, 32, px);
}

// A 16 × 16 video frame: luma rising across it, one chroma pair. The
// image keeps its identity from frame to frame, as the toolkit's bitmaps
// do, and the CPU renderer reads it converted through Restore.
void showVideo(const std::shared_ptr<scene::Image>& img, uint8_t seed) {
  std::array<scene::Plane, 2> planes;
  planes[0].Stride = 16;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) planes[0].Pix.push_back(uint8_t(16 + x * 12 + y + seed));
  planes[1].Stride = 16;
  for (int k = 0; k < 8 * 8; k++) {
    planes[1].Pix.push_back(uint8_t(100 + seed));
    planes[1].Pix.push_back(150);
  }
  img->W = img->H = 16;
  img->Surface = scene::NewSurface(scene::SurfaceFormat::NV12, scene::YUVMatrix::BT601, 16, 16, planes).value();
  img->Pix.clear();
  std::weak_ptr<scene::Image> weak = img;
  img->Restore = [weak] {
    auto im = weak.lock();
    return im ? im->Surface->RGBA({}, im->W, im->H) : std::vector<uint8_t>();
  };
  img->Changed();
}

// A custom shader shaded by position with a uniform blue.
const ui::shader::Shader& custom() {
  static const ui::shader::Shader sh = ui::shader::MustCompile(
      "package main\nvar Blue float\nfunc Fragment(dst vec4, pos vec2) vec4 {\n"
      "\treturn vec4(pos.x / 48, pos.y / 24, Blue, 1)\n}\n");
  return sh;
}

// Frame i of a sequence: a square that moves, a panel whose colour
// changes every third frame, a blurred picture that moves now and then, a
// canvas (whose content changes at frame 8), a video whose frame changes at
// frames 5 and 11, and a custom shader's panel that moves every other frame
// and changes its uniform at frame 9.
Scene frameOf(int i, const std::shared_ptr<scene::Image>& pic, const std::shared_ptr<scene::Image>& canvas,
              const std::shared_ptr<scene::Image>& film) {
  Scene s;
  s.Width = 160;
  s.Height = 96;
  s.Clear = {240, 240, 240, 255};
  s.Ops.push_back(fill({0, 0, 160, 96}, {250, 250, 250, 255}));
  s.Ops.push_back(fill({100, 10, 50, 30}, {uint8_t(40 * (i / 3)), 120, 200, 255}, 6));
  Op blurred;
  blurred.Kind = scene::KindImage;
  blurred.Rect = {float(10 + 4 * (i / 4)), 50, 32, 32};
  blurred.Image = pic;
  blurred.Src = {0, 0, 32, 32};
  blurred.Blur = 3;
  s.Ops.push_back(blurred);
  if (canvas) {
    Op c;
    c.Kind = scene::KindImage;
    c.Rect = {110, 55, 24, 24};
    c.Image = canvas;
    c.Src = {0, 0, 24, 24};
    s.Ops.push_back(c);
  }
  Op v;
  v.Kind = scene::KindImage;
  v.Rect = {60, 60, 16, 16};
  v.Image = film;
  v.Src = {0, 0, 16, 16};
  s.Ops.push_back(v);
  const ui::shader::Shader& sh = custom();
  s.Words.assign(size_t(sh.Words()), 0);
  uint32_t one[] = {std::bit_cast<uint32_t>(1.0f)}, blue[] = {std::bit_cast<uint32_t>(i < 9 ? 0.25f : 0.75f)};
  sh.SetUniform(s.Words, "__scale", one);
  sh.SetUniform(s.Words, "Blue", blue);
  Op panel;
  panel.Kind = scene::KindEffect;
  panel.Rect = {float(20 + 6 * (i / 2)), 64, 48, 24};
  panel.Radii = {6, 6, 6, 6};
  panel.Start = int32_t(s.Effects.size());
  scene::EffectOp e;
  e.Effect = sh.Effect();
  e.Uniforms = {0, uint32_t(s.Words.size())};
  s.Effects.push_back(e);
  s.Ops.push_back(panel);
  s.Ops.push_back(fill({float(5 + 7 * i), float(8 + 2 * (i % 5)), 12, 12}, {200, 30, 30, 255}, 3));
  return s;
}

std::string compare(const raster::Image& want, const raster::Image& got) {
  for (int64_t y = 0; y < want.H; y++)
    for (int64_t x = 0; x < want.W; x++)
      for (int c = 0; c < 4; c++) {
        int a = want.Pix[size_t(y * want.Stride + 4 * x + c)], b = got.Pix[size_t(y * got.Stride + 4 * x + c)];
        if (std::abs(a - b) > 2) return fmt::format("pixel ({}, {}) channel {}: cpu {} gpu {}", x, y, c, a, b);
      }
  return "";
}

TEST(Replay, PresentedDrawablesEqualTheCPUFrame) {
  compat::metal::UseRecordingDevice(true);
  void* layer = compat::metal::NewLayer(160, 96);
  auto [r, err] = New(static_cast<id>(layer));
  ASSERT_FALSE(err);
  auto pic = picture();
  auto canvas = scene::NewCanvas(24, 24);
  auto film = std::make_shared<scene::Image>();
  testkit::gpu::Evaluator ev;
  ev.TwinShader(*custom().Effect());
  std::map<const compat::metal::Texture*, raster::Image> drawables;
  int partial = 0;
  // The specialised pipelines are built before the first frame and those
  // a frame asks for before the next: a frame whose batches change
  // pipeline grows its damage, so a build that lands later on a loaded
  // machine would change which frames are drawn whole (seen as too few
  // partial redraws).
  r->WaitPipelines();
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    canvas->Scene = std::make_shared<Scene>();
    canvas->Scene->Width = canvas->Scene->Height = 24;
    canvas->Scene->Ops.push_back(fill({2, 2, 20, 20}, {0, uint8_t(i < 8 ? 160 : 60), 0, 255}));
    if (i == 8) canvas->Changed();
    if (i == 0 || i == 5 || i == 11) showVideo(film, uint8_t(i * 3));
    Scene s = frameOf(i, pic, canvas, film);
    size_t before;
    {
      std::lock_guard lock(compat::metal::Mutex());
      before = compat::metal::Rec().committed.size();
    }
    ASSERT_FALSE(r->Render(s));
    r->WaitPipelines();
    std::shared_ptr<compat::metal::CommandBuffer> cb;
    {
      std::lock_guard lock(compat::metal::Mutex());
      ASSERT_EQ(compat::metal::Rec().committed.size(), before + 1);
      cb = compat::metal::Rec().committed.back();
    }
    const compat::metal::Pass& main = cb->passes.back();
    ASSERT_TRUE(main.target->drawable);
    ev.Part.clear();
    if (main.load == 1) {
      // The rectangles cleared through the down pipeline before the batches.
      std::string bound;
      std::vector<std::array<uint64_t, 4>> scissor;
      for (const Command& c : main.commands) {
        if (c.kind == Command::SetPipeline) bound = c.pipeline->fragment->name;
        if (c.kind == Command::Scissors) scissor = c.scissors;
        if (c.kind == Command::Draw && bound == "down" && scissor.size() == 1)
          ev.Part.push_back({int32_t(scissor[0][0]), int32_t(scissor[0][1]), int32_t(scissor[0][0] + scissor[0][2]),
                             int32_t(scissor[0][1] + scissor[0][3])});
      }
      ASSERT_FALSE(ev.Part.empty());
      ASSERT_TRUE(drawables.count(main.target.get())) << "a partial redraw of a drawable never drawn";
      partial++;
    }
    raster::Image& got = drawables[main.target.get()];
    if (got.W != s.Width) got.Resize(s.Width, s.Height);
    Builder b;
    b.Classes = true;
    b.Opaque = true;
    b.ClipSkip = true;
    b.SplitCorners();
    ev.Attach(b);
    const Scene& built = b.Build(s, ev.Lookup());
    ev.Draw(b, built, got);
    EXPECT_EQ(ev.Untwinned(), 0);
    raster::Image want;
    want.Resize(s.Width, s.Height);
    raster::Render(want, s);
    EXPECT_EQ(compare(want, got), "") << r->FrameInfo();
  }
  EXPECT_GT(partial, 4);
  r->Release();
  release(layer);
}

}  // namespace
}  // namespace ruvo::gpu::metal
