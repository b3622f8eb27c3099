/*
 * Checks what the builder emits for effects drawn over rectangles, through glyph runs and next to
 * an ordinary fill. Scenes are put together by hand with the two helpers below, run through
 * Builder::Build, and compared by their batches and instances. Operations that draw nothing matter
 * as much as the others: they must leave no batch or instance behind, yet still have their place
 * in OpStart.
 */
#include <gtest/gtest.h>

#include "ruvo/internal/gpu/builder_test.h"
#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu {
namespace {

using namespace testutil;
using scene::Op;
using scene::Rect;
using scene::Scene;

// Without layout the Shader stays null, which keeps effectInputs from attaching uniforms and makes
// addMaskedEffect draw nothing.
std::shared_ptr<scene::Effect> effect(bool backdrop, bool layout) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "test";
  e->Backdrop = backdrop;
  if (layout) e->Shader = std::make_shared<scene::ShaderLayout>();
  return e;
}

Op effectOp(Rect r, int32_t index, float opacity = 0) {
  Op op;
  op.Kind = scene::KindEffect;
  op.Rect = r;
  op.Start = index;
  op.Opacity = opacity;
  return op;
}

TEST(Effects, BatchesAndBackdrops) {
  Scene s = frame({});
  s.Drawn = {600, 500};
  s.Words = {1, 2, 3, 4, 5};
  scene::EffectOp a;
  a.Effect = effect(true, true);
  a.Blur = 8;
  // Ranges are an offset and a length into Words: {0, 2} picks 1 and 2, and {2, 3} picks 3, 4 and
  // 5.
  a.Uniforms = {0, 2};
  a.WideUniforms = {2, 3};
  a.Params[0] = {1, 2, 3, 4};
  a.Images[1] = scene::NewImageRGBA(2, 2, std::vector<uint8_t>(16));
  a.Images[2] = std::make_shared<scene::Image>();  // no pixels: no texture
  scene::EffectOp b = a;
  b.WideUniforms = {};
  s.Effects = {a, b};
  s.Ops = {effectOp({10, 10, 100, 50}, 0), effectOp({200, 200, 40, 40}, 1, 0.5f),
           effectOp({700, 600, 50, 50}, 0),  // beyond the drawn part
           effectOp({0, 0, 10, 10}, 7)};     // no such effect
  for (bool wide : {false, true}) {
    Builder bl;
    bl.Wide = wide;
    bl.Build(s, lookup());
    ASSERT_EQ(bl.Batches.size(), 2u);
    ASSERT_EQ(bl.Backdrops.size(), 2u);
    // Op i owns the instances from entry i up to entry i + 1, so the two ops that draw nothing
    // show as repeated 2s.
    EXPECT_EQ(bl.OpStart, (std::vector<int32_t>{0, 1, 2, 2, 2}));
    EXPECT_EQ(bl.Batches[0].Backdrop, 1);
    EXPECT_EQ(bl.Batches[1].Backdrop, 2);
    EXPECT_EQ(bl.Batches[0].Effect, a.Effect.get());
    EXPECT_EQ(bl.Batches[0].Shader, &s.Effects[0]);
    std::vector<uint32_t> u0(bl.Batches[0].Uniforms.begin(), bl.Batches[0].Uniforms.end());
    std::vector<uint32_t> u1(bl.Batches[1].Uniforms.begin(), bl.Batches[1].Uniforms.end());
    EXPECT_EQ(u0, (wide ? std::vector<uint32_t>{3, 4, 5} : std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(u1, (std::vector<uint32_t>{1, 2})) << "without wide uniforms it falls back";
    EXPECT_EQ(bl.Batches[0].Textures,
              (std::array<Texture, 4>{0, Texture(a.Images[1]->ID()), 0, 0}));
    const Instance& in = bl.Instances[0];
    scene::Backdrop bd = bl.Backdrops[0];
    EXPECT_EQ(bd.Down, 4);  // a blur of 8 to 15 downsamples by 4
    EXPECT_EQ(in.Params, (F4{6, 0, 4, 1})) << "opacity 0 is 1; z the downsampling";
    EXPECT_EQ(in.UV, (F4{float(bd.Area.Min.X), float(bd.Area.Min.Y), float(bd.Size().X),
                         float(bd.Size().Y)}));
    EXPECT_EQ(in.Inner, (F4{1, 2, 3, 4}));
    EXPECT_EQ(bl.Instances[1].Params[3], 0.5f);
  }
}

TEST(Effects, GlyphMasked) {
  Scene s = frame({});
  s.MaskAtlas = scene::NewAtlas(1, 64);
  s.Text.Contrast = 0.3f;
  for (int i = 0; i < 5; i++) {
    scene::Glyph g;
    // The first X of 10.5 is a half and rounds away from zero, giving the 11 expected in Rect
    // below.
    g.X = 10.5f + float(i) * 10, g.Y = 20, g.UW = 8, g.VH = 8;
    g.Colored = i == 1 || i == 3;
    s.Glyphs.push_back(g);
  }
  struct Case {
    const char* name;
    bool backdrop, layout, atlas;
    std::array<int32_t, 2> glyphs;
    size_t instances;
  } cases[] = {
      {"two of five are colour glyphs", false, true, true, {0, 5}, 3},
      {"an effect reading a backdrop", true, true, true, {0, 5}, 0},
      {"an effect without uniforms", false, false, true, {0, 5}, 0},
      {"no mask atlas", false, true, false, {0, 5}, 0},
      {"a range beyond the glyphs", false, true, true, {3, 9}, 0},
  };
  // Glyph 4 is a plain mask glyph, so zero instances for the range {3, 9} shows that a range
  // running past the end is refused as a whole, not shortened.
  for (const Case& c : cases) {
    Scene t = s;
    if (!c.atlas) t.MaskAtlas = nullptr;
    scene::EffectOp e;
    e.Effect = effect(c.backdrop, c.layout);
    e.Glyphs = c.glyphs;
    e.Origin = {3, 4};
    t.Effects = {e};
    t.Ops = {effectOp({0, 0, 100, 100}, 0)};
    Builder b;
    b.Build(t, lookup());
    EXPECT_EQ(b.Instances.size(), c.instances) << c.name;
    EXPECT_EQ(b.Batches.size(), c.instances ? 1u : 0u) << c.name;
    if (c.instances == 0) continue;
    EXPECT_EQ(b.Batches[0].Count, 3);
    EXPECT_EQ(b.Instances[0].Params, (F4{6, 1, 0, 1}));
    EXPECT_EQ(b.Instances[0].Grad, (F4{3, 4, 1, 0}));
    EXPECT_EQ(b.Instances[0].Rect, (F4{11, 20, 8, 8}));
    EXPECT_EQ(b.Instances[0].Inner, (F4{0.3f, 0, 0, 0}));
  }
}

// The fill between the two effects must get a batch of its own with no effect set. The effect has
// neither layout nor backdrop and still yields its batches, since the unmasked path does not
// require a shader layout.
TEST(Effects, FollowingInstancesStartNewBatches) {
  Scene s =
      frame({effectOp({0, 0, 10, 10}, 0), fill({20, 20, 10, 10}), effectOp({0, 0, 10, 10}, 0)});
  scene::EffectOp e;
  e.Effect = effect(false, false);
  s.Effects = {e};
  Builder b;
  b.Classes = true;
  b.Build(s, lookup());
  ASSERT_EQ(b.Batches.size(), 3u);
  EXPECT_EQ(b.Batches[1].Effect, nullptr);
  EXPECT_EQ(b.Batches[1].Class, ClassPlain);
  EXPECT_EQ(b.Batches[2].Backdrop, 0);
  EXPECT_TRUE(b.Backdrops.empty());
}

}  // namespace
}  // namespace ruvo::gpu
