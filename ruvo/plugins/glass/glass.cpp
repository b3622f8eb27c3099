/*
 * Builds the glass effect, packs its parameters into ops and evaluates the look on the CPU one
 * pixel at a time. GlassOp writes a material into the op's Params; pixels::Begin reads the same
 * slots back and prepares the tone table, and must run before Color. Color turns depth inside the
 * edge into a displaced backdrop sample, then applies tone, tint and rim in that order. The panes
 * shader repeats the lens and tone formulas, so a change to one belongs in both.
 */
#include "ruvo/plugins/glass/glass.h"

#include <algorithm>
#include <cmath>

#include "base/math.h"

namespace ruvo::plugins::glass {
namespace {

// The effect's code for the Metal renderer (glass.metal), joined to the
// renderer's shader, which gives Effect, framePoint and sampleBackdrop.
const unsigned char kGlassMetal[] = {
#include "glass_metal.inc"
};
// The same rule for other renderers (glass.hlsl, glass.glsl).
const unsigned char kGlassHLSL[] = {
#include "glass_hlsl.inc"
};
const unsigned char kGlassGLSL[] = {
#include "glass_glsl.inc"
};

// The union starts from 1e9, which the first pane replaces. Where two panes are equally far, smin
// has h = 0.5 and takes off a quarter of Merge, so with Merge 8 the joint swells by 2 DIPs.
const char* kPanes = R"kage(
// Glass panes: up to eight rounded panes merged into one smooth shape of
// glass that refracts, tones, tints and rims the backdrop behind it.
// Distances are in DIPs from the corner of the box; the bezel, refraction
// and rim width are in device pixels.
package main

var Count int
var Rects [8]vec4
var Radii [8]float
var Merge float
var Bezel float
var Refraction float
var Rim float
var RimWidth float
var Low float
var High float
var Curve float
var Saturation float
var Tint vec4
var Light vec2

// sdRoundBox returns the signed distance from p to the rounded box of rect
// (x, y, width, height) with its radius clamped to half its smaller side.
func sdRoundBox(p vec2, rect vec4, radius float) float {
	h := rect.zw * 0.5
	r := clamp(radius, 0, min(h.x, h.y))
	q := abs(p-(rect.xy+h)) - (h - r)
	return length(max(q, 0)) + min(max(q.x, q.y), 0) - r
}

// smin is the smooth minimum of a and b with smoothing k.
func smin(a, b, k float) float {
	if k <= 0 {
		return min(a, b)
	}
	h := clamp(0.5+0.5*(b-a)/k, 0, 1)
	return mix(b, a, h) - k*h*(1-h)
}

// unionDistance is the signed distance to the union of the used panes.
func unionDistance(p vec2) float {
	d := 1e9
	n := min(Count, 8)
	for i := 0; i < 8; i++ {
		if i >= n {
			break
		}
		d = smin(d, sdRoundBox(p, Rects[i], Radii[i]), Merge)
	}
	return d
}

// lens is the refraction profile over the bezel: 1 at the edge, 0 at the
// bezel's inner end.
func lens(t, bezel float) float {
	if bezel <= 0 || t >= bezel {
		return 0
	}
	u := 1 - max(t, 0)/bezel
	v := 1 - u*u*u*u
	a := sqrt(v * sqrt(v))
	b := u * u * u
	l := sqrt(a*a + b*b)
	s := b / l
	c := a / l
	st := s / 1.5
	ct := sqrt(1 - st*st)
	return ((s*ct - c*st) / (c*ct + s*st)) / 1.118034
}

// tone remaps the colour's luma into the tone range along the curve.
func tone(c vec3) vec3 {
	l := dot(c, vec3(0.2126, 0.7152, 0.0722))
	t := Low + (High-Low)*(1-pow(max(1-l, 0), Curve))
	return clamp(t+(c-l)*(High-Low)*Saturation, 0, 1)
}

func Fragment(dst vec4, pos vec2) vec4 {
	scale := pixelScale()
	d := unionDistance(pos)
	a := clamp(0.5-d*scale, 0, 1)
	if a <= 0 {
		return vec4(0)
	}
	t := max(-d, 0) * scale
	n := vec2(0, 1)
	if t < Bezel || t < 3*RimWidth {
		e := 1 / scale
		g := vec2(unionDistance(pos+vec2(e, 0))-unionDistance(pos-vec2(e, 0)),
			unionDistance(pos+vec2(0, e))-unionDistance(pos-vec2(0, e)))
		if length(g) >= 0.00001 {
			n = normalize(g)
		}
	}
	q := pos
	if t < Bezel {
		q = pos - n*Refraction*lens(t, Bezel)/scale
	}
	c := tone(backdropSample(q).rgb)
	c = mix(c, Tint.rgb, Tint.a)
	if Rim > 0 && t < 3*RimWidth {
		r := t / RimWidth
		s := Rim * exp(-r*r)
		l := abs(dot(n, Light))
		c = mix(c, vec3(l), s)
	}
	return vec4(c*a, a)
}
)kage";


}  // namespace

