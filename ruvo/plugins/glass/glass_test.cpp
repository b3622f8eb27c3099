#include "ruvo/plugins/glass/glass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "ruvo/plugins/glass/blur.h"

namespace ruvo::plugins::glass {
namespace {

// A backdrop of w × h texels at the frame's origin: red rises with x, green
// with y, blue fixed, opaque.
scene::BackdropImage ramp(int w, int h) {
  scene::BackdropImage b;
  b.W = w, b.H = h, b.Down = 1;
  b.Area = scene::IntRect::Of(0, 0, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) b.Pix.insert(b.Pix.end(), {float(x) / float(w), float(y) / float(h), 0.5f, 1});
  return b;
}

TEST(Glass, Lens) {
  struct {
    float t, bezel, want;
  } cases[] = {
      {0, 10, 1},      // the edge: the whole refraction
      {-2, 10, 1},     // outside counts as the edge
      {10, 10, 0},     // the bezel's inner end
      {15, 10, 0},     // beyond it
      {0, 0, 0},       // no bezel
      {0, NAN, 0},     // a bezel that is not a number
  };
  for (auto& c : cases) EXPECT_NEAR(lens(c.t, c.bezel), c.want, 1e-5) << c.t << " in " << c.bezel;
  // Falls from the edge inwards, never below 0.
  float last = 1;
  for (float t = 0.5f; t < 10; t += 0.5f) {
    float l = lens(t, 10);
    EXPECT_LT(l, last) << t;
    EXPECT_GE(l, 0) << t;
    last = l;
  }
}

TEST(Glass, Normal) {
  scene::Rect r{0, 0, 100, 40};
  struct {
    const char* name;
    float x, y;
    std::array<float, 4> radii;
    std::array<float, 2> want;
  } cases[] = {
      {"left side", 1, 20, {}, {-1, 0}},
      {"bottom side", 50, 39, {}, {0, 1}},
      {"top side", 50, 1, {}, {0, -1}},
      {"square corner, nearer the left", 0.5f, 1, {}, {-1, 0}},
      // Radius 8 acts as 12: the corner zone starts 12 from each side.
      {"round corner, diagonal", 4, 4, {8, 0, 0, 0}, {-float(M_SQRT1_2), -float(M_SQRT1_2)}},
      {"round corner of the quadrant only", 97, 4, {8, 0, 0, 0}, {1, 0}},
      {"tie: the vertical side", 96, 4, {}, {0, -1}},
      // (10, 8) into the corner zone of radius 12.
      {"bottom-left radius", 2, 36, {0, 0, 0, 8}, {-10 / std::sqrt(164.0f), 8 / std::sqrt(164.0f)}},
  };
  for (auto& c : cases) {
    auto n = normal(c.x, c.y, r, c.radii);
    EXPECT_NEAR(n[0], c.want[0], 1e-5) << c.name;
    EXPECT_NEAR(n[1], c.want[1], 1e-5) << c.name;
  }
}

// Reads back which x of the ramp a colour was sampled at.
float sampledX(const std::array<float, 4>& c, int w) { return c[0] * float(w) + 0.5f; }

TEST(Glass, PixelRule) {
  const int W = 200, H = 60;
  scene::BackdropImage b = ramp(W, H);
  scene::Rect r{50, 10, 100, 40};
  // The identity tone (0 to 1, curve 1, saturation 1) and no tint: the
  // result is the sample itself.
  material m;
  m.bezel = 12, m.refraction = 8;
  struct {
    const char* name;
    float bezel, x, shift;
  } cases[] = {
      {"edge: the whole refraction", 12, 50, 8},
      {"bezel's end: none", 12, 62, 0},
      {"halfway: the lens", 12, 56, 8 * lens(6, 12)},
      {"no bezel: none at the edge", 0, 50, 0},
      {"inside: none", 12, 100, 0},
  };
  for (auto& c : cases) {
    material k = m;
    k.bezel = c.bezel;
    pixels px;
    px.Begin(GlassOp(k, 0, 1), {}, r, {});
    auto got = px.Color(c.x, 30, &b);
    EXPECT_NEAR(sampledX(got, W), c.x + c.shift, 1e-3) << c.name;
    EXPECT_NEAR(got[1], (30 - 0.5f) / H, 1e-5) << c.name;
    EXPECT_EQ(got[3], 1) << c.name;
  }

  // The rim: towards the light's grey |n · light| by rim · e^(−(t/w)²).
  material rim = m;
  rim.bezel = 0, rim.rim = 0.5f, rim.rimWidth = 2;
  pixels px;
  px.Begin(GlassOp(rim, 1, 0), {}, r, {});
  auto plain = b.Sample(51, 30);
  auto lit = px.Color(51, 30, &b);  // t = 1, left side: n · light = −1
  float a = 0.5f * std::exp(-0.25f);
  EXPECT_NEAR(lit[0], plain[0] + (1 - plain[0]) * a, 1e-5);
  EXPECT_NEAR(lit[2], plain[2] + (1 - plain[2]) * a, 1e-5);
  auto far = px.Color(60, 30, &b);  // beyond three rim widths
  EXPECT_NEAR(far[0], b.Sample(60, 30)[0], 1e-6);
  rim.rim = 0;
  px.Begin(GlassOp(rim, 1, 0), {}, r, {});
  EXPECT_NEAR(px.Color(51, 30, &b)[0], plain[0], 1e-6);

  // Tint: by its alpha.
  material tinted = m;
  tinted.bezel = 0, tinted.tint = {0, 0, 1, 0.25f};
  px.Begin(GlassOp(tinted, 0, 1), {}, r, {});
  auto c = px.Color(100, 30, &b);
  EXPECT_NEAR(c[2], 0.5f + 0.5f * 0.25f, 1e-5);
  EXPECT_NEAR(c[0], b.Sample(100, 30)[0] * 0.75f, 1e-5);
}

TEST(Glass, ToneTableFollowsTheCurve) {
  material m;
  m.low = 0.1f, m.high = 0.9f, m.saturation = 0.5f;
  for (float curve : {1.0f, 2.2f, 0.5f}) {
    m.curve = curve;
    pixels px;
    px.Begin(GlassOp(m, 0, 1), {}, {0, 0, 10, 10}, {});
    EXPECT_EQ(px.toneLinear, curve == 1) << curve;
    EXPECT_EQ(px.toneTable.size(), curve == 1 ? 0u : 1025u) << curve;
    for (float l : {0.0f, 0.001f, 0.3f, 0.5f, 0.77f, 0.999f, 1.0f}) {
      float want = 0.1f + 0.8f * (1 - std::pow(1 - l, curve));
      // Linear interpolation between entries 1/1024 apart.
      EXPECT_NEAR(px.toneOf(l), want, curve == 1 ? 1e-6 : 2e-3) << curve << " at " << l;
    }
    // Out of range and NaN luma are clamped, never read past the table.
    EXPECT_NEAR(px.toneOf(2), 0.9f, 1e-6);
    EXPECT_NEAR(px.toneOf(NAN), 0.1f, 1e-6);
  }
}

// ---- the panes shader against a direct evaluation ----

struct pane {
  float x, y, w, h, r;
};

struct panes {
  int count;
  std::vector<pane> p;
  float merge, bezel, refraction, rim, rimWidth, low, high, curve, saturation;
  std::array<float, 4> tint;
  std::array<float, 2> light;
};

float sdBox(float px, float py, const pane& p) {
  float hx = p.w / 2, hy = p.h / 2;
  float r = std::clamp(p.r, 0.0f, std::min(hx, hy));
  float qx = std::abs(px - (p.x + hx)) - (hx - r), qy = std::abs(py - (p.y + hy)) - (hy - r);
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

float unionOf(const panes& s, float x, float y) {
  float d = 1e9f;
  int n = std::min(s.count, 8);
  for (int i = 0; i < n && i < int(s.p.size()); i++) {
    float b = sdBox(x, y, s.p[size_t(i)]);
    if (s.merge <= 0) {
      d = std::min(d, b);
      continue;
    }
    float h = std::clamp(0.5f + 0.5f * (b - d) / s.merge, 0.0f, 1.0f);
    d = b + (d - b) * h - s.merge * h * (1 - h);
  }
  return d;
}

std::array<float, 4> direct(const panes& s, float x, float y, const scene::BackdropImage& b) {
  float d = unionOf(s, x, y);
  float a = std::clamp(0.5f - d, 0.0f, 1.0f);
  if (a <= 0) return {0, 0, 0, 0};
  float t = std::max(-d, 0.0f);
  float nx = 0, ny = 1;
  if (t < s.bezel || t < 3 * s.rimWidth) {
    float gx = unionOf(s, x + 1, y) - unionOf(s, x - 1, y), gy = unionOf(s, x, y + 1) - unionOf(s, x, y - 1);
    float len = std::hypot(gx, gy);
    if (len >= 0.00001f) nx = gx / len, ny = gy / len;
  }
  float qx = x, qy = y;
  if (t < s.bezel) {
    float k = s.refraction * lens(t, s.bezel);
    qx -= nx * k, qy -= ny * k;
  }
  auto c = b.Sample(qx, qy);
  float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  float tone = s.low + (s.high - s.low) * (1 - std::pow(std::max(1 - l, 0.0f), s.curve));
  for (size_t k = 0; k < 3; k++) {
    c[k] = std::clamp(tone + (c[k] - l) * (s.high - s.low) * s.saturation, 0.0f, 1.0f);
    c[k] += (s.tint[k] - c[k]) * s.tint[3];
  }
  if (s.rim > 0 && t < 3 * s.rimWidth) {
    float r = t / s.rimWidth;
    float k = s.rim * std::exp(-r * r);
    float lit = std::abs(nx * s.light[0] + ny * s.light[1]);
    for (float& ch : c) ch += (lit - ch) * k;
  }
  return {c[0] * a, c[1] * a, c[2] * a, a};
}

// The panes shader's colour at (x, y) on the CPU, at pixel scale 1, over a
// backdrop at the frame's origin.
class panesPixels {
 public:
  panesPixels(const panes& s, const scene::BackdropImage& b) : b_(b) {
    const ui::shader::Shader& sh = PanesShader();
    words_.assign(size_t(sh.Words()), 0);
    auto set = [&](const char* name, std::vector<float> v) {
      std::vector<uint32_t> w;
      for (float f : v) w.push_back(std::bit_cast<uint32_t>(f));
      EXPECT_TRUE(sh.SetUniform(words_, name, w)) << name;
    };
    set("__imageSizes", {0, 0, 0, 0, float(b.W), float(b.H), 0, 0});
    set("__scale", {1});
    set("__backdropRow0", {1, 0, 0});
    set("__backdropRow1", {0, 1, 0});
    set("__backdropArea", {0, 0, 1, 0});
    uint32_t count = uint32_t(s.count);
    EXPECT_TRUE(sh.SetUniform(words_, "Count", std::span<const uint32_t>(&count, 1)));
    std::vector<float> rects, radii;
    for (const pane& p : s.p) rects.insert(rects.end(), {p.x, p.y, p.w, p.h}), radii.push_back(p.r);
    rects.resize(32), radii.resize(8);
    set("Rects", rects);
    set("Radii", radii);
    set("Merge", {s.merge});
    set("Bezel", {s.bezel});
    set("Refraction", {s.refraction});
    set("Rim", {s.rim});
    set("RimWidth", {s.rimWidth});
    set("Low", {s.low});
    set("High", {s.high});
    set("Curve", {s.curve});
    set("Saturation", {s.saturation});
    set("Tint", {s.tint[0], s.tint[1], s.tint[2], s.tint[3]});
    set("Light", {s.light[0], s.light[1]});
    op_.Effect = sh.Effect();
    op_.Uniforms = {0, uint32_t(words_.size())};
    px_ = sh.Effect()->Pixels();
    px_->Begin(op_, words_, {0, 0, float(b.W), float(b.H)}, {});
  }
  std::array<float, 4> at(float x, float y) const { return px_->Color(x, y, &b_); }

 private:
  const scene::BackdropImage& b_;
  std::vector<uint32_t> words_;
  scene::EffectOp op_;
  std::unique_ptr<scene::EffectPixels> px_;
};

TEST(Glass, PanesShaderMatchesTheUnionLensAndRim) {
  scene::BackdropImage b = ramp(160, 100);
  // Two touching panes and a small round one; nine listed, the ninth (far
  // right) beyond the eight a shader draws.
  panes base{2,   {{10, 10, 60, 50, 12}, {70, 20, 50, 40, 6}, {20, 70, 20, 20, 40}},
             8,   14,
             10,  0.6f,
             3,   0.05f,
             0.95f, 2.2f,
             1.3f, {0.2f, 0.3f, 0.9f, 0.15f},
             {0.6f, -0.8f}};
  panes hard = base;
  hard.merge = 0;
  panes three = base;
  three.count = 3;
  panes none = base;
  none.count = 0;
  panes many = base;
  many.count = 12;
  many.p.resize(8, pane{0, 0, 0, 0, 0});
  many.p.push_back({140, 80, 15, 15, 0});
  struct {
    const char* name;
    const panes& s;
    float x, y;
  } cases[] = {
      {"deep inside", base, 40.5f, 35.5f},
      {"inside the bezel", base, 14.5f, 35.5f},
      {"on the rim", base, 10.5f, 30.5f},
      {"rounded corner", base, 14.5f, 14.5f},
      {"the smooth joint", base, 70.5f, 21.5f},
      {"the hard joint", hard, 70.5f, 21.5f},
      {"anti-aliased edge", base, 10.0f, 40.5f},
      {"outside", base, 5.5f, 5.5f},
      {"third pane, clamped radius", three, 30.5f, 72.5f},
      {"third pane unused", base, 30.5f, 80.5f},
      {"count 0", none, 40.5f, 35.5f},
      {"a ninth pane is not drawn", many, 147.5f, 87.5f},
      {"the first of many", many, 40.5f, 35.5f},
  };
  for (auto& c : cases) {
    panesPixels px(c.s, b);
    auto got = px.at(c.x, c.y);
    auto want = direct(c.s, c.x, c.y, b);
    for (size_t k = 0; k < 4; k++) EXPECT_NEAR(got[k], want[k], 2e-4) << c.name << " channel " << k;
  }
  // The cases see what they claim: a transparent outside, an opaque inside
  // that differs between the hard and the smooth joint.
  EXPECT_EQ(direct(base, 5.5f, 5.5f, b)[3], 0);
  EXPECT_EQ(direct(many, 147.5f, 87.5f, b)[3], 0);
  EXPECT_EQ(direct(base, 40.5f, 35.5f, b)[3], 1);
  EXPECT_NE(direct(base, 70.5f, 21.5f, b)[0], direct(hard, 70.5f, 21.5f, b)[0]);
}

// What a static initialiser of this file (run before the plug-in's own, as
// any early start-up code may) gets: making the panes shader then once ended
// the program with a floating-point exception.
struct early {
  const ui::shader::Shader* panes;
  std::shared_ptr<const scene::Effect> glass, blur, contained;
};
const early kEarly{&PanesShader(), GlassEffect(), BlurEffect(), ContainedBlurEffect()};

TEST(Glass, MadeBeforeMainAsAfter) {
  // The same objects from then on, and what a compile after main gives.
  EXPECT_EQ(kEarly.panes, &PanesShader());
  EXPECT_EQ(kEarly.glass, GlassEffect());
  EXPECT_EQ(kEarly.blur, BlurEffect());
  EXPECT_EQ(kEarly.contained, ContainedBlurEffect());
  auto fresh = ui::shader::Compile(PanesSource());
  ASSERT_TRUE(fresh.ok());
  const ui::shader::Shader& s = PanesShader();
  EXPECT_EQ(s.Effect()->Metal.Source, fresh->Effect()->Metal.Source);
  EXPECT_EQ(s.Words(), fresh->Words());
  ASSERT_EQ(s.uniforms.size(), fresh->uniforms.size());
  for (const auto& [name, u] : fresh->uniforms) {
    const ui::shader::uniform* v = s.Uniform(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->word, u.word) << name;
    EXPECT_EQ(v->n, u.n) << name;
  }
  ASSERT_NE(s.Effect()->Shader, nullptr);
  EXPECT_EQ(s.Effect()->Shader->Size, fresh->Effect()->Shader->Size);
  EXPECT_EQ(s.Effect()->Shader->Lanes, fresh->Effect()->Shader->Lanes);
  for (const auto& e : {kEarly.glass, kEarly.blur, kEarly.contained}) {
    EXPECT_TRUE(e->Pixels) << e->Name;
    EXPECT_FALSE(e->Metal.Source.empty()) << e->Name;
    EXPECT_FALSE(e->HLSL.Source.empty()) << e->Name;
    EXPECT_FALSE(e->GLSL.empty()) << e->Name;
  }
}

TEST(Glass, EffectsMadeOnce) {
  EXPECT_EQ(GlassEffect(), GlassEffect());
  EXPECT_TRUE(GlassEffect()->Backdrop);
  EXPECT_EQ(GlassEffect()->Name, "glass");
  EXPECT_NE(GlassEffect()->Metal.Source.find("float4 effect(float2 s, Effect e, texture2d<float> backdrop)"),
            std::string::npos);
  EXPECT_EQ(&PanesShader(), &PanesShader());
  EXPECT_TRUE(PanesShader().Backdrop());
}

}  // namespace
}  // namespace ruvo::plugins::glass
