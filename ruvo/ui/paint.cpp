// The paint pass: the laid-out tree recorded into the window's scene with
// one Painter, element by element (shadows, background, content, children,
// border, overlays, focus ring), with culling by ink rectangle, opaque
// coverage for subpixel text, children's clips and pixel snapping.
#include "ruvo/ui/paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

#include "ruvo/ui/content.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/richtext.h"
#include "ruvo/ui/selectable.h"
#include "ruvo/ui/spinner.h"

namespace ruvo::ui {

namespace {

// Disjoint or merely touching rectangles give a result of size 0 at the would-be corner, never a
// negative size, so callers need only test W and H against 0. For {0,0,10,10} and {10,0,5,5}, l
// and r are both 10 and the result is {10,0,0,0}.
Rect intersect(Rect b, Rect clip) {
  float l = std::max(b.X, clip.X), r = std::min(b.X + b.W, clip.X + clip.W);
  float t = std::max(b.Y, clip.Y), bt = std::min(b.Y + b.H, clip.Y + clip.H);
  if (r <= l || bt <= t) return {l, t, 0, 0};
  return {l, t, r - l, bt - t};
}

// Border widths in device pixels: at least one pixel for a width above 0.
std::array<float, 4> pixelBorder(const Sides& bw, float scale) {
  std::array<float, 4> out{};
  // At scale 1 a width of 0.3 rounds to 0 and is lifted to 1, so a hairline stays visible; 1.5 at
  // scale 1.5 is 2.25 and gives 2. A side of width 0 keeps 0.
  for (size_t i = 0; i < 4; i++)
    if (bw[i] > 0) out[i] = std::max(1.0f, std::round(bw[i] * scale));
  return out;
}

Radii scaled(const Radii& r, float scale) { return {r[0] * scale, r[1] * scale, r[2] * scale, r[3] * scale}; }

bool anyBorder(const node* n) {
  const auto& b = n->ls.border;
  return b[0] > 0 || b[1] > 0 || b[2] > 0 || b[3] > 0;
}

// Null both when the element has no paint record and when that record holds no gradients.
const gradients* gradsOf(const node* n) {
  const nodePaint* p = n->paintOf();
  return p ? p->grads.get() : nullptr;
}

// 0 means the border uses its plain colour. border() reads 1 as a linear gradient and any other
// value as a conic one.
uint8_t borderPaint(const node* n) {
  const gradients* g = gradsOf(n);
  return g ? g->border : 0;
}

// A missing list and a list of fully transparent stops both count as nothing to draw, which lets
// background() leave the op out.
bool anyStop(const StopList& l) {
  if (!l) return false;
  for (const GradientStop& s : *l)
    if (s.Color.A > 0) return true;
  return false;
}

bool sticky(const node* c) { return c->ls.sticky; }
// Sticky children are grouped with absolute ones here, so they paint after their in-flow siblings
// and stay on top while those scroll beneath them.
bool outOfFlow(const node* c) { return (c->flags & flagAbsolute) || sticky(c); }

bool contentOn(const node* n) {
  const nodeMotion* m = n->sideOf<nodeMotion>();
  return m && m->contentSet;
}

}  // namespace

// ---- public operations ----

void Painter::Fill(Rect r, Color c, float radius) {
  fill(r.X, r.Y, r.W, r.H, 0, {radius, radius, radius, radius}, c, {});
}

void Painter::FillRadii(Rect r, Radii radii, Color c) { fill(r.X, r.Y, r.W, r.H, 0, radii, c, {}); }

void Painter::FillGradient(Rect r, const LinearGradient& g, float radius) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  // The rectangle has to be set before gradient() runs, because the gradient's end points are
  // worked out from op.Rect in device pixels. The conic and radial variants below depend on the
  // same order.
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Opacity = opacity;
  gradient(op, g);
  op.Wide = wide(g.From, g.To, {});
  add(op);
}

void Painter::FillConicGradient(Rect r, const ConicGradient& g, float radius) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Opacity = opacity;
  conic(op, g.Stops, g.Oklab, g.Center, g.Angle);
  add(op);
}

void Painter::FillRadialGradient(Rect r, const RadialGradient& g, float radius) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Opacity = opacity;
  radial(op, g.Stops, g.Oklab, g.Center, g.Radius);
  add(op);
}

void Painter::Stroke(Rect r, Color c, float radius, float width) {
  // The fill colour is left transparent, so only the border of the op shows.
  fill(r.X, r.Y, r.W, r.H, width, {radius, radius, radius, radius}, {}, c);
}

void Painter::StrokeDashed(Rect r, Color c, float radius, float width) {
  // Builds its own op because fill() has no way to mark the border as dashed. A width of 0 or less
  // leaves the border widths unset.
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  if (width > 0) {
    float p = std::max(1.0f, std::round(width * scale));
    op.Border = {p, p, p, p};
  }
  op.BorderColor = c;
  op.Dashed = true;
  op.Opacity = opacity;
  op.Wide = wide({}, {}, c);
  add(op);
}

void Painter::Shadow(Rect r, float radius, float dx, float dy, float blur, float spread, Color c) {
  shadow(r.X, r.Y, r.W, r.H, {radius, radius, radius, radius}, dx, dy, blur, spread, c);
}

void Painter::Line(float x1, float y1, float x2, float y2, float width, Color c) {
  // A line is recorded as an axis-aligned bar centred on its minor coordinate; the larger extent
  // picks the axis and a tie goes to horizontal. From (0,0) to (10,0) with width 2 this fills x 0
  // to 10 and y -1 to 1.
  float dx = std::fabs(x2 - x1), dy = std::fabs(y2 - y1);
  float mx = std::min(x1, x2), my = std::min(y1, y2);
  if (dx < dy)
    fill(mx - width / 2, my, width, dy, 0, {}, c, {});
  else
    fill(mx, my - width / 2, dx, width, 0, {}, c, {});
}

void Painter::Text(float x, float y, std::string_view str, float size, Color c) {
  text::Params p;
  p.Text = std::string(str);
  p.Style.Size = size;
  p.Width = 0;  // no width limit
  text::LayoutPtr l = rt->text->Layout(p);
  if (!l) return;
  textStyle ts;
  ts.color = c;
  // No spans are passed, so the whole string takes the one colour. selectionHighlight() draws
  // nothing for it, since this layout is not the one held by the current paragraph.
  textLayout(l, nullptr, x, y, ts);
}

void Painter::Image(const ImageSource* src, Rect r, ui::Fit fit) {
  // Vector pictures are tried first because they also take the theme's text colour. A null source
  // fails both casts and draws nothing.
  if (const auto* sv = dynamic_cast<const SVG*>(src)) {
    drawSVG(sv, fit, false, r, {0, 0}, {}, CurrentTheme().Text);
    return;
  }
  const auto* b = dynamic_cast<const Bitmap*>(src);
  if (b && b->w != 0 && b->h != 0) drawBitmap(*b, fit, false, r, {0, 0}, {});
}

void Painter::Clip(Rect r, float radius, const std::function<void()>& draw) {
  // The window-space clip rectangle is kept here and handed back to popClip(), as the painter has
  // no clip stack of its own beyond the recorded ops.
  Rect saved = clip;
  pushClip(r, {radius, radius, radius, radius});
  draw();
  popClip(saved);
}

void Painter::Transform(const ui::Transform& t, float ox, float oy, const std::function<void()>& draw) {
  scene::Affine m = t.flat();
  // With neither a flat nor a 3D transform set there is nothing to compose, so the callback runs
  // under the current one.
  if (!m.Set && !t.d3) {
    draw();
    return;
  }
  scene::Affine saved = transform;
  // Moves the origin (ox, oy) to 0, applies the transform and moves back, all inside the transform
  // already in force. Scaling by 2 around (10,10) leaves the point (10,10) in place and sends
  // (12,10) to (14,10).
  transform = saved.Mul(scene::Affine::Translation(ox, oy).Mul(m).Mul(scene::Affine::Translation(-ox, -oy)));
  draw();
  transform = saved;
}

base::Clock::time_point Painter::Now() const { return rt->c.now; }

void Painter::AnimationFrame() {
  rt->repainting = true;
  rt->repaintFull = true;
  // Inside a part the request is noted on the part, and recordPart() then keeps it so it can run
  // again alone. Outside one there is nothing to run again by itself, so the frame is marked
  // untracked.
  if (drawing)
    asked = true;
  else
    rt->untracked = true;
}

void Painter::AnimationFrameRate(float fps) {
  rt->repainting = true;
  // Of several requests the highest rate wins: 30, then 60, then 10 leaves 60.
  rt->repaintRate = std::max(rt->repaintRate, fps);
  if (drawing)
    asked = true;
  else
    rt->untracked = true;
}

void Painter::After(base::Clock::duration d) {
  base::Clock::time_point at = rt->c.now + d;
  // A default time point means no repaint is scheduled. Otherwise the earliest request is kept:
  // asking for 500 ms and then 200 ms leaves 200 ms, and a later 300 ms changes nothing.
  if (rt->repaintAt == base::Clock::time_point{} || at < rt->repaintAt) rt->repaintAt = at;
  if (drawing)
    asked = true;
  else
    rt->untracked = true;
}

void Painter::Live() {
  // Has an effect only while a part is being drawn; recordPart() then keeps the part, flagged live
  // unless it also asked for a repaint.
  if (drawing) live = true;
}

ui::Preferences Painter::UserPreferences() const { return rt ? rt->preferences() : ui::Preferences{}; }

const ui::Theme& Painter::CurrentTheme() const {
  // The theme of the nearest themed element wins, then the window's, then the engine's. The last
  // resort is a static empty theme, so the returned reference stays valid even without an engine.
  if (theme) return *theme;
  if (rt && rt->c.window) return *rt->c.window;
  static const ui::Theme zero;
  return rt && rt->c.theme ? *rt->c.theme : zero;
}

void Painter::FocusRing(Rect r, Radii radii) {
  const ui::Theme& t = CurrentTheme();
  // A theme without a positive ring width gets 2 points, the same fallback focusRingOf() uses.
  float width = t.FocusRingWidth > 0 ? t.FocusRingWidth : 2;
  ring(r.X, r.Y, r.W, r.H, t.FocusRingOffset, width, radii, t.Focus);
}

// ---- geometry ----

Rect clipIntersect(Rect b, Rect c) { return intersect(b, c); }

scene::Rect Painter::snap(float x, float y, float w, float h) const {
  // Rounds the edges and derives the size from them, so boxes that touch in points also touch in
  // pixels. At scale 1.5 the boxes 1..2 and 2..3 become 2..3 and 3..5: widths 1 and 2, but no gap
  // and no overlap.
  float x0 = std::round(x * scale), y0 = std::round(y * scale);
  return {x0, y0, std::round((x + w) * scale) - x0, std::round((y + h) * scale) - y0};
}

// True when place() can fold the whole transform into the coordinates. add() uses the same test to
// decide whether the op must carry the transform, so a translation is applied exactly once; the
// two must keep agreeing.
bool Painter::untransformed() const { return !transform.Set || (transform.PureTranslation() && !transform.Behind); }

scene::Rect Painter::place(float x, float y, float w, float h) const {
  // The translation is added before rounding. At scale 1 an x of 0.4 moved by 0.4 lands on 1,
  // whereas rounding the two separately would leave it at 0.
  if (transform.Set && untransformed()) return snap(x + transform.X, y + transform.Y, w, h);
  return snap(x, y, w, h);
}

