/*
 * Turns push-clip ops into shapes that can be kept and compared, finds which open rounded clips a
 * new clip runs into, and moves pure translations into op geometry. ClipShapeOf and
 * ClipCorners::Push both start from MovedClipOp, so they see the same moved geometry. Fold
 * consults the process-wide switch and hands over to FoldAlways, which returns either its argument
 * or the folder's own storage, overwritten by a later fold that rewrites a scene.
 */
#include "ruvo/internal/scene/clip.h"

#include <cmath>

namespace ruvo::scene {

// Linear and stops paints hold two points in Gradient, so both pairs move; for conic and radial
// paints the last two values stay as they are. Other paints have nothing to move.
void moveGradient(Op& op, float dx, float dy) {
  switch (op.Paint) {
    case PaintLinear:
    case PaintLinearOklab:
    case PaintStops:
    case PaintStopsOklab:
      op.Gradient[0] += dx, op.Gradient[1] += dy;
      op.Gradient[2] += dx, op.Gradient[3] += dy;
      break;
    case PaintConic:
    case PaintConicOklab:
    case PaintRadial:
    case PaintRadialOklab:
      op.Gradient[0] += dx, op.Gradient[1] += dy;
      break;
    default:
      break;
  }
}

Op MovedClipOp(const Op& op) {
  auto [x, y, ok] = op.Transform.Translation();
  // A transform that is more than a translation cannot be moved into the rectangle, so the op
  // comes back with it still in place.
  if (!ok) return op;
  Op m = op;
  m.Rect.X += x, m.Rect.Y += y;
  m.Transform = Affine{};
  moveGradient(m, x, y);
  return m;
}

ClipShape ClipShapeOf(const Op& op, std::span<const Stop> stops) {
  Op m = MovedClipOp(op);
  ClipShape c;
  c.Rect = m.Rect;
  c.Radii = m.Radii;
  c.Transform = m.Transform;
  c.Continuous = m.Continuous;
  c.Paint = m.Paint;
  // With Paint 0 the gradient, colors and stops keep their defaults, so Same does not tell two
  // clips apart by values they do not use.
  if (m.Paint != 0) {
    c.Gradient = m.Gradient;
    c.Color = m.Color;
    c.Color2 = m.Color2;
    if (HasStops(m.Paint)) {
      auto r = StopRange(stops, m.Stops[0], m.Stops[1]);
      c.Stops.assign(r.begin(), r.end());
    }
  }
  c.Mask = m.Image;
  if (c.Mask) {
    c.MaskSrc = m.Src;
    // The version is taken now, while Mask still points at the shared image: a shape made after
    // the picture changes compares as different although the pointer is equal.
    c.MaskVersion = c.Mask->Version();
  }
  return c;
}

bool ClipShape::Same(const ClipShape& o) const {
  return Rect == o.Rect && Radii == o.Radii && Transform == o.Transform &&
         Continuous == o.Continuous && Paint == o.Paint && Gradient == o.Gradient &&
         Color == o.Color && Color2 == o.Color2 && Mask == o.Mask && MaskSrc == o.MaskSrc &&
         MaskVersion == o.MaskVersion && Stops == o.Stops;
}

bool Reshaped(const Scene& s, const Op& op) {
  if (op.Transform.Moves()) return true;
  std::span<const Glyph> gs;
  if (op.Kind == KindGlyphs) {
    gs = s.GlyphRange(op.Start, op.End);
  } else if (op.Kind == KindEffect) {
    if (op.Start < 0 || size_t(op.Start) >= s.Effects.size()) return false;
    const EffectOp& e = s.Effects[size_t(op.Start)];
    if (!e.Masked()) return false;
    gs = s.GlyphRange(e.Glyphs[0], e.Glyphs[1]);
  } else {
    return false;
  }
  for (const Glyph& g : gs)
    if (g.Transform.Moves()) return true;
  return false;
}

Backdrop ImageBlur(const Op& op) {
  int64_t w = op.Image ? op.Image->W : 0, h = op.Image ? op.Image->H : 0;
  Backdrop b = BackdropOf(0, 0, Rect{}, op.Blur);
  b.Area = ImageArea(w, h, op.Src);
  return b;
}

// Tests r against a square of side reach at each corner, in the order top left, top right, bottom
// right, bottom left. For a 100 × 50 rectangle at the origin with reach 11, corner 1 covers x 89
// to 100 and y 0 to 11. Merely touching edges do not count.
bool ClipCorners::cuts(const cornerClip& c, const struct Rect& r) {
  for (int i = 0; i < 4; i++) {
    float s = c.reach[size_t(i)];
    if (!(s > 0)) continue;
    float sx = (i == 0 || i == 3) ? c.rect.X : c.rect.X + c.rect.W - s;
    float sy = (i == 0 || i == 1) ? c.rect.Y : c.rect.Y + c.rect.H - s;
    if (r.X < sx + s && sx < r.X + r.W && r.Y < sy + s && sy < r.Y + r.H) return true;
  }
  return false;
}

int ClipCorners::Push(const Op& op) {
  Op m = MovedClipOp(op);
  struct Rect area = m.Transform.Bounds(m.Rect);
  // The enclosing entry's area is already cut by those outside it, so one intersection is enough.
  if (!open_.empty()) area = area.Intersect(open_.back().area);
  int result = -1;
  if (area.W > 0 && area.H > 0) {
    for (int i = int(open_.size()) - 1; i >= 0; i--) {
      if (cuts(open_[size_t(i)], area)) {
        result = i;
        break;
      }
    }
  }
  cornerClip c;
  c.area = area;
  // A clip that keeps its transform leaves reach at zero and is not reported as cutting, but it is
  // still pushed so that Pop stays in step.
  if (!m.Transform.Set) {
    c.rect = m.Rect;
    auto radii = FitRadii(m.Rect, m.Radii);
    float k = m.Continuous ? 1.528665f : 1.0f;
    // Square corners get 0 and are skipped by cuts. A radius of 10 reaches 11, or about 16.3 when
    // continuous.
    for (int i = 0; i < 4; i++) c.reach[size_t(i)] = radii[size_t(i)] > 0 ? radii[size_t(i)] * k + 1 : 0;
  }
  open_.push_back(c);
  return result;
}

namespace {
std::atomic<bool> folding{false};
}

void FoldTranslations() {
  bool expected = false;
  folding.compare_exchange_strong(expected, true);
}

bool FoldingOn() { return folding.load(); }

namespace {

bool whole(float v) { return std::isfinite(v) && v == std::floor(v); }

// Rounds halves away from zero.
float roundHalfAway(float v) { return std::round(v); }

}  // namespace

bool folds(const Scene& s, const Op& op) {
  const Affine& t = op.Transform;
  if (!t.Set || !t.PureTranslation()) return false;
  switch (op.Kind) {
    case KindFill:
    case KindShadow:
    case KindPushClip:
      return true;
    case KindImage:
      return whole(t.X) && whole(t.Y);
    case KindGlyphs: {
      if (!whole(t.X) || !whole(t.Y)) return false;
      if (op.Start < 0 || op.End < op.Start || size_t(op.End) > s.Glyphs.size()) return false;
      for (int32_t i = op.Start; i < op.End; i++)
        if (s.Glyphs[size_t(i)].Transform.Set) return false;
      return true;
    }
    default:
      return false;
  }
}

const Scene& TranslationFolder::Fold(const Scene& scene) {
  if (!FoldingOn()) return scene;
  return FoldAlways(scene);
}

const Scene& TranslationFolder::FoldAlways(const Scene& scene) {
  size_t first = 0;
  while (first < scene.Ops.size() && !folds(scene, scene.Ops[first])) first++;
  // Nothing folds, so the caller's scene is returned without copying a list.
  if (first == scene.Ops.size()) return scene;

  ops_.assign(scene.Ops.begin(), scene.Ops.end());
  // The header and the side lists, reusing the folder's storage.
  s_.Width = scene.Width, s_.Height = scene.Height;
  s_.Scale = scene.Scale, s_.Zoom = scene.Zoom;
  s_.Clear = scene.Clear, s_.Background = scene.Background;
  s_.Stops.assign(scene.Stops.begin(), scene.Stops.end());
  s_.Effects.assign(scene.Effects.begin(), scene.Effects.end());
  s_.Words.assign(scene.Words.begin(), scene.Words.end());
  s_.Wide.assign(scene.Wide.begin(), scene.Wide.end());
  s_.Text = scene.Text;
  s_.MaskAtlas = scene.MaskAtlas, s_.ColorAtlas = scene.ColorAtlas;
  s_.Canvases.assign(scene.Canvases.begin(), scene.Canvases.end());
  s_.Drawn = scene.Drawn;
  bool glyphsCopied = false;

  for (size_t i = first; i < scene.Ops.size(); i++) {
    if (!folds(scene, scene.Ops[i])) continue;
    Op& op = ops_[i];
    float a = op.Transform.X, b = op.Transform.Y;
    op.Transform = Affine{};
    op.Rect.X += a, op.Rect.Y += b;
    if (op.Kind == KindShadow && op.Cast.W > 0 && op.Cast.H > 0) op.Cast.X += a, op.Cast.Y += b;
    if (op.Kind == KindGlyphs) {
      if (!glyphsCopied) {
        glyphs_.assign(scene.Glyphs.begin(), scene.Glyphs.end());
        glyphsCopied = true;
      }
      for (int32_t k = op.Start; k < op.End; k++) {
        Glyph& g = glyphs_[size_t(k)];
        // The glyph's own offset is rounded before the whole-number translation is added: with a =
        // 10, an X of 2.5 becomes 13 and −2.5 becomes 7.
        g.X = a + roundHalfAway(g.X);
        g.Y = b + roundHalfAway(g.Y);
      }
    }
    if (op.Kind == KindFill || op.Kind == KindGlyphs || op.Kind == KindPushClip)
      moveGradient(op, a, b);
  }
  // Swapping leaves the previous result's buffer in ops_ for the next fold to fill, which is why
  // an earlier returned scene does not survive it.
  s_.Ops.swap(ops_);
  if (glyphsCopied)
    s_.Glyphs.swap(glyphs_);
  else
    s_.Glyphs.assign(scene.Glyphs.begin(), scene.Glyphs.end());
  return s_;
}

}  // namespace ruvo::scene
