// Ops and glyphs under a transform: every device pixel centre is mapped back
// into the op's local space and evaluated there.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

// Takes a point in local space, so the blur is measured in local units and stretches with the
// transform. The box is rebuilt on every call, once per pixel; below a Blur of 1 the shape's own
// coverage is returned instead.
float transformedShadowAt(const Op& op, const shape& s, float x, float y) {
  float sigma = op.Blur * 0.5f;
  if (!(sigma >= 0.5f)) return coverage(s, x, y);
  blurBox bb = newBlurBox(s.r, s.radii, s.continuous, sigma);
  return bb.shade(bb.at(y - bb.cy), x - bb.cx);
}

// The bounding test is half open: for a rectangle from 0 to 10, x = 0 can be inside and x = 10
// cannot. The distance test then trims the corners, counting the outline itself as inside: with
// circular corners of radius 4, the point (0.5, 0.5) is 4.95 from the arc's centre and so is
// outside.
bool Contains(const Rect& r, const std::array<float, 4>& radii, bool continuous, float x, float y) {
  if (x < r.X || y < r.Y || x >= r.X + r.W || y >= r.Y + r.H) return false;
  shape s = newShape(r, scene::Corners(scene::FitRadii(r, radii), continuous));
  float d = s.continuous ? s.contDist(x, y).first : scene::SDRoundRect(s.r, x, y, s.radii);
  return d <= 0;
}