void Painter::add(scene::Op op) {
  // Coordinates of an op are device pixels, so the transform is converted to pixels as well. Pure
  // translations are already in the coordinates and must not be attached again.
  if (!untransformed()) op.Transform = transform.Pixels(scale);
  s->Ops.push_back(std::move(op));
}

bool Painter::visible(Rect r, float margin) const {
  // The test happens in window points after the transform. The margin widens the box on all four
  // sides, for ink such as shadows that reaches outside it.
  Rect b = transformRect(transform, r);
  return b.X - margin < clip.X + clip.W && b.Y - margin < clip.Y + clip.H && clip.X < b.X + b.W + margin &&
         clip.Y < b.Y + b.H + margin;
}

bool Painter::covered(Rect r) const {
  // An empty area has no pixel that could show something else, so it counts as covered.
  if (r.W <= 0 || r.H <= 0) return true;
  // Searches from the most recently painted opaque box down for one that holds the whole area. Two
  // boxes that cover it only together do not count.
  for (size_t i = under.size(); i-- > 0;) {
    const opaqueBox& b = under[i];
    if (!(b.r.X <= r.X && b.r.Y <= r.Y && r.X + r.W <= b.r.X + b.r.W && r.Y + r.H <= b.r.Y + b.r.H)) continue;
    // The box remembers how many holes existed when it was painted. Earlier holes are painted over
    // by it; those from that index on cut through it, and through any box beneath, so one that
    // overlaps settles the answer.
    for (size_t h = size_t(std::max(b.holes, 0)); h < holes.size(); h++) {
      Rect o = intersect(holes[h], r);
      if (o.W > 0 && o.H > 0) return false;
    }
    return true;
  }
  return false;
}

void Painter::pushClip(Rect r, Radii radii) {
  // The painter's own clip shrinks in window points and serves culling, while the op below carries
  // the rounded clip to the scene. Each call needs one popClip() with the rectangle held before
  // it.
  clip = intersect(clip, transformRect(transform, r));
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = scaled(radii, scale);
  op.Continuous = true;
  add(op);
}

void Painter::popClip(Rect saved) {
  scene::Op op;
  op.Kind = scene::KindPopClip;
  // Goes straight into the list rather than through add(), as a pop has no geometry to transform.
  s->Ops.push_back(op);
  clip = saved;
}

float shadowReach(const std::vector<shadow>* shadows) {
  float reach = 0;
  if (!shadows) return 0;
  // An upper bound for every direction at once: offset (0,4), blur 12 and spread 2 give 18. Inset
  // shadows stay inside the box and are ignored, and a negative sum leaves the reach at 0.
  for (const ui::shadow& sh : *shadows)
    if (!sh.inset) reach = std::max(reach, std::fabs(sh.x) + std::fabs(sh.y) + sh.blur + sh.spread);
  return reach;
}

float shadowReach(const node* n) {
  const nodePaint* p = n->paintOf();
  return shadowReach(p ? &p->shadows : nullptr);
}

// ---- box decoration ----

void Painter::fill(float x, float y, float w, float h, float bw, Radii radii, Color c, Color bc) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = place(x, y, w, h);
  op.Radii = scaled(radii, scale);
  op.Color = c;
  op.Opacity = opacity;
  // The border colour is taken only with a positive width, and such a border is at least one
  // device pixel wide.
  if (bw > 0) {
    float p = std::max(1.0f, std::round(bw * scale));
    op.Border = {p, p, p, p};
    op.BorderColor = bc;
  }
  op.Wide = wide(c, {}, bw > 0 ? bc : Color{});
  add(op);
}

// Appends to the scene's shared stop list and returns the half-open range just written. Positions
// may not go backwards: 0, 0.6, 0.4, 1 is stored as 0, 0.6, 0.6, 1. Stops past kMaxStops are
// dropped, and a null list gives an empty range.
std::array<int32_t, 2> Painter::stops(const StopList& list) {
  int32_t from = int32_t(s->Stops.size());
  if (list) {
    float last = -INFINITY;
    size_t n = std::min<size_t>(list->size(), scene::kMaxStops);
    for (size_t i = 0; i < n; i++) {
      const GradientStop& g = (*list)[i];
      float at = std::max(g.At, last);
      last = at;
      s->Stops.push_back({g.Color, at});
    }
  }
  return {from, int32_t(s->Stops.size())};
}

void Painter::gradient(scene::Op& op, const LinearGradient& g) {
  double th = double(g.Angle) * std::numbers::pi / 180.0;
  float sn = float(std::sin(th)), cs = float(std::cos(th));
  // Angle 0 points up and 90 points right, since y grows downwards.
  float dx = sn, dy = -cs;
  float W = op.Rect.W, H = op.Rect.H;
  // The length of the box projected on the gradient direction, so the first and last colour fall
  // exactly on the outermost corners. A box of 200 by 100 gives 200 at 90 degrees and about 212 at
  // 45 degrees.
  float L = std::fabs(W * sn) + std::fabs(H * cs);
  float half = L / 2;
  float cx = op.Rect.X + W / 2, cy = op.Rect.Y + H / 2;
  float p0x = cx - dx * half, p0y = cy - dy * half;
  float p1x = cx + dx * half, p1y = cy + dy * half;
  if (g.Stops && !g.Stops->empty()) {
    op.Paint = g.Oklab ? scene::PaintStopsOklab : scene::PaintStops;
    op.Stops = stops(g.Stops);
    // In a box with almost no extent the two end points would coincide; a line of half a pixel
    // keeps the direction defined.
    if (half < 0.25f) p1x = p0x + dx * 0.5f, p1y = p0y + dy * 0.5f;
    op.Gradient = {p0x, p0y, p1x, p1y};
    return;
  }
  float start = g.Start, end = g.End;
  // Both at 0 means no range was given, which stands for the whole line.
  if (start == 0 && end == 0) end = 1;
  op.Paint = g.Oklab ? scene::PaintLinearOklab : scene::PaintLinear;
  op.Color = g.From;
  op.Color2 = g.To;
  float sx = p0x + (p1x - p0x) * start, sy = p0y + (p1y - p0y) * start;
  float ex = p0x + (p1x - p0x) * end, ey = p0y + (p1y - p0y) * end;
  // A range shorter than half a pixel, or a reversed one, becomes a half-pixel step. With L of
  // 100, start and end both at 0.5 give a hard edge in the middle.
  if (end - start < 0.5f / std::max(1.0f, L)) ex = sx + dx * 0.5f, ey = sy + dy * 0.5f;
  op.Gradient = {sx, sy, ex, ey};
}

void Painter::conic(scene::Op& op, const StopList& list, bool oklab, Point center, float angle) {
  // A centre of (0, 0) is read as not given and becomes the middle of the box. Centres are
  // fractions of the box's width and height.
  if (center.X == 0 && center.Y == 0) center = {0.5f, 0.5f};
  op.Paint = oklab ? scene::PaintConicOklab : scene::PaintConic;
  op.Gradient = {op.Rect.X + center.X * op.Rect.W, op.Rect.Y + center.Y * op.Rect.H,
                 float(double(angle) * std::numbers::pi / 180.0), 0};
  op.Stops = stops(list);
}

void Painter::radial(scene::Op& op, const StopList& list, bool oklab, Point center, float radius) {
  if (center.X == 0 && center.Y == 0) center = {0.5f, 0.5f};
  float X = op.Rect.X, Y = op.Rect.Y, W = op.Rect.W, H = op.Rect.H;
  float px = X + center.X * W, py = Y + center.Y * H;
  float r = radius * scale;
  // Without a radius the gradient reaches the farthest corner. For a box of 100 by 50 centred in
  // the middle, fx is 50, fy is 25 and r is about 55.9.
  if (r <= 0) {
    float fx = std::max(std::fabs(px - X), std::fabs(X + W - px));
    float fy = std::max(std::fabs(py - Y), std::fabs(Y + H - py));
    r = std::sqrt(fx * fx + fy * fy);
  }
  op.Paint = oklab ? scene::PaintRadialOklab : scene::PaintRadial;
  // At least half a pixel, so the radius is never 0.
  op.Gradient = {px, py, std::max(r, 0.5f), 0};
  op.Stops = stops(list);
}

// Paints fill and border in one op where it can. A material paints itself and gets its border as a
// second op; a gradient border also needs its own op, because an op has a single set of gradient
// fields.
void Painter::background(const node* n, const shownLook& shown, bool withBorder, float x, float y, float w, float h) {
  const nodePaint* look = n->paintOf();
  uint8_t bp = borderPaint(n);
  bool drawBorder = withBorder && anyBorder(n) && (shown.border.A > 0 || bp != 0);
  if (n->fill == fillMaterial && look && look->material) {
    look->material->PaintMaterial(*this, {x, y, w, h}, n->radius);
    if (drawBorder) border(n, shown, x, y, w, h);
    return;
  }
  if (bp != 0 && drawBorder) {
    // The inner call has withBorder false, so it cannot take this branch again and paints only the
    // fill.
    background(n, shown, false, x, y, w, h);
    border(n, shown, x, y, w, h);
    return;
  }
  static const nodePaint none;
  const nodePaint& p = look ? *look : none;
  const gradients* g = p.grads.get();
  bool any = false;
  // Decides whether the fill shows at all, so a transparent fill without a border records no op.
  // fillMaterial arrives here only when no material is set, and then at most the border is drawn.
  switch (n->fill) {
    case fillLinear:
      any = p.grad.From.A > 0 || p.grad.To.A > 0 || anyStop(p.grad.Stops);
      break;
    case fillStripes:
      any = shown.bg.A > 0 || p.stripes.c.A > 0;
      break;
    case fillConic:
      any = g && anyStop(g->conic.Stops);
      break;
    case fillRadial:
      any = g && anyStop(g->radial.Stops);
      break;
    case fillMaterial:
      any = false;
      break;
    default:
      any = shown.bg.A > 0;
  }
  if (!any && !drawBorder) return;
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = place(x, y, w, h);
  op.Radii = scaled(n->radius, scale);
  // With only a border to draw, the fill has to be cleared, or the background colour would be
  // painted for a fill kind that shows nothing.
  op.Color = any ? shown.bg : Color{};
  op.Opacity = opacity;
  if (drawBorder) {
    op.Border = pixelBorder(n->ls.border, scale);
    op.BorderColor = shown.border;
    op.Dashed = n->borderStyle == BorderDashed;
  }
  if (any) {
    switch (n->fill) {
      case fillLinear:
        gradient(op, p.grad);
        break;
      case fillStripes: {
        double th = double(p.stripes.angle) * std::numbers::pi / 180.0;
        // Stripes are at least half a pixel wide and gaps are never negative. The op gets the
        // direction, the stripe width and the full period: width 4 and gap 2 at scale 2 give 8 and
        // 12.
        float st = std::max(0.5f, p.stripes.width * scale), gap = std::max(0.0f, p.stripes.gap * scale);
        op.Paint = scene::PaintStripes;
        op.Color = p.stripes.c;
        op.Color2 = shown.bg;
        op.Gradient = {float(std::cos(th)), float(std::sin(th)), st, st + gap};
        break;
      }
      case fillConic:
        conic(op, g->conic.Stops, g->conic.Oklab, g->conic.Center, g->conic.Angle);
        break;
      case fillRadial:
        radial(op, g->radial.Stops, g->radial.Oklab, g->radial.Center, g->radial.Radius);
        break;
      default:
        break;
    }
  }
  // Collects the colours this op really shows for wide(). Linear fills with a stop list keep the
  // background colour as the first, while conic and radial fills pass none, because their colours
  // travel in the stop list.
  Color first = shown.bg, second;
  if (any && n->fill == fillLinear && !(p.grad.Stops && !p.grad.Stops->empty()))
    first = p.grad.From, second = p.grad.To;
  if (any && n->fill == fillStripes) first = p.stripes.c, second = shown.bg;
  if (!any || n->fill == fillConic || n->fill == fillRadial) first = {};
  op.Wide = wide(first, second, drawBorder ? shown.border : Color{});
  add(op);
}

