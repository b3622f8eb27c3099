/*
 * Paints an element's change of text, icon or image as a transition from the old content to the
 * new. contentStep keeps a record in the element's state, compares it with the current content
 * once per paint and turns a difference into a progress t from 0 to 1. contentText, contentIcon
 * and contentImage call it, then draw the old content at opacity 1 - t and the new at t, or return
 * false when they painted nothing themselves. Numeric text also goes through rollKept to find the
 * parts that keep full opacity.
 */
#include "ruvo/ui/content.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/morph.h"

namespace ruvo::ui {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits decide: 0xA9 is one, the
// lead byte 0xC3 is not.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::pair<size_t, size_t> rollKept(std::string_view old, std::string_view neu) {
  size_t n = std::min(old.size(), neu.size());
  // The match can end inside a character, so i then backs up to a character start in neu. At i ==
  // neu.size() there is no byte to test and the prefix stands.
  size_t i = 0;
  while (i < n && old[i] == neu[i]) i++;
  while (i > 0 && i < neu.size() && continuation(neu[i])) i--;
  // The suffix may use just the bytes the prefix left over in both strings. For "11" to "111", i
  // is 2 and room is min(0, 1) = 0, so no byte is kept twice.
  size_t room = std::min(old.size() - i, neu.size() - i);
  size_t j = 0;
  while (j < room && old[old.size() - 1 - j] == neu[neu.size() - 1 - j]) j++;
  while (j > 0 && continuation(neu[neu.size() - j])) j--;
  return {i, j};
}

size_t charsBefore(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  size_t n = 0;
  for (size_t k = 0; k < i; k++)
    if (!continuation(s[k])) n++;
  return n;
}

namespace {

// Falls back to a 350 ms spring when the element has no motion record or its transition names no
// animation.
Animation contentTiming(const nodeMotion* m) {
  if (m && m->content.Animation) return *m->content.Animation;
  Animation a;
  a.Spring.Duration = std::chrono::milliseconds(350);
  return a;
}

}  // namespace

contentStepped contentStep(Painter& p, node* n, float x, float y, Color c) {
  engine* rt = p.rt;
  if (!rt || !n->st) return {};
  const nodeGeom* g = n->sideOf<nodeGeom>();
  std::shared_ptr<const SVG> svg = g ? g->svg : nullptr;
  std::shared_ptr<const Bitmap> img = g ? g->image : nullptr;
  motionTime now = rt->c.now;
  std::unique_ptr<contentRec>& slot = n->st->content;
  contentRec* r = slot.get();
  // A record from paint 5 is still current at paint 6 (5 + 1 < 6 is false) but stale at paint 7,
  // where the element missed a paint. A stale record is cleared and its allocation reused.
  if (!r || r->frame + 1 < rt->paints) {
    if (!r) slot = std::make_unique<contentRec>();
    r = slot.get();
    *r = contentRec{};
    r->frame = rt->paints;
    r->text = n->ls.text;
    r->tl = n->tl;
    r->svg = svg;
    r->image = img;
    r->color = c;
    r->k = channel::at_rest(1, now);
    return {r, false, 1};
  }
  // Further calls within one paint skip the stepping and just report, so contentText can call
  // twice without losing the change.
  if (r->frame != rt->paints) {
    r->frame = rt->paints;
    // Text is compared by value, pictures by pointer: an identical picture in a new object counts
    // as a change.
    bool changed = n->ls.kind == kindText ? n->ls.text != r->text
                                            : (svg != r->svg || img != r->image);
    if (changed) {
      // A change in an instant frame jumps to the end, with no old content stored.
      if (rt->frame != 0 && rt->instantFrame == rt->frame) {
        r->k = channel::at_rest(1, now);
      } else {
        // The record still describes the previous paint here, so it must be copied before the
        // assignments below overwrite it. A change during a running transition replaces the old
        // content and starts again from 0.
        r->oldText = r->text;
        r->oldTL = r->tl;
        r->oldSVG = r->svg;
        r->oldImg = r->image;
        r->oldX = x, r->oldY = y;
        // The colour the old content was shown in, not the new one.
        r->oldColor = r->color;
        // Read once per change, so switching the preference midway leaves a running transition as
        // it is.
        r->still = rt->preferences().ReduceMotion;
        r->k = channel::at_rest(0, now);
        headFor(r->k, contentTiming(n->sideOf<nodeMotion>()), now, 1);
      }
    }
    r->text = n->ls.text;
    r->tl = n->tl;
    r->svg = svg;
    r->image = img;
    r->color = c;
    r->k.advance(now);
  }
  if (r->k.busy()) {
    p.AnimationFrame();
    double v = r->k.value;
    // A spring can overshoot, and the progress is used as an opacity, so it is held to 0..1. NaN
    // would pass through clamp and is mapped to 0 first.
    float t = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
    return {r, true, t};
  }
  // At rest the old content is no longer drawn, so the shared references to it are dropped.
  r->oldTL.reset();
  r->oldSVG.reset();
  r->oldImg.reset();
  return {r, false, 1};
}

