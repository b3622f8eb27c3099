#include "ruvo/ui/flight.h"

#include <algorithm>
#include <cmath>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {

std::unique_ptr<matcher> newMatches(engine& rt) { return std::make_unique<matches>(rt); }

Rect windowBox(const node* e) {
  float x = 0, y = 0;
  for (const node* n = e; n; n = n->parent) x += n->x, y += n->y;
  return {x, y, e->w, e->h};
}

std::vector<transitionUse>& matches::uses() {
  static thread_local std::vector<transitionUse> none;
  none.clear();
  context& c = rt_.c;
  return c.motionEpoch == rt_.epoch ? c.transitions : none;
}

bool matches::off() const {
  return rt_.preferences().ReduceMotion || (rt_.frame != 0 && rt_.instantFrame == rt_.frame);
}

const matchRec* matches::recordOf(const Key& k) const {
  auto it = matched_.find(k);
  return it == matched_.end() ? nullptr : it->second;
}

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

node* matches::builtWith(std::vector<transitionUse>& uses, uint64_t id) {
  if (byIDFrame_ != rt_.frame) {
    byIDFrame_ = rt_.frame;
    byID_.clear();
    for (transitionUse& u : uses)
      if (!u.t.Match.empty() && u.rec && u.rec->built == rt_.frame) byID_.try_emplace(u.e->id, u.e);
  }
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

void matches::claim() {
  if (off() || !rt_.motion.trans) return;
  auto& trans = *rt_.motion.trans;
  const uint64_t f = rt_.frame;
  for (transitionUse& u : uses()) {
    if (u.t.Match.empty() || !u.rec || u.rec->built != f || !u.rec->fresh) continue;
    auto it = matched_.find(u.t.Match);
    if (it == matched_.end()) continue;
    matchRec& rec = *it->second;
    if (rec.id == u.e->id || rec.frame + 1 != f) continue;
    fresh_ = true;
    auto old = trans.find(rec.id);
    if (old == trans.end()) continue;
    const transition& was = *old->second;
    rec.goneColors = was.colorFrame + 1 == f ? was.colorShown : std::array<Color, 2>{};
  }
}

void matches::hold(matchRec& rec, node* e, const Rect& box) {
  if (rec.frame != rt_.frame) noted_++;
  rec.frame = rt_.frame;
  rec.id = e->id;
  rec.box = box;
  rec.node = e;
  rec.kept = rt_.exitsBuilt;
}

void matches::move() {
  const uint64_t f = rt_.frame;
  if (noted_ < matched_.size()) {
    for (auto it = matched_.begin(); it != matched_.end();) {
      if (it->second->frame + 1 < f) {
        drop(*it->second);
        it = matched_.erase(it);
      } else {
        ++it;
      }
    }
  }
  noted_ = 0;
  std::vector<transitionUse>& U = uses();
  if (!flights_.empty() || fresh_) moveAll(U, !off());
  fresh_ = false;
  for (transitionUse& u : U) {
    if (u.t.Match.empty() || !u.rec || u.rec->built != f) continue;
    matchRec& rec = record(*u.rec, u.t.Match);
    const bool takenNow = rec.takenAt == f;
    node* taker = nullptr;
    if (takenNow)
      taker = rec.taker;
    else if (rec.id == u.e->id)
      taker = u.e;
    else if (rec.frame + 1 == f || rec.frame == f)
      taker = builtWith(U, rec.id);
    if ((!taker || taker == u.e) && !takenNow) hold(rec, u.e, windowBox(u.e));
  }
}

void matches::moveAll(std::vector<transitionUse>& uses, bool animate) {
  const uint64_t f = rt_.frame;
  // Parents first, declaration order within a depth.
  order_.clear();
  for (transitionUse& u : uses) order_.push_back(&u);
  std::stable_sort(order_.begin(), order_.end(),
                   [](const transitionUse* a, const transitionUse* b) { return a->e->depth < b->e->depth; });
  to_.clear();
  for (const transitionUse* u : order_) to_.push_back(windowBox(u->e));
  for (size_t i = 0; i < order_.size(); i++) {
    transitionUse& u = *order_[i];
    if (!u.rec || u.rec->built != f) continue;
    transition& tr = *u.rec;
    node* e = u.e;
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
    if (tr.fresh) {
      auto it = matched_.find(u.t.Match);
      if (it != matched_.end() && it->second->id != e->id && it->second->frame + 1 == f)
        start(tr, *it->second, e);
    }
    if (tr.matching) step(tr, record(tr, u.t.Match), e, to_[i]);
  }
  auto* trans = rt_.motion.trans.get();
  for (auto it = flights_.begin(); it != flights_.end();) {
    transition* tr = nullptr;
    if (trans)
      if (auto t = trans->find(it->first); t != trans->end()) tr = t->second.get();
    if (tr && tr->built == f && tr->matching) {
      ++it;
      continue;
    }
    // The destination is no longer built (or stopped matching): only a
    // flying look continues in its exit ghost.
    if (tr) tr->matching = false;
    it = flights_.erase(it);
  }
}

void matches::start(transition& tr, matchRec& rec, node* e) {
  const motionTime now = rt_.c.now;
  flight& fl = flights_[e->id];
  fl = flight{};
  fl.r = &tr;
  fl.fly = tr.t.Fly;
  const float from[4] = {rec.box.X, rec.box.Y, rec.box.W, rec.box.H};
  for (size_t i = 0; i < 4; i++) fl.box[i] = channel::at_rest(from[i], now);
  tr.matching = true;
  if (rec.goneColors != std::array<Color, 2>{}) {
    tr.colorSet = true;
    tr.colorTarget = tr.colorShown = rec.goneColors;
    tr.colorFrame = rt_.frame - 1;
  }
  rec.goneColors = {};
}

bool matches::advance(flight& fl, const Rect& box, Rect& out) {
  const motionTime now = rt_.c.now;
  const Animation a = enterTiming(fl.r->t);
  const float to[4] = {box.X, box.Y, box.W, box.H};
  bool active = false;
  for (size_t i = 0; i < 4; i++) {
    channel& ch = fl.box[i];
    headFor(ch, a, now, to[i]);
    ch.advance(now);
    if (ch.busy()) active = true;
  }
  if (active) rt_.animating = true;
  out = {float(fl.box[0].value), float(fl.box[1].value), std::max(float(fl.box[2].value), 0.0f),
         std::max(float(fl.box[3].value), 0.0f)};
  return active;
}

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
  show(e, tr.t.ScaleContent, b);
  hold(rec, e, b);
}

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

void matches::scale(node* e, float w, float h) {
  float sx = e->w > 0 ? w / e->w : 1, sy = e->h > 0 ? h / e->h : 1;
  if (!std::isfinite(sx) || !std::isfinite(sy)) return;
  if (sx == 1 && sy == 1) return;
  nodeGeom& g = e->sideFor<nodeGeom>();
  float ox = g.originSet ? g.originX : 0.5f, oy = g.originSet ? g.originY : 0.5f;
  float tx = e->w * ox * (sx - 1), ty = e->h * oy * (sy - 1);
  g.transform = g.transform.Then(Scaling(sx, sy).Then(Translation(tx, ty)));
}

void matches::paint(Painter&, node*) {}

}  // namespace ruvo::ui