void Painter::border(const node* n, const shownLook& shown, float x, float y, float w, float h) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = place(x, y, w, h);
  op.Radii = scaled(n->radius, scale);
  op.Border = pixelBorder(n->ls.border, scale);
  op.BorderColor = shown.border;
  op.Dashed = n->borderStyle == BorderDashed;
  op.Opacity = opacity;
  const gradients* g = gradsOf(n);
  if (g && g->border != 0) {
    op.BorderPaint = true;
    op.BorderColor = {255, 255, 255, 255};
    if (g->border == 1) {
      LinearGradient lg = g->borderLinear;
      // A From/To pair is turned into two stops so gradient() takes its stop-list path. The other
      // path would write op.Color and op.Color2, and op.Color is the colour of the fill, which
      // must stay empty in a border op.
      if (!lg.Stops || lg.Stops->empty()) {
        // Repeats the rule of gradient() that a range of 0 to 0 means the whole line, since the
        // stop-list path does not look at Start and End.
        float end = lg.Start == 0 && lg.End == 0 ? 1 : lg.End;
        lg.Stops = std::make_shared<const std::vector<GradientStop>>(
            std::vector<GradientStop>{{lg.From, lg.Start}, {lg.To, end}});
      }
      gradient(op, lg);
    } else {
      conic(op, g->borderConic.Stops, g->borderConic.Oklab, g->borderConic.Center, g->borderConic.Angle);
    }
  } else {
    op.Wide = wide({}, {}, shown.border);
  }
  add(op);
}

void Painter::divider(bool vertical, float pos, float from, float to, float width, Color c) {
  // Thickness is fixed in whole pixels first and the bar is then centred on pos. With pos 10,
  // width 1 and scale 2, t is 2 and the bar covers pixels 19 to 21.
  float t = std::max(1.0f, std::round(width * scale));
  float p = std::round(pos * scale - t / 2);
  Rect pts = vertical ? Rect{p / scale, from, t / scale, to - from} : Rect{from, p / scale, to - from, t / scale};
  if (!visible(pts, 0)) return;
  // The translation is folded in by hand instead of through place(), which rounds both edges and
  // could make equal dividers differ by a pixel in thickness.
  float ox = 0, oy = 0;
  if (transform.Set && untransformed()) ox = transform.X, oy = transform.Y;
  scene::Op op;
  op.Kind = scene::KindFill;
  if (vertical) {
    float pp = std::round((pos + ox) * scale - t / 2);
    float a = std::round((from + oy) * scale), b = std::round((to + oy) * scale);
    op.Rect = {pp, a, t, b - a};
  } else {
    float pp = std::round((pos + oy) * scale - t / 2);
    float a = std::round((from + ox) * scale), b = std::round((to + ox) * scale);
    op.Rect = {a, pp, b - a, t};
  }
  op.Color = c;
  op.Wide = wide(c, {}, {});
  op.Opacity = opacity;
  add(op);
}

void Painter::dividers(const node* n) {
  const context::divider* d = nullptr;
  // If an element has several records, the last one counts.
  for (const context::divider& e : rt->c.dividers)
    if (e.e == n) d = &e;
  if (!d) return;
  bool vertical = n->ls.row;
  const auto& bd = n->ls.border;
  // The lines run across the inside of the border: top to bottom for a row, left to right for a
  // column.
  float spanFrom = vertical ? bd[0] : bd[3];
  float spanTo = vertical ? n->h - bd[2] : n->w - bd[1];
  const node* prev = nullptr;
  for (const node* c = n->first; c; c = c->next) {
    // Absolute and hidden children neither get a divider nor end one; their neighbours are treated
    // as adjacent.
    if ((c->flags & flagAbsolute) || c->hidden) continue;
    if (prev) {
      // Main axis x for a row, y for a column.
      float pm0 = vertical ? prev->x : prev->y, pm1 = pm0 + (vertical ? prev->w : prev->h);
      float nm0 = vertical ? c->x : c->y, nm1 = nm0 + (vertical ? c->w : c->h);
      float pc0 = vertical ? prev->y : prev->x, pc1 = pc0 + (vertical ? prev->h : prev->w);
      float nc0 = vertical ? c->y : c->x, nc1 = nc0 + (vertical ? c->h : c->w);
      // In a wrapping container two successive children share a line only if their cross extents
      // overlap. Rows at 0..20 and 30..50 do not, so no divider is drawn at the line break.
      bool sameLine = !n->ls.wrap || (pc0 < nc1 && nc0 < pc1);
      if (sameLine) {
        // The middle of the gap: a child ending at 40 and one starting at 50 give 45. When the
        // later child lies before the earlier one, as in a reversed direction, the opposite edges
        // are used.
        float pos = nm0 < pm0 ? (pm0 + nm1) / 2 : (pm1 + nm0) / 2;
        // Children that overflow the container stretch the divider, so it is never shorter than
        // its neighbours.
        float from = std::min({spanFrom, pc0, nc0}), to = std::max({spanTo, pc1, nc1});
        divider(vertical, pos, from, to, d->width, d->color);
      }
    }
    prev = c;
  }
}

void Painter::shadow(float x, float y, float w, float h, Radii radii, float dx, float dy, float blur, float spread,
                     Color c) {
  Radii cast = radii;
  // Spread enlarges only corners that are already round, so a square box keeps a square shadow. A
  // radius of 8 with spread 4 becomes 12, and a negative spread stops at 0.
  for (float& r : cast)
    if (r > 0) r = std::max(0.0f, r + spread);
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Continuous = true;
  op.Rect = place(x + dx - spread, y + dy - spread, w + 2 * spread, h + 2 * spread);
  op.Radii = scaled(cast, scale);
  op.Color = c;
  op.Wide = wide(c, {}, {});
  op.Blur = blur * scale;
  // Besides the moved and grown shadow rectangle, the op carries the box that casts it, without
  // offset or spread.
  op.Cast = place(x, y, w, h);
  op.CastRadii = scaled(radii, scale);
  op.Opacity = opacity;
  add(op);
}

void Painter::insetShadow(float x, float y, float w, float h, Radii radii, Sides bw, float dx, float dy, float blur,
                          float spread, Color c) {
  scene::Rect box = place(x, y, w, h);
  Radii br = scene::FitRadii(box, scaled(radii, scale));
  // An inset shadow starts at the inner edge of the border. The widths come from pixelBorder() as
  // they do for the border itself, so the two meet on the same pixel.
  if (bw[0] > 0 || bw[1] > 0 || bw[2] > 0 || bw[3] > 0) {
    auto [inner, ir] = scene::InnerRadii(box, br, pixelBorder(bw, scale));
    box = inner;
    br = ir;
  }
  // Borders that fill the whole box leave no room for a shadow.
  if (box.W <= 0 || box.H <= 0) return;
  float s = spread * scale;
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Continuous = true;
  op.Inset = true;
  // Spread moves the inner opening inwards on every side, and the size stops at 0 once the spread
  // uses it up. Rounding only the offset keeps the opening aligned with the already snapped box.
  op.Rect = {box.X + std::round(dx * scale) + s, box.Y + std::round(dy * scale) + s, std::max(0.0f, box.W - 2 * s),
             std::max(0.0f, box.H - 2 * s)};
  for (size_t i = 0; i < 4; i++) op.Radii[i] = br[i] > 0 ? std::max(0.0f, br[i] - s) : br[i];
  op.Color = c;
  op.Wide = wide(c, {}, {});
  op.Blur = blur * scale;
  op.Cast = box;
  op.CastRadii = br;
  op.Opacity = opacity;
  add(op);
}

void Painter::ring(float x, float y, float w, float h, float offset, float width, Radii radii, Color c) {
  // The box grows by the gap plus the stroke on each side. A width of 100 with offset 2 and ring
  // width 2 becomes 108, leaving 2 points free between box and ring. A strongly negative offset
  // can use up the box, and then nothing is drawn.
  float g = offset + width;
  float rw = w + 2 * g, rh = h + 2 * g;
  if (rw <= 0 || rh <= 0) return;
  Radii r;
  for (size_t i = 0; i < 4; i++) r[i] = std::max(0.0f, radii[i] + g);
  fill(x - g, y - g, rw, rh, width, r, {}, c);
}

void Painter::focusRingOf(const node* n, float x, float y, float w, float h, Radii radii) {
  const ui::Theme& t = CurrentTheme();
  const nodePaint* p = n->paintOf();
  // Bit 0 of ringSet says the element has its own offset and bit 1 its own colour, so an element
  // can override one and still follow the theme for the other.
  float offset = p && (p->ringSet & 0x1) ? p->ringOffset : t.FocusRingOffset;
  Color c = p && (p->ringSet & 0x2) ? p->ringColor : t.Focus;
  float width = t.FocusRingWidth > 0 ? t.FocusRingWidth : 2;
  ring(x, y, w, h, offset, width, radii, c);
}

// ---- debug overlay ----

void Painter::debugWalk(const node* n) {
  // Unpainted elements get no outlines, and neither do their descendants.
  if (n->hidden || (n->flags & flagInvisible)) return;
  scene::Affine saved = transform;
  transform = worldOf(n);
  const auto& m = n->ls.margin;
  const auto& p = n->ls.pad;
  const auto& b = n->ls.border;
  auto outline = [&](float x, float y, float w, float h, Color c) { fill(x, y, w, h, 1, {}, {}, c); };
  if (m[0] > 0 || m[1] > 0 || m[2] > 0 || m[3] > 0) {
    // An infinite margin counts as 0, as it would otherwise give an outline of infinite size.
    auto fin = [](float v) { return std::isinf(v) ? 0.0f : v; };
    float l = fin(m[3]), t = fin(m[0]);
    outline(-l, -t, n->w + l + fin(m[1]), n->h + t + fin(m[2]), {249, 115, 22, 204});
  }
  float ix = p[3] + b[3], iy = p[0] + b[0];
  float iw = ix + p[1] + b[1], ih = iy + p[2] + b[2];
  // Without padding or border the content outline would coincide with the box outline below, so it
  // is left out.
  if (iw > 0 || ih > 0) outline(ix, iy, n->w - iw, n->h - ih, {34, 197, 94, 204});
  outline(0, 0, n->w, n->h, {59, 130, 246, 230});
  for (const node* c = n->first; c; c = c->next) debugWalk(c);
  transform = saved;
}

void Painter::debug(const node* n) {
  // Outlines are drawn at full strength even when the element itself is faded.
  float saved = opacity;
  opacity = 1;
  debugWalk(n);
  opacity = saved;
}

// ---- images ----