// The static local is built on the first call, so other static initialisers may call this before
// main; the byte arrays it copies are constants, ready by then.
std::shared_ptr<const scene::Effect> GlassEffect() {
  static const auto e = [] {
    auto e = std::make_shared<scene::Effect>();
    e->Name = "glass";
    e->Backdrop = true;
    e->Metal.Source.assign(reinterpret_cast<const char*>(kGlassMetal), sizeof kGlassMetal);
    e->HLSL.Source.assign(reinterpret_cast<const char*>(kGlassHLSL), sizeof kGlassHLSL);
    e->GLSL.assign(reinterpret_cast<const char*>(kGlassGLSL), sizeof kGlassGLSL);
    e->Pixels = [] { return std::make_unique<pixels>(); };
    return std::shared_ptr<const scene::Effect>(std::move(e));
  }();
  return e;
}

// The slot order is a contract with pixels::Begin. The light comes from lx and ly, not from
// m.light.
scene::EffectOp GlassOp(const material& m, float lx, float ly) {
  scene::EffectOp op;
  op.Effect = GlassEffect();
  op.Blur = m.blur;
  op.Params[0] = {m.bezel, m.refraction, m.rim, m.rimWidth};
  op.Params[1] = m.tint;
  op.Params[2] = {m.low, m.high, m.curve, m.saturation};
  op.Params[3] = {lx, ly, 0, 0};
  op.Params[4] = m.wideTint;
  return op;
}

const char* PanesSource() { return kPanes + 1; }

const ui::shader::Shader& PanesShader() {
  static const ui::shader::Shader s = ui::shader::MustCompile(PanesSource());
  return s;
}

namespace {

// The effect and the panes shader are made when the program starts, so a
// compile error in the panes shader stops it there rather than at a first
// paint.
[[maybe_unused]] const bool kMadeAtStart = (GlassEffect(), PanesShader(), true);

}  // namespace

// Bends a ray at a glass edge with the profile u^4 + y^4 = 1: s and c are the sine and cosine of
// the surface's tilt, st and ct those of the ray inside glass of index 1.5, and the result is the
// tangent of the angle between them. At t = 0, s = 1 and st = 2/3 give 1.118034, so the last
// division makes the edge 1.
float lens(float t, float bezel) {
  // Written as !(bezel > 0) so that a NaN bezel also gives 0.
  if (!(bezel > 0) || t >= bezel) return 0;
  float u = 1 - std::max(t, 0.0f) / bezel;
  float v = 1 - u * u * u * u;
  float a = std::sqrt(v * std::sqrt(v)), b = u * u * u;
  float n = std::sqrt(a * a + b * b);
  float s = b / n, c = a / n;
  float st = s / 1.5f, ct = std::sqrt(1 - st * st);
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034f;
}

std::array<float, 2> normal(float x, float y, const scene::Rect& r, const std::array<float, 4>& radii) {
  float hx = r.W / 2, hy = r.H / 2;
  float qx = x - (r.X + hx), qy = y - (r.Y + hy);
  float rad = qx < 0 ? (qy < 0 ? radii[0] : radii[3]) : (qy < 0 ? radii[1] : radii[2]);
  // Widening the radius by half makes the normal turn over a longer stretch than the drawn corner;
  // the cap keeps the zone within the half sides.
  rad = std::min({1.5f * rad, hx, hy});
  float ax = std::abs(qx) - (hx - rad), ay = std::abs(qy) - (hy - rad);
  auto sign = [](float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); };
  if (ax > 0 || ay > 0) {
    float mx = std::max(ax, 0.0f), my = std::max(ay, 0.0f);
    float len = std::sqrt(mx * mx + my * my);
    return {sign(qx) * mx / len, sign(qy) * my / len};
  }
  if (ax > ay) return {sign(qx), 0};
  // Ties end here. On the horizontal centre line sign(qy) is 0, so the normal is zero and moves no
  // sample.
  return {0, sign(qy)};
}