namespace {

// Restores the painter's opacity and transform when it goes.
struct keptLook {
  Painter& p;
  float opacity;
  scene::Affine transform;
  explicit keptLook(Painter& p) : p(p), opacity(p.opacity), transform(p.transform) {}
  ~keptLook() {
    p.opacity = opacity;
    p.transform = transform;
  }
};

// Draws l at (x, y) in colour c, clipped to the vertical band [left, right]
// (nothing when the band is empty).
void drawBand(Painter& p, const text::LayoutPtr& l, float x, float y, const textStyle& ts, Color c, float left,
              float right) {
  // Written as a negation so that a NaN edge also counts as empty.
  if (!(right > left)) return;
  Rect saved = p.clip;
  p.pushClip({left, y - 100000, right - left, 200000}, {});
  if (p.clip.W > 0 && p.clip.H > 0) {
    textStyle s = ts;
    // The colour takes effect through its bit in set, so both are written on a copy of the
    // caller's style.
    s.color = c;
    s.set |= tsColor;
    p.textLayout(l, nullptr, x, y, s);
  }
  p.popClip(saved);
}

void drawIn(Painter& p, const text::LayoutPtr& l, float x, float y, const textStyle& ts, Color c) {
  textStyle s = ts;
  s.color = c;
  s.set |= tsColor;
  p.textLayout(l, nullptr, x, y, s);
}

Rect contentBox(const node* n) {
  const auto& bd = n->ls.border;
  const auto& pd = n->ls.pad;
  // Sides are indexed top, right, bottom, left. With border 1 and padding 4 all round, a width of
  // 40 gives X = 5 and W = 30.
  return {bd[3] + pd[3], bd[0] + pd[0], n->w - bd[1] - bd[3] - pd[1] - pd[3], n->h - bd[0] - bd[2] - pd[0] - pd[2]};
}

// p's transform scaled by s about (cx, cy), local points.
scene::Affine scaledAbout(const scene::Affine& m, float cx, float cy, float s) {
  // The rightmost factor applies first: move the centre to the origin, scale, move back. With s =
  // 0.5 about (20, 20), the point (0, 0) lands on (10, 10).
  scene::Affine about =
      scene::Affine::Translation(cx, cy).Mul(scene::Affine::Scaling(s, s)).Mul(scene::Affine::Translation(-cx, -cy));
  return m.Mul(about);
}

}  // namespace

morphHooks& contentMorph() {
  static morphHooks h{.install = installMorph};
  return h;
}

