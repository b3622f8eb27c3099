// Exit ghosts: an element that declared an Exit motion keeps painting after
// the application stops building it. Its subtree of the previous frame is
// copied into nodes and states owned by its transition record, attached to
// its parent every frame as a child that takes no space (painted under the
// parent's other children, without input or accessibility) and moved toward
// the far box of the motion until the exit settles.
#include <algorithm>
#include <cmath>
#include <deque>

#include "ruvo/ui/flight.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {

struct ghostStore {
  std::vector<std::unique_ptr<node>> nodes;
  std::vector<std::unique_ptr<state>> states;
  std::deque<Theme> themes;
};

void ghostFree::operator()(ghostStore* g) const { delete g; }

namespace {

using transTable = std::unordered_map<uint64_t, std::unique_ptr<transition>>;

// Flags that take input, focus or a modal layer: a ghost has none.
constexpr uint32_t kGhostDropped = flagClicks | flagFocusable | flagTextInput | flagDragWindow | flagDrag |
                                   flagHover | flagFileDrop | flagContextMenu | flagSelectable | flagToggle |
                                   flagModal | flagTypeAhead | flagMenuButton | flagKeepFocus | flagValueDrop |
                                   flagPage | flagNoTabStop;

std::unique_ptr<nodeGeom> copyGeom(const nodeGeom& s) {
  auto g = std::make_unique<nodeGeom>();
  g->transform = s.transform;
  g->translatePct = s.translatePct;
  g->originX = s.originX, g->originY = s.originY, g->originSet = s.originSet;
  g->cols = s.cols, g->rows = s.rows;
  if (const clipping* c = s.clippingOf()) {
    g->clip = std::make_unique<clipping>(*c);
    g->clipLive = true;
  }
  g->effect = s.effect;
  g->gray = s.gray, g->fit = s.fit, g->objectPos = s.objectPos, g->rotate = s.rotate;
  g->image = s.image, g->texture = s.texture, g->svg = s.svg;
  g->rowMinW = s.rowMinW;
  return g;
}

template <class T>
void take(node* c, std::unique_ptr<T> rec) {
  c->side[size_t(T::kSide)] = std::move(rec);
  c->sideLive |= uint16_t(1u << T::kSide);
}

// The other side records, each without what links it into the live frame:
// element pointers into the arena being reused, list, form and toolbar
// records the application owns, callbacks and the text-input client.
void copyRest(node* c, const node* n) {
  if (const nodeAccess* a = n->sideOf<nodeAccess>()) {
    auto q = std::make_unique<nodeAccess>(*a);
    q->activeDescendant = q->nameFrom = nullptr;
    q->controls.clear();
    q->describedBy.clear();
    q->errorMessage.clear();
    q->field.reset();
    q->form.reset();
    take(c, std::move(q));
  }
  if (const nodeInput* in = n->sideOf<nodeInput>()) {
    auto q = std::make_unique<nodeInput>(*in);
    q->inputFn = nullptr;
    q->observeFn = nullptr;
    q->textClient.reset();
    q->takesText = false;
    take(c, std::move(q));
  }
  if (const nodeEdit* e = n->sideOf<nodeEdit>()) {
    auto q = std::make_unique<nodeEdit>(*e);
    q->copyData = nullptr;
    // Its span cache is made again, in the copy's own state, when the copy
    // is laid out or painted.
    q->keyed = false;
    take(c, std::move(q));
  }
  if (const nodeWidgets* w = n->sideOf<nodeWidgets>()) {
    auto q = std::make_unique<nodeWidgets>(*w);
    q->list = q->rowsOf = q->listed = q->rowOf = nullptr;
    q->listedCount = 0;
    q->listedBuilt = false;
    q->rowIndex = -1;
    q->colFit.reset();
    q->overflow = nullptr;
    take(c, std::move(q));
  }
  if (const nodeOverlay* o = n->sideOf<nodeOverlay>()) take(c, std::make_unique<nodeOverlay>(*o));
}

// The plain values of the element's state that the frame does not write
// again and its look may read; owned records (editor, animation tables,
// span cache, layers, close functions), callbacks and scroll offsets stay
// with the live state.
void copyStateValues(state* to, const state* from) {
  if (!from) return;
  to->page = from->page;
  to->parent = from->parent;
  to->flags = from->flags & ~kGhostDropped;
  to->barFlags = from->barFlags;
  to->x = from->x, to->y = from->y, to->w = from->w, to->h = from->h;
  to->vx = from->vx, to->vy = from->vy, to->vw = from->vw, to->vh = from->vh;
  to->cx = from->cx, to->cy = from->cy, to->cw = from->cw, to->ch = from->ch;
  to->world = from->world;
  to->clips = from->clips;
  to->invisible = from->invisible;
  to->rtl = from->rtl;
  to->role = from->role;
  to->laidX = from->laidX, to->laidY = from->laidY;
  to->contentW = from->contentW, to->contentH = from->contentH;
  to->barInset = from->barInset;
  to->barStyle = from->barStyle;
  to->born = from->born;
  to->pressed = from->pressed;
  to->focusHighlights = from->focusHighlights;
}

void unlink(engine& rt, transTable::iterator it) {
  if (state* st = rt.states.find(it->first); st && st->trec == it->second.get()) st->trec = nullptr;
}

int earlierSiblings(const node* e) {
  int n = 0;
  if (e->parent)
    for (const node* s = e->parent->first; s && s != e; s = s->next) n++;
  return n;
}

// Finds in the tree the elements with the ids of M.wanted (sorted, unique)
// into M.found; one walk, nothing allocated once the lists have grown.
void elementsByID(motionGroup& M, node* root) {
  M.found.assign(M.wanted.size(), nullptr);
  M.walk.clear();
  M.walk.push_back(root);
  while (!M.walk.empty()) {
    node* n = M.walk.back();
    M.walk.pop_back();
    auto at = std::lower_bound(M.wanted.begin(), M.wanted.end(), n->id);
    if (at != M.wanted.end() && *at == n->id) {
      node*& f = M.found[size_t(at - M.wanted.begin())];
      if (!f) f = n;
    }
    for (node* c = n->first; c; c = c->next) M.walk.push_back(c);
  }
}

node* byID(const motionGroup& M, uint64_t id) {
  auto at = std::lower_bound(M.wanted.begin(), M.wanted.end(), id);
  return at != M.wanted.end() && *at == id ? M.found[size_t(at - M.wanted.begin())] : nullptr;
}

bool turnOfBox(const std::array<float, 8>& b, Transform& out) {
  float s = b[5], rot = b[6];
  if ((s == 1 && rot == 0) || !std::isfinite(s) || !std::isfinite(rot)) return false;
  out = Scaling(s, s).Then(Rotation(rot));
  return true;
}

// The box at now toward b: moving groups advance, the others rest at b.
std::array<float, 8> sampleExit(transition& r, const std::array<float, 8>& b, motionTime now) {
  uint8_t still = 0;
  std::array<float, 8> out{};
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
  if (!still) r.collapse = 0;
  return still ? out : b;
}

}  // namespace