std::pair<Rect, Rect> fitIn(ui::Fit fit, Rect box, float iw, float ih, std::array<float, 2> pos) {
  // Returns the destination, cut to the box, and the matching source part as fractions of the
  // picture. FitCover with a 200 by 100 picture in a 100 by 100 box gives k 1 and left -50, hence
  // source {0.25, 0, 0.5, 1}. The picture's size must not be 0, since it is divided by.
  if (fit == FitFill) return {box, {0, 0, 1, 1}};
  float kx = box.W / iw, ky = box.H / ih;
  float k = fit == FitContain    ? std::min(kx, ky)
            : fit == FitCover    ? std::max(kx, ky)
            : fit == FitScaleDown ? std::min({kx, ky, 1.0f})
                                  : 1;
  float pw = iw * k, ph = ih * k;
  // Positions run from -0.5 to 0.5 with 0 in the middle: -0.5 puts the picture against the left or
  // top edge, 0.5 against the right or bottom.
  float left = box.X + (box.W - pw) * (pos[0] + 0.5f), top = box.Y + (box.H - ph) * (pos[1] + 0.5f);
  Rect d = intersect({left, top, pw, ph}, box);
  return {d, {(d.X - left) / pw, (d.Y - top) / ph, d.W / pw, d.H / ph}};
}

void Painter::drawBitmap(const Bitmap& b, ui::Fit fit, bool gray, Rect box, std::array<float, 2> pos, Radii radii) {
  float iw = float(b.w), ih = float(b.h);
  auto [d, src] = fitIn(fit, box, iw, ih, pos);
  if (d.W <= 0 || d.H <= 0) return;
  // Source pixels per device pixel, which smaller() uses to choose a reduced level. A bitmap 1000
  // pixels wide shown 100 points wide at scale 2 has density 5. No level means nothing is drawn
  // this time.
  float density = std::min(src.W * iw / (d.W * scale), src.H * ih / (d.H * scale));
  std::shared_ptr<scene::Image> level = b.smaller(density);
  if (!level) return;
  float lw = iw * float(level->W) / iw, lh = ih * float(level->H) / ih;
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Continuous = true;
  op.Rect = place(d.X, d.Y, d.W, d.H);
  op.Radii = scaled(radii, scale);
  op.Image = std::move(level);
  // The source fractions are applied to the chosen level's size, not to the full bitmap's.
  op.Src = {src.X * lw, src.Y * lh, src.W * lw, src.H * lh};
  op.Opacity = opacity;
  op.Grayscale = gray;
  // Hard pixels are used only at actual size or enlarged; a bitmap drawn smaller is filtered even
  // if marked pixelated.
  op.Pixelated = b.pixelated && density <= 1;
  add(std::move(op));
}

void Painter::drawTexture(const node* n, Frames& f) {
  // The callback may run after the engine has gone, so it holds a weak reference and also checks
  // that the engine is not closed before asking for a repaint.
  std::weak_ptr<engine> weak = rt->weak_from_this();
  std::shared_ptr<scene::Image> img = f.Frame(rt, [weak] {
    if (auto e = weak.lock(); e && !e->closed) e->h->invalidate();
  });
  if (!img || img->W == 0 || img->H == 0) return;
  const nodeGeom* g = n->sideOf<nodeGeom>();
  const auto& bd = n->ls.border;
  const auto& pd = n->ls.pad;
  Rect box{bd[3] + pd[3], bd[0] + pd[0], n->w - bd[1] - bd[3] - pd[1] - pd[3], n->h - bd[0] - bd[2] - pd[0] - pd[2]};
  auto [d, src] = fitIn(g ? g->fit : FitContain, box, float(img->W), float(img->H), g ? g->objectPos : std::array<float, 2>{});
  if (d.W <= 0 || d.H <= 0) return;
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Continuous = true;
  op.Rect = place(d.X, d.Y, d.W, d.H);
  op.Radii = scaled(n->radius, scale);
  // Reads the frame's size, so it has to come before the image is moved into the op on the next
  // line.
  op.Src = {src.X * float(img->W), src.Y * float(img->H), src.W * float(img->W), src.H * float(img->H)};
  op.Image = std::move(img);
  op.Grayscale = g && g->gray;
  op.Opacity = opacity;
  add(std::move(op));
}

Color Painter::textColor(const node* n) const {
  textStyle ts = resolvedText(n);
  return (ts.set & tsColor) ? ts.color : CurrentTheme().Text;
}

void Painter::icon(const node* n) {
  const nodeGeom* g = n->sideOf<nodeGeom>();
  if (!g || !g->svg) return;
  const auto& bd = n->ls.border;
  const auto& pd = n->ls.pad;
  Rect box{bd[3] + pd[3], bd[0] + pd[0], n->w - bd[1] - bd[3] - pd[1] - pd[3], n->h - bd[0] - bd[2] - pd[0] - pd[2]};
  Color c = textColor(n);
  // A grey icon is made by greying its tint, before either drawing path receives the colour.
  if (g->gray) c = c.gray();
  // Content set on the element gets the first chance to draw the icon; the plain icon follows only
  // if that declines.
  if (contentOn(n) && contentIcon(*this, const_cast<node*>(n), box.X, box.Y, box.W, box.H, c)) return;
  drawIcon(g->svg.get(), box, g->rotate, c);
}

void Painter::image(const node* n) {
  const nodeGeom* g = n->sideOf<nodeGeom>();
  if (!g) return;
  const auto& bd = n->ls.border;
  const auto& pd = n->ls.pad;
  Rect box{bd[3] + pd[3], bd[0] + pd[0], n->w - bd[1] - bd[3] - pd[1] - pd[3], n->h - bd[0] - bd[2] - pd[0] - pd[2]};
  // A vector picture takes precedence over a texture, and a texture over a bitmap. All three are
  // fitted into the box inside border and padding.
  if (g->svg) {
    drawSVG(g->svg.get(), g->fit, g->gray, box, g->objectPos, n->radius, textColor(n));
    return;
  }
  if (g->texture) {
    drawTexture(n, *g->texture);
    return;
  }
  if (g->image && g->image->w != 0 && g->image->h != 0)
    drawBitmap(*g->image, g->fit, g->gray, box, g->objectPos, n->radius);
}

void Painter::ImageRegion(const Bitmap* b, Rect src, Rect dst, const ImageOptions& o) {
  if (!b || b->w == 0 || b->h == 0 || dst.W <= 0 || dst.H <= 0) return;
  if (!visible(dst, 1)) return;
  // An empty source rectangle stands for the whole bitmap.
  if (src.W <= 0 || src.H <= 0) src = {0, 0, float(b->w), float(b->h)};
  float d = std::min(src.W / (scale * dst.W), src.H / (scale * dst.H));
  std::shared_ptr<scene::Image> level = b->smaller(d);
  if (!level) return;
  // src is given in pixels of the full bitmap, while the level may be smaller. With a half-size
  // level, a source x of 40 becomes 20.
  float rx = float(level->W) / float(b->w), ry = float(level->H) / float(b->h);
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Src = {src.X * rx, src.Y * ry, src.W * rx, src.H * ry};
  // Mirroring starts at the far edge and runs back with a negative extent: x 10 and width 20
  // become x 30 and width -20.
  if (o.FlipX) op.Src.X += src.W * rx, op.Src.W = -src.W * rx;
  if (o.FlipY) op.Src.Y += src.H * ry, op.Src.H = -src.H * ry;
  // Under a rotation or scale the rectangle is left unrounded, because snapping before the
  // transform would not line it up with pixels and would only shift its edges.
  op.Rect = untransformed() ? place(dst.X, dst.Y, dst.W, dst.H)
                            : scene::Rect{dst.X * scale, dst.Y * scale, dst.W * scale, dst.H * scale};
  if (!o.Tint.Zero()) op.Color = o.Tint;
  op.Image = std::move(level);
  op.Pixelated = b->pixelated && d <= 1;
  op.Opacity = opacity;
  add(std::move(op));
}

// ---- text ----

text::Shade colorLevel(Color c) {
  const auto& lin = text::LinearTable();
  // Maps linear luminance to four levels: black gives 0, luminance 0.5 gives 2, and white would be
  // 4 but is capped at 3. The level is passed on when glyphs are rasterised, so colours of the
  // same level can share an image.
  float l = 4 * (0.2126f * lin[c.R] + 0.7152f * lin[c.G] + 0.0722f * lin[c.B]) + 0.5f;
  return text::Shade(std::min(3.0f, l));
}

// Compares in window points, so callers must first add any folded translation to top.
bool Painter::lineCulled(float top, float h) const { return top > clip.Y + clip.H || top + h < clip.Y; }

namespace {

bool spanBackgroundsIn(const spanPaint* sp) {
  if (!sp) return false;
  for (const Span& s : *sp->spans)
    if (s.Background.A != 0) return true;
  return false;
}

bool spanDecorationsIn(const spanPaint* sp) {
  if (!sp) return false;
  for (const Span& s : *sp->spans)
    if (s.Underline || s.WavyUnderline || s.DottedUnderline || s.Strikethrough) return true;
  return false;
}

// The span of a glyph, or null.
const Span* spanOf(const spanPaint* sp, int cluster) {
  if (!sp) return nullptr;
  int k = sp->index(cluster);
  return k < 0 || size_t(k) >= sp->spans->size() ? nullptr : &(*sp->spans)[size_t(k)];
}

}  // namespace

void Painter::textBackgrounds(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts) {
  bool spans = spanBackgroundsIn(sp);
  if (ts.background.A == 0 && !spans) return;
  // Lines are compared with the clip by their y alone, which holds only while the text is not
  // rotated or scaled.
  bool cullLines = untransformed();
  float oy = transform.Set && cullLines ? transform.Y : 0;
  for (const text::Line& line : l->Lines) {
    if (cullLines && lineCulled(y + line.Y + oy, line.Height)) continue;
    if (ts.background.A > 0 && line.Width > 0) fill(line.X + x, line.Y + y, line.Width, line.Height, 0, {}, ts.background, {});
    if (spans) spanBackgrounds(line, *sp, x, y);
  }
}

void Painter::spanBackgrounds(const text::Line& line, const spanPaint& sp, float x, float y) {
  sp.runs(line, [&](int k, int i, int, float left, float right) {
    // Places the fill under the inline transform of the run's first glyph; the object has to live
    // until the fill is recorded.
    inlineAt at(*this, line.Glyphs[size_t(i)].Cluster);
    if (k < 0) return;
    const Span& s = (*sp.spans)[size_t(k)];
    if (s.Background.A == 0) return;
    // A plain background fills the full line height, so successive lines join up without gaps.
    if (s.Radius <= 0 && s.PaddingX <= 0 && s.PaddingY <= 0) {
      fill(x + left, y + line.Y, right - left, line.Height, 0, {}, s.Background, {});
      return;
    }
    // A rounded or padded background is sized from the glyph size instead of the line height. Size
    // 10 without vertical padding reaches from 9.8 above the baseline over a height of 13.2, moved
    // by the baseline shift.
    float z = line.Glyphs[size_t(i)].Size;
    float px = 0, py = 0;
    if (s.PaddingX > 0 || s.PaddingY > 0) {
      px = std::max(s.PaddingX, 0.0f);
      py = std::max(s.PaddingY, 0.0f);
    } else {
      // With only a radius set, the side padding follows from it: a radius of 4 at size 10 gives
      // 2.2, the smaller of 2.2 and 4.
      px = std::min(0.22f * z, s.Radius);
    }
    float r = std::max(s.Radius, 0.0f);
    fill(x + left - px, y + line.Baseline - s.BaselineShift - 0.98f * z - py, right - left + 2 * px,
         1.32f * z + 2 * py, 0, {r, r, r, r}, s.Background, {});
  });
}

