// Colour and shadow blends of elements with a transition, run at paint time
// from the element's transition record.
#include <algorithm>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {

namespace {

// Frame 0 is excluded so that an instantFrame of 0 can't match it.
bool instantFrame(const engine& rt) { return rt.frame != 0 && rt.instantFrame == rt.frame; }

float progress01(double v) {
  // Written as a negated comparison so that NaN also gives 0. Values past 1 are cut, so a channel
  // that overshoots doesn't push the blend beyond its target.
  if (!(v > 0)) return 0;
  return v >= 1 ? 1.0f : float(v);
}

bool sameShadow(const shadow& a, const shadow& b) {
  return a.x == b.x && a.y == b.y && a.blur == b.blur && a.spread == b.spread && a.color == b.color &&
         a.inset == b.inset;
}

bool sameShadows(const std::vector<shadow>& a, const std::vector<shadow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameShadow);
}

// Inner and outer shadows never blend into each other.
bool insetChanged(const std::vector<shadow>& a, const std::vector<shadow>& b) {
  // Only pairs present in both lists are compared; a shadow without a partner takes on the other
  // side's inset in mixShadows.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (a[i].inset != b[i].inset) return true;
  return false;
}

const std::vector<shadow>& noShadows() {
  // Static, because callers keep a reference to the returned list.
  static const std::vector<shadow> none;
  return none;
}

// The record painting uses for n: built in this frame for this element.
transition* builtRecord(const engine& rt, const node* n) {
  if (!n->st) return nullptr;
  transition* r = n->st->trec;
  // A record left from an earlier frame, or now belonging to another element, is ignored, and the
  // element then paints its plain colours.
  if (!r || r->elem != n || r->built != rt.frame) return nullptr;
  return r;
}

}  // namespace

// Bits: 1 position, 2 width, 4 height, 8 colours, 16 shadows. Naming nothing selects all of them,
// 31.
uint8_t transitionMask(const ElementTransition& t) {
  uint8_t m = 0;
  if (t.Position) m |= 1;
  if (t.Size) m |= 2 | 4;
  if (t.Width) m |= 2;
  if (t.Height) m |= 4;
  if (t.Colors) m |= 8;
  if (t.Shadows) m |= 16;
  return m ? m : 31;
}

Animation enterTiming(const ElementTransition& t) {
  if (t.Animation) return *t.Animation;
  Animation a;
  if (t.Duration.count() < 0) {
    a.Duration = std::chrono::nanoseconds(-1);
    return a;
  }
  a.Duration = t.Duration.count() == 0 ? std::chrono::milliseconds(200) : t.Duration;
  a.Ease = t.Ease ? t.Ease : Easing(EaseOut);
  return a;
}

std::array<Color, 2> animateColors(engine& rt, transition& r, std::array<Color, 2> cur) {
  if (!(transitionMask(r.t) & 8)) return cur;
  // The blend state moves at most once a frame; further paints in the same frame get the stored
  // result.
  if (r.colorFrame != rt.frame) {
    motionTime now = rt.c.now;
    // A blend needs a paint in the frame just before. On the first paint or after a gap there is
    // nothing on screen to start from, so the new colour is taken at once.
    if (!r.colorSet || r.colorFrame + 1 != rt.frame) {
      r.colorMoving = false;
    } else if (cur != r.colorTarget) {
      if (instantFrame(rt)) {
        r.colorMoving = false;
      } else {
        // Starts from the colour shown, not the old target, so a change in mid-blend doesn't jump.
        // This must come before colorShown is overwritten below.
        r.colorFrom = r.colorShown;
        // The channel runs from 0 to 1 and serves as the blend fraction for both colours.
        r.colorK = channel::at_rest(0, now);
        headFor(r.colorK, enterTiming(r.t), now, 1);
        r.colorMoving = true;
      }
    }
    r.colorSet = true;
    r.colorTarget = cur;
    r.colorFrame = rt.frame;
    r.colorShown = cur;
    if (r.colorMoving) {
      r.colorK.advance(now);
      if (!r.colorK.busy()) {
        r.colorMoving = false;
      } else {
        float t = progress01(r.colorK.value);
        bool oklab = r.t.Animation && r.t.Animation->Oklab;
        r.colorShown = {mixPremultiplied(r.colorFrom[0], cur[0], t, oklab),
                        mixPremultiplied(r.colorFrom[1], cur[1], t, oklab)};
        rt.animating = true;
      }
    }
  }
  return r.colorShown;
}