node* ghostOf(engine& rt, ghostStore& g, const node* n) {
  g.nodes.push_back(std::make_unique<node>(*n));
  node* c = g.nodes.back().get();
  c->sideLive = 0;
  if (const nodePaint* p = n->paintOf()) {
    auto q = std::make_unique<nodePaint>(*p);
    q->barsFrom = nullptr;
    q->hitFn = nullptr;
    take(c, std::move(q));
  }
  if (const nodeText* t = n->sideOf<nodeText>()) take(c, std::make_unique<nodeText>(*t));
  if (const nodeGeom* q = n->sideOf<nodeGeom>()) take(c, copyGeom(*q));
  if (const nodeMotion* m = n->sideOf<nodeMotion>()) {
    auto q = std::make_unique<nodeMotion>(*m);
    q->poseSet = false;
    q->poseM = {};
    q->poseFade = 0;
    take(c, std::move(q));
  }
  copyRest(c, n);
  g.states.push_back(std::make_unique<state>());
  state* st = g.states.back().get();
  copyStateValues(st, n->st);
  st->rt = &rt;
  st->id = n->id;
  c->st = st;
  c->hintSt = nullptr;
  c->parent = c->first = c->last = c->next = nullptr;
  c->nchild = 0;
  c->popover = nullptr;
  c->focusTo = nullptr;
  c->valueInput = nullptr;
  c->webView = nullptr;
  c->ghosts = false;
  c->leaving = 0;
  c->ghost = true;
  c->lift = false;
  c->maximizeButton = false;
  c->flags &= ~kGhostDropped;
  c->ignoreInput = true;
  c->accessHidden = true;
  if (n->themed) c->themed = &g.themes.emplace_back(*n->themed);
  c->tl = nullptr;
  c->measured = {};
  c->laid = 0;
  c->lay = 0;
  c->rec = nullptr;
  for (const node* ch = n->first; ch; ch = ch->next)
    if (!ch->leaving) c->add(ghostOf(rt, g, ch));
  return c;
}

