/*
 * Draws small scenes through a fixture window and checks the operations that materials and shader
 * effects leave in them. The shader tests go through drawn(), which runs one frame holding a
 * single box and hands back the window's own scene by reference, not a copy. A test therefore
 * reads a scene before it draws the next frame in the same window. Operations refer to effects,
 * glyphs and words by index into tables of that scene, so the checks follow those indices.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// The scene after a Draw callback of a 100 × 100 box at the scale.
const scene::Scene& drawn(Window& w, const std::function<void(Painter&)>& f, float scale = 1) {
  // Set before the frame so the frame is built at this scale; the default of 1 also undoes a scale
  // left by an earlier call.
  w.host().scale = scale;
  w.frame([&](Context& c) { Box(c).Size(100, 100).Draw([&](Painter& p, Rect) { f(p); }); });
  return w.rt().scene;
}

std::shared_ptr<const scene::Effect> anEffect() { return std::make_shared<scene::Effect>(); }

// A material that can build gives each element it is set on a material of
// its own, which paints that element's box with its corners; the builder
// itself paints nothing there.
TEST(Materials, ABuilderGivesEachElementItsOwnMaterial) {
  struct Painted {
    const Material* by;
    Rect box;
    Radii radii;
  };
  std::vector<Painted> painted;
  struct Own final : Material {
    std::vector<Painted>* log;
    explicit Own(std::vector<Painted>* l) : log(l) {}
    void PaintMaterial(Painter&, Rect box, Radii radii) override { log->push_back({this, box, radii}); }
  };
  struct Builder final : MaterialBuilder {
    std::vector<Painted>* log;
    std::set<uint64_t> elements;
    int selfPainted = 0;
    explicit Builder(std::vector<Painted>* l) : log(l) {}
    std::shared_ptr<Material> BuildMaterial(Element e) override {
      elements.insert(e.ID());
      return std::make_shared<Own>(log);
    }
    void PaintMaterial(Painter&, Rect, Radii) override { selfPainted++; }
  };
  // The test keeps its own pointer so the builder's counters can be read after the frame.
  auto b = std::make_shared<Builder>(&painted);
  Window w;
  w.frame([&](Context& c) {
    Box(c).Column().AlignItems(AlignStart).Children([&] {
      Box(c).Size(50, 20).Radius({1, 2, 3, 4}).Material(b);
      Box(c).Size(30, 10).Material(b);
    });
  });
  EXPECT_EQ(b->selfPainted, 0);
  // A set of ids, so building twice for one element would still count once.
  EXPECT_EQ(b->elements.size(), 2u);
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_NE(painted[0].by, painted[1].by);
  EXPECT_EQ(painted[0].box.W, 50);
  EXPECT_EQ(painted[0].box.H, 20);
  EXPECT_EQ(painted[0].radii, (Radii{1, 2, 3, 4}));
  EXPECT_EQ(painted[1].box.W, 30);
  EXPECT_EQ(painted[1].box.H, 10);
}

TEST(ShaderOps, EffectsOverRectangles) {
  Window w;
  // The operation count of an empty callback is the baseline, whatever the frame itself adds.
  size_t base = drawn(w, [](Painter&) {}).Ops.size();
  const scene::Scene& none = drawn(w, [](Painter& p) { p.Effect(anEffect(), {10, 10, 0, 20}, {}, 0, {}); });
  EXPECT_EQ(none.Ops.size(), base) << "a zero-width effect adds nothing";
  EXPECT_TRUE(none.Effects.empty());
  ShaderInput in;
  in.Uniforms = {1, 2, 3};
  in.Blur = 4;
  // At scale 2 the rectangle {10, 10, 20, 30} becomes {20, 20, 40, 60} and the radius 3 becomes 6,
  // while the blur stays 4.
  const scene::Scene& s = drawn(
      w, [&](Painter& p) { p.ShaderEffect(anEffect(), {10, 10, 20, 30}, 3, in); }, 2);
  ASSERT_EQ(s.Effects.size(), 1u);
  const scene::Op& op = s.Ops.back();
  EXPECT_EQ(op.Kind, scene::KindEffect);
  EXPECT_EQ(op.Rect, (scene::Rect{20, 20, 40, 60}));
  EXPECT_EQ(op.Radii, (std::array<float, 4>{6, 6, 6, 6}));
  EXPECT_EQ(op.Start, 0);
  EXPECT_EQ(s.Effects[0].Blur, 4);
  // The effect holds a range into the scene's word table, not the uniform values themselves.
  auto words = s.Effects[0].Uniforms.In(s.Words);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(ShaderOps, ShaderFillMasksPlainGlyphsOnly) {
  Window w;
  // Rectangles only: the scene stays as the draw function made it.
  std::vector<scene::Op> plain;
  const scene::Scene& a = drawn(w, [&](Painter& p) {
    // Remembers where the table ended, so exactly the operations added by ShaderFill are copied
    // out.
    size_t n = p.s->Ops.size();
    p.ShaderFill(anEffect(), {0, 0, 50, 50}, {}, [&] { p.Fill({1, 2, 3, 4}, {255, 0, 0, 255}); });
    plain.assign(p.s->Ops.begin() + ptrdiff_t(n), p.s->Ops.end());
  });
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Kind, scene::KindFill);
  EXPECT_TRUE(a.Effects.empty());

  // A run of ten glyphs, two of them colour glyphs: one effect masking the
  // eight, then a run of the two.
  const scene::Scene& s = drawn(w, [&](Painter& p) {
    p.ShaderFill(anEffect(), {0, 0, 50, 50}, {}, [&] {
      // Glyph ranges in operations are absolute indices, so the run has to start at the current
      // end of the table.
      int32_t start = int32_t(p.s->Glyphs.size());
      for (int i = 0; i < 10; i++) {
        scene::Glyph g;
        g.X = float(i) * 5 + 0.5f, g.Y = 3, g.W = 4, g.H = 6;
        g.Colored = i == 2 || i == 7;
        p.s->Glyphs.push_back(g);
      }
      scene::Op run;
      run.Kind = scene::KindGlyphs;
      run.Start = start;
      run.End = start + 10;
      p.add(run);
    });
  });
  ASSERT_GE(s.Ops.size(), 2u);
  // The effect replaces the eight plain glyphs and comes before the run of the two coloured ones.
  const scene::Op& fx = s.Ops[s.Ops.size() - 2];
  const scene::Op& rest = s.Ops.back();
  ASSERT_EQ(fx.Kind, scene::KindEffect);
  const scene::EffectOp& eo = s.Effects[size_t(fx.Start)];
  EXPECT_EQ(eo.Glyphs[1] - eo.Glyphs[0], 8);
  for (int32_t i = eo.Glyphs[0]; i < eo.Glyphs[1]; i++) EXPECT_FALSE(s.Glyphs[size_t(i)].Colored);
  // Glyphs start at x 0.5 to 45.5, floored to 0 and 45; the last adds its width 4 and one pixel,
  // giving 50. The height is 6 + 1 = 7.
  EXPECT_EQ(fx.Rect, (scene::Rect{0, 3, 45 + 5, 7})) << "floor of each glyph, one pixel more";
  ASSERT_EQ(rest.Kind, scene::KindGlyphs);
  EXPECT_EQ(rest.End - rest.Start, 2);
  for (int32_t i = rest.Start; i < rest.End; i++) EXPECT_TRUE(s.Glyphs[size_t(i)].Colored);
}

TEST(ShaderOps, BackdropDownsampling) {
  Window w(400, 300);
  struct Case {
    float sigma, down;
  };
  // The last two cases share the factor 8: a sigma of 100 goes no further down than one of 20.
  for (Case c : std::vector<Case>{{2, 1}, {10, 4}, {20, 8}, {100, 8}}) {
    ui::EffectBackdrop b;
    drawn(w, [&](Painter& p) { b = p.EffectBackdrop({10, 10, 50, 40}, c.sigma, {}); });
    EXPECT_EQ(b.Down, c.down) << c.sigma;
    EXPECT_GT(b.W, 0);
  }
  ui::EffectBackdrop b;
  drawn(w, [&](Painter& p) { b = p.EffectBackdrop({10, 20, 50, 40}, 2, {3, 4}); }, 2);
  // The offset is added after scaling: 10 × 2 + 3 = 23 and 20 × 2 + 4 = 44.
  EXPECT_EQ(b.ToFrame, (std::array<float, 6>{2, 0, 23, 0, 2, 44}));
}

TEST(ShaderOps, ColoursAndWords) {
  Window w;
  std::pair<std::array<float, 4>, std::array<float, 4>> got;
  const scene::Scene& s = drawn(w, [&](Painter& p) { got = p.EffectColor({255, 0, 51, 255}); });
  // 51 / 255 is 0.2, so the channels are plain fractions of 255.
  EXPECT_EQ(got.first, (std::array<float, 4>{1, 0, 0.2f, 1}));
  EXPECT_EQ(got.first, got.second);
  EXPECT_TRUE(s.Wide.empty());
  const scene::Scene& t = drawn(w, [&](Painter& p) {
    std::span<uint32_t> words = p.EffectWords(3);
    ASSERT_EQ(words.size(), 3u);
    words[1] = 7;
  });
  // Words the callback left alone read as 0.
  EXPECT_EQ(t.Words, (std::vector<uint32_t>{0, 7, 0}));
  EXPECT_NE(misuse([&] { drawn(w, [](Painter& p) { p.EffectWords(-1); }); }), "");
}

}  // namespace
}  // namespace ruvo::ui
