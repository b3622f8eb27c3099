/*
 * Moves an element that takes over a Match key from the box, look and colours its previous holder
 * was last seen with to its own. In a frame, claim comes first and turns a departed holder into a
 * ghost; move then needs laid-out boxes, starts and steps the flights and notes where each key is
 * now shown; paint finally draws the lifted elements layer by layer. Records by key and flights by
 * element id outlive the frame, and the frame numbers stored in them decide whether what they
 * point to may still be read.
 */
#include "ruvo/ui/flight.h"

#include <algorithm>
#include <cmath>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/morph.h"
#include "ruvo/ui/motion.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/transform_mix.h"

namespace ruvo::ui {

namespace {

// A router page animated away: flights skip its elements.
bool onLeavingPage(const node* e) {
  for (const node* a = e; a; a = a->parent)
    if (a->leavingPage) return true;
  return false;
}

bool textLeaf(const node* e) { return e->ls.kind == kindText && !e->first; }

// A text leaf whose text changes morph, with morphing available.
bool morphsText(const node* e) {
  if (!textLeaf(e) || !morphAvailable()) return false;
  const nodeMotion* m = e->sideOf<nodeMotion>();
  return m && m->contentSet && m->content.Morph;
}

}  // namespace

std::unique_ptr<matcher> newMatches(engine& rt) { return std::make_unique<matches>(rt); }

// Adds up layout offsets and ignores transforms, so this is the place in the layout; worldAround
// covers the transforms.
Rect windowBox(const node* e) {
  float x = 0, y = 0;
  for (const node* n = e; n; n = n->parent) x += n->x, y += n->y;
  return {x, y, e->w, e->h};
}

// The transitions count only when they were declared in the current epoch. Otherwise callers get a
// shared empty list, cleared on each call.
std::vector<transitionUse>& matches::uses() {
  static thread_local std::vector<transitionUse> none;
  none.clear();
  context& c = rt_.c;
  return c.motionEpoch == rt_.epoch ? c.transitions : none;
}

// Frame 0 never counts as an instant frame, even if instantFrame is 0 too.
bool matches::off() const {
  return rt_.preferences().ReduceMotion || (rt_.frame != 0 && rt_.instantFrame == rt_.frame);
}

const matchRec* matches::recordOf(const Key& k) const {
  auto it = matched_.find(k);
  return it == matched_.end() ? nullptr : it->second;
}

// Finds or creates the record of a key and caches it in the transition. Records are owned by
// owned_ and recycled through spare_, so a cached pointer stays valid but may by then serve
// another key, hence the comparison of keys.
matchRec& matches::record(transition& tr, const Key& k) {
  if (tr.match && tr.match->key == k) return *tr.match;
  auto [it, made] = matched_.try_emplace(k, nullptr);
  if (made) {
    if (!spare_.empty()) {
      it->second = spare_.back();
      spare_.pop_back();
    } else {
      owned_.push_back(std::make_unique<matchRec>());
      it->second = owned_.back().get();
    }
    it->second->key = k;
  }
  tr.match = it->second;
  return *it->second;
}

// A transition record may still cache a dropped record: record() checks the
// key, and a cleared record's key is empty, which no use declares.
void matches::drop(matchRec& rec) {
  rec = matchRec{};
  spare_.push_back(&rec);
}

// Finds the element with this id among the matched ones built in this frame, or null. The index is
// filled on the first call of a frame and not refreshed, so the uses must be complete by then. The
// first use of an id wins.
node* matches::builtWith(std::vector<transitionUse>& uses, uint64_t id) {
  if (byIDFrame_ != rt_.frame) {
    byIDFrame_ = rt_.frame;
    byID_.clear();
    for (transitionUse& u : uses)
      if (!u.t.Match.empty() && u.rec && u.rec->built == rt_.frame && !onLeavingPage(u.e))
        byID_.try_emplace(u.e->id, u.e);
  }
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

// Must run before move, which overwrites the records of the previous frame that are read here.
void matches::claim() {
  if (off() || !rt_.motion.trans) return;
  auto& trans = *rt_.motion.trans;
  const uint64_t f = rt_.frame;
  for (transitionUse& u : uses()) {
    if (u.t.Match.empty() || !u.rec || u.rec->built != f || !u.rec->fresh || onLeavingPage(u.e)) continue;
    auto it = matched_.find(u.t.Match);
    if (it == matched_.end()) continue;
    matchRec& rec = *it->second;
    // A takeover needs another element that held the key in the frame just before: in frame 10 the
    // record must say 9.
    if (rec.id == u.e->id || rec.frame + 1 != f) continue;
    // Makes move run moveAll even when no flight is under way yet.
    fresh_ = true;
    auto old = trans.find(rec.id);
    if (old == trans.end()) continue;
    transition& was = *old->second;
    // Colours count only if they were shown in the previous frame. An all-zero pair tells start
    // that there are none.
    rec.goneColors = was.colorFrame + 1 == f ? was.colorShown : std::array<Color, 2>{};
    // Both holders must ask for Fly, and the old one must be absent from this frame, laid out in
    // the previous one and not yet a ghost.
    if (!u.t.Fly || !was.t.Fly || was.built == f || was.ghost || was.laid + 1 != f || !was.elem) continue;
    // The previous holder left: instead of an exit of its own, a copy of
    // it flies along with the new holder (the previous frame's elements
    // are intact, as the Fly declaration kept them).
    const node* gone = was.elem;
    // The state's pointer is cleared before its transition is erased, as it would dangle
    // otherwise. gone was read beforehand for the same reason.
    if (state* st = rt_.states.find(rec.id); st && st->trec == &was) st->trec = nullptr;
    trans.erase(old);
    if (textLeaf(gone) && gone->tl && morphsText(u.e)) continue;  // the text morphs instead
    rec.gone = flightGhost(rt_, rec.goneOwn, gone);
    rec.goneAlpha = rec.gone->opacitySet ? rec.gone->opacity : 1;
    // start uses the ghost only when this stamp is the current frame.
    rec.goneAt = f;
  }
}

// Notes where and by whom the key is shown in this frame. noted_ counts a record once per frame,
// however often it is held. lookSet is cleared here, so a flight has to store its look after this
// call.
void matches::hold(matchRec& rec, node* e, const Rect& box) {
  if (rec.frame != rt_.frame) noted_++;
  rec.frame = rt_.frame;
  rec.id = e->id;
  rec.box = box;
  rec.node = e;
  rec.kept = rt_.exitsBuilt;
  rec.lookSet = false;
}

void matches::move() {
  const uint64_t f = rt_.frame;
  // noted_ still holds the count of the previous frame here. If it covers all records none can be
  // stale, and the sweep is skipped.
  if (noted_ < matched_.size()) {
    for (auto it = matched_.begin(); it != matched_.end();) {
      // Records of the previous frame stay, being the possible starting points of this one. In
      // frame 10, those last held in frame 8 or earlier go.
      if (it->second->frame + 1 < f) {
        drop(*it->second);
        it = matched_.erase(it);
      } else {
        ++it;
      }
    }
  }
  noted_ = 0;
  lifted_.clear();
  std::vector<transitionUse>& U = uses();
  if (!flights_.empty() || fresh_) moveAll(U, !off());
  fresh_ = false;
  for (transitionUse& u : U) {
    if (u.t.Match.empty() || !u.rec || u.rec->built != f || onLeavingPage(u.e)) continue;
    matchRec& rec = record(*u.rec, u.t.Match);
    // Finds who has the key now: the element whose flight took it in this frame, the recorded
    // holder itself, or another holder that was built again. If there is none, this use becomes
    // the holder at its resting box. A holder in flight was already noted by step with the box it
    // is shown at.
    const bool takenNow = rec.takenAt == f;
    node* taker = nullptr;
    if (takenNow)
      taker = rec.taker;
    else if (rec.id == u.e->id)
      taker = u.e;
    else if (rec.frame + 1 == f || rec.frame == f)
      taker = builtWith(U, rec.id);
    if ((!taker || taker == u.e) && !takenNow) {
      hold(rec, u.e, windowBox(u.e));
    } else if (taker != u.e && u.t.Fly && !u.e->lift) {
      // A copy inside a leaving ghost would show the element twice.
      for (node* a = u.e->parent; a; a = a->parent)
        if (a->ghost) {
          u.e->flags |= flagInvisible;
          break;
        }
    }
  }
}

void matches::moveAll(std::vector<transitionUse>& uses, bool animate) {
  const uint64_t f = rt_.frame;
  // Parents first, declaration order within a depth: the uses lie in
  // declaration order, so their addresses break ties (a stable sort would
  // take a buffer every frame).
  order_.clear();
  for (transitionUse& u : uses) order_.push_back(&u);
  std::sort(order_.begin(), order_.end(), [](const transitionUse* a, const transitionUse* b) {
    return a->e->depth != b->e->depth ? a->e->depth < b->e->depth : a < b;
  });
  // All targets are measured before any flight moves an element. A parent that has moved would
  // otherwise shift the resting boxes of its children.
  to_.clear();
  for (const transitionUse* u : order_) to_.push_back(windowBox(u->e));
  gone_.clear();
  for (size_t i = 0; i < order_.size(); i++) {
    transitionUse& u = *order_[i];
    if (!u.rec || u.rec->built != f || onLeavingPage(u.e)) continue;
    transition& tr = *u.rec;
    node* e = u.e;
    // A use that dropped its key, or one in a frame without animation, ends its flight at once and
    // stays at its laid-out place.
    if (u.t.Match.empty()) {
      tr.matching = false;
      flights_.erase(e->id);
      continue;
    }
    if (!animate) {
      tr.matching = false;
      flights_.erase(e->id);
      continue;
    }
    // The lookup does not create a record: a key seen for the first time has nowhere to fly from.
    if (tr.fresh) {
      auto it = matched_.find(u.t.Match);
      if (it != matched_.end() && it->second->id != e->id && it->second->frame + 1 == f)
        start(tr, *it->second, e);
    }
    if (tr.matching) step(tr, record(tr, u.t.Match), e, to_[i]);
  }
  auto* trans = rt_.motion.trans.get();
  if (!gone_.empty() && trans) {
    // Copies of a previous holder inside leaving ghosts would show it
    // twice: once flying, once where it was.
    for (auto& [id, r] : *trans)
      if (r->built != f && r->ghost) hideCopies(r->ghost, gone_);
    for (auto& [id, fl] : flights_)
      if (fl.copy) hideCopies(fl.copy, gone_);
  }
  // Flights of elements built in this frame last while they are matching. The others belong to
  // elements that left, and go on only if flyOn finds a copy of them in a leaving ghost.
  for (auto it = flights_.begin(); it != flights_.end();) {
    transition* tr = nullptr;
    if (trans)
      if (auto t = trans->find(it->first); t != trans->end()) tr = t->second.get();
    if (tr && tr->built == f) {
      if (tr->matching) {
        ++it;
      } else {
        it = flights_.erase(it);
      }
      continue;
    }
    if (animate && flyOn(it->second, it->first, uses)) {
      ++it;
      continue;
    }
    // A copy stopped mid-flight paints with its ghost again.
    const flight& fl = it->second;
    // The copy may be touched only if its ghost is still the one it was found in; otherwise the
    // pointer is stale.
    if (fl.copy && trans)
      if (auto h = trans->find(fl.copyIn); h != trans->end() && h->second->ghost == fl.copyGhost) fl.copy->lift = false;
    if (tr) tr->matching = false;
    it = flights_.erase(it);
  }
}

// Hides descendants of e with one of the ids, but not e itself. It shares walk_ with copyIn, so
// neither may be called while the other is walking.
void matches::hideCopies(node* e, const std::vector<uint64_t>& ids) {
  walk_.clear();
  for (node* c = e->first; c; c = c->next) walk_.push_back(c);
  while (!walk_.empty()) {
    node* n = walk_.back();
    walk_.pop_back();
    if (std::find(ids.begin(), ids.end(), n->id) != ids.end()) {
      n->flags |= flagInvisible;
      continue;
    }
    for (node* c = n->first; c; c = c->next) walk_.push_back(c);
  }
}

node* matches::copyIn(node* g, uint64_t id) {
  // Depth first, first child first, without recursion.
  walk_.clear();
  walk_.push_back(g);
  while (!walk_.empty()) {
    node* n = walk_.back();
    walk_.pop_back();
    if (n->id == id) return n;
    size_t at = walk_.size();
    for (node* c = n->first; c; c = c->next) walk_.push_back(c);
    // The stack pops from its end: children A, B, C are stored as C, B, A, so that A comes next.
    std::reverse(walk_.begin() + std::ptrdiff_t(at), walk_.end());
  }
  return nullptr;
}

// Continues the flight of an element that left, on its copy inside a leaving ghost. Returns false
// when there is no usable copy or the flight has landed, and the caller then removes the flight.
bool matches::flyOn(flight& fl, uint64_t id, std::vector<transitionUse>& uses) {
  auto* trans = rt_.motion.trans.get();
  if (!fl.fly || !trans) return false;
  auto own = trans->find(id);
  if (own == trans->end()) return false;
  transition& tr = *own->second;
  fl.r = &tr;
  const uint64_t f = rt_.frame;
  if (!fl.copy) {
    // The search runs until a copy is found; afterwards the flight remembers the copy together
    // with the ghost that stores it.
    for (auto& [rid, r] : *trans) {
      if (r->built == f || !r->ghost) continue;
      if (node* c = copyIn(r->ghost, id)) {
        fl.copy = c;
        fl.copyIn = rid;
        fl.copyGhost = r->ghost;
        break;
      }
    }
  }
  if (!fl.copy) return false;
  // The copy lives in its ghost's storage: only while that ghost runs.
  auto holder = trans->find(fl.copyIn);
  if (holder == trans->end() || holder->second->ghost != fl.copyGhost || holder->second->built == f) return false;
  node* copy = fl.copy;
  if (copy->hidden || (copy->flags & flagInvisible)) return false;
  const Rect at = windowBox(copy);
  Rect b;
  if (advance(fl, at, b)) {
    if (tr.colorSet) {
      float k = 1;
      if (tr.colorMoving) {
        tr.colorK.advance(rt_.c.now);
        if (tr.colorK.busy()) {
          double v = tr.colorK.value;
          // A progress that is not a number counts as 0, and overshoot is cut off, so the mix
          // stays between the two colours.
          k = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
        } else {
          tr.colorMoving = false;
        }
      }
      const bool oklab = tr.t.Animation && tr.t.Animation->Oklab;
      copy->bg = mixPremultiplied(tr.colorFrom[0], tr.colorTarget[0], k, oklab);
      copy->borderC = mixPremultiplied(tr.colorFrom[1], tr.colorTarget[1], k, oklab);
    }
    // The copy fades with the leaving ghosts around it.
    float alpha = 1;
    // paint starts lifted elements at full opacity, so the fading of leaving ancestors is
    // multiplied in here: two at 0.5 give 0.25.
    for (node* a = copy; a; a = a->parent)
      if (a->leaving && a->opacitySet) alpha *= a->opacity;
    fly(fl, copy, uses, b, at, alpha);
    return true;
  }
  // Landed: the copy gets its own look back and leaves with its ghost.
  copy->sideFor<nodeGeom>().transform = fl.lookTo.turn;
  copy->radius = fl.lookTo.radius;
  copy->opacity = fl.lookTo.opacity;
  copy->opacitySet = true;
  copy->lift = false;
  if (const textStyle* ts = copy->tsOf(); ts && (ts->set & tsColor)) copy->tsFor().color = fl.lookTo.text;
  if (tr.colorSet) copy->bg = tr.colorTarget[0], copy->borderC = tr.colorTarget[1];
  return false;
}

// Begins a flight with its box at rest where the key was last shown. step runs right after this
// and aims the box at the new place. A flight left over under the same id is replaced.
void matches::start(transition& tr, matchRec& rec, node* e) {
  const motionTime now = rt_.c.now;
  flight& fl = flights_[e->id];
  fl = flight{};
  fl.r = &tr;
  fl.fly = tr.t.Fly;
  const float from[4] = {rec.box.X, rec.box.Y, rec.box.W, rec.box.H};
  for (size_t i = 0; i < 4; i++) fl.box[i] = channel::at_rest(from[i], now);
  tr.matching = true;
  // The transition is set up as if it had shown the old holder's colours in the previous frame, so
  // that its colours start from there.
  if (rec.goneColors != std::array<Color, 2>{}) {
    tr.colorSet = true;
    tr.colorTarget = tr.colorShown = rec.goneColors;
    tr.colorFrame = rt_.frame - 1;
  }
  rec.goneColors = {};
  // The ghost claim made of the previous holder in this frame.
  node* ghost = rec.goneAt == rt_.frame ? rec.gone : nullptr;
  // Ownership leaves the record in any case. Without Fly the ghost is freed on return.
  std::unique_ptr<ghostStore, ghostFree> ghostOwn = std::move(rec.goneOwn);
  const float ghostAlpha = rec.goneAlpha;
  rec.gone = nullptr;
  if (!fl.fly) return;
  // The starting look is, in order of preference, what the old holder's own flight last showed,
  // its resting look if its node can still be read, or the new element's own look, which then does
  // not change.
  if (rec.lookSet) {
    fl.lookFrom = rec.look;
    fl.worldFrom = rec.world;
  } else if (rec.kept && rec.node && rec.frame + 1 == rt_.frame) {
    // The previous frame's elements are still intact.
    fl.lookFrom = lookOf(rec.node);
    fl.worldFrom = rec.node->parent ? rec.node->parent->world : scene::Affine{};
  } else {
    fl.lookFrom = lookOf(e);
    fl.worldFrom = worldAround(e);
  }
  // One channel from 0 to 1 drives the change of look, the cross-fade and the mix of surroundings;
  // the box has four channels of its own.
  fl.look = channel::at_rest(0, now);
  headFor(fl.look, enterTiming(tr.t), now, 1);
  if (ghost) {
    fl.src = ghost;
    fl.srcOwn = std::move(ghostOwn);
    fl.srcAlpha = ghostAlpha;
    const nodeGeom* g = ghost->sideOf<nodeGeom>();
    // fly puts the ghost's transform back to this one each frame before adding the movement of
    // that frame.
    fl.srcTurn = g ? g->transform : Transform{};
  } else if (auto* trans = rt_.motion.trans.get()) {
    auto it = trans->find(rec.id);
    // The old holder is still built and also flies: it is kept by id and looked up again each
    // frame, since its node changes.
    if (it != trans->end() && it->second->built == rt_.frame && it->second->t.Fly) fl.srcID = rec.id;
  }
  // The old holder's node is read only while the previous frame's
  // elements are intact.
  if (rec.kept && rec.node && rec.frame + 1 == rt_.frame && morphsText(e) && textLeaf(rec.node) && rec.node->tl) {
    fl.morph = true;
    morphFrom(tr, e, rec, fl.lookFrom.text);
  }
  // moveAll hides other copies of this old holder inside leaving ghosts.
  if (fl.src || fl.srcID || fl.morph) gone_.push_back(rec.id);
}

// Gives the new element a content record that morphs from the old holder's text. It needs the old
// node and its text layout intact, which start has checked.
void matches::morphFrom(transition& tr, node* e, matchRec& rec, Color colour) {
  const node* old = rec.node;
  if (!e->st) return;
  const motionTime now = rt_.c.now;
  // The old holder's content record, through its state while it lives.
  state* ost = rt_.states.find(rec.id);
  // The state must still be the one the old node used; otherwise its content would belong to
  // another element.
  const contentRec* was = ost && ost == old->st ? ost->content.get() : nullptr;
  auto mp = std::make_shared<morphPairs>();
  mp->boxOf = old->tl;
  mp->boxX = rec.box.X, mp->boxY = rec.box.Y;
  if (was && was->morph) mp->spans = was->morph->spans, mp->styles = was->morph->styles;
  auto r = std::make_unique<contentRec>();
  r->frame = rt_.paints + 1;
  r->text = e->ls.text;
  r->tl = e->tl;
  r->oldText = old->ls.text;
  r->oldTL = old->tl;
  // The glyphs start inside border and padding: a box at 100 with a border of 1 and padding of 8
  // puts the text at 109.
  const float textX = rec.box.X + old->ls.border[3] + old->ls.pad[3];
  const float textY = rec.box.Y + old->ls.border[0] + old->ls.pad[0];
  r->oldX = textX, r->oldY = textY;
  r->oldColor = colour;
  r->morph = mp;
  r->k = channel::at_rest(0, now);
  // The old holder was itself in flight and may have been part way through a morph, which the new
  // one then has to pick up.
  if (rec.lookSet && was && was->oldTL && was->morph) {
    const double v = was->k.value;
    const float p = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
    if (p > 0 && p < 1) {
      if (was->oldText == e->ls.text) {
        // Back to the text the old holder was leaving: the morph runs back.
        r->k = channel::at_rest(1 - p, now);
        r->oldColor = resolvedText(old).color;
      } else {
        snapMorphFrom(*was, *r, rec.box.X, rec.box.Y, textX, textY, colour);
      }
    }
  }
  headFor(r->k, enterTiming(tr.t), now, 1);
  e->st->content = std::move(r);
}

// Aims the box channels at the target, which may move from frame to frame, and writes the current
// box to out. Returns whether the flight goes on, and asks for further frames if so.
bool matches::advance(flight& fl, const Rect& box, Rect& out) {
  const motionTime now = rt_.c.now;
  const Animation a = enterTiming(fl.r->t);
  const float to[4] = {box.X, box.Y, box.W, box.H};
  bool pending = false, settled = true;
  for (size_t i = 0; i < 4; i++) {
    channel& ch = fl.box[i];
    headFor(ch, a, now, to[i]);
    ch.advance(now);
    if (ch.busy()) pending = true;
    // A flying element counts as settled within a quarter of a unit on all four channels. The
    // negated comparison keeps a value that is not a number unsettled.
    if (ch.pending || !(std::abs(ch.value - ch.target) < 0.25)) settled = false;
  }
  bool active = pending;
  if (fl.fly) {
    fl.look.advance(now);
    active = !settled || fl.look.busy();
  }
  if (active) rt_.animating = true;
  // Channels may pass below zero on the way, which a width or height must not.
  out = {float(fl.box[0].value), float(fl.box[1].value), std::max(float(fl.box[2].value), 0.0f),
         std::max(float(fl.box[3].value), 0.0f)};
  return active;
}

// Moves one flight on by a frame. On landing it returns without marking the record as taken, so
// move notes the element at its resting box.
void matches::step(transition& tr, matchRec& rec, node* e, const Rect& to) {
  auto it = flights_.find(e->id);
  if (it == flights_.end()) {
    tr.matching = false;
    return;
  }
  flight& fl = it->second;
  fl.r = &tr;
  Rect b;
  if (!advance(fl, to, b)) {
    tr.matching = false;
    flights_.erase(it);
    return;
  }
  rec.taker = e;
  rec.takenAt = rt_.frame;
  if (fl.fly) {
    // The target look is read before fly overwrites the element's transform, opacity, radius and
    // text colour.
    fl.lookTo = lookOf(e);
    auto [look, world] = fly(fl, e, uses(), b, to, 1);
    // The record keeps the box and look as shown, so a next holder takes off from mid-flight
    // without a jump. The look is stored after hold because hold clears lookSet.
    hold(rec, e, b);
    rec.lookSet = true;
    rec.look = look;
    rec.world = world;
    return;
  }
  show(e, tr.t.ScaleContent, b);
  hold(rec, e, b);
}

// Puts the element at a box in window coordinates, either by scaling its drawing or by laying its
// content out again at that size. The parent must already be in its place for this frame, as the
// offset is taken from it. A position that is not finite leaves the laid-out one.
void matches::show(node* e, bool scaleContent, const Rect& b) {
  float px = 0, py = 0;
  if (e->parent) {
    Rect p = windowBox(e->parent);
    px = p.X, py = p.Y;
  }
  if (scaleContent) {
    scale(e, b.W, b.H);
  } else if (b.W != e->w || b.H != e->h) {
    layoutBox(e, b.W, b.H);
    placeTree(e);
  }
  if (std::isfinite(b.X)) e->x = b.X - px;
  if (std::isfinite(b.Y)) e->y = b.Y - py;
}

// Scales the drawing but leaves the layout size. The translation undoes the drift caused by
// scaling about the origin: 100 wide, origin 0.5 and factor 2 would put the left edge at -50, so
// 50 is added back.
void matches::scale(node* e, float w, float h) {
  float sx = e->w > 0 ? w / e->w : 1, sy = e->h > 0 ? h / e->h : 1;
  if (!std::isfinite(sx) || !std::isfinite(sy)) return;
  if (sx == 1 && sy == 1) return;
  nodeGeom& g = e->sideFor<nodeGeom>();
  float ox = g.originSet ? g.originX : 0.5f, oy = g.originSet ? g.originY : 0.5f;
  float tx = e->w * ox * (sx - 1), ty = e->h * oy * (sy - 1);
  g.transform = g.transform.Then(Scaling(sx, sy).Then(Translation(tx, ty)));
}

// Device pixels per layout unit, from the scale of the last paint (1 before there is one) and the
// content zoom.
float matches::pixelScale() const {
  float s = rt_.painted[2] > 0 ? rt_.painted[2] : 1;
  if (rt_.contentZoom > 0) s *= rt_.contentZoom;
  return s;
}

// Puts the layout position a whole number of device pixels from the resting place and moves the
// remainder into the transform, so the element still appears where it was. At scale 2 a distance
// of 10.3 becomes 10.5 with a translation of -0.2. Returns the total shift, which lifted
// descendants have to take off again.
std::pair<float, float> matches::pin(node* e, float tx, float ty) {
  const float s = pixelScale();
  float px = 0, py = 0;
  // The nearest flying ancestor already shifts its descendants through its transform, so its shift
  // is taken out of this element's position.
  for (node* a = e->parent; a; a = a->parent)
    if (a->lift)
      if (auto it = flights_.find(a->id); it != flights_.end()) {
        px = it->second.shiftX, py = it->second.shiftY;
        break;
      }
  Rect at = windowBox(e);
  auto frac = [s](float d) { return (d * s - std::round(d * s)) / s; };
  float rx = frac(at.X - px - tx), ry = frac(at.Y - py - ty);
  e->x += -px - rx;
  e->y += -py - ry;
  if (rx != 0 || ry != 0) {
    nodeGeom& g = e->sideFor<nodeGeom>();
    g.transform = g.transform.Then(Translation(rx, ry));
  }
  return {px + rx, py + ry};
}

// Poses the element, and the old holder if there is one to fade out, for progress p. Returns the
// look and surroundings shown, for the record. The order matters: the transform is set first, then
// scaling, pinning and under each add to it.
std::pair<matchLook, scene::Affine> matches::fly(flight& f, node* e, std::vector<transitionUse>& uses,
                                                 const Rect& b, const Rect& to, float alpha) {
  const float p = std::clamp(float(f.look.value), 0.0f, 1.0f);
  const bool scaleContent = f.r->t.ScaleContent;
  const bool oklab = f.r->t.Animation && f.r->t.Animation->Oklab;
  node* layer = nullptr;
  // The layer is the child of the overlay that contains the element, or null on the page. paint
  // draws the fliers of one layer at a time.
  if (node* ov = rt_.c.overlay)
    for (node* a = e; a; a = a->parent)
      if (a->parent == ov) {
        layer = a;
        break;
      }
  const scene::Affine worldTo = worldAround(e);
  Transform from, dest;
  from.m = f.worldFrom, dest.m = worldTo;
  const Transform mixed = mixTransform(from, dest, p);
  const scene::Affine worldMix = mixed.d3 ? mixed.flat() : mixed.m;
  node* s = f.src ? f.src : f.srcID ? builtWith(uses, f.srcID) : nullptr;
  if (s && f.morph) {
    // The old text morphs inside the new holder instead.
    s->flags |= flagInvisible;
    s = nullptr;
  }
  if (s) {
    float base;
    scene::Affine now;
    if (s == f.src) {
      // The ghost flies above the page from the root.
      node* root = rt_.c.root;
      // The ghost is unlinked before it joins this frame's root, so no link to former siblings or
      // a former parent remains.
      s->next = nullptr;
      s->parent = nullptr;
      if (root) root->add(s);
      base = f.srcAlpha;
      s->sideFor<nodeGeom>().transform = f.srcTurn;
      // With scaled content the ghost keeps its own size and is scaled further down; otherwise its
      // content is laid out at the flying size.
      if (scaleContent)
        layoutBox(s, s->w, s->h);
      else
        layoutBox(s, b.W, b.H);
      s->x = b.X, s->y = b.Y;
      if (root) s->x -= root->x, s->y -= root->y;
      placeTree(s);
      if (scaleContent) scale(s, b.W, b.H);
    } else {
      base = s->opacitySet ? s->opacity : 1;
      now = worldAround(s);
      show(s, scaleContent, b);
    }
    pin(s, to.X, to.Y);
    under(s, worldMix, now);
    // Opaque until half way, gone at 95 %.
    s->opacity = base * (1 - std::clamp((p - 0.5f) / 0.45f, 0.0f, 1.0f)) * alpha;
    s->opacitySet = true;
    s->lift = true;
    // Added before the new holder, so the old one is painted beneath it.
    lifted_.push_back({s, layer});
  }
  matchLook look = mixLook(oklab, f.lookFrom, f.lookTo, p);
  e->sideFor<nodeGeom>().transform = look.turn;
  if (f.morph) {
    // The box is set as is; the glyphs are drawn for where they rest.
    float px = 0, py = 0;
    if (e->parent) {
      Rect pb = windowBox(e->parent);
      px = pb.X, py = pb.Y;
    }
    if (std::isfinite(b.X)) e->x = b.X - px;
    if (std::isfinite(b.Y)) e->y = b.Y - py;
    e->w = b.W, e->h = b.H;
    if (e->st && e->st->content && e->st->content->morph) {
      contentRec& cr = *e->st->content;
      morphPairs& mp = *cr.morph;
      // The distance from the box as shown to the resting place, stamped with the frame it holds
      // for.
      mp.toX = to.X - b.X, mp.toY = to.Y - b.Y;
      mp.toFrame = rt_.frame;
      const double v = cr.k.value;
      const float k = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
      // The text colour follows the progress of the morph rather than that of the look, because a
      // morph running back may start part way.
      look.text = mixPremultiplied(cr.oldColor, f.lookTo.text, k, oklab);
    }
    // A morphing element is not pinned, so the shift of the nearest flying ancestor is undone in
    // its transform instead.
    for (node* a = e->parent; a; a = a->parent)
      if (a->lift)
        if (auto it = flights_.find(a->id); it != flights_.end()) {
          if (it->second.shiftX != 0 || it->second.shiftY != 0) {
            nodeGeom& g = e->sideFor<nodeGeom>();
            g.transform = g.transform.Then(Translation(-it->second.shiftX, -it->second.shiftY));
          }
          break;
        }
    f.shiftX = f.shiftY = 0;
  } else {
    show(e, scaleContent, b);
    std::tie(f.shiftX, f.shiftY) = pin(e, to.X, to.Y);
  }
  // Comes after the position is final, since under works from the element's place and size.
  under(e, worldMix, worldTo);
  float opacity = look.opacity;
  if (s) {
    float u = std::clamp(2 * p, 0.0f, 1.0f);
    // Fades in along a quarter circle and is complete half way, when the old holder starts to
    // fade: at p = 0.25 the factor is about 0.87.
    opacity *= std::sqrt(1 - (u - 1) * (u - 1));
  }
  if (!f.morph && look.text != f.lookTo.text) {
    textStyle& ts = e->tsFor();
    ts.color = look.text;
    ts.set |= tsColor;
  }
  e->opacity = opacity * alpha;
  e->opacitySet = true;
  e->radius = look.radius;
  if (scaleContent && !f.morph && e->w > 0 && e->h > 0 && b.W + b.H > 0) {
    // Drawn scaled: the radius is set so that it still looks right.
    float k = 2 / (b.W / e->w + b.H / e->h);
    if (std::isfinite(k))
      for (float& r : e->radius) r *= k;
  }
  e->lift = true;
  lifted_.push_back({e, layer});
  return {look, worldMix};
}

// Draws the lifted elements of one layer outside their parents, so clip, opacity and theme are set
// up for each and the painter's own values restored at the end.
void matches::paint(Painter& p, node* layer) {
  if (lifted_.empty()) return;
  const float opacity = p.opacity;
  const Rect clip = p.clip;
  const ui::Theme* theme = p.theme;
  node* const lifting = p.lifting;
  for (const flier& f : lifted_) {
    if (f.layer != layer) continue;
    bool shown = true;
    const ui::Theme* th = nullptr;
    // A hidden or invisible ancestor still hides a flier. The theme comes from the nearest themed
    // element on the way up, else from the context.
    for (node* a = f.e; a; a = a->parent) {
      if (a != f.e && (a->hidden || (a->flags & flagInvisible))) shown = false;
      if (!th && a->themed) th = a->themed;
    }
    if (!shown || f.e->hidden || (f.e->flags & flagInvisible)) continue;
    p.opacity = 1;
    p.clip = {0, 0, rt_.painted[0], rt_.painted[1]};
    p.theme = th ? th : rt_.c.theme;
    p.lifting = f.e;
    p.element(f.e);
  }
  p.opacity = opacity;
  p.clip = clip;
  p.theme = theme;
  p.lifting = lifting;
}

// Without an opacity set the element counts as opaque; without a text colour set, text is the
// default Color.
matchLook lookOf(const node* e) {
  matchLook l;
  l.radius = e->radius;
  l.opacity = e->opacitySet ? e->opacity : 1;
  textStyle ts = resolvedText(e);
  l.text = (ts.set & tsColor) ? ts.color : Color{};
  if (const nodeGeom* g = e->sideOf<nodeGeom>()) l.turn = g->transform;
  return l;
}

// Opacity and radii are kept in range for any t. Equal text colours are passed on as they are,
// which lets fly see that no colour needs setting.
matchLook mixLook(bool oklab, const matchLook& from, const matchLook& to, float t) {
  matchLook l;
  l.opacity = std::clamp(from.opacity + t * (to.opacity - from.opacity), 0.0f, 1.0f);
  l.turn = mixTransform(from.turn, to.turn, t);
  for (size_t i = 0; i < 4; i++)
    l.radius[i] = std::max(0.0f, from.radius[i] + t * (to.radius[i] - from.radius[i]));
  l.text = from.text == to.text ? to.text : mixPremultiplied(from.text, to.text, std::clamp(t, 0.0f, 1.0f), oklab);
  return l;
}

// The combined transform of the ancestors, without the element's own. The innermost applies first,
// and the walk ends with the overlay, whose own transform is still included.
scene::Affine worldAround(const node* e) {
  scene::Affine w;
  node* overlay = e->c ? e->c->overlay : nullptr;
  for (const node* a = e->parent; a; a = a->parent) {
    w = a->transformAt(a->x, a->y).Mul(w);
    if (a == overlay) break;
  }
  return w;
}

// Adds a transform that makes the element, drawn inside now, appear as if drawn inside was. With
// was moved by 100 and now by 40, it adds a move of 60. Nothing changes if both are equal or now
// cannot be inverted.
void under(node* e, const scene::Affine& was, const scene::Affine& now) {
  if (was == now) return;
  auto [inv, ok] = now.Inverse();
  if (!ok) return;
  const nodeGeom* g = e->sideOf<nodeGeom>();
  float ox = g && g->originSet ? g->originX : 0.5f, oy = g && g->originSet ? g->originY : 0.5f;
  // Transforms apply about the element's origin, so the correction is expressed around that point
  // in the parent's coordinates.
  float px = e->x + ox * e->w, py = e->y + oy * e->h;
  // T(p), then was, then now⁻¹, then T(−p).
  scene::Affine c = scene::Affine::Translation(-px, -py).Mul(inv.Mul(was.Mul(scene::Affine::Translation(px, py))));
  Transform t;
  t.m = c;
  e->sideFor<nodeGeom>().transform = e->sideFor<nodeGeom>().transform.Then(t);
}

}  // namespace ruvo::ui