void Painter::spanDecorations(const text::LayoutPtr& l, const spanPaint& sp, int li, float x, float y,
                              const textStyle& ts) {
  sp.runs(l->Lines[size_t(li)], [&](int k, int i, int j, float, float) {
    if (k < 0) return;
    const Span& s = (*sp.spans)[size_t(k)];
    decoStyle d;
    d.underline = s.Underline || s.WavyUnderline || s.DottedUnderline;
    if (!d.underline && !s.Strikethrough) return;
    d.wavy = s.WavyUnderline;
    d.dotted = s.DottedUnderline;
    d.solid = s.solid;
    d.strike = s.Strikethrough;
    // Starts from the paragraph's decoration values; those set on the span replace them one by one
    // below.
    d.color = ts.decoColor;
    d.thick = ts.decoThick;
    d.offset = ts.decoOffset;
    d.hasOffset = (ts.set & tsDecoOffset) != 0;
    if (hasDecoColor(s)) d.color = s.DecorationColor;
    if (s.DecorationThickness > 0) d.thick = s.DecorationThickness;
    if (hasOffset(s)) d.offset = s.UnderlineOffset, d.hasOffset = true;
    Color tc = sp.color(k, ts.color);
    // A decoration colour made transparent on purpose hides the lines; an
    // unset one follows the text.
    if (d.color.A == 0) {
      if (s.decoColorSet || tc.A == 0) return;
      d.color = tc;
    }
    d.text = tc;
    inlineAt at(*this, l->Lines[size_t(li)].Glyphs[size_t(i)].Cluster);
    decorationRun(l, li, i, j, x, y, d);
  });
}

void Painter::selectionHighlight(const text::LayoutPtr& l, float x, float y, const textStyle& ts) {
  node* n = inl;
  // Only the paragraph's own layout is highlighted, since caret and anchor are offsets into its
  // text.
  if (!n || n->tl != l || !(n->flags & flagSelectable) || !n->st || !n->st->editor) return;
  if (!selectionShown(n)) return;
  const editor& ed = *n->st->editor;
  int a = ed.anchor, b = ed.caret;
  // A visual selection may consist of several ranges; the highlight spans from the first one's
  // start to the last one's end.
  if (ed.visualSelection && !ed.selected.empty()) a = ed.selected.front().Start, b = ed.selected.back().End;
  // Selecting backwards puts the anchor behind the caret, while the rectangles need an ordered
  // range.
  if (a > b) std::swap(a, b);
  if (a == b) return;
  Color c = (ts.set & tsSelection) ? ts.selection : CurrentTheme().Selection;
  std::vector<text::Rect>& rects = rt->selectionRects;
  rects.clear();
  // The engine's buffer is moved in and taken back, so its storage is reused from paint to paint.
  rects = l->AppendSelection(std::move(rects), a, b, false);
  for (const text::Rect& r : rects) fill(x + r.X, y + r.Y, r.W, r.H, 0, {}, c, {});
}

void Painter::dots(float x0, float x1, float bottom, float thickness, Color c) {
  float d = std::max(1.0f, std::round(thickness));
  // Dots are at least 3 points apart and leave a gap of at least their own size. At scale 1,
  // thickness 1 gives a step of 3 and thickness 2 a step of 4.
  float step = std::max(3 * scale, 2 * d);
  for (float x = x0; x < x1; x += step) {
    scene::Op op;
    op.Kind = scene::KindFill;
    // Coordinates are already device pixels with the translation included, so place() must not be
    // applied.
    op.Rect = {x, bottom - d, d, d};
    op.Color = c;
    op.Opacity = opacity;
    add(op);
  }
}

void Painter::decorations(const text::LayoutPtr& l, int line, int i, int j, float x, float y, const textStyle& ts) {
  decoStyle d;
  d.underline = ts.underline;
  d.wavy = ts.wavy;
  d.dotted = ts.dotted;
  d.solid = ts.solid;
  d.strike = ts.strike;
  d.color = ts.decoColor;
  d.text = ts.color;
  d.thick = ts.decoThick;
  d.offset = ts.decoOffset;
  d.hasOffset = (ts.set & tsDecoOffset) != 0;
  // Without inline transforms the whole range is decorated in one run, which keeps an underline
  // unbroken.
  if (!inlineOn) {
    decorationRun(l, line, i, j, x, y, d);
    return;
  }
  // Runs of glyphs under one inline transform, each drawn through it.
  const auto& gs = l->Lines[size_t(line)].Glyphs;
  for (int a = i; a < j;) {
    scene::Affine t = inlineTransform(gs[size_t(a)].Cluster);
    int b = a + 1;
    while (b < j && inlineTransform(gs[size_t(b)].Cluster) == t) b++;
    inlineAt at(*this, gs[size_t(a)].Cluster);
    decorationRun(l, line, a, b, x, y, d);
    a = b;
  }
}

void Painter::decorationRun(const text::LayoutPtr& l, int line, int i, int j, float x, float y, const decoStyle& d) {
  Color c = d.color.A > 0 ? d.color : d.text;
  float ox = 0, oy = 0;
  // Decorate() gets the folded translation, because its strokes go into ops without passing
  // through place(). Other transforms are added by add().
  if (transform.Set && untransformed()) ox = transform.X, oy = transform.Y;
  text::LineStyle style{d.thick, d.offset, d.hasOffset};
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 0 && !d.underline) continue;
    if (pass == 1 && !d.strike) continue;
    // Pass 0 draws the underline, as kind 0 or as kind 2 when solid, and pass 1 draws the
    // strike-through as kind 1. Wavy and dotted styles apply to the underline only.
    text::Decoration kind = pass == 1 ? 1 : (d.solid ? 2 : 0);
    for (const text::Stroke& st : rt->text->Decorate(l, line, i, j, kind, x + ox, y + oy, scale, style)) {
      if (st.X0 >= st.X1 || st.Top >= st.Bottom) continue;
      if (pass == 0 && d.wavy) {
        wave(st.X0, st.X1, (st.Top + st.Bottom) / 2, std::max(1.0f, st.Bottom - st.Top), c);
        continue;
      }
      if (pass == 0 && d.dotted) {
        dots(st.X0, st.X1, st.Bottom, st.Bottom - st.Top, c);
        continue;
      }
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Rect = {st.X0, st.Top, st.X1 - st.X0, st.Bottom - st.Top};
      op.Color = c;
      op.Opacity = opacity;
      add(op);
    }
  }
}

// A scene glyph of a glyph image at pen (device pixels) on baseline.
scene::Glyph glyphAt(const text::GlyphImage& img, float pen, float baseline, Color c, uint16_t wide) {
  scene::Glyph sg;
  // Only the whole pixels of the pen are added, since its fraction was already given to the text
  // system when the image was made.
  sg.X = img.Left + std::floor(pen);
  sg.Y = img.Top + baseline;
  sg.W = img.W;
  sg.H = img.H;
  sg.U = img.X;
  sg.V = img.Y;
  sg.UW = img.W;
  sg.VH = img.H;
  sg.Color = c;
  sg.Wide = wide;
  sg.Colored = img.Colored;
  sg.Subpixel = img.Subpixel;
  sg.Thin = img.Thin;
  return sg;
}

// The colour with its alpha times the opacity, quantised.
Color faded(Color c, float opacity) {
  // Rounds to the nearest step: alpha 255 at opacity 0.5 is 127.5 and becomes 128.
  float a = std::clamp(float(c.A) / 255.0f * opacity, 0.0f, 1.0f);
  c.A = uint8_t(a * 255 + 0.5f);
  return c;
}

void glyphRun::add(Painter& p, const text::FontPtr& f, uint32_t id, float pen, text::Shade level,
                   const text::GlyphImage& img, const scene::Glyph& g) {
  if (!glyphs.empty()) {
    const scene::Glyph& prev = glyphs.back();
    // A glyph joins the run only with the same font and colour, if it is not a colour glyph, and
    // if the text system says its image shares pixels with the previous one. Anything else ends
    // the run first.
    bool joins = f.get() == font.get() && g.Color == prev.Color && g.Wide == prev.Wide && !img.Colored &&
                 p.rt->text->Shares(last, prev.X, prev.Y, img, g.X, g.Y);
    if (!joins) flush(p);
  }
  // The first glyph of a run fixes the font and level for all of it, so both are set only when the
  // run is empty.
  if (glyphs.empty()) {
    if (font.get() != f.get()) font = f;
    shade = level;
  }
  ids.push_back(id);
  pens.push_back(pen);
  glyphs.push_back(g);
  last = img;
}

void glyphRun::flush(Painter& p) {
  // A single glyph goes out as it is. Several are drawn as one joint image that takes colour and
  // transform from the first glyph; if no such image can be made, the separate glyphs are recorded
  // instead, so no text is lost.
  if (glyphs.size() == 1) {
    p.s->Glyphs.push_back(glyphs[0]);
  } else if (!glyphs.empty()) {
    text::GlyphImage img = p.rt->text->GlyphRun(font, ids, pens, shade, p.opaque, p.scale);
    if (img.OK) {
      scene::Glyph g = glyphs[0];
      g.X = img.Left + std::floor(pens[0]);
      g.Y = img.Top + baseline;
      g.W = img.W, g.H = img.H;
      g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
      g.Subpixel = img.Subpixel;
      g.Thin = img.Thin;
      p.s->Glyphs.push_back(g);
    } else {
      p.s->Glyphs.insert(p.s->Glyphs.end(), glyphs.begin(), glyphs.end());
    }
  }
  ids.clear();
  pens.clear();
  glyphs.clear();
}

// Visits each glyph not culled with the line's reference to its font, its
// device pen, its snapped device baseline and its baseline in window points
// before snapping.
template <class Visit>
void Painter::eachGlyph(const text::LayoutPtr& l, float x, float y, float dy, float mx, float my, Visit&& visit) {
  // Inline transforms can move glyphs into view from a line or column outside the clip, so culling
  // is off while they are active.
  bool fold = untransformed(), cullLines = fold && !inlineOn;
  float ox = 0, oy = 0;
  if (transform.Set && fold) ox = transform.X, oy = transform.Y;
  for (size_t li = 0; li < l->Lines.size(); li++) {
    const text::Line& line = l->Lines[li];
    if (cullLines && lineCulled(y + dy + line.Y + oy - my, line.Height + 2 * my)) continue;
    float base = y + dy + oy + line.Baseline;
    // The snapped baseline is used by fill and outline glyphs. Shadows need the unsnapped one, as
    // they add their own offset before snapping, so the visitor gets both.
    float baseline = rt->text->Baseline(base * scale);
    // The line's reference to the font of the glyphs, looked up once a run.
    const text::Font* lent = nullptr;
    const text::FontPtr* font = &line.Glyphs.Owner(nullptr);
    for (const text::Glyph& g : line.Glyphs) {
      // Inline objects have no glyph image; textObjects() draws them.
      if (g.Object) continue;
      float pen = (line.X + g.X + x + ox) * scale;
      // Glyph size plus advance serves as a generous bound for the ink to the right of the pen.
      if (cullLines && (pen - mx * scale > (clip.X + clip.W) * scale ||
                        pen + (g.Size + g.Advance + mx) * scale < clip.X * scale))
        continue;
      // Has to be set before the visit, because the visitors copy it into each glyph they record.
      if (inlineOn) inlineGlyph = glyphTransform(g.Cluster, ox, oy);
      if (g.Font != lent) lent = g.Font, font = &line.Glyphs.Owner(g.Font);
      visit(g, *font, pen, baseline, base);
    }
    // Called once the line's glyphs are done, and not for culled lines, so their decorations are
    // left out too.
    visit.line(li);
  }
}

