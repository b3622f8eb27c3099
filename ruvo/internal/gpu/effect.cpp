// Effect batches: an effect's own fragment function over a rounded
// rectangle or through a run of glyphs, and the backdrops it reads.
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu {

using scene::Op;
using scene::Scene;

// Gives the batch its uniforms and textures; an effect without a shader layout gets neither and
// leaves b.Shader null. The batch keeps a pointer to e, so the scene's effects must outlive it.
void Builder::effectInputs(Batch& b, const Scene& s, const scene::EffectOp& e) const {
  if (!e.Effect || !e.Effect->Shader) return;
  std::span<const uint32_t> words = s.Words;
  b.Uniforms = (Wide && !e.WideUniforms.Empty()) ? e.WideUniforms.In(words) : e.Uniforms.In(words);
  b.Shader = &e;
  // Slots keep their index: a missing or empty image leaves texture 0 in its place instead of
  // shifting the later ones.
  for (size_t i = 0; i < 4; i++) {
    const auto& img = e.Images[i];
    if (img && img->W >= 1 && img->H >= 1 && imageTexture && *imageTexture)
      b.Textures[i] = (*imageTexture)(img);
  }
}

// An unmasked effect appends one batch with one instance, or nothing at all: the early returns
// come before the pushes, so Start stays in step with Instances. op.Start must already be a valid
// index into s.Effects.
void Builder::addEffect(const Scene& s, const Op& op) {
  clip& c = stack.back();
  if (c.scissor.Empty()) return;
  const scene::EffectOp& e = s.Effects[size_t(op.Start)];
  if (e.Masked()) {
    addMaskedEffect(s, op, e, c);
    return;
  }
  Instance in;
  in.Rect = {op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H};
  in.Radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  // The effect's parameter rows travel in instance fields named for other uses.
  in.Inner = e.Params[0];
  in.Color = e.Params[1];
  in.Color2 = e.Params[2];
  in.Border = e.Params[3];
  in.Grad = e.Params[4];
  in.Clip = {c.rect.X, c.rect.Y, c.rect.W, c.rect.H};
  in.ClipRadii = c.radii;
  in.Params = {6, 0, 1, op.Opacity == 0 ? 1 : op.Opacity};
  if (!prepare(in, op.Transform, c)) return;
  Batch b;
  b.Count = 1;
  b.Start = int64_t(Instances.size());
  b.Scissor = c.scissor;
  b.Effect = e.Effect.get();
  b.ClipMask = preparedMask;
  effectInputs(b, s, e);
  if (e.Effect->Backdrop) {
    scene::Rect bounds = op.Transform.Bounds(op.Rect);
    scene::Backdrop bd = s.EffectBackdrop(e, s.Width, s.Height, bounds);
    if (bd.Area.Empty()) return;
    Backdrops.push_back(bd);
    // Read after the push, so numbering starts at 1 and 0 can mean no backdrop.
    b.Backdrop = int64_t(Backdrops.size());
    scene::IntPoint size = bd.Size();
    in.UV = {float(bd.Area.Min.X), float(bd.Area.Min.Y), float(size.X), float(size.Y)};
    in.Params[2] = float(bd.Down);
  }
  Batches.push_back(b);
  Instances.push_back(in);
}

// Draws the effect through a run of glyphs as one batch. Glyphs that are coloured, subpixel or
// turned down by prepare leave no gap, because Count grows together with Instances. If none
// remain, no batch is added.
void Builder::addMaskedEffect(const Scene& s, const Op& op, const scene::EffectOp& e, clip& c) {
  const scene::Atlas* atlas = s.MaskAtlas.get();
  if (!atlas || !e.Effect->Shader || e.Effect->Backdrop) return;
  Batch b;
  b.Start = int64_t(Instances.size());
  b.Scissor = c.scissor;
  b.Effect = e.Effect.get();
  effectInputs(b, s, e);
  float aw = float(atlas->W), ah = float(atlas->H);
  float opacity = op.Opacity == 0 ? 1 : op.Opacity;
  for (const scene::Glyph& g : s.GlyphRange(e.Glyphs[0], e.Glyphs[1])) {
    if (g.Colored || g.Subpixel) continue;
    Instance in;
    in.Rect = {roundHalfAway(g.X), roundHalfAway(g.Y), float(g.UW), float(g.VH)};
    in.Radii = s.Text.GammaRatios;
    in.Inner = {s.Text.Contrast, g.Thin ? 0.5f : 0.0f, 0, 0};
    // Atlas positions become fractions of its size: U 16 and UW 8 in an atlas 64 wide give 0.25 to
    // 0.375.
    in.UV = {g.U / aw, g.V / ah, (float(g.U) + float(g.UW)) / aw, (float(g.V) + float(g.VH)) / ah};
    in.Grad = {e.Origin[0], e.Origin[1], 1, 0};
    in.Params = {6, 1, 0, opacity};
    if (!prepare(in, op.Transform.Mul(g.Transform), c)) continue;
    if (b.Count == 0) b.ClipMask = preparedMask;
    Instances.push_back(in);
    b.Count++;
  }
  if (b.Count >= 1) Batches.push_back(b);
}

Pass ImageBlurPass(const scene::Backdrop& b, std::array<int32_t, 2> dir) {
  scene::IntPoint size = b.Size();
  Pass p;
  // Limit is the last pixel index, so an area of 100 by 50 gives 99 and 49.
  p.Limit = {int32_t(std::clamp<int64_t>(size.X - 1, INT32_MIN, INT32_MAX)),
             int32_t(std::clamp<int64_t>(size.Y - 1, INT32_MIN, INT32_MAX))};
  p.Dir = dir;
  p.Radius = b.Radius;
  p.Sigma = b.Sigma;
  p.Mode = PassClear;
  return p;
}

std::string SourceSum(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (size_t i = 0; i < source.size(); i++) {
    // Drops a CR just before an LF, so a change of line endings does not alter the sum; a lone CR
    // is kept.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    text.push_back(source[i]);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; i++) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

}  // namespace ruvo::gpu