// Follows the same steps as animateColors, but returns null when no blend is running, so the
// caller keeps the element's own list.
const std::vector<shadow>* animateShadows(engine& rt, const node* e, transition& r) {
  if (!(transitionMask(r.t) & 16)) return nullptr;
  if (r.shadowFrame != rt.frame) {
    motionTime now = rt.c.now;
    const nodePaint* look = e->paintOf();
    const std::vector<shadow>& cur = look ? look->shadows : noShadows();
    if (!r.shadowSet || r.shadowFrame + 1 != rt.frame) {
      r.shadowMoving = false;
    } else if (!sameShadows(cur, r.shadowTarget)) {
      // The kind of shadow is compared with what is shown now, since that is where a blend would
      // start.
      if (instantFrame(rt) || insetChanged(r.shadowShown, cur)) {
        r.shadowMoving = false;
      } else {
        r.shadowFrom = r.shadowShown;
        r.shadowK = channel::at_rest(0, now);
        headFor(r.shadowK, enterTiming(r.t), now, 1);
        r.shadowMoving = true;
      }
    }
    r.shadowSet = true;
    r.shadowFrame = rt.frame;
    r.shadowTarget = cur;
    r.shadowShown = cur;
    if (r.shadowMoving) {
      r.shadowK.advance(now);
      if (!r.shadowK.busy()) {
        r.shadowMoving = false;
      } else {
        mixShadows(r.shadowShown, r.shadowFrom, r.shadowTarget, progress01(r.shadowK.value),
                   r.t.Animation && r.t.Animation->Oklab);
        rt.animating = true;
      }
    }
  }
  return r.shadowMoving ? &r.shadowShown : nullptr;
}

std::vector<shadow>& mixShadows(std::vector<shadow>& dst, const std::vector<shadow>& from,
                                const std::vector<shadow>& to, float t, bool oklab) {
  // The result has the length of the longer list. A missing partner is a default shadow with the
  // same inset, so an added shadow of blur 6 has blur 3 at half way.
  size_t nf = from.size(), nt = to.size(), n = std::max(nf, nt);
  dst.resize(n);
  auto lerp = [t](float a, float b) { return a + (b - a) * t; };
  for (size_t i = 0; i < n; i++) {
    shadow a, b;
    if (i < nf) {
      a = from[i];
    } else {
      a.inset = to[i].inset;
    }
    if (i < nt) {
      b = to[i];
    } else {
      b.inset = a.inset;
    }
    shadow& d = dst[i];
    d.x = lerp(a.x, b.x);
    d.y = lerp(a.y, b.y);
    d.spread = lerp(a.spread, b.spread);
    // An easing or target can take the blend below zero: from 2 to −10 at half way would be −4,
    // which becomes 0.
    d.blur = std::max(0.0f, lerp(a.blur, b.blur));
    d.color = mixPremultiplied(a.color, b.color, t, oklab);
    d.inset = a.inset;
  }
  return dst;
}

transitionLook::transitionLook(engine& rt, const node* n, Color bg, Color border) : bg(bg), border(border) {
  const nodePaint* look = n->paintOf();
  if (look) shadows = &look->shadows;
  transition* r = builtRecord(rt, n);
  if (!r) return;
  std::array<Color, 2> shown = animateColors(rt, *r, {bg, border});
  // The parameters hide the members of the same name, so this-> is required to change what
  // painting reads.
  this->bg = shown[0], this->border = shown[1];
  // A blended list shows only on an element with a paint record of its own.
  const std::vector<shadow>* blended = animateShadows(rt, n, *r);
  // shadows points into the transition record or the element's paint record and owns nothing; it
  // is good only as long as those stay in place.
  if (blended && look) shadows = blended;
}

}  // namespace ruvo::ui
