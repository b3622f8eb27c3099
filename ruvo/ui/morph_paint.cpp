// Text morph painting: one frame of a morph draws the old and new span
// backgrounds cross-fading, then every glyph where the morph puts it (in a
// shadow, an outline and a fill pass), then the old and new decorations
// cross-fading. Glyph images are those of the glyph at rest, made at
// quarter-octave size steps, so that the last frame equals ordinary drawing.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/content.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/morph.h"
#include "ruvo/ui/richtext.h"

namespace ruvo::ui {

namespace {

enum class pass : uint8_t { fill, stroke, shadow };

// Rounds halves away from zero.
float roundAway(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

// Draws the glyphs of one pass into the scene's glyph list.
struct morphDrawer {
  morphDrawer(Painter& p, pass mode, const textStyle& ts) : p(p), mode(mode), ts(ts) {}
  Painter& p;
  pass mode;
  const textStyle& ts;
  float ox = 0, oy = 0;  // the painter's translation when it is only that
  // The last baseline and colour asked for, with their answers.
  float lastY = NAN, lastBase = 0;
  Color lastColor;
  uint16_t lastWide = 0;
  bool haveColor = false;

  void operator()(const morphDrawn& d) {
    const float s = d.factor;
    if (!(d.alpha > 0.001f) || !(s > 0) || !std::isfinite(s)) return;
    const float q = morphImageScale(s);
    const float ps = p.scale;
    float pen = (d.restX + ox) * ps;
    if (!(d.restY == lastY)) lastY = d.restY, lastBase = p.rt->text->Baseline((d.restY + oy) * ps);
    const float baseline = lastBase;
    if (!std::isfinite(pen) || !std::isfinite(baseline)) return;
    // Scaled images sit on whole pixels; sub-pixel images only at size.
    if (q != 1) pen = std::round(pen);
    const bool sub = p.opaque && q == 1;
    text::GlyphImage img;
    Color c;
    float shiftX = 0, shiftY = 0;
    switch (mode) {
      case pass::fill:
        img = q == 1 ? p.glyphImage(*d.font, d.id, d.level, pen)
                     : p.rt->text->Glyph(*d.font, d.id, d.level, sub, q * ps, pen);
        c = d.color;
        break;
      case pass::stroke:
        img = p.rt->text->StrokeGlyph(*d.font, d.id, d.level, sub, q * ps, pen, ts.strokeWidth * ps * q);
        c = ts.strokeColor;
        break;
      case pass::shadow:
        img = p.rt->text->ShadowGlyph(*d.font, d.id, d.level, sub, q * ps, pen, ts.shadow.blur * 0.5f * ps * q);
        c = ts.shadow.color;
        shiftX = ts.shadow.x * ps, shiftY = ts.shadow.y * ps;
        break;
    }
    if (!img.OK) return;
    if (!haveColor || !(c == lastColor)) lastColor = c, lastWide = p.glyphWide(c), haveColor = true;
    const uint16_t wide = lastWide;
    const float a = std::round(255 * p.opacity * d.alpha * float(c.A) / 255);
    c.A = a > 0 ? (a >= 255 ? 255 : uint8_t(a)) : 0;
    scene::Glyph g = glyphAt(img, pen, baseline, c, wide);
    const float tx = ps * (d.x - d.restX) + shiftX, ty = ps * (d.y - d.restY) + shiftY;
    if (!(std::abs(tx) <= 0.001f && std::abs(ty) <= 0.001f && s == 1 && q == 1)) {
      // Scaled by s/q about the glyph's rest origin, then moved.
      const float k = s / q, px = std::floor(pen);
      g.Transform = scene::Affine::Matrix(k, 0, 0, k, tx + px - k * px, ty + baseline - k * baseline);
    }
    p.s->Glyphs.push_back(g);
  }
};

// The decorations of l at (x, y): its span runs' under plan, then the
// style's own lines in colour.
void textLines(Painter& p, const text::LayoutPtr& l, const spanPaint* plan, float x, float y, Color colour,
               const textStyle& ts) {
  if (!l || (!ts.underline && !ts.strike && !plan)) return;
  textStyle s = ts;
  s.color = colour;
  for (size_t li = 0; li < l->Lines.size(); li++) {
    if (plan) p.spanDecorations(l, *plan, int(li), x, y, s);
    if (ts.underline || ts.strike) p.decorations(l, int(li), 0, int(l->Lines[li].Glyphs.size()), x, y, s);
  }
}

}  // namespace

float morphImageScale(float s) { return s == 1 ? 1.0f : std::exp2(roundAway(4 * std::log2(s)) / 4); }

void morphFrame(Painter& p, node* n, contentRec& r, const spanPaint* plan, float x, float y, float c,
                const textStyle& ts) {
  if (!r.morph) r.morph = std::make_shared<morphPairs>();
  morphPairs& mp = *r.morph;
  // Positions are the element's own: the old place was noted relative to
  // it, or (a flight's hand-over) in the window with the box it had then.
  mp.prepare(r, plan, 0, 0);
  const nodeMotion* m = n->sideOf<nodeMotion>();
  mp.lab = m && m->content.Animation && m->content.Animation->Oklab;
  const float oldX = r.oldX - mp.boxX, oldY = r.oldY - mp.boxY;
  const text::LayoutPtr& neu = r.tl;
  if (!neu) return;
  spanPaint oldBuf;
  const spanPaint* oldPlan = mp.oldPlanOf(oldBuf);
  const float o = p.opacity;
  // Span backgrounds cross-fade; the style's own line background belongs
  // to the element and stays, laid under the new lines.
  auto backgrounds = [&](const text::Layout& l, const spanPaint* sp, float bx, float by, bool lines, float k) {
    for (const text::Line& line : l.Lines) {
      if (lines && ts.background.A > 0 && line.Width > 0) {
        p.opacity = o;
        p.fill(line.X + bx, line.Y + by, line.Width, line.Height, 0, {}, ts.background, {});
      }
      if (sp) {
        p.opacity = o * k;
        p.spanBackgrounds(line, *sp, bx, by);
      }
    }
  };
  if (!mp.snapped && r.oldTL && oldPlan) backgrounds(*r.oldTL, oldPlan, oldX, oldY, false, 1 - c);
  backgrounds(*neu, plan, x, y, true, c);
  p.opacity = o;
  float toX = 0, toY = 0;
  if (p.rt && mp.toFrame == p.rt->frame) toX = mp.toX, toY = mp.toY;
  const Color colour = ts.color;
  p.freshGlyphMemo();
  morphDrawer d(p, pass::fill, ts);
  if (p.transform.Set && !p.transform.Perspective()) {
    auto [tx, ty, ok] = p.transform.Translation();
    if (ok) d.ox = tx, d.oy = ty;
  }
  auto run = [&](pass mode) {
    d.mode = mode;
    int32_t start = int32_t(p.s->Glyphs.size());
    eachMorphGlyph(mp, *neu, plan, d, 0, 0, x, y, toX, toY, c, colour);
    p.glyphOp(start);
  };
  if (p.rt->installed.textShadows && ts.shadow.color.A != 0) run(pass::shadow);
  if (p.rt->installed.textStrokes && ts.strokeWidth > 0 && ts.strokeColor.A != 0) run(pass::stroke);
  run(pass::fill);
  if (!mp.snapped && r.oldTL) {
    p.opacity = o * (1 - c);
    textLines(p, r.oldTL, oldPlan, oldX, oldY, r.oldColor, ts);
  }
  p.opacity = o * c;
  textLines(p, neu, plan, x, y, colour, ts);
  p.opacity = o;
}

namespace {

bool morphContent(Painter& p, node* n, contentRec& r, bool spans, bool running, float x, float y, float c,
                  const textStyle& ts) {
  spanPaint sp = spans ? paintSpans(n) : spanPaint{};
  const spanPaint* plan = sp.spans ? &sp : nullptr;
  if (!running || !r.oldTL || !n->tl) {
    restMorph(r, plan);
    return false;
  }
  textStyle s = ts;
  if (!(s.set & tsColor)) s.color = p.CurrentTheme().Text;
  morphFrame(p, n, r, plan, x, y, c, s);
  return true;
}

}  // namespace

void installMorph() { contentMorph().morphContent = morphContent; }

bool morphAvailable() { return contentMorph().morphContent != nullptr; }

}  // namespace ruvo::ui
