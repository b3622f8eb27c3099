// Shader operations of the Painter: effect operations over rectangles and
// over glyph masks, the backdrop an effect reads, and shader colours.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/misuse.h"

namespace ruvo::ui {

namespace {

// Returns an offset and a count, not a pointer, so the range stays valid when Words grows.
scene::WordRange appendWords(scene::Scene& s, const std::vector<uint32_t>& w) {
  scene::WordRange r{uint32_t(s.Words.size()), uint32_t(w.size())};
  s.Words.insert(s.Words.end(), w.begin(), w.end());
  return r;
}

// Copies the input's words into the scene and refers to them by range. Image slots that are not
// set stay empty.
scene::EffectOp inputOp(scene::Scene& s, std::shared_ptr<const scene::Effect> e, const ShaderInput& in) {
  scene::EffectOp eo;
  eo.Effect = std::move(e);
  eo.Blur = in.Blur;
  eo.Uniforms = appendWords(s, in.Uniforms);
  eo.WideUniforms = appendWords(s, in.WideUniforms);
  for (size_t i = 0; i < 4; i++)
    if (in.Images[i]) eo.Images[i] = in.Images[i]->img;
  return eo;
}

}  // namespace

void Painter::Effect(std::shared_ptr<const scene::Effect> e, Rect r, Radii radii, float blur,
                     const std::array<std::array<float, 4>, 5>& params) {
  // The negated comparison also turns away a rectangle with a NaN side.
  if (!e || !(r.W > 0 && r.H > 0) || !s) return;
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Continuous = true;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  for (size_t i = 0; i < 4; i++) op.Radii[i] = radii[i] * scale;
  // The operation finds its effect by index, taken as the size before the push. The effect
  // appended below must therefore be the next one added to the list.
  op.Start = int32_t(s->Effects.size());
  op.Opacity = opacity;
  add(op);
  scene::EffectOp eo;
  eo.Effect = std::move(e);
  eo.Blur = blur;
  eo.Params = params;
  s->Effects.push_back(std::move(eo));
}

// Pairs operation and effect by index as Effect does, but takes one radius for all corners and
// passes words and images instead of fixed parameters.
void Painter::ShaderEffect(std::shared_ptr<const scene::Effect> e, Rect r, float radius, const ShaderInput& in) {
  if (!e || !(r.W > 0 && r.H > 0) || !s) return;
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Continuous = true;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Start = int32_t(s->Effects.size());
  op.Opacity = opacity;
  add(op);
  s->Effects.push_back(inputOp(*s, std::move(e), in));
}

// Lets the callback draw as usual, takes back the operations it added, and swaps the plain glyphs
// for effect operations that use those glyphs as their mask. Other operations go back in their
// original order.
void Painter::ShaderFill(std::shared_ptr<const scene::Effect> e, Rect r, const ShaderInput& in,
                         const std::function<void()>& draw) {
  if (!e || !draw || !s) return;
  size_t n0 = s->Ops.size();
  bool savedOpaque = opaque;
  opaque = false;
  draw();
  opaque = savedOpaque;
  scene::Rect snapped = place(r.X, r.Y, r.W, r.H);
  scene::Affine mine = untransformed() ? scene::Affine{} : transform.Pixels(scale);
  // Moved out first because the loop appends to s->Ops while it goes through them.
  std::vector<scene::Op> added(std::make_move_iterator(s->Ops.begin() + ptrdiff_t(n0)),
                               std::make_move_iterator(s->Ops.end()));
  s->Ops.resize(n0);
  scene::WordRange uniforms, wide;
  bool words = false;
  for (scene::Op& op : added) {
    if (op.Kind != scene::KindGlyphs || op.Start < 0 || op.End <= op.Start || size_t(op.End) > s->Glyphs.size()) {
      s->Ops.push_back(std::move(op));
      continue;
    }
    int32_t from = int32_t(s->Glyphs.size());
    // An effect needs one unbroken glyph range, so plain glyphs are copied to the end of the list.
    // The loops go by index because each append can move the storage.
    for (int32_t i = op.Start; i < op.End; i++)
      if (!s->Glyphs[size_t(i)].Colored) s->Glyphs.push_back(s->Glyphs[size_t(i)]);
    int32_t to = int32_t(s->Glyphs.size());
    // The run holds nothing but coloured glyphs, so the operation is kept unchanged.
    if (to == from) {
      s->Ops.push_back(std::move(op));
      continue;
    }
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int32_t i = from; i < to; i++) {
      const scene::Glyph& g = s->Glyphs[size_t(i)];
      // The extra pixel covers a fractional position: a glyph at 10.6 with width 8 reaches 18.6,
      // and the bounds run from 10 to 19.
      x0 = std::min(x0, std::floor(g.X)), y0 = std::min(y0, std::floor(g.Y));
      x1 = std::max(x1, std::floor(g.X) + g.W + 1), y1 = std::max(y1, std::floor(g.Y) + g.H + 1);
    }
    // The words are appended once, for the first run that needs them, and later runs share the
    // same ranges. A callback that draws no plain glyphs adds none.
    if (!words) {
      uniforms = appendWords(*s, in.Uniforms);
      wide = appendWords(*s, in.WideUniforms);
      words = true;
    }
    scene::EffectOp eo;
    eo.Effect = e;
    eo.Blur = in.Blur;
    eo.Uniforms = uniforms;
    eo.WideUniforms = wide;
    for (size_t i = 0; i < 4; i++)
      if (in.Images[i]) eo.Images[i] = in.Images[i]->img;
    eo.Glyphs = {from, to};
    eo.Origin = {snapped.X, snapped.Y};
    // The glyphs were drawn under another transform, so the rectangle's corner is taken through
    // this painter's transform to the frame and back through the glyphs' inverse. Without an
    // inverse the snapped corner is kept.
    if (!(op.Transform == mine)) {
      auto [px, py] = mine.Set ? mine.Point(snapped.X, snapped.Y) : std::pair{snapped.X, snapped.Y};
      auto [inv, ok] = op.Transform.Inverse();
      if (ok) {
        auto [qx, qy] = op.Transform.Set ? inv.Point(px, py) : std::pair{px, py};
        eo.Origin = {qx, qy};
      }
    }
    scene::Op fx;
    fx.Kind = scene::KindEffect;
    fx.Rect = {x0, y0, x1 - x0, y1 - y0};
    fx.Transform = op.Transform;
    fx.Opacity = opacity;
    fx.Start = int32_t(s->Effects.size());
    s->Effects.push_back(std::move(eo));
    s->Ops.push_back(fx);
    // Coloured glyphs keep their own colours. They are copied into a range of their own and drawn
    // by the original operation after the effect, so they lie on top of it.
    int32_t cfrom = int32_t(s->Glyphs.size());
    for (int32_t i = op.Start; i < op.End; i++)
      if (s->Glyphs[size_t(i)].Colored) s->Glyphs.push_back(s->Glyphs[size_t(i)]);
    if (int32_t(s->Glyphs.size()) > cfrom) {
      op.Start = cfrom;
      op.End = int32_t(s->Glyphs.size());
      s->Ops.push_back(std::move(op));
    }
  }
}