void Painter::textShadows(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts) {
  // Remembers where this call's glyphs begin; glyphOp() at the end turns everything added since
  // into one op.
  int32_t start = int32_t(s->Glyphs.size());
  // The shadow in force and what it draws with, kept while glyphs share it.
  struct visitor {
    Painter* p;
    const spanPaint* sp;
    const textStyle& ts;
    TextShadowStyle sh{};
    Color c{};
    uint16_t wide = 0;
    text::Shade level = 0;
    bool have = false;
    void use(const TextShadowStyle& s) {
      // Neighbouring glyphs mostly share a shadow, so the derived colour and level are recomputed
      // only when it changes.
      if (have && s.x == sh.x && s.y == sh.y && s.blur == sh.blur && s.color == sh.color) return;
      sh = s;
      c = faded(s.color, p->opacity);
      wide = p->glyphWide(s.color);
      level = colorLevel(s.color);
      have = true;
    }
    void operator()(const text::Glyph& g, const text::FontPtr& font, float pen, float, float base) {
      const Span* span = spanOf(sp, g.Cluster);
      Color tc = span && hasColor(*span) ? span->Color : ts.color;
      // Fully transparent text casts no shadow.
      if (tc.A == 0) return;
      if (span && hasShadow(*span))
        use({span->Shadow.x, span->Shadow.y, span->Shadow.blur, span->Shadow.color});
      else
        use(ts.shadow);
      if (sh.color.A == 0) return;
      float at = pen + sh.x * p->scale;
      float baseline = p->rt->text->Baseline((base + sh.y) * p->scale);
      text::GlyphImage img =
          p->rt->text->ShadowGlyph(font, g.ID, level, p->opaque, p->scale, at, sh.blur * 0.5f * p->scale);
      if (!img.OK) return;
      scene::Glyph sg = glyphAt(img, at, baseline, c, wide);
      sg.Transform = p->inlineGlyph;
      p->s->Glyphs.push_back(sg);
    }
    void line(size_t) const {}
  } v{this, sp, ts};
  // The culling margins cover every shadow in use.
  float mx = std::fabs(ts.shadow.x) + 1.5f * ts.shadow.blur, my = std::fabs(ts.shadow.y) + 1.5f * ts.shadow.blur;
  if (sp)
    for (const Span& s : *sp->spans)
      if (hasShadow(s)) {
        // An offset of 2 with blur 4 needs a margin of 8, so a glyph just outside the clip still
        // contributes the shadow that reaches in.
        mx = std::max(mx, std::fabs(s.Shadow.x) + 1.5f * s.Shadow.blur);
        my = std::max(my, std::fabs(s.Shadow.y) + 1.5f * s.Shadow.blur);
      }
  eachGlyph(l, x, y, 0, mx, my, v);
  glyphOp(start);
}

void Painter::textStrokes(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts) {
  int32_t start = int32_t(s->Glyphs.size());
  struct visitor {
    Painter* p;
    const spanPaint* sp;
    const textStyle& ts;
    float width = 0;
    Color sc{}, c{};
    uint16_t wide = 0;
    text::Shade level = 0;
    bool have = false;
    void use(float w, Color col) {
      if (have && w == width && col == sc) return;
      width = w;
      sc = col;
      c = faded(col, p->opacity);
      wide = p->glyphWide(col);
      level = colorLevel(col);
      have = true;
    }
    void operator()(const text::Glyph& g, const text::FontPtr& font, float pen, float baseline, float) {
      const Span* span = spanOf(sp, g.Cluster);
      // A stroke set on the span replaces the paragraph's even when its width is 0, so a span can
      // switch the outline off.
      if (span && span->strokeSet)
        use(span->strokeWidth, span->strokeColor);
      else
        use(ts.strokeWidth, ts.strokeColor);
      if (width <= 0 || sc.A == 0) return;
      text::GlyphImage img = p->rt->text->StrokeGlyph(font, g.ID, level, p->opaque, p->scale, pen, width * p->scale);
      if (!img.OK) return;
      scene::Glyph sg = glyphAt(img, pen, baseline, c, wide);
      sg.Transform = p->inlineGlyph;
      p->s->Glyphs.push_back(sg);
    }
    void line(size_t) const {}
  } v{this, sp, ts};
  float margin = std::max(ts.strokeWidth, 0.0f);
  if (sp)
    for (const Span& s : *sp->spans)
      if (s.strokeSet) margin = std::max(margin, s.strokeWidth);
  eachGlyph(l, x, y, 0, margin, 0, v);
  glyphOp(start);
}

text::GlyphImage Painter::glyphImage(const text::FontPtr& f, uint32_t id, text::Shade level, float pen) {
  glyphMemo& m = rt->glyphs;
  // The subpixel positions of a font are fetched again only when the font, scale, coverage mode or
  // memo generation changes.
  if (m.placedGen != m.gen || m.placed != f.get() || m.placedScale != scale || m.placedSub != opaque) {
    m.positions = rt->text->Placement(f, opaque, scale);
    m.placed = f.get();
    m.placedScale = scale;
    m.placedSub = opaque;
    m.placedGen = m.gen;
  }
  // The pen's pixel fraction as the text system quantises it.
  double fx = std::isfinite(pen) ? double(pen) - std::floor(double(pen)) : 0.0;
  int n = m.positions.n;
  int32_t pos;
  if (m.positions.round) {
    // Rounding may carry into the next pixel. With n of 4, a fraction of 0.95 gives k 4, which
    // gets a key of its own; sharing position 0 would mix up pens 5.95 and 5.0, whose whole part
    // is 5 in both cases.
    int k = int(std::floor(double(n) * fx + 0.5));
    pos = k >= n ? 0x10000 : k;
  } else {
    pos = std::max(std::min(n - 1, int(fx * double(n))), 0);
  }
  uint32_t sb;
  std::memcpy(&sb, &scale, 4);
  uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(f.get())) >> 4) * 0x9e3779b97f4a7c15ULL;
  h ^= (uint64_t(id) << 32 | uint32_t(pos)) * 0xc2b2ae3d27d4eb4fULL;
  h ^= (uint64_t(sb) << 8 | uint64_t(level) << 1 | uint64_t(opaque)) * 0x165667b19e3779f9ULL;
  // Each hash has exactly one slot and a collision overwrites it. The mask requires kSlots to be a
  // power of two. The hash only finds the slot; the full key is compared below.
  glyphMemo::entry& e = m.slots[(h ^ (h >> 29)) & (glyphMemo::kSlots - 1)];
  // An entry that came without a kept handle is valid only within the pass that stored it.
  if (e.gen == m.gen && e.font == f.get() && e.id == id && e.pos == pos && e.scale == scale && e.shade == level &&
      e.sub == opaque && (e.kept || e.pass == m.pass)) {
    // On its first use in a pass the handle is noted, so keepGlyphs() can report the glyph as used
    // even though the text system was not asked for it.
    if (e.pass != m.pass) {
      e.pass = m.pass;
      m.keep.push_back(e.kept);
    }
    return e.img;
  }
  const void* kept = nullptr;
  text::GlyphImage img = rt->text->Glyph(f, id, level, opaque, scale, pen, kept);
  e = {f.get(), id, scale, pos, level, opaque, m.gen, m.pass, kept, img};
  return img;
}

void Painter::freshGlyphMemo() {
  glyphMemo& memo = rt->glyphs;
  // Names the text system and the generations of its contents and both atlases. If one differs,
  // raising memo.gen makes every slot stale at once without touching them.
  std::array<uint64_t, 4> stamp{uint64_t(reinterpret_cast<uintptr_t>(rt->text)), rt->text->Generation(),
                                rt->text->MaskAtlas->Generation(), rt->text->ColorAtlas->Generation()};
  if (memo.slots.empty()) memo.slots.resize(glyphMemo::kSlots);
  if (stamp != memo.stamp) {
    // The entries named may be gone.
    memo.stamp = stamp, memo.gen++;
    memo.keep.clear();
  }
  std::array<uint64_t, 2> pass{rt->paints, rt->repaintFrames};
  if (pass != memo.passStamp) {
    // The handles collected in the previous pass are handed over before the new pass begins to
    // gather its own.
    keepGlyphs();
    memo.passStamp = pass, memo.pass++;
  }
}

void Painter::keepGlyphs() {
  glyphMemo& memo = rt->glyphs;
  if (memo.keep.empty()) return;
  // The handles belong to the text system they were taken from; if the engine now has another one,
  // they are only dropped.
  if (memo.stamp[0] == uint64_t(reinterpret_cast<uintptr_t>(rt->text)))
    rt->text->Keep(memo.keep, memo.stamp[1], memo.stamp[2], memo.stamp[3]);
  memo.keep.clear();
}

void Painter::glyphOp(int32_t start) {
  int32_t end = int32_t(s->Glyphs.size());
  // An empty range records nothing, for instance when every glyph was culled or transparent.
  if (end == start) return;
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = start;
  op.End = end;
  add(op);
}

void Painter::textForeground(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts) {
  bool spanShadows = false, spanStrokes = false;
  if (sp)
    for (const Span& s : *sp->spans) {
      spanShadows = spanShadows || s.Shadow.color.A > 0;
      spanStrokes = spanStrokes || (s.strokeSet && s.strokeWidth > 0 && s.strokeColor.A > 0);
    }
  // Text without a fill colour can still cast a shadow if it has spans, since those may bring
  // colours of their own; the glyph visitor decides that one by one.
  if (rt->installed.textShadows && ((ts.shadow.color.A > 0 && (ts.color.A > 0 || sp)) || spanShadows))
    textShadows(l, sp, x, y, ts);
  // Outlines show without a fill colour too (hollow text).
  if (rt->installed.textStrokes && ((ts.strokeWidth > 0 && ts.strokeColor.A > 0) || spanStrokes))
    textStrokes(l, sp, x, y, ts);
  if (ts.color.A == 0 && !sp) return;
  int32_t start = int32_t(s->Glyphs.size());
  // Must happen before the first glyphImage() call below, which trusts the memo's generation.
  freshGlyphMemo();
  // A joined image carries a single transform, so glyphs are recorded separately while inline
  // transforms are active.
  glyphRun* run = rt->text->JoinsGlyphs() && !inlineOn ? &rt->run : nullptr;
  if (run) run->font.reset();
  struct shade {
    Color c, faded;
    uint16_t wide = 0;
    text::Shade level = 0;
  };
  struct visitor {
    Painter* p;
    const text::LayoutPtr& l;
    const spanPaint* sp;
    float x, y;
    const textStyle& ts;
    glyphRun* run;
    bool decorate;
    shade base, other;
    bool haveOther = false;
    // The colour of a glyph: its span's or the text's; null to skip it.
    const shade* colorOf(int cluster) {
      if (!sp) return base.c.A == 0 ? nullptr : &base;
      Color c = sp->color(sp->index(cluster), base.c);
      // A span that resolves to the text's own colour uses the prepared base entry. One further
      // colour is remembered in other, so a returned pointer holds only until the next call.
      if (c == base.c) return base.c.A == 0 ? nullptr : &base;
      if (c.A == 0) return nullptr;
      if (!haveOther || !(other.c == c)) {
        other = {c, faded(c, p->opacity), p->glyphWide(c), colorLevel(c)};
        haveOther = true;
      }
      return &other;
    }
    void operator()(const text::Glyph& g, const text::FontPtr& font, float pen, float baseline, float) {
      const shade* k = colorOf(g.Cluster);
      if (!k) return;
      text::GlyphImage img = p->glyphImage(font, g.ID, k->level, pen);
      if (!img.OK) return;
      scene::Glyph sg = glyphAt(img, pen, baseline, k->faded, k->wide);
      sg.Transform = p->inlineGlyph;
      if (!run) {
        p->s->Glyphs.push_back(sg);
        return;
      }
      // A joined image has one baseline, so a new line or a shift ends the current run.
      if (run->glyphs.empty() || run->baseline != baseline) {
        run->flush(*p);
        run->baseline = baseline;
      }
      run->add(*p, font, g.ID, pen, k->level, img, sg);
    }
    void line(size_t li) const {
      // Pending glyphs are written out at the end of each line, so no run crosses lines and all of
      // them lie inside the range glyphOp() covers.
      if (run) run->flush(*p);
      if (decorate) p->spanDecorations(l, *sp, int(li), x, y, ts);
      if (ts.underline || ts.strike) p->decorations(l, int(li), 0, int(l->Lines[li].Glyphs.size()), x, y, ts);
    }
  } v{this, l, sp, x, y, ts, run, spanDecorationsIn(sp),
      shade{ts.color, faded(ts.color, opacity), glyphWide(ts.color), colorLevel(ts.color)}, shade{}};
  eachGlyph(l, x, y, 0, 0, 0, v);
  // Decorations were added as ops while the lines were visited. This op comes after them, so the
  // glyphs lie over their underlines and strike-throughs.
  glyphOp(start);
}

