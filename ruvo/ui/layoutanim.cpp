// Layout animation: after the frame's layout, the transition declarations
// are matched with records kept by element id; an element that came into
// view starts from its enter motion, one that moved or resized glides from
// the box shown last, and the animated box is written into the laid-out
// tree before it is placed. Boxes are layout boxes (relative to the
// parent), so a subtree moves with its animated parent.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {

namespace {

using transTable = std::unordered_map<uint64_t, std::unique_ptr<transition>>;

bool hiddenChain(const node* e) {
  for (; e; e = e->parent)
    if (e->hidden) return true;
  return false;
}

// Deletes the record at it, unlinking it from its element's state (a
// ghost it holds goes with it).
transTable::iterator dropRecord(engine& rt, transTable& trans, transTable::iterator it) {
  if (state* st = rt.states.find(it->first); st && st->trec == it->second.get()) st->trec = nullptr;
  return trans.erase(it);
}

void jumpAll(transition& r, const tbox& b, motionTime now) {
  for (size_t i = 0; i < 8; i++) r.ch[i] = channel::at_rest(b[i], now);
  r.moving = r.entering = r.collapse = 0;
}

void headWith(transition& r, uint8_t mask, const Animation& a, const tbox& b, motionTime now) {
  for (size_t i = 0; i < 8; i++)
    if (kBoxGroups[i] & mask) headFor(r.ch[i], a, now, b[i]);
  r.moving |= mask;
}

void head(transition& r, uint8_t mask, const tbox& b, motionTime now) {
  headWith(r, mask, enterTiming(r.t), b, now);
}

// Keeps running motions of the axes layout does not animate attached to
// the moving layout: sizes scale, positions shift.
void follow(transition& r, uint8_t animated, const tbox& b) {
  for (size_t i = 0; i < 4; i++) {
    uint8_t g = kBoxGroups[i];
    if ((g & animated) || !(r.moving & g)) continue;
    double from = r.target[i], to = b[i];
    if (from == to) continue;
    channel& ch = r.ch[i];
    if (i >= 2 && from > 0) {
      double f = to / from;
      ch.value *= f, ch.velocity *= f, ch.target *= f, ch.from *= f, ch.pendingTo *= f;
    } else {
      double d = to - from;
      ch.value += d, ch.target += d, ch.from += d, ch.pendingTo += d;
    }
  }
}

// The box at now: moving groups advance, the others rest at b.
tbox sample(transition& r, const tbox& b, motionTime now) {
  uint8_t still = 0;
  tbox out{};
  for (size_t i = 0; i < 8; i++) {
    channel& ch = r.ch[i];
    uint8_t g = kBoxGroups[i];
    if (r.moving & g) {
      ch.advance(now);
      if (ch.busy()) still |= g;
    } else {
      ch = channel::at_rest(b[i], now);
    }
    out[i] = float(ch.value);
  }
  r.moving = still;
  r.entering &= still;
  if (!still) {
    r.collapse = 0;
    return b;
  }
  return out;
}

// The turn of a box: a uniform scaling followed by a rotation, or none.
bool turnOf(const tbox& b, Transform& out) {
  float s = b[5], rot = b[6];
  if (s == 1 && rot == 0) return false;
  if (!std::isfinite(s) || !std::isfinite(rot)) return false;
  out = Scaling(s, s).Then(Rotation(rot));
  return true;
}

// Writes the box into the laid-out element.
void apply(engine& rt, transition& r, node* e, const tbox& box) {
  float w = std::max(box[2], 0.0f), h = std::max(box[3], 0.0f);
  if (!std::isfinite(w)) w = e->w;
  if (!std::isfinite(h)) h = e->h;
  if (box[2] != e->w || box[3] != e->h) {
    if (r.collapse) {
      e->w = w, e->h = h;
      e->flags |= flagClipX | flagClipY;
    } else if (r.t.ScaleContent && rt.motion.matches) {
      rt.motion.matches->scale(e, w, h);
    } else {
      layoutBox(e, w, h);
    }
  }
  if (std::isfinite(box[0])) e->x = box[0];
  if (std::isfinite(box[1])) e->y = box[1];
  if (box[4] < 1) {
    float own = e->opacitySet ? e->opacity : 1;
    e->opacity = own * std::max(box[4], 0.0f);
    e->opacitySet = true;
  }
  if (Transform t; turnOf(box, t)) {
    nodeGeom& g = e->sideFor<nodeGeom>();
    g.transform = g.transform.Then(t);
  }
  if (box[7] > 0 && std::isfinite(box[7])) {
    nodePaint& p = e->paintFor();
    p.blur = std::hypot(p.blur, box[7]);
  }
}

void show(engine& rt, node* e, transition& r, motionTime now) {
  tbox box;
  if (r.moving) {
    box = sample(r, r.target, now);
    rt.animating = true;
  } else {
    jumpAll(r, r.target, now);
    box = r.target;
  }
  r.shown = box;
  apply(rt, r, e, box);
}

// Starts the enter motion toward b.
void enter(transition& r, node* e, bool reduce, motionTime now, const tbox& b) {
  if (!r.t.Enter) return;
  Motion m = *r.t.Enter;
  if (reduce && !runsReduced(m)) return;
  m = flipped(m, e->flips);
  uint8_t axis = m.Collapse && !reduce ? collapseAxis(e->parent) : 0;
  tbox far = farBox(m, b, reduce, axis);
  jumpAll(r, far, now);
  r.collapse = axis;
  head(r, 31, b, now);
  r.entering = 31;
}

// The uses in increasing depth, declaration order within a depth.
std::vector<transitionUse*>& byDepth(motionGroup& M, std::vector<transitionUse>& uses) {
  int deepest = 0;
  for (const transitionUse& u : uses) deepest = std::max(deepest, u.e->depth);
  std::vector<int>& count = M.depthCounts;
  count.assign(size_t(deepest) + 2, 0);
  for (const transitionUse& u : uses) count[size_t(std::max(u.e->depth, 0)) + 1]++;
  for (size_t d = 1; d < count.size(); d++) count[d] += count[d - 1];
  std::vector<transitionUse*>& out = M.byDepth;
  out.assign(uses.size(), nullptr);
  for (transitionUse& u : uses) out[size_t(count[size_t(std::max(u.e->depth, 0))]++)] = &u;
  return out;
}

bool bornNow(const engine& rt, const node* n) { return n && n->st && n->st->born == rt.frame; }

}  // namespace