namespace {

float opacityOf(const Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

// The integer device bounds of a local rectangle, cut to [x0, x1) × [y0, y1).
IntRect deviceArea(const Affine& t, const Rect& r, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  Rect b = t.Bounds(r);
  // Rounds outward so that partly covered pixels are visited: an extent from 10.2 to 20.1 gives
  // columns [10, 21).
  return IntRect::Of(std::max(x0, scene::FloorInt(b.X)), std::max(y0, scene::FloorInt(b.Y)),
                     std::min(x1, scene::CeilInt(double(b.X) + b.W)),
                     std::min(y1, scene::CeilInt(double(b.Y) + b.H)));
}

shape shapeOf(const Rect& r, const std::array<float, 4>& radii, bool continuous) {
  return newShape(r, scene::Corners(scene::FitRadii(r, radii), continuous));
}

}  // namespace

// Prepares shapes and painters once in local space, then walks the device bounds of the op and
// evaluates each pixel there. Kinds outside the switch draw nothing.
void renderer::transformed(const Op& op, const scene::EffectPixels* px,
                           const scene::BackdropImage* b) {
  const Affine& T = op.Transform;
  auto [inv, ok] = T.Inverse();
  // A transform without an inverse has no local point for a pixel, so nothing is drawn.
  if (!ok) return;
  bool insetShadow = op.Kind == scene::KindShadow && op.Inset;
  // An inset shadow is bounded by Cast and may have an empty Rect; the others need a Rect with
  // area, which also keeps the image scale below from dividing by zero. The negated tests reject
  // NaN sizes too.
  if (insetShadow) {
    if (!(op.Cast.W > 0) || !(op.Cast.H > 0)) return;
  } else if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) {
    return;
  }
  switch (op.Kind) {
    case scene::KindFill:
    case scene::KindShadow:
    case scene::KindImage:
    case scene::KindEffect:
    case scene::KindHole:
      break;
    default:
      return;
  }
  if (op.Kind == scene::KindImage) {
    if (!op.Image || op.Image->W == 0 || op.Image->H == 0 || op.Src.W == 0 || op.Src.H == 0) return;
    scene::Image& img = *op.Image;
    // Restored pixels are stored back in the image, so whatever shares it sees them and the next
    // draw need not restore again.
    if (img.Pix.empty() && img.Restore && restoreInPlace) img.Pix = img.Restore();
    if (img.Pix.empty()) return;
  }
  if (op.Kind == scene::KindEffect && !px) return;
  float o = opacityOf(op);
  auto radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  shape sh = newShape(op.Rect, radii);
  std::array<float, 4> w{};
  // With a fully transparent border colour the widths stay zero, so the op counts as borderless
  // and no inner shape is built.
  if (op.BorderColor.A != 0) w = op.Border;
  bool bordered = w[0] > 0 || w[1] > 0 || w[2] > 0 || w[3] > 0;
  shape inner;
  bool innerValid = false;
  if (bordered) {
    auto [ir, irad] = scene::InnerRadii(op.Rect, radii, w);
    inner = newShape(ir, irad);
    // Borders that use up the whole rectangle leave no inner shape; its coverage is then taken as
    // 0 and the border covers everything.
    innerValid = ir.W > 0 && ir.H > 0;
  }
  painters ps = borderPainter(op, stops(), o);
  const painter* bp = ps.hasBorder ? &ps.border : nullptr;
  bool fillVisible = ps.fill.visible();
  Vec4 bc = op.BorderColor.Premul(o);
  Vec4 col = op.Color.Premul(o);
  Rect local = op.Rect;
  if (insetShadow) {
    local = op.Cast;
  } else if (op.Kind == scene::KindShadow) {
    // 1.5 * Blur is 3 sigma, the blur's full reach, and the extra unit leaves room for the soft
    // edge. A Blur of 8 grows each side by 13.
    float g = 1.5f * op.Blur + 1;
    local = {op.Rect.X - g, op.Rect.Y - g, op.Rect.W + 2 * g, op.Rect.H + 2 * g};
  }
  IntRect a = deviceArea(T, local, x0, y0, x1, y1);
  bool hasCast = op.Cast.W > 0 && op.Cast.H > 0;
  shape cast;
  if (op.Kind == scene::KindShadow) cast = shapeOf(op.Cast, op.CastRadii, op.Continuous);
  float sx = 0, sy = 0;
  if (op.Kind == scene::KindImage) sx = op.Src.W / op.Rect.W, sy = op.Src.H / op.Rect.H;
  bool persp = T.Perspective();
  for (int64_t y = a.Min.Y; y < a.Max.Y; y++) {
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    for (int64_t x = a.Min.X; x < a.Max.X; x++) {
      float c = clipCoverage(x, y);
      if (!(c > 0)) continue;
      float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      auto [lx, ly] = inv.Point(cx, cy);
      // Under perspective the inverse also maps pixels to points whose forward weight is not
      // positive; drawing those would show a second, false image of the op.
      if (persp && !(T.W(lx, ly) > 0)) continue;
      uint8_t* p = row + 4 * x;
      auto tcov = [&](const shape& s) { return transformedCoverage(s, T, inv, cx, cy); };
      if (insetShadow) {
        float v = tcov(cast);
        if (op.Rect.W > 0 && op.Rect.H > 0) {
          // A sharp hole uses the device-space coverage of transformedCoverage, while a blurred
          // one is evaluated at the local point.
          float s = op.Blur < 1 ? tcov(sh) : transformedShadowAt(op, sh, lx, ly);
          v *= 1 - s;
        }
        blend(p, c * v, col);
        continue;
      }
      if (op.Kind == scene::KindShadow) {
        float s = op.Blur < 1 ? tcov(sh) : transformedShadowAt(op, sh, lx, ly);
        if (hasCast) s *= 1 - tcov(cast);
        blend(p, c * s, col);
        continue;
      }
      float k = tcov(sh);
      if (!(k > 0)) continue;
      switch (op.Kind) {
        case scene::KindFill: {
          Vec4 F = fillVisible ? ps.fill.at(lx, ly) : Vec4{0, 0, 0, 0};
          if (bordered) {
            float ik = innerValid ? tcov(inner) : 0.0f;
            // The border ring is the outer coverage less the inner, held at 0 in case rounding
            // makes the inner one larger.
            float bk = std::max(k - ik, 0.0f);
            if (op.Dashed) bk *= dash(op.Rect, lx, ly, w);
            Vec4 B = borderAt(bp, op.BorderColor, lx, ly, bc);
            blendFilled(p, k, bk, c, F, B);
          } else {
            blend(p, k * c, F);
          }
          break;
        }
        case scene::KindImage: {
          // Maps one-pixel steps right and down into local space; their summed magnitudes, times
          // the source scale, give the pixel's footprint in the source. At half size with two
          // source pixels per local unit, that is 4 source pixels each way.
          auto [ax, ay] = inv.VectorAt(cx, cy, 1, 0);
          auto [bx, by] = inv.VectorAt(cx, cy, 0, 1);
          Vec4 smp = sampleOp(op, op.Src.X + (lx - op.Rect.X) * sx, op.Src.Y + (ly - op.Rect.Y) * sy,
                              (std::fabs(ax) + std::fabs(bx)) * std::fabs(sx),
                              (std::fabs(ay) + std::fabs(by)) * std::fabs(sy));
          blend(p, o * k * c, smp);
          break;
        }
        case scene::KindEffect:
          blend(p, o * k * c, px->Color(lx, ly, b));
          break;
        case scene::KindHole: {
          // Scales all four bytes down instead of painting: a combined coverage of 0.25 turns 200
          // into 150. The test on v comes before the conversion and also turns NaN into 0.
          float f = 1 - k * c * o;
          for (int i = 0; i < 4; i++) {
            float v = f * float(p[i]);
            p[i] = !(v > 0) ? 0 : (v >= 255 ? 255 : uint8_t(v + 0.5f));
          }
          break;
        }
        default:
          break;
      }
    }
  }
}