bool contentText(Painter& p, node* n, bool spans, float x, float y, const textStyle& ts) {
  const nodeMotion* m = n->sideOf<nodeMotion>();
  if (!m || !m->contentSet || n->first) return false;
  Color color = (ts.set & tsColor) ? ts.color : p.CurrentTheme().Text;
  const morphHooks& mh = contentMorph();
  if (m->content.Morph && mh.morphContent) {
    contentStepped s = contentStep(p, n, x, y, color);
    // The morph is called for resting text too, with running false. Under reduced motion it is
    // passed over and the text cross-fades below.
    if (s.r && !s.r->still) return mh.morphContent(p, n, *s.r, spans, s.running, x, y, s.progress, ts);
  }
  if (spans) return false;
  contentStepped s = contentStep(p, n, x, y, color);
  // running is tested first because s.r may be null when it is false.
  if (!s.running || !s.r->oldTL || !n->tl) return false;
  const contentRec& r = *s.r;
  const text::LayoutPtr &neu = n->tl, &old = r.oldTL;
  keptLook kept(p);
  const float o = p.opacity, t = s.progress;
  if (!m->content.Numeric || r.still || old->Lines.size() != 1 || neu->Lines.size() != 1) {
    p.opacity = o * (1 - t);
    drawIn(p, old, r.oldX, r.oldY, ts, r.oldColor);
    p.opacity = o * t;
    drawIn(p, neu, x, y, ts, color);
    return true;
  }
  // Rolling: the kept prefix and suffix stay (the suffix slides to its new
  // place) while the changed middle leaves and arrives vertically.
  auto [i, j] = rollKept(r.oldText, r.text);
  // Caret takes a character index, while rollKept counts bytes, hence the conversion.
  auto caret = [](const text::LayoutPtr& l, const std::string& str, size_t at) {
    return l->Caret(int(std::min(charsBefore(str, at), size_t(INT32_MAX)))).x;
  };
  float oldStart = caret(old, r.oldText, i), oldEnd = caret(old, r.oldText, r.oldText.size() - j);
  float newStart = caret(neu, r.text, i), newEnd = caret(neu, r.text, r.text.size() - j);
  float h = neu->Lines[0].Height;
  float d = m->content.Down ? -1.0f : 1.0f;
  // The suffix starts at its old place and ends at its new one. With oldEnd 20, newEnd 28 and t =
  // 0.5, roll is -4 and the suffix begins at x + 24.
  float roll = (oldEnd - newEnd) * (1 - t);
  float e = x + newEnd + roll;
  p.opacity = o;
  // The whole new layout is drawn each time and the clip picks out the kept part, so shaping and
  // spacing stay those of the full line.
  if (i > 0) drawBand(p, neu, x, y, ts, color, x - 100000, x + newStart);
  if (j > 0) drawBand(p, neu, x + roll, y, ts, color, e, x + 100000);
  p.opacity = o * (1 - t);
  // With d = 1 the old middle rises by up to 0.6 of the line height, while the new one comes up
  // from 0.6 below.
  drawBand(p, old, x, y - d * 0.6f * h * t, ts, r.oldColor, x + oldStart, x + oldEnd);
  p.opacity = o * t;
  drawBand(p, neu, x, y + d * 0.6f * h * (1 - t), ts, color, x + newStart, e);
  return true;
}

bool contentIcon(Painter& p, node* n, float x, float y, float w, float h, Color c) {
  contentStepped s = contentStep(p, n, x, y, c);
  if (!s.running) return false;
  const contentRec& r = *s.r;
  const nodeGeom* g = n->sideOf<nodeGeom>();
  float rotate = g ? g->rotate : 0;
  keptLook kept(p);
  const float o = p.opacity, t = s.progress, cx = x + w / 2, cy = y + h / 2;
  auto scaled = [&](float k) {
    // Each scale starts from the saved transform, so the second icon does not inherit the first
    // one's. At t = 0.5 both are at 0.75.
    p.transform = (r.still || k == 1) ? kept.transform : scaledAbout(kept.transform, cx, cy, k);
  };
  if (r.oldSVG) {
    p.opacity = o * (1 - t);
    scaled(1 - 0.5f * t);
    p.drawIcon(r.oldSVG.get(), {x, y, w, h}, rotate, r.oldColor);
  }
  p.opacity = o * t;
  scaled(0.5f + 0.5f * t);
  if (r.svg) p.drawIcon(r.svg.get(), {x, y, w, h}, rotate, c);
  return true;
}

bool contentImage(Painter& p, node* n) {
  Rect box = contentBox(n);
  Color c = p.textColor(n);
  contentStepped s = contentStep(p, n, box.X, box.Y, c);
  if (!s.running) return false;
  const contentRec& r = *s.r;
  const nodeGeom* g = n->sideOf<nodeGeom>();
  keptLook kept(p);
  const float o = p.opacity, t = s.progress;
  p.opacity = o * (1 - t);
  // The record keeps no fit, grey or position, so the old picture is drawn with the element's
  // current ones.
  ui::Fit fit = g ? g->fit : FitContain;
  bool gray = g && g->gray;
  std::array<float, 2> pos = g ? g->objectPos : std::array<float, 2>{};
  if (r.oldSVG)
    p.drawSVG(r.oldSVG.get(), fit, gray, box, pos, n->radius, r.oldColor);
  else if (r.oldImg && r.oldImg->w > 0 && r.oldImg->h > 0)
    p.drawBitmap(*r.oldImg, fit, gray, box, pos, n->radius);
  p.opacity = o * t;
  p.image(n);
  return true;
}

}  // namespace ruvo::ui