void animateLayout(engine& rt, node* root, float w, float h) {
  motionGroup& M = rt.motion;
  bool instant = M.laidW != w || M.laidH != h || (rt.frame != 0 && rt.instantFrame == rt.frame);
  M.laidW = w, M.laidH = h;
  rt.exitsBuilt = rt.overlayExits = false;
  context& c = rt.c;
  // The lists belong to the last pass only when it declared something.
  std::vector<transitionUse> none;
  std::vector<transitionUse>& uses = c.motionEpoch == rt.epoch ? c.transitions : none;
  if (uses.empty() && (!M.trans || M.trans->empty())) return;
  if (!M.trans) M.trans = std::make_unique<transTable>();
  transTable& trans = *M.trans;
  motionTime now = c.now;
  bool reduce = rt.preferences().ReduceMotion;

  M.kept.clear();
  for (transitionUse* u : byDepth(M, uses)) {
    node* e = u->e;
    if (!e->parent) continue;
    if (hiddenChain(e)) {
      if (auto it = trans.find(e->id); it != trans.end()) dropRecord(rt, trans, it);
      if (e->st) e->st->trec = nullptr;
      continue;
    }
    auto [it, made] = trans.try_emplace(e->id);
    if (made) it->second = std::make_unique<transition>();
    transition& r = *it->second;
    if (!made && r.built == rt.frame) {
      // A second declaration of the element replaces the first; another
      // element with the same id is ignored.
      if (r.elem == e) r.t = u->t;
      continue;
    }
    r.fresh = rt.frame != r.laid + 1;
    r.t = u->t;
    r.elem = e;
    r.parent = e->parent->id;
    r.built = rt.frame;
    r.next = restBox(e->x, e->y, e->w, e->h);
    if (r.ghost) {
      // Back while its exit ran: it returns from where the ghost was.
      r.ghost = nullptr;
      r.ghostOwn.reset();
      r.fresh = false;
      r.collapse = 0;
      headWith(r, 31, enterTiming(r.t), r.next, now);
    }
    u->rec = &r;
    if (e->st) e->st->trec = &r;
    // The next frame keeps this frame's elements intact for exit ghosts to
    // copy, and an overlay root for ghosts to attach to.
    if (r.t.Exit || (r.t.Fly && !r.t.Match.empty())) rt.exitsBuilt = true;
    if (r.t.Exit && e->parent->id == kOverlayID) rt.overlayExits = true;
    M.kept.push_back({u, &r});
  }

  M.held.clear();
  for (auto [u, rp] : M.kept) {
    transition& r = *rp;
    node* e = u->e;
    const tbox b = r.next;
    node* p = e->parent;
    bool parentIsRoot = !p->parent || p->id == kOverlayID;
    bool newRow = (p->flags & flagListRow) && bornNow(rt, p) && !bornNow(rt, p->parent);
    bool entering = r.fresh && !instant && bornNow(rt, e) && (parentIsRoot || !bornNow(rt, p) || newRow);
    if (r.held || (entering && r.t.AfterExits)) {
      r.held = true;
      jumpAll(r, b, now);
      r.target = b;
      r.laid = rt.frame;
      r.shown = b;
      M.held.push_back({u, rp});
      continue;
    }
    if (r.fresh) {
      jumpAll(r, b, now);
      if (entering) enter(r, e, reduce, now, b);
    } else if (instant || (reduce && (r.moving & ~uint8_t(8)))) {
      jumpAll(r, b, now);
    } else {
      uint8_t animated = transitionMask(r.t) & 7;
      uint8_t changed = 0;
      if ((animated & 1) && (r.target[0] != b[0] || r.target[1] != b[1])) changed |= 1;
      if (((animated & 2) && r.target[2] != b[2]) || ((animated & 4) && r.target[3] != b[3]))
        changed |= animated & 6;
      if (rt.frame == r.laid + 1) follow(r, animated, b);
      if (!reduce && changed) {
        head(r, changed, b, now);
        r.entering &= uint8_t(~changed);
      }
    }
    r.target = b;
    r.laid = rt.frame;
    show(rt, e, r, now);
  }

  if (M.matches) M.matches->claim();
  // Every record was built again: nothing leaves.
  if (trans.size() != M.kept.size()) {
    animateExits(rt, root, now, reduce, instant);
    // Ghosts joined their parents after the layout cache's walk: placing
    // goes down to them.
    for (const motionGroup::exitRun& x : M.exits)
      for (node* p = x.parent; p; p = p->parent) p->lay &= uint8_t(~4u);
  }

  // Elements waiting for exits enter once no ghost runs under their parent.
  for (auto [u, rp] : M.held) {
    transition& r = *rp;
    node* e = u->e;
    if (e->parent->ghosts) {
      e->flags |= flagInvisible;
      if (rt.focus.focused == e->id) {
        rt.focus.focused = 0;
        r.focus = true;
      }
      continue;
    }
    r.held = false;
    if (r.focus) {
      r.focus = false;
      if (rt.focus.focused == 0) {
        rt.moveFocus(e->id);
        rt.animating = true;
      }
    }
    if (!instant) enter(r, e, reduce, now, r.next);
    show(rt, e, r, now);
  }
  M.held.clear();
}

}  // namespace ruvo::ui