void Painter::textObjects(const text::LayoutPtr& l, const ObjectFunc& fn, float x, float y) {
  if (!l || !fn || l->Params.Spans.empty()) return;
  std::vector<text::Span> spans = text::DecodeSpans(l->Params.Spans);
  for (const text::Line& line : l->Lines) {
    for (const text::Glyph& g : line.Glyphs) {
      if (!g.Object) continue;
      // Finds the first span that ends after the glyph. With ends at 3 and 7, cluster 2 belongs to
      // the first span and cluster 3 to the second.
      auto it = std::upper_bound(spans.begin(), spans.end(), g.Cluster,
                                 [](int c, const text::Span& sp) { return c < sp.End; });
      float h = 0, d = 0;
      if (it != spans.end()) {
        // A baseline shift raises the object: it adds to the height above the baseline and takes
        // the same amount from the descent, so the total height is unchanged.
        h = it->ObjectHeight + it->BaselineShift;
        d = it->ObjectDescent - it->BaselineShift;
      }
      Rect r{line.X + g.X + x, line.Baseline + y - h, g.Advance, h + d};
      inlineAt at(*this, g.Cluster);
      if (visible(r, 0)) fn(*this, g.Cluster, r);
    }
  }
}

void Painter::textLayout(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts) {
  if (!l) return;
  // The order matters: the selection covers backgrounds but stays beneath the glyphs.
  textBackgrounds(l, sp, x, y, ts);
  selectionHighlight(l, x, y, ts);
  textForeground(l, sp, x, y, ts);
}

// ---- z order ----

void paintOrder(const node* n, std::vector<node*>& out) {
  // out may already hold the children of enclosing elements, so only the part appended here is
  // sorted.
  size_t from = out.size();
  const node* stop = nullptr;
  // In the root's list the overlay and everything after it are kept out of the sort, so no z index
  // can lift page content above them.
  if (n->parent == nullptr && n->c && n->c->overlay && n->c->overlay->parent == n) stop = n->c->overlay;
  const node* c = n->first;
  for (; c && c != stop; c = c->next)
    if (!c->leaving && !outOfFlow(c)) out.push_back(const_cast<node*>(c));
  for (c = n->first; c && c != stop; c = c->next)
    if (!c->leaving && outOfFlow(c)) out.push_back(const_cast<node*>(c));
  // Stability keeps in-flow children before out-of-flow ones, and tree order within each group,
  // when z is equal. In-flow a at 0, absolute b at 0 and in-flow c at -1 paint as c, a, b.
  std::stable_sort(out.begin() + std::ptrdiff_t(from), out.end(),
                   [](const node* a, const node* b) { return a->zIndex < b->zIndex; });
  for (c = stop; c; c = c->next)
    if (!outOfFlow(c)) out.push_back(const_cast<node*>(c));
  for (c = stop; c; c = c->next)
    if (outOfFlow(c)) out.push_back(const_cast<node*>(c));
}

bool Painter::culled(const node* c) {
  if (!cull || c->noCull) return false;
  // Ink is left, top, right and bottom in window points. Touching the clip's edge is not an
  // overlap.
  const auto& k = c->ink;
  bool overlaps = k[0] < clip.X + clip.W && clip.X < k[2] && k[1] < clip.Y + clip.H && clip.Y < k[3];
  if (overlaps) return false;
  rt->culled++;
  return true;
}

void Painter::paintByZ(node* n) {
  // All nested calls share this scratch list: each appends behind its caller's entries and cuts
  // back to its own start. It is read by index because a nested call may reallocate it.
  std::vector<node*>& order = rt->geom.zScratch;
  size_t from = order.size();
  paintOrder(n, order);
  bool pending = (n->flags & flagDividers) && !n->ls.grid;
  for (size_t i = from; i < order.size(); i++) {
    node* c = order[i];
    // Dividers go above children with a negative z and in-flow ones at 0, but below out-of-flow
    // children at 0 and anything positive.
    if (pending && (c->zIndex > 0 || (c->zIndex == 0 && outOfFlow(c)))) {
      dividers(n);
      pending = false;
    }
    child(n, c);
  }
  // No child called for the dividers to be drawn earlier, so they come last.
  if (pending) dividers(n);
  order.resize(from);
}

void Painter::child(node* n, node* c) {
  // Flying elements lifted above the page paint just before the overlay,
  // those of an overlay layer right after it.
  matcher* m = rt ? rt->motion.matches.get() : nullptr;
  if (m && c->id == kOverlayID) m->paint(*this, nullptr);
  if (!culled(c)) element(c);
  if (m && n->id == kOverlayID) m->paint(*this, c);
}

void Painter::paintChildren(node* n) {
  // Exit ghosts paint under the built children.
  if (n->ghosts)
    for (node* c = n->first; c; c = c->next)
      if (c->leaving && !culled(c)) element(c);
  // The overlay keeps its layers in tree order whatever their z.
  if (n->zOrder && n->id != kOverlayID && rt->geom.installed.zOrder) {
    paintByZ(n);
    return;
  }
  for (node* c = n->first; c; c = c->next)
    if (!c->leaving && !outOfFlow(c)) child(n, c);
  // Drawn between the two groups, so absolute and sticky children cover the dividers.
  if ((n->flags & flagDividers) && !n->ls.grid) dividers(n);
  for (node* c = n->first; c; c = c->next)
    if (!c->leaving && outOfFlow(c)) child(n, c);
}

// ---- one element ----

float groupOpacity(const node* n, bool own) {
  // Combines the element's opacity with a running fade: 0.8 with a poseFade of 0.25 gives 0.6.
  // With own false only the fade counts.
  float o = own && n->opacitySet ? n->opacity : 1;
  if (const nodeMotion* m = n->sideOf<nodeMotion>(); m && m->poseFade > 0) o *= 1 - m->poseFade;
  return o;
}

void Painter::drawCallback(node* n, bool after, const PaintFunc& f, Rect box) {
  recordPart(n, after, box, {}, [&] { f(*this, box); });
}

void Painter::drawPart(std::function<void(Painter&)> f) {
  recordPart(nullptr, false, {}, f, [&] { f(*this); });
}

// Runs one drawing callback and, if it asked for another frame or called itself live, stores what
// is needed to run it alone later: the op range, a painter copy and either the element or the
// function.
void Painter::recordPart(node* n, bool after, Rect box, std::function<void(Painter&)> again,
                         const std::function<void()>& run) {
  bool savedDrawing = drawing, savedAsked = asked, savedLive = live;
  // Only parts painting straight into the frame are kept.
  bool record = !drawing && rt && s == &rt->scene;
  // The part owns the ops from here to the size after run(), as a half-open range.
  size_t start = s->Ops.size();
  uint64_t used = record ? rt->text->TransientUses() : 0;
  drawing = true;
  asked = live = false;
  run();
  if (record && (asked || live)) {
    // The drawing operations restore what they change, so the state after
    // the run is the one it ran with; copied only for parts.
    Painter copy = *this;
    copy.drawing = savedDrawing;
    // A part runs again after its layer is done: elements as committed.
    copy.frame = nullptr;
    copy.asked = copy.live = false;
    // Temporary images used inside kept parts are counted apart, so engine::paint() can tell
    // whether anything outside them used some.
    rt->parts.partTransient += rt->text->TransientUses() - used;
    paintPart part;
    part.e = n;
    part.after = after;
    part.box = box;
    part.again = std::move(again);
    part.start = int(start);
    part.end = int(s->Ops.size());
    part.painter = std::move(copy);
    // A part that asks for a frame is recorded as asking, not as live, even when it did both.
    part.live = live && !asked;
    rt->parts.drawn.push_back(std::move(part));
  } else if (savedDrawing) {
    // Inside a part: that part runs again, and this with it.
    savedAsked |= asked;
    savedLive |= live;
  } else if (asked && rt) {
    // Into a layer of its own (a cached group): only a whole paint redraws it.
    rt->untracked = true;
  }
  drawing = savedDrawing;
  asked = savedAsked;
  live = savedLive;
}