// Draws each glyph as a small textured rectangle under the op's and the glyph's combined
// transform. The local point gives the atlas position, and the sampled coverage is adjusted for
// contrast before blending.
void renderer::transformedGlyphs(const Op& op) {
  float o = op.Opacity == 0 ? 1.0f : op.Opacity;
  std::optional<painter> pt;
  if (op.Paint == scene::PaintLinear || op.Paint == scene::PaintLinearOklab || scene::HasStops(op.Paint))
    pt = newPainter(op, stops(), o);
  const scene::TextParams& tp = s->Text;
  for (const scene::Glyph& g : s->GlyphRange(op.Start, op.End)) {
    Affine T = op.Transform.Mul(g.Transform);
    auto [inv, ok] = T.Inverse();
    if (!ok) continue;
    // Subpixel glyphs live in the colour atlas too, though they are coverage and not colour; the
    // two part ways after sampling.
    bool color = g.Colored || g.Subpixel;
    const scene::Atlas* at = color ? s->ColorAtlas.get() : s->MaskAtlas.get();
    if (!at) continue;
    int64_t gx = glyphPos(g.X), gy = glyphPos(g.Y);
    Rect cell = {float(gx), float(gy), float(g.UW), float(g.VH)};
    shape cs = newShape(cell, {0, 0, 0, 0});
    IntRect a = deviceArea(T, cell, x0, y0, x1, y1);
    // Colours are premultiplied by alpha: red 255 at alpha 128 becomes about 0.502.
    float ga = float(g.Color.A) / 255.0f;
    Vec4 gc = {float(g.Color.R) / 255.0f * ga, float(g.Color.G) / 255.0f * ga,
               float(g.Color.B) / 255.0f * ga, ga};
    float boost = g.Thin ? 0.5f : 0.0f;
    float qc = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    bool persp = T.Perspective();
    for (int64_t y = a.Min.Y; y < a.Max.Y; y++)
      for (int64_t x = a.Min.X; x < a.Max.X; x++) {
        float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        float c = clipCoverage(x, y);
        if (!(c > 0)) continue;
        // The cell's own coverage softens the slanted edges of the rectangle, on top of the
        // glyph's sampled shape.
        c *= transformedCoverage(cs, T, inv, cx, cy);
        if (!(c > 0)) continue;
        auto [lx, ly] = inv.Point(cx, cy);
        if (persp && !(T.W(lx, ly) > 0)) continue;
        // Moves the local point from the cell's origin to the glyph's place in the atlas: with gx
        // 30 and U 100, lx 32.5 samples at 102.5.
        Vec4 smp = atlasSample(*at, g.U, g.V, g.UW, g.VH, lx + float(g.U) - float(gx),
                               ly + float(g.V) - float(gy));
        uint8_t* p = pixel(x, y);
        if (g.Colored) {
          // A coloured glyph brings its own colours, so only the alpha of the glyph colour
          // applies, and the gradient is not used.
          blend(p, c, {smp[0] * ga, smp[1] * ga, smp[2] * ga, smp[3] * ga});
          continue;
        }
        Vec4 col = pt ? pt->at(lx, ly) : gc;
        // TextCoverage is given the colour with alpha divided out; zero alpha falls back to black
        // to avoid dividing by zero.
        Vec3 st = col[3] > 0 ? Vec3{col[0] / col[3], col[1] / col[3], col[2] / col[3]} : Vec3{0, 0, 0};
        // The three channel coverages are averaged into one, since the blend below takes a single
        // coverage for the whole pixel.
        float k = g.Subpixel ? (smp[0] + smp[1] + smp[2]) / 3 : smp[0];
        k = scene::TextCoverage(k, qc, boost, st, tp.GammaRatios);
        blend(p, k * c, col);
      }
  }
}

}  // namespace ruvo::raster
