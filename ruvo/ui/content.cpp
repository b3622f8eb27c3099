#include "ruvo/ui/content.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::pair<size_t, size_t> rollKept(std::string_view old, std::string_view neu) {
  size_t n = std::min(old.size(), neu.size());
  size_t i = 0;
  while (i < n && old[i] == neu[i]) i++;
  while (i > 0 && i < neu.size() && continuation(neu[i])) i--;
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
  if (!r || r->frame + 1 < rt->paints) {
    if (!r) slot = std::make_unique<contentRec>();
    r = slot.get();
    *r = contentRec{};
    r->frame = rt->paints;
    r->text = n->ls.text;
    r->tl = n->tl;
    r->svg = svg;
    r->image = img;
    r->k = channel::at_rest(1, now);
    return {r, false, 1};
  }
  if (r->frame != rt->paints) {
    r->frame = rt->paints;
    bool changed = n->ls.kind == kindText ? n->ls.text != r->text
                                            : (svg != r->svg || img != r->image);
    if (changed) {
      if (rt->frame != 0 && rt->instantFrame == rt->frame) {
        r->k = channel::at_rest(1, now);
      } else {
        r->oldText = r->text;
        r->oldTL = r->tl;
        r->oldSVG = r->svg;
        r->oldImg = r->image;
        r->oldX = x, r->oldY = y;
        r->oldColor = c;
        r->still = rt->preferences().ReduceMotion;
        r->k = channel::at_rest(0, now);
        headFor(r->k, contentTiming(n->sideOf<nodeMotion>()), now, 1);
      }
    }
    r->text = n->ls.text;
    r->tl = n->tl;
    r->svg = svg;
    r->image = img;
    r->k.advance(now);
  }
  if (r->k.busy()) {
    p.AnimationFrame();
    double v = r->k.value;
    float t = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
    return {r, true, t};
  }
  r->oldTL.reset();
  r->oldSVG.reset();
  r->oldImg.reset();
  return {r, false, 1};
}

}  // namespace ruvo::ui