node* flightGhost(engine& rt, std::unique_ptr<ghostStore, ghostFree>& own, const node* old) {
  own.reset(new ghostStore);
  node* g = ghostOf(rt, *own, old);
  g->leaving = 2;
  g->flags |= flagAbsolute;
  // Away from its parents it keeps the text style and theme they gave it.
  g->tsFor() = resolvedText(old);
  if (!g->themed) {
    const Theme* around = nullptr;
    for (const node* a = old->parent; a && !around; a = a->parent) around = a->themed;
    if (around && around != rt.c.theme) g->themed = &own->themes.emplace_back(*around);
  }
  return g;
}

void animateExits(engine& rt, node* root, motionTime now, bool reduce, bool instant) {
  motionGroup& M = rt.motion;
  transTable& trans = *M.trans;
  const bool instantFrame = instant && rt.frame != 0 && rt.instantFrame == rt.frame;
  M.wanted.clear();
  for (const auto& [id, r] : trans)
    if (r->built != rt.frame) M.wanted.push_back(r->parent);
  if (!M.wanted.empty()) {
    std::sort(M.wanted.begin(), M.wanted.end());
    M.wanted.erase(std::unique(M.wanted.begin(), M.wanted.end()), M.wanted.end());
    elementsByID(M, root);
  }
  M.exits.clear();
  for (auto it = trans.begin(); it != trans.end();) {
    transition& r = *it->second;
    if (r.built == rt.frame) {
      ++it;
      continue;
    }
    if (!r.ghost && (!r.t.Exit || r.held || instantFrame || r.laid + 1 != rt.frame)) {
      unlink(rt, it);
      it = trans.erase(it);
      continue;
    }
    node* parent = byID(M, r.parent);
    if (!parent || parent->leaving) {
      unlink(rt, it);
      it = trans.erase(it);
      continue;
    }
    if (!r.ghost) {
      for (const childExit& e : rt.c.childExits)
        if (rt.c.motionEpoch == rt.epoch && e.e == parent) r.t.Exit = e.m;
      const Motion& m = *r.t.Exit;
      if ((reduce && !runsReduced(m)) || exitAnimation(r.t).Duration.count() < 0 || !r.elem) {
        unlink(rt, it);
        it = trans.erase(it);
        continue;
      }
      // The element as built in the previous frame: its arena half is kept
      // intact through this frame because it declared an exit.
      const node* e = r.elem;
      r.t.Exit = flipped(m, e->flips);
      r.ghostOwn.reset(new ghostStore);
      r.ghost = ghostOf(rt, *r.ghostOwn, e);
      r.elem = nullptr;
      r.ghost->leaving = (e->flags & flagAbsolute) ? 2 : 1;
      // An in-flow ghost follows the parent's scroll like in-flow children;
      // an absolute one is placed from the parent's box.
      if (r.ghost->leaving == 2) r.ghost->flags |= flagAbsolute;
      r.opacity = e->opacitySet ? e->opacity / std::max(r.shown[4], 0.001f) : 1;
      if (const nodeGeom* g = e->sideOf<nodeGeom>())
        r.turn = g->transform;
      else
        r.turn.reset();
      float ownBlur = e->paintOf() ? e->paintOf()->blur : 0;
      r.blur = std::sqrt(std::max(0.0f, ownBlur * ownBlur - r.shown[7] * r.shown[7]));
      r.gone = r.shown;
      r.collapse = reduce || !r.t.Exit->Collapse ? 0 : collapseAxis(parent);
      r.moving = r.entering = 0;
      for (size_t i = 0; i < 8; i++) r.ch[i] = channel::at_rest(r.shown[i], now);
      tbox far = farBox(*r.t.Exit, r.gone, reduce, r.collapse);
      Animation a = exitAnimation(r.t);
      for (size_t i = 0; i < 8; i++) headFor(r.ch[i], a, now, far[i]);
      r.moving = 31;
      r.index = earlierSiblings(e);
      if (state* st = rt.states.find(it->first); st && st->trec == &r) st->trec = nullptr;
    }
    M.exits.push_back({it->first, &r, parent});
    ++it;
  }
  // Earlier siblings first, so later ones paint above them.
  for (size_t i = 1; i < M.exits.size(); i++) {
    motionGroup::exitRun x = M.exits[i];
    size_t j = i;
    for (; j > 0; j--) {
      const motionGroup::exitRun& y = M.exits[j - 1];
      if (y.r->index < x.r->index || (y.r->index == x.r->index && y.id <= x.id)) break;
      M.exits[j] = y;
    }
    M.exits[j] = x;
  }
  for (const motionGroup::exitRun& x : M.exits) {
    transition& r = *x.r;
    tbox far = farBox(*r.t.Exit, r.gone, reduce, r.collapse);
    std::array<float, 8> box = sampleExit(r, far, now);
    if (!r.moving) {
      auto it = trans.find(x.id);
      unlink(rt, it);
      trans.erase(it);
      continue;
    }
    node* g = r.ghost;
    g->next = nullptr;
    g->parent = nullptr;
    x.parent->add(g);
    x.parent->ghosts = true;
    if (x.parent->id == kOverlayID) rt.overlayExits = true;
    g->flags &= ~(flagClipX | flagClipY);
    layoutBox(g, r.gone[2], r.gone[3]);
    if (box[2] != r.gone[2] || box[3] != r.gone[3]) {
      g->w = std::isfinite(box[2]) ? std::max(box[2], 0.0f) : r.gone[2];
      g->h = std::isfinite(box[3]) ? std::max(box[3], 0.0f) : r.gone[3];
      g->flags |= flagClipX | flagClipY;
    }
    g->x = box[0], g->y = box[1];
    g->opacity = std::max(box[4], 0.0f) * r.opacity;
    g->opacitySet = true;
    Transform t;
    bool turns = turnOfBox(box, t);
    if (r.turn || turns) {
      nodeGeom& geo = g->sideFor<nodeGeom>();
      geo.transform = r.turn ? (turns ? r.turn->Then(t) : *r.turn) : t;
    }
    if (r.blur > 0 || box[7] > 0) g->paintFor().blur = box[7] > 0 ? std::hypot(r.blur, box[7]) : r.blur;
    r.shown = box;
    rt.animating = true;
  }
  M.exits.clear();
}

namespace {

bool holds(const node* g, uint64_t id) {
  if (g->id == id) return true;
  for (const node* c = g->first; c; c = c->next)
    if (holds(c, id)) return true;
  return false;
}

}  // namespace

bool motionGroup::holdCloses(uint64_t id, std::vector<CloseFunc>& closes) {
  if (!trans || closes.empty()) return false;
  for (const auto& [rid, r] : *trans) {
    if (!r->ghost || !holds(r->ghost, id)) continue;
    exitCloses.push_back({rid, r.get(), r->ghost, std::move(closes)});
    return true;
  }
  return false;
}

void motionGroup::releaseCloses(engine& rt, bool all) {
  std::erase_if(exitCloses, [&](exitClose& x) {
    if (!all && trans) {
      auto it = trans->find(x.id);
      if (it != trans->end() && it->second.get() == x.r && it->second->ghost == x.ghost) return false;
    }
    for (auto& f : x.closes) rt.dropped.push_back(std::move(f));
    return true;
  });
}

}  // namespace ruvo::ui
