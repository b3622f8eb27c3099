// Instances of fills, glyphs, images and holes, and the gradient stop list.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu {

using scene::Op;
using scene::Scene;

namespace {

F4 unit(scene::Color c) { return {c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f}; }

// An opacity of 0 stands for not set, so an op cannot be hidden through this field.
float opacityOf(const Op& op) { return op.Opacity == 0 ? 1 : op.Opacity; }

// The op's colours, wide where the target keeps them and the op names them.
struct colours {
  F4 color, color2, border;
};
// Each wide colour replaces its 8-bit one only if its own bit is in Set, so an entry may widen one
// colour and leave the others.
colours coloursOf(const Builder& b, const Scene& s, const Op& op) {
  colours c{unit(op.Color), unit(op.Color2), unit(op.BorderColor)};
  if (b.Wide) {
    if (const scene::WideColors* w = s.WideAt(op.Wide)) {
      if (w->Set & scene::WideColor) c.color = w->Color;
      if (w->Set & scene::WideColor2) c.color2 = w->Color2;
      if (w->Set & scene::WideBorder) c.border = w->Border;
    }
  }
  return c;
}

F4 asF4(const scene::Rect& r) { return {r.X, r.Y, r.W, r.H}; }

}  // namespace

// Appends at most kMaxStops stops of 8 floats each and returns the index of the first and their
// number, which the callers store in Color2. An empty range, or one that leaves the scene's list,
// adds nothing and gives {0, 0}.
std::pair<float, float> Builder::addStops(const Scene& s, const Op& op) {
  int32_t first = op.Stops[0], end = op.Stops[1];
  // A negative end needs no test of its own: first is at least 0 by then, so first >= end catches
  // it.
  if (first < 0 || int64_t(end) > int64_t(s.Stops.size()) || first >= end) return {0, 0};
  // The sum is made in 64 bits because a first near the int32_t limit would overflow.
  int32_t last = int32_t(std::min<int64_t>(int64_t(first) + scene::kMaxStops, end));
  // Must be read before the inserts: with 256 floats in the list the next stop is number 32.
  float at = float(Stops.size() / 8);
  for (int32_t i = first; i < last; i++) {
    const scene::Stop& st = s.Stops[size_t(i)];
    F4 c = unit(st.Color);
    auto lab = scene::Oklab(st.Color);
    Stops.insert(Stops.end(), {c[0], c[1], c[2], c[3], st.At, lab[0], lab[1], lab[2]});
  }
  return {at, float(last - first)};
}

// For kind 0 the UV field carries the border widths and Inner the inner corner radii. Transform
// and clip are not set here.
Instance Builder::fillInstance(const Scene& s, const Op& op) {
  Instance in;
  F4 border = op.BorderColor.A == 0 ? F4{} : op.Border;
  in.Radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  if (border[0] > 0 || border[1] > 0 || border[2] > 0 || border[3] > 0)
    in.Inner = scene::InnerRadii(op.Rect, in.Radii, border).second;
  // Two flags in one number: 1 is dashed, 2 is a painted border, 3 is both.
  float style = (op.Dashed ? 1.0f : 0.0f) + (op.BorderPaint ? 2.0f : 0.0f);
  colours c = coloursOf(*this, s, op);
  in.Color = c.color;
  in.Color2 = c.color2;
  in.Border = c.border;
  if (scene::HasStops(op.Paint)) {
    auto [first, count] = addStops(s, op);
    in.Color2 = {first, count, 0, 0};
  }
  in.Rect = asF4(op.Rect);
  in.Grad = op.Gradient;
  in.UV = border;
  in.Params = {0, style, float(op.Paint), opacityOf(op)};
  return in;
}

void Builder::markFill(Instance& in, bool transformed, const clip& c) {
  if (transformed) return;
  // Any UV other than zero keeps classOf from choosing ClassPlain, and this width is far below a
  // pixel.
  if (GeneralFill && in.Params[2] == 0 && in.UV == F4{}) in.UV = {0.000001f, 0, 0, 0};
  if (ClipSkip && !NoClipSkip && in.Transform1[3] == 0 && !c.masked && c.radii == F4{}) {
    float x = in.Rect[0], y = in.Rect[1], w = in.Rect[2], h = in.Rect[3];
    const scene::Rect& r = c.rect;
    // A fill at 10, 10 of 100 × 50 needs a clip reaching from 7, 7 to 113, 63 at least. NaN fails
    // these comparisons, so such a fill keeps its clip.
    if (r.X <= x - 3 && r.Y <= y - 3 && x + w + 3 <= r.X + r.W && y + h + 3 <= r.Y + r.H)
      in.Transform1[3] = 3;
  }
}