void Painter::element(node* n) {
  // A lifted element paints only in the lifting pass, above its layer.
  if (n->hidden || (n->lift && n != lifting)) return;
  // The previous transform, paragraph and theme are saved before being changed; the restore guard
  // further down puts them back on every return.
  scene::Affine savedTransform = transform;
  node* savedInline = inl;
  const ui::Theme* savedTheme = theme;
  const scene::Affine world = worldOf(n);
  transform = world;
  inl = nullptr;
  if (n->themed) theme = n->themed;

  // A composite widget's late face is painted in this pass only.
  Color bg = n->bg;
  // The style callback runs on each paint, and the hover flag is cleared before it so that only
  // this run decides it.
  if (n->styleFn) {
    if (n->st) n->st->hoverLook = false;
    if (std::optional<Color> face = n->styleFn(n)) bg = *face;
  }
  struct restore {
    Painter* p;
    scene::Affine transform;
    node* inl;
    const ui::Theme* theme;
    // Guards are undone in reverse order: first the group check, then the pop of the self clip,
    // and this one last, so the earlier two still see the element's own transform.
    ~restore() {
      p->transform = transform;
      p->inl = inl;
      p->theme = theme;
    }
  } restoreAll{this, savedTransform, savedInline, savedTheme};

  if (n->flags & flagInvisible) return;
  if (n->backface) {
    const nodeGeom* g = n->sideOf<nodeGeom>();
    if (g && g->transform.facesAway()) return;
  }
  // Its text is the paragraph's, painted there.
  if (n->parent && n->parent->ls.kind == kindText) {
    paintInline(n);
    return;
  }

  // The self clip and masks hold until the element is done.
  struct selfClipped {
    Painter* p;
    Rect saved;
    bool on = false;
    ~selfClipped() {
      if (on) p->popClip(saved);
    }
  } self{this, clip};
  // While the element is painted into its own effect layer, its self clip is not applied a second
  // time.
  if (n != effecting) {
    Rect r;
    float radius = 0;
    if (n->selfClip(r, radius)) {
      clipSelf(n);
      self.on = true;
      // Nothing can show through an empty clip. The pushed clip op is still popped by the guard.
      if (clip.W <= 0 || clip.H <= 0) return;
    }
  }
  // A true result means the effect has painted the element, children included, so nothing more may
  // be recorded for it here.
  if (paintEffect(n)) return;

  // A group below full opacity: through its layer, or painted directly and
  // checked for overlap afterwards.
  struct grouping {
    Painter* p;
    node* n;
    groupMark mark;
    bool on = false;
    ~grouping() {
      if (on) p->checkFlat(n, mark);
    }
  } group{this, n, {}};
  const float o = groupOpacity(n, n != ownOpacityOff);
  // Only an element with children can have overlapping parts that would show through one another
  // when each is faded. Practically invisible groups are skipped.
  if (n->first && n != effecting && o < 1 && o * opacity > 0.001f) {
    if (paintGroup(n, group.mark)) return;
    group.on = true;
  }

  float savedOpacity = opacity;
  const ui::Theme& th = CurrentTheme();
  const nodePaint* look = n->paintOf();
  // The colours and shadows shown: the element's own, or the running blends
  // of a transition.
  shownLook shown{bg, n->borderC, look ? &look->shadows : nullptr};
  // While a transition runs, its blended colours and shadows replace the final ones for this
  // paint.
  if (n->st && n->st->trec) {
    transitionLook t(*rt, n, bg, n->borderC);
    shown = {t.bg, t.border, t.shadows};
  }
  if ((n->flags & flagDisabled) && !(look && look->undimmed) && !th.DisableAutoDimming) opacity *= 0.5f;
  // Inside its own layer an element's opacity is left to the compositing,
  // unless a shader effect paints from the layer.
  const nodeGeom* geo = n->sideOf<nodeGeom>();
  if (n != effecting || (geo && geo->effect)) opacity *= o;
  // The opacity is put back by hand, since it is not among the values the restore guard holds.
  if (opacity <= 0.001f) {
    opacity = savedOpacity;
    return;
  }

  Rect box = transformRect(world, {0, 0, n->w, n->h});
  size_t underLen = under.size();
  bool savedOpaque = opaque;
  // Only a solid, fully opaque, unrotated fill counts as cover for subpixel text. The number of
  // holes is stored with it so that covered() knows which came later.
  if (n->fill == fillSolid && shown.bg.A == 255 && opacity >= 1 && untransformed())
    under.push_back({box, int(holes.size())});
  // Only the part inside the clip has to be covered, since text outside it is not seen.
  opaque = covered(intersect(box, clip));
  if (world.Set && (lifting || !world.PureTranslation())) opaque = false;

  bool clips = (n->flags & (flagScrollX | flagScrollY | flagClipX | flagClipY)) != 0;
  // A clipping element with children gets its border after them and after the scrollbars, so it
  // lies on top of both.
  bool borderAfter = clips && n->first && anyBorder(n) && (shown.border.A > 0 || borderPaint(n) != 0);
  // The test is widened by the reach of the outer shadows plus 4 points, so a box just outside the
  // clip still casts its shadow into view.
  bool vis = visible({0, 0, n->w, n->h}, shadowReach(shown.shadows) + 4);
  // A transformed inline child can bring text whose box lies outside.
  if (!vis && n->ls.kind == kindText && n->first) {
    inl = n;
    vis = inlineTransforms() && inlineVisible(n);
    inl = nullptr;
  }

  if (vis) {
    if (shown.shadows)
      for (const ui::shadow& sh : *shown.shadows)
        if (!sh.inset) shadow(0, 0, n->w, n->h, n->radius, sh.x, sh.y, sh.blur, sh.spread, sh.color);
    background(n, shown, !borderAfter, 0, 0, n->w, n->h);
    if (n->webView) hole(n);
    if (shown.shadows)
      for (const ui::shadow& sh : *shown.shadows)
        if (sh.inset) insetShadow(0, 0, n->w, n->h, n->radius, n->ls.border, sh.x, sh.y, sh.blur, sh.spread, sh.color);
    if (look && look->paintFn) drawCallback(n, false, look->paintFn, {0, 0, n->w, n->h});
    if (n->ls.kind == kindImage && !(contentOn(n) && contentImage(*this, n))) image(n);
    if (n->ls.kind == kindIcon) icon(n);
    if (n->ls.kind == kindTextInput) paintInput(n, *this);
    if (n->ls.kind == kindText && n->tl) {
      inl = n;
      // The memo of inline transforms belongs to one paragraph and is emptied before another uses
      // it.
      inlineMemo = {};
      inlineOn = n->first && inlineTransforms();
      // Transformed glyphs are never drawn with subpixel coverage.
      bool opaqueText = opaque;
      if (inlineOn) opaque = false;
      spanPaint sp = paintSpans(n);
      float tx = n->ls.border[3] + n->ls.pad[3], ty = n->ls.border[0] + n->ls.pad[0];
      textStyle ts = resolvedText(n);
      if (!(contentOn(n) && contentText(*this, n, sp.spans != nullptr, tx, ty, ts)))
        textLayout(n->tl, sp.spans ? &sp : nullptr, tx, ty, ts);
      if (rt->installed.textObjects && look && look->objectFn) textObjects(n->tl, look->objectFn, tx, ty);
      // Cleared again so that children and callbacks painted later are not taken for part of this
      // paragraph.
      inl = nullptr;
      inlineOn = false;
      inlineGlyph = {};
      opaque = opaqueText;
    }
  }

  Rect savedClip = clip;
  bool clipped = false, skipChildren = false;
  if (clips) {
    const auto& b = n->ls.border;
    Rect r{b[3], b[0], n->w - b[1] - b[3], n->h - b[0] - b[2]};
    Radii radii{};
    bool scrolls = (n->flags & (flagScrollX | flagScrollY)) != 0;
    bool both = (n->flags & (flagClipX | flagClipY)) == (flagClipX | flagClipY);
    if (scrolls || both) {
      const auto& R = n->radius;
      // The inner corner is the outer radius less the thicker of its two borders: radius 8 with
      // borders of 1 and 3 gives 5, and never less than 0.
      radii = {std::max(0.0f, R[0] - std::max(b[0], b[3])), std::max(0.0f, R[1] - std::max(b[0], b[1])),
               std::max(0.0f, R[2] - std::max(b[2], b[1])), std::max(0.0f, R[3] - std::max(b[2], b[3]))};
    } else {
      // When clipping a single axis, the other is opened to a million points each way, and the
      // corners stay square because rounding would cut into the open axis.
      if (!(n->flags & flagClipX)) r.X = -1e6f, r.W = 2e6f;
      if (!(n->flags & flagClipY)) r.Y = -1e6f, r.H = 2e6f;
    }
    pushClip(r, radii);
    clipped = true;
    // An empty clip saves the walk through the children, but the pushed clip must still be popped
    // below.
    skipChildren = clip.W <= 0 || clip.H <= 0;
  }
  // Runs even when the element itself is out of view, since children may extend beyond its box;
  // they are culled by their own ink.
  if (!skipChildren) paintChildren(n);
  if (clipped) popClip(savedClip);

  if (vis && (n->flags & (flagScrollX | flagScrollY))) scrollbars(n);
  if (vis && borderAfter) border(n, shown, 0, 0, n->w, n->h);
  if (vis && look && look->paintAfterFn) drawCallback(n, true, look->paintAfterFn, {0, 0, n->w, n->h});
  // debugWalk() covers all descendants, so only the topmost flagged element starts it; otherwise
  // inner outlines would be drawn repeatedly.
  if ((n->flags & flagDebug) && !(n->parent && (n->parent->flags & flagDebug))) debug(n);
  // The masked comparison demands focusable and not flagNoFocusRing at once. Text inputs are
  // excluded here, having their own painting in paintInput().
  if (vis && n->ls.kind != kindTextInput && (n->flags & (flagNoFocusRing | flagFocusable)) == flagFocusable &&
      rt->focus.focused == n->id && rt->focus.focusVisible) {
    rt->focusRead = true;
    if (rt->windowFocused) focusRingOf(n, 0, 0, n->w, n->h, n->radius);
  }

  opacity = savedOpacity;
  // The element's opaque box is dropped, so for a later sibling only the boxes of shared ancestors
  // count.
  under.resize(underLen);
  opaque = savedOpaque;
}

// ---- the pass ----

void engine::paint(node* root, float w, float hh, float scale) {
  painting = true;
  // Clears the painting flag on every way out, including the early return for a missing root.
  struct done {
    engine* e;
    ~done() { e->painting = false; }
  } d{this};
  paints++;
  // The stored parts refer to op positions of the last frame, which the scene reset below makes
  // void.
  parts.drawn.clear();
  parts.partTransient = 0;
  uint64_t transientAt = text->TransientUses();
  struct recorded {
    engine* e;
    uint64_t at;
    ~recorded() {
      // Before the text system may make room in its atlases.
      if (e->painter.rt == e) e->painter.keepGlyphs();
      const scene::Scene& s = e->scene;
      // Sums up the side lists as this paint left them; together with the atlas generations it
      // describes the state the kept parts were recorded against.
      e->parts.partsBase = s.Glyphs.size() + s.Stops.size() + s.Effects.size() + s.Wide.size() + s.Words.size();
      e->parts.atlases[0] = e->text->MaskAtlas->Generation();
      e->parts.atlases[1] = e->text->ColorAtlas->Generation();
      // True when temporary images were used outside the kept parts: 5 uses in all with 3 inside
      // parts gives 2 > 3, so false, while 7 in all gives 4 > 3, so true.
      e->parts.transient = e->text->TransientUses() - at > e->parts.partTransient;
      e->parts.spinning = animatesSpinners(*e);
    }
  } rec{this, transientAt};
  auto [pw, ph] = pixels(w, hh, scale);
  scene.Reset(pw, ph, {});
  scene.Scale = scale;
  scene.Zoom = contentZoom == 0 ? 1 : contentZoom;
  scene.MaskAtlas = text->MaskAtlas;
  scene.ColorAtlas = text->ColorAtlas;
  {
    text::TextParams tp = text->TextParams();
    std::copy(std::begin(tp.GammaRatios), std::end(tp.GammaRatios), scene.Text.GammaRatios.begin());
    scene.Text.Contrast = tp.Contrast;
    scene.Text.SubpixelContrast = tp.SubpixelContrast;
  }
  Painter& p = painter;
  p.under.clear();
  p.holes.clear();
  // Only a solid root at full opacity lets the whole window count as opaque, which is what allows
  // subpixel text directly on the page.
  bool rootOpaque = root && root->bg.A == 255 && root->fill == fillSolid && (!root->opacitySet || root->opacity >= 1);
  scene.Background = rootOpaque ? root->bg : Color{};
  if (rootOpaque) p.under.push_back({{0, 0, w, hh}, 0});
  p.rt = this;
  p.s = &scene;
  p.scale = scale;
  p.opacity = 1;
  p.clip = {0, 0, w, hh};
  p.transform = {};
  p.theme = nullptr;
  p.inl = nullptr;
  p.opaque = rootOpaque;
  p.drawing = p.asked = p.live = false;
  p.lifting = nullptr;
  // Culling relies on the ink rectangles, so it is off while these are out of date.
  p.cull = !inkStale && !noCull;
  if (root) p.element(root);
  // When the root has an overlay, child() paints the flying elements just before it; without one
  // they are painted here, above the page.
  if (root && motion.matches && !(c.overlay && c.overlay->parent == root)) motion.matches->paint(p, nullptr);
  if (root) paintDrag(p, w, hh);
  // Pictures idle too long go at the end of the frame's painting.
  svgs.trim(frame);
  if (!root) return;
  // The painter outlives the pass, so culling is switched off and the boxes and holes of this
  // frame are forgotten before anything else draws with it.
  p.cull = false;
  p.under.clear();
  p.holes.clear();
}

}  // namespace ruvo::ui