void pixels::Begin(const scene::EffectOp& op, std::span<const uint32_t>, const scene::Rect& r,
                   const std::array<float, 4>& rad) {
  material = {};
  material.blur = op.Blur;
  material.bezel = op.Params[0][0];
  material.refraction = op.Params[0][1];
  material.rim = op.Params[0][2];
  material.rimWidth = op.Params[0][3];
  material.tint = op.Params[1];
  material.low = op.Params[2][0];
  material.high = op.Params[2][1];
  material.curve = op.Params[2][2];
  material.saturation = op.Params[2][3];
  material.wideTint = op.Params[4];
  lx = op.Params[3][0];
  ly = op.Params[3][1];
  rect = r;
  radii = rad;
  toneLinear = material.curve == 1;
  toneTable.clear();
  if (!toneLinear) {
    // 1,024 intervals need 1,025 ends: toneOf reads entry i + 1 with i up to 1023.
    toneTable.resize(1025);
    for (size_t i = 0; i < toneTable.size(); i++)
      toneTable[i] = 1 - std::pow(std::max(1 - float(i) / 1024, 0.0f), material.curve);
  }
}

float pixels::toneOf(float l) const {
  // Clamping first keeps the index in the table. For l = 0.3, k = 307.2 blends entries 307 and 308
  // by 0.2; l = 1 gives i = 1023 with fraction 1, the last entry.
  l = base::Clamp01(l);
  float v = l;
  if (!toneLinear) {
    float k = 1024 * l;
    size_t i = std::min(size_t(k), size_t(1023));
    v = toneTable[i] + (toneTable[i + 1] - toneTable[i]) * (k - float(i));
  }
  return material.low + (material.high - material.low) * v;
}

std::array<float, 4> pixels::Color(float x, float y, const scene::BackdropImage* b) const {
  const glass::material& m = material;
  float t = std::max(-scene::SDRoundRect(rect, x, y, radii), 0.0f);
  // std::max returns its first argument when that is NaN, so a NaN distance is caught here and
  // counts as the edge.
  if (!(t >= 0)) t = 0;
  std::array<float, 2> n{0, 0};
  if (t < m.bezel || t < 3 * m.rimWidth) n = normal(x, y, rect, radii);
  float qx = x, qy = y;
  if (t < m.bezel) {
    // n points outwards, so subtracting it pulls the sample inwards: at a left edge x = 50 with
    // refraction 8, it is read at 58.
    float k = m.refraction * lens(t, m.bezel);
    qx -= n[0] * k, qy -= n[1] * k;
  }
  std::array<float, 3> c = b ? b->Sample(qx, qy) : std::array<float, 3>{0, 0, 0};
  float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  float tone = toneOf(l);
  // The offset from luma shrinks with the tone range: with low 0.1, high 0.9 and saturation 0.5, a
  // channel 0.2 above luma ends 0.08 above the tone, before clamping.
  for (float& ch : c) ch = base::Clamp01(tone + (ch - l) * (m.high - m.low) * m.saturation);
  for (size_t k = 0; k < 3; k++) c[k] += (m.tint[k] - c[k]) * m.tint[3];
  // At three rim widths the falloff is e^-9, about 0.0001, so the cut-off does not show. A
  // rimWidth of 0 fails this test, which keeps the division below from being reached.
  if (m.rim > 0 && t < 3 * m.rimWidth) {
    float r = t / m.rimWidth;
    float a = m.rim * std::exp(-r * r);
    float light = std::abs(n[0] * lx + n[1] * ly);
    for (float& ch : c) ch += (light - ch) * a;
  }
  return {c[0], c[1], c[2], 1};
}

}  // namespace ruvo::plugins::glass