void Builder::addGlyphs(const Scene& s, const Op& op) {
  std::span<const scene::Glyph> glyphs = s.GlyphRange(op.Start, op.End);
  if (glyphs.empty()) return;
  bool painted = op.Paint == 1 || op.Paint == 2 || scene::HasStops(op.Paint);
  F4 pc1{}, pc2{};
  // Done once for the run, since addStops appends on every call and would repeat the stops for
  // each glyph.
  if (painted) {
    colours c = coloursOf(*this, s, op);
    pc1 = c.color;
    pc2 = c.color2;
    if (scene::HasStops(op.Paint)) {
      auto [first, count] = addStops(s, op);
      pc2 = {first, count, 0, 0};
    }
  }
  for (const scene::Glyph& g : glyphs) {
    float kind;
    const scene::Atlas* atlas;
    float contrast;
    if (g.Colored) {
      kind = 3, atlas = s.ColorAtlas.get(), contrast = s.Text.Contrast;
    } else if (g.Subpixel) {
      kind = 5, atlas = s.ColorAtlas.get(), contrast = s.Text.SubpixelContrast;
    } else {
      kind = 2, atlas = s.MaskAtlas.get(), contrast = s.Text.Contrast;
    }
    // Only this glyph is left out; the others of the run may use the other atlas.
    if (!atlas) continue;
    // Written where it will stay, then filed.
    Instance& in = Instances.emplace_back();
    in.Params = {kind, 0, 0, 1};
    // Whole pixels, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    in.Rect = {roundHalfAway(g.X), roundHalfAway(g.Y), float(g.UW), float(g.VH)};
    // A glyph has no corners, so Radii and Inner carry the text settings instead.
    in.Radii = s.Text.GammaRatios;
    in.Inner = {contrast, g.Thin ? 0.5f : 0.0f, 0, 0};
    float aw = float(atlas->W), ah = float(atlas->H);
    in.UV = {g.U / aw, g.V / ah, (float(g.U) + float(g.UW)) / aw, (float(g.V) + float(g.VH)) / ah};
    in.Color = unit(g.Color);
    if (Wide)
      if (const scene::WideColors* w = s.WideAt(g.Wide)) in.Color = w->Color;
    // Comes after the glyph's own colour, wide or not, because the run's paint replaces it.
    if (painted && !g.Colored) {
      in.Color = pc1;
      in.Color2 = pc2;
      in.Grad = op.Gradient;
      in.Params[2] = float(op.Paint);
      in.Params[3] = opacityOf(op);
    }
    if (!op.Transform.Set && !g.Transform.Set)
      addLast(0, op.Transform);
    else
      addLast(0, op.Transform.Mul(g.Transform));
  }
}

void Builder::addImage(const Op& op) {
  const std::shared_ptr<scene::Image>& img = op.Image;
  if (!img || op.Rect.Empty() || img->W == 0 || img->H == 0) return;
  bool video = img->Surface && img->Surface->Format == scene::SurfaceFormat::NV12 && Chroma;
  scene::Rect src = op.Src;
  Texture tex = 0;
  float tw, th;
  if (op.Blur > 0 && BlurredImage && !video) {
    // The area comes from the source rectangle, and src is then converted to texels of the reduced
    // copy. A 3 × 3 image at Down 4 becomes one texel, of which src covers 0.75.
    scene::Backdrop b = scene::BackdropOf(0, 0, scene::Rect{}, op.Blur);
    b.Area = scene::ImageArea(img->W, img->H, src);
    scene::IntPoint size = b.Size();
    if (size.X < 1 || size.Y < 1) return;
    tex = BlurredImage(img, b);
    src = b.ImageSrc(src);
    tw = float(size.X), th = float(size.Y);
  } else {
    // A missing lookup gives 0 as well, and the image is then left out.
    tex = imageTexture && *imageTexture ? (*imageTexture)(img) : 0;
    tw = float(img->W), th = float(img->H);
  }
  if (tex == 0) return;
  Instance in;
  in.Params = {4, op.Grayscale ? 1.0f : 0.0f, op.Pixelated ? 1.0f : 0.0f, opacityOf(op)};
  if (video) {
    // This is a member that the filing in addCut works with, so it is set before that call and
    // cleared after it; otherwise the next image would inherit it.
    chroma = Chroma(img);
    if (chroma != 0)
      in.Params[1] = 2 + float(uint8_t(img->Surface->Matrix)) + (op.Grayscale ? 8.0f : 0.0f);
  }
  in.Color = op.Color.Zero() ? F4{1, 1, 1, 1} : unit(op.Color);
  in.Rect = asF4(op.Rect);
  in.Radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  // A negative source width mirrors the image: from 4 by -4 in a width of 4, U runs from 1 to 0.
  in.UV = {src.X / tw, src.Y / th, (src.X + src.W) / tw, (src.Y + src.H) / th};
  addCut(in, tex, op.Transform);
  chroma = 0;
}

void Builder::addHole(const Op& op) {
  Instance in;
  in.Rect = asF4(op.Rect);
  in.Radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  in.Color = {0, 0, 0, 1};
  in.Params = {0, 0, 0, opacityOf(op)};
  clip& c = stack.back();
  // Has to come before the batch test below, which reads preparedMask. On false the hole is
  // dropped and no batch is opened.
  if (!prepare(in, op.Transform, c)) return;
  auto [cls, cont] = classOf(in);
  if (!Batches.empty() && Batches.back().Hole && Batches.back().Scissor == c.scissor &&
      Batches.back().ClipMask == preparedMask) {
    Batch& b = Batches.back();
    // Holes of different classes still share a batch, at the price of the general class.
    if (b.Class != cls) b.Class = ClassGeneral;
    if (cont) b.Continuous = true;
  } else {
    Batch b;
    b.Hole = true;
    // Taken before the push_back below, so it is this hole's own index.
    b.Start = int64_t(Instances.size());
    b.Scissor = c.scissor;
    b.ClipMask = preparedMask;
    b.Class = cls;
    b.Continuous = cont;
    Batches.push_back(b);
  }
  Instances.push_back(in);
  Batches.back().Count++;
}

}  // namespace ruvo::gpu
