/*
 * Checks how shader sources are joined, then renders small scenes on the recording device and
 * inspects the passes and commands it noted. Each rendering test owns a fixture with a layer and a
 * renderer, and effectScene supplies a frame with the effect between two fills. Assertions about
 * the device's records are made under its mutex, which is taken after Render has returned.
 * Together the tests cover the backdrop passes, failed compiles, shared precompiled shaders and
 * the two ways uniforms reach the shader.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "compat/metal/metal.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

using compat::metal::Command;
using compat::metal::Mutex;
using compat::metal::Rec;

TEST(Libraries, JoinedSources) {
  std::string e = EffectSource("");
  // The code is empty here, so the newline after the head and the one after the code stand side by
  // side.
  std::string want = "#define EFFECT\n" + std::string(gpu::ShaderSource()) + "\n" + std::string(EffectHead()) + "\n\n";
  ASSERT_EQ(e.substr(0, want.size()), want);
  EXPECT_NE(e.find("fragment EffectOut effect_ps("), std::string::npos);
  EXPECT_EQ(e.find("// effect\n"), std::string::npos);  // the split line is not kept
  std::string s = ShaderSource("struct Uniforms { float4 U0; };");
  EXPECT_NE(s.find("struct Uniforms { float4 U0; };\nstruct ShaderOut"), std::string::npos);
  EXPECT_NE(s.find("fragment ShaderOut shader_ps("), std::string::npos);
}

// The recording device has to be on before New looks for a device. On the way out the renderer
// lets go before the layer it draws to is released.
struct fixture {
  void* layer;
  std::unique_ptr<Renderer> r;
  fixture() {
    compat::metal::UseRecordingDevice(true);
    layer = compat::metal::NewLayer(200, 100);
    r = New(static_cast<id>(layer)).first;
  }
  ~fixture() {
    r->Release();
    release(layer);
  }
};

scene::Op fill(scene::Rect r, scene::Color c) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

// The fill before the effect gives the backdrop something to read, and the small one after it
// shows whether the frame continues.
scene::Scene effectScene(std::shared_ptr<scene::Effect> eff, float blur, std::vector<uint32_t> words = {}) {
  scene::Scene s;
  s.Width = 200;
  s.Height = 100;
  s.Ops.push_back(fill({0, 0, 200, 100}, {10, 20, 30, 255}));
  scene::EffectOp e;
  e.Effect = eff;
  e.Blur = blur;
  // The count is taken here because the next line moves the words away and leaves the vector
  // without them.
  e.Uniforms = {0, uint32_t(words.size())};
  s.Words = std::move(words);
  s.Effects.push_back(e);
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Rect = {50, 20, 60, 40};
  op.Start = 0;
  s.Ops.push_back(op);
  s.Ops.push_back(fill({0, 0, 10, 10}, {255, 0, 0, 255}));
  return s;
}

// A backdrop effect in the middle of a frame ends the pass, reads the
// target down and blurs it both ways, and goes on loading what was drawn.
TEST(Effects, BackdropMidPass) {
  fixture f;
  auto eff = std::make_shared<scene::Effect>();
  eff->Name = "frost";
  eff->Backdrop = true;
  eff->Metal.Source = "float4 effect(float2 s, Effect e, texture2d<float> b) { return sampleBackdrop(b, e, s); }";
  ASSERT_FALSE(f.r->Render(effectScene(eff, 12)));
  std::lock_guard lock(Mutex());
  auto cb = Rec().committed.back();
  // Pass 0 draws what lies before the effect, 1 reads the target down, 2 and 3 blur along x and y,
  // and 4 draws the rest.
  ASSERT_EQ(cb->passes.size(), 5u);
  EXPECT_EQ(cb->passes[0].load, 2u);
  const auto& b = f.r->Window().b;
  ASSERT_EQ(b.Backdrops.size(), 1u);
  const scene::Backdrop& bd = b.Backdrops[0];
  ASSERT_GT(bd.Radius, 0);
  // Division rounding up, so a partly covered square still gets a texel: 61 pixels at Down 4 give
  // (61 + 3) / 4 = 16.
  int64_t w = (bd.Area.Dx() + bd.Down - 1) / bd.Down, h = (bd.Area.Dy() + bd.Down - 1) / bd.Down;
  // The whole struct is compared byte by byte below, so fields that are not set here must match
  // their initial values too.
  gpu::Pass want[3]{};
  want[0].Origin = {int32_t(bd.Area.Min.X), int32_t(bd.Area.Min.Y)};
  // Limit is the last valid position, hence the minus one. This pass counts in pixels of the
  // frame, the two blurs in texels of the reduced picture.
  want[0].Limit = {int32_t(bd.Area.Max.X - 1), int32_t(bd.Area.Max.Y - 1)};
  want[0].Down = bd.Down;
  for (int i = 1; i < 3; i++) {
    want[i].Limit = {int32_t(w - 1), int32_t(h - 1)};
    // i = 1 gives (1, 0), the horizontal blur, and i = 2 gives (0, 1), the vertical one.
    want[i].Dir = {i == 1 ? 1 : 0, i == 2 ? 1 : 0};
    want[i].Radius = bd.Radius;
    want[i].Sigma = bd.Sigma;
  }
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const auto& p = cb->passes[size_t(1 + i)];
    EXPECT_EQ(p.load, 0u);
    const Command* bytes = nullptr;
    for (auto& c : p.commands)
      if (c.kind == Command::FragmentBytes && c.index == 0) bytes = &c;
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->bytes.size(), sizeof(gpu::Pass));
    EXPECT_EQ(std::memcmp(bytes->bytes.data(), &want[i], sizeof(gpu::Pass)), 0);
    for (auto& c : p.commands)
      if (c.kind == Command::Scissors) {
        EXPECT_EQ(c.scissors[0], (std::array<uint64_t, 4>{0, 0, uint64_t(w), uint64_t(h)}));
      }
  }
  // The frame goes on over what was drawn, the effect reading the backdrop.
  const auto& rest = cb->passes[4];
  EXPECT_EQ(rest.load, 1u);
  EXPECT_EQ(rest.target, cb->passes[0].target);
  bool effectDrawn = false;
  for (auto& c : rest.commands)
    if (c.kind == Command::SetPipeline && c.pipeline->fragment->name == "effect_ps") effectDrawn = true;
  EXPECT_TRUE(effectDrawn);
}

TEST(Effects, AnEffectThatDoesNotCompileIsReportedOnceAndSkipped) {
  fixture f;
  {
    std::lock_guard lock(Mutex());
    // The marker occurs in this effect's code alone, so the renderer's own shaders still compile.
    Rec().failCompile = "broken_effect";
  }
  auto eff = std::make_shared<scene::Effect>();
  eff->Name = "broken";
  eff->Metal.Source = "float4 effect(float2 s, Effect e, texture2d<float> b) { return broken_effect; }";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) {
    auto s = effectScene(eff, 0);
    // Moves the last fill by a pixel each time, so no two of the three frames are the same scene.
    s.Ops.back().Rect.X = float(i);
    ASSERT_FALSE(f.r->Render(s));
    std::lock_guard lock(Mutex());
    size_t pipelines = 0;
    for (auto& p : Rec().committed.back()->passes)
      for (auto& c : p.commands)
        if (c.kind == Command::SetPipeline) {
          pipelines++;
          EXPECT_NE(c.pipeline->fragment->name, "effect_ps");
        }
    EXPECT_GT(pipelines, 0u) << "the rest of the frame is drawn";
  }
  // Three frames but one line of output: the first attempt leaves a cached entry with a null
  // pipeline, and the later frames stop there.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "metal: cannot compile the effect broken: program_source: error: the recording device refuses this "
            "source\n");
}

TEST(Effects, CustomShadersArePrecompiledOnceAndShared) {
  fixture f;
  std::string src = ShaderSource("struct Uniforms { float4 U0; };\nfloat4 shaderMain() { return 0; }");
  // Counts the libraries compiled from exactly this text, so one that was built twice would show
  // as 2.
  auto count = [&] {
    std::lock_guard lock(Mutex());
    int n = 0;
    for (auto& l : Rec().libraries) n += l->source == src;
    return n;
  };
  PrecompileShader(src);
  // Finds the entry made by the first call and returns without queuing a second compile.
  PrecompileShader(src);
  auto eff = std::make_shared<scene::Effect>();
  eff->Name = "custom";
  eff->Metal.Source = src;
  auto layout = std::make_shared<scene::ShaderLayout>();
  // Each lane is the byte offset of one four-byte word. Words 1 and 2 land at 0 and 4, word 3 is
  // dropped, and of the fourth only the bytes at 4094 and 4095 fit.
  layout->Lanes = {0, 4, 5000, 4094};  // the third lies outside the buffer, the fourth straddles its end
  layout->Size = 4096;
  eff->Shader = layout;
  // The frame waits for the compilation under way and uses its pipeline.
  ASSERT_FALSE(f.r->Render(effectScene(eff, 0, {1, 2, 3, 0x0a0b0c0d})));
  EXPECT_EQ(count(), 1);
  // count takes the same mutex itself, so it is called before this lock.
  std::lock_guard lock(Mutex());
  const Command* uniforms = nullptr;
  bool shaderDrawn = false;
  for (auto& c : Rec().committed.back()->passes.back().commands) {
    if (c.kind == Command::FragmentBytes && c.index == 2) uniforms = &c;
    if (c.kind == Command::SetPipeline && c.pipeline->fragment->name == "shader_ps") shaderDrawn = true;
  }
  EXPECT_TRUE(shaderDrawn);
  ASSERT_NE(uniforms, nullptr);
  ASSERT_EQ(uniforms->bytes.size(), 4096u);  // inline up to 4096 bytes
  EXPECT_EQ(uniforms->bytes[0], 1);
  EXPECT_EQ(uniforms->bytes[4], 2);
  // The word 0x0a0b0c0d is stored low byte first, so 0x0d and 0x0c are the two that fit before the
  // end.
  EXPECT_EQ(uniforms->bytes[4094], 0x0d);
  EXPECT_EQ(uniforms->bytes[4095], 0x0c);
}

TEST(Effects, LargeUniformsGoInABuffer) {
  fixture f;
  auto eff = std::make_shared<scene::Effect>();
  eff->Name = "big";
  eff->Metal.Source = ShaderSource("struct Uniforms { float4 U[320]; };");
  auto layout = std::make_shared<scene::ShaderLayout>();
  // The last four bytes of the 5000, so the word just fits. The size is above the 4096 bytes that
  // go inline, which is why a buffer is expected below.
  layout->Lanes = {4996};
  layout->Size = 5000;
  eff->Shader = layout;
  ASSERT_FALSE(f.r->Render(effectScene(eff, 0, {7})));
  std::lock_guard lock(Mutex());
  const Command* buf = nullptr;
  for (auto& c : Rec().committed.back()->passes.back().commands)
    if (c.kind == Command::FragmentBuffer && c.index == 2) buf = &c;
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(buf->bytes.size(), 5000u);
  EXPECT_EQ(buf->bytes[4996], 7);
}

}  // namespace
}  // namespace ruvo::gpu::metal