ui::EffectBackdrop Painter::EffectBackdrop(Rect r, float sigma, Point offset) {
  ui::EffectBackdrop out;
  if (!s) return out;
  scene::Rect rr = place(r.X, r.Y, r.W, r.H);
  scene::Affine t = untransformed() ? scene::Affine{} : transform.Pixels(scale);
  scene::Rect box = t.Set ? t.Bounds(rr) : rr;
  scene::Backdrop b = s->BackdropOf(s->Width, s->Height, box, sigma);
  // Held to at least 1 because it divides below. The sizes round up so a partial cell is kept: 101
  // pixels at a step of 4 give (101 + 3) / 4 = 26.
  int64_t d = std::max(b.Down, 1);
  out.W = (b.Area.Dx() + d - 1) / d;
  out.H = (b.Area.Dy() + d - 1) / d;
  out.Origin = {float(b.Area.Min.X), float(b.Area.Min.Y)};
  out.Down = float(d);
  float A = t.Set ? t.A : 1, B = t.Set ? t.B : 0, C = t.Set ? t.C : 0, D = t.Set ? t.D : 1;
  float X = t.Set ? t.X : 0, Y = t.Set ? t.Y : 0;
  float ux = rr.X + offset.X, uy = rr.Y + offset.Y;
  // Maps points measured from the rectangle's corner to frame pixels: scale first, then add the
  // corner and offset, then apply the transform. Untransformed at scale 2 with a corner at (20,
  // 10), the point (5, 5) lands on (30, 20).
  out.ToFrame = {A * scale, C * scale, X + A * ux + C * uy, B * scale, D * scale, Y + B * ux + D * uy};
  return out;
}

// Returns the plain colour first and the wide one second. Without a usable wide colour both are
// the plain one, so a caller can read the second in every case. Alpha comes from the plain colour
// in both.
std::pair<std::array<float, 4>, std::array<float, 4>> Painter::EffectColor(Color c) {
  std::array<float, 4> plain{float(c.R) / 255, float(c.G) / 255, float(c.B) / 255, float(c.A) / 255};
  if (!s || !c.wide.ok() || c.A == 0) return {plain, plain};
  const scene::WideColors* w = s->WideAt(glyphWide(c));
  if (!w) return {plain, plain};
  return {plain, {w->Color[0], w->Color[1], w->Color[2], plain[3]}};
}

// Appends n zeroed words and returns a view of them to fill in. The view points into the scene's
// vector, so it must be used before anything else appends words. A negative count throws even when
// there is no scene.
std::span<uint32_t> Painter::EffectWords(int n) {
  if (n < 0) throw Misuse("ui: EffectWords needs a count of at least 0");
  if (!s) return {};
  size_t at = s->Words.size();
  s->Words.resize(at + size_t(n), 0);
  return std::span<uint32_t>(s->Words).subspan(at, size_t(n));
}

}  // namespace ruvo::ui
