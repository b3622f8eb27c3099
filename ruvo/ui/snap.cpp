// Scroll snapping: snap areas collected from the descendants at every
// layout, notches stepping from snap position to snap position with a
// spring glide, free scrolling settling onto a snap position, and the rest
// position kept on the same descendant when the content changes.
#include <algorithm>
#include <array>
#include <cmath>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// Offsets along one axis at which a descendant counts as snapped. An area smaller than the view
// collapses to one point (lo equals hi); a larger one keeps an interval, and an offset inside it
// is already a valid rest.
struct snapArea {
  double lo = 0, hi = 0;
  uint64_t id = 0;
};

// An id of 0 means a free offset that belongs to no area.
struct landing {
  uint64_t id = 0;
  double pos = 0;
};

const Animation& snapAnimation() {
  static const Animation a = [] {
    Animation s;
    s.Spring.Duration = std::chrono::milliseconds(400);
    return s;
  }();
  return a;
}

// A target still pending wins over the current one, so a notch starts from the newest destination.
double aim(const channel& ch) { return ch.pending ? ch.pendingTo : ch.target; }

// The nearest snap position to toward (beyond from in toward's direction
// when directional): (id, found, position).
std::tuple<uint64_t, bool, double> nearestSnap(const std::vector<snapArea>& areas, bool directional, double from,
                                               double toward) {
  double dir = directional ? (toward >= from ? 1 : -1) : 0;
  bool found = false;
  uint64_t id = 0;
  double best = 0, pos = 0;
  for (const snapArea& a : areas) {
    double p = std::clamp(toward, a.lo, a.hi);
    // A directional search drops positions that are not more than half a unit past from. From 0
    // toward 40 with positions 0, 100 and 200, 0 is dropped and 100 wins at distance 60.
    if (dir != 0 && (p - from) * dir <= 0.5) continue;
    double d = std::fabs(p - toward);
    // The strict comparison gives a tie to the area collected first.
    if (!found || d < best) {
      found = true;
      best = d;
      id = a.id;
      pos = p;
    }
  }
  return {id, found, pos};
}

// Per-container snap state that outlives the layouts: placeSnaps refills the areas, while rest,
// glide and settle state carry over. Gliding and settling exclude each other; with neither set,
// rest names the areas held, per axis.
class snapState : public snapper {
 public:
  uint64_t owner = 0;
  bool mandatory = false;
  std::vector<snapArea> x, y;
  std::array<double, 2> view{};
  channel gx, gy;
  // Channel values already added to the scroll offsets. A glide applies differences, so an offset
  // shifted meanwhile by something else is carried along instead of overwritten.
  double doneX = 0, doneY = 0;
  bool gliding = false, settling = false;
  Time settleAt{};
  // The areas a glide is heading for; they become rest when it arrives.
  std::array<uint64_t, 2> to{}, rest{};
  uint64_t reveal = 0;

  // Decides the offset after a layout. The area rested on before wins, wherever it has moved to;
  // otherwise a position within half a unit is adopted without moving.
  landing keep(const std::vector<snapArea>& areas, double at, uint64_t restID, bool force) const {
    if (restID)
      for (const snapArea& a : areas)
        if (a.id == restID) return {restID, std::clamp(at, a.lo, a.hi)};
    auto [id, found, pos] = nearestSnap(areas, false, at, at);
    if (found && std::fabs(pos - at) <= 0.5) return {id, at};
    // Only a mandatory container jumps, and only if its rest area vanished or force is set; an
    // offset that was free stays free.
    if (found && mandatory && (restID != 0 || force)) return {id, pos};
    return {0, at};
  }

  // Picks where a notch or a settling scroll ends. With nothing further in the direction,
  // mandatory stays at from and proximity scrolls freely to toward.
  landing land(const std::vector<snapArea>& areas, bool directional, uint64_t restID, double from, double toward,
               double viewSize) const {
    if (areas.empty()) return {0, toward};
    auto [id, found, pos] = nearestSnap(areas, directional, from, toward);
    if (!found) return mandatory ? landing{restID, from} : landing{0, toward};
    if (mandatory) return {id, pos};
    if (std::fabs(pos - toward) <= viewSize / 3) return {id, pos};
    return {0, toward};
  }

  // Starts a glide to the offsets px, py, or re-aims the one under way. The caller must have the
  // state in geom.snapping, or frame is not called to move it.
  void glideTo(engine& rt, state* st, Time now, double px, double py, std::array<uint64_t, 2> ids) {
    settling = false;
    dropTrackGlide(st);
    // frame gives up a glide while listScrolled is set, so the flag has to go before the glide
    // starts.
    if (st->hostsList) {
      st->clearListScrolled = true;
      st->listScrolled = false;
    }
    st->wheel.reset();
    // With reduced motion the jump is complete here and rest is set at once; callers see gliding
    // false.
    if (rt.preferences().ReduceMotion) {
      gliding = false;
      rest = ids;
      if (px != st->scrollX || py != st->scrollY) noteMove(rt, st);
      st->scrollX = px;
      st->scrollY = py;
      rt.requestFrame();
      return;
    }
    // A running glide keeps its channels, so a second notch continues the motion instead of
    // restarting from rest.
    if (!gliding) {
      gx = channel::at_rest(st->scrollX, now);
      gy = channel::at_rest(st->scrollY, now);
      doneX = st->scrollX;
      doneY = st->scrollY;
      gliding = true;
    }
    to = ids;
    rest = {};
    // Converts the offset into the channel's own scale: with doneX 30, scrollX 50 and px 100 the
    // channel heads for 80.
    headFor(gx, snapAnimation(), now, doneX + (px - st->scrollX));
    headFor(gy, snapAnimation(), now, doneY + (py - st->scrollY));
  }

  // Returns true while the state must stay in geom.snapping, false once there is nothing left to
  // drive.
  bool frame(engine& rt, state* st, Time now) override {
    if (!scrollsAny(st->flags) || st->trackGlide || (st->hostsList && st->listScrolled)) {
      gliding = settling = false;
      rest = {};
      return false;
    }
    if (settling) {
      // A held scrollbar drag postpones settling even when the delay has passed.
      if (rt.scrollDrag.id == st->id) return true;
      if (now < settleAt) {
        rt.scheduleAt(settleAt);
        return true;
      }
      settling = false;
      landing lx = land(x, false, 0, st->scrollX, st->scrollX, view[0]);
      landing ly = land(y, false, 0, st->scrollY, st->scrollY, view[1]);
      if (std::fabs(lx.pos - st->scrollX) < 0.5 && std::fabs(ly.pos - st->scrollY) < 0.5) {
        rest = {lx.id, ly.id};
        return false;
      }
      glideTo(rt, st, now, lx.pos, ly.pos, {lx.id, ly.id});
      if (!gliding) return false;
    }
    if (gliding) {
      gx.advance(now);
      gy.advance(now);
      // The range is read afresh, since a layout during the glide may have shrunk the content.
      double nx = std::clamp(st->scrollX + (gx.value - doneX), 0.0, rangeX(st));
      double ny = std::clamp(st->scrollY + (gy.value - doneY), 0.0, rangeY(st));
      doneX = gx.value;
      doneY = gy.value;
      if (nx != st->scrollX || ny != st->scrollY) noteMove(rt, st);
      st->scrollX = nx;
      st->scrollY = ny;
      if (gx.busy() || gy.busy()) {
        rt.animating = true;
        return true;
      }
      gliding = false;
      rest = to;
      return false;
    }
    return false;
  }

  void halt() override {
    gliding = settling = false;
    rest = {};
  }

  // Returns (moved, snapping applies). False, true means that no further position exists that way,
  // and the caller can tell this from an axis without snap areas.
  std::pair<bool, bool> notch(engine& rt, state* st, float dx, float dy) override {
    // In right-to-left containers scrollX grows from the right edge, so the sign flips.
    double ddx = st->rtl ? -dx : dx, ddy = dy;
    bool hx = (st->flags & flagScrollX) && ddx != 0 && !x.empty();
    bool hy = (st->flags & flagScrollY) && ddy != 0 && !y.empty();
    if (!hx && !hy) return {false, false};
    // Starts from the glide's destination, so quick notches add up: at 30 on the way to 100, a
    // notch of 40 aims from 100 toward 140 and lands on 200.
    double fx = gliding ? st->scrollX + (aim(gx) - doneX) : st->scrollX;
    double fy = gliding ? st->scrollY + (aim(gy) - doneY) : st->scrollY;
    std::array<uint64_t, 2> ids = gliding ? to : rest;
    // An axis without a notch keeps its destination and id.
    landing lx{ids[0], fx}, ly{ids[1], fy};
    if (hx) {
      double toward = std::clamp(fx + ddx, 0.0, rangeX(st));
      if (toward != fx) lx = land(x, true, ids[0], fx, toward, view[0]);
    }
    if (hy) {
      double toward = std::clamp(fy + ddy, 0.0, rangeY(st));
      if (toward != fy) ly = land(y, true, ids[1], fy, toward, view[1]);
    }
    if (std::fabs(lx.pos - fx) < 0.5 && std::fabs(ly.pos - fy) < 0.5) return {false, true};
    glideTo(rt, st, rt.now(), lx.pos, ly.pos, {lx.id, ly.id});
    return {true, true};
  }

  // Remembers the innermost snap-aligned ancestor of e, or e itself, for the next placeSnaps. A
  // scroller in between discards what was found below it, because collect does not descend into
  // scrollers.
  void revealed(const node* e) override {
    uint64_t id = 0;
    for (const node* n = e; n && n->id != owner; n = n->parent) {
      if (!n->st) break;
      if (scrollsAny(n->flags)) {
        id = 0;
        continue;
      }
      const nodeGeom* g = n->sideOf<nodeGeom>();
      if (id == 0 && g && g->snapAlign) id = n->id;
    }
    reveal = id;
    gliding = settling = false;
    rest = {};
  }

  // Repeated calls push the deadline back, so settling waits for a pause in the scrolling.
  void scrolled(engine& rt, state* st, std::chrono::nanoseconds delay) override {
    gliding = false;
    rest = {};
    settling = true;
    settleAt = rt.now() + delay;
    rt.snapFrame(st->id);
  }
};

void collect(snapState& s, const node* c, const node* e, double x, double y, double rx, double ry) {
  if (e->hidden) return;
  const nodeGeom* g = e->sideOf<nodeGeom>();
  uint8_t sa = g ? g->snapAlign : 0;
  auto place = [](double lo, double hi, uint8_t align, double range) {
    // The area is smaller than the view: align 1 takes the start, 3 the end, others the middle. A
    // 50 high area at 1000 in a 300 high view gives 1000, 750 or 875.
    if (hi < lo) {
      double p = align == 1 ? lo : align == 3 ? hi : (lo + hi) / 2;
      lo = hi = p;
    }
    return std::pair<double, double>{std::clamp(lo, 0.0, range), std::clamp(hi, 0.0, range)};
  };
  if ((sa & 0xf) && scrollsX(c)) {
    double inset = c->ls.pad[3] + c->ls.border[3];
    double a = x - inset, b = x + e->w - inset - s.view[0];
    // Mirrors the interval to offsets counted from the right, which makes the start alignment
    // match right edges.
    double lo = rtl(c) ? rx - b : a, hi = rtl(c) ? rx - a : b;
    auto [l, h] = place(lo, hi, uint8_t(sa & 0xf), rx);
    s.x.push_back({l, h, e->id});
  }
  if ((sa >> 4) && scrollsY(c)) {
    double inset = c->ls.pad[0] + c->ls.border[0];
    double lo = y - inset, hi = y + e->h - inset - s.view[1];
    auto [l, h] = place(lo, hi, uint8_t(sa >> 4), ry);
    s.y.push_back({l, h, e->id});
  }
  // The scroller's own area is recorded above; its content scrolls separately and has no fixed
  // offset here.
  if (scrollsAny(e->flags) || e->ls.kind == kindText) return;
  for (const node* ch = e->first; ch; ch = ch->next)
    if (!(ch->flags & flagAbsolute)) collect(s, c, ch, x + ch->x, y + ch->y, rx, ry);
}

}  // namespace

void placeSnaps(node* c) {
  state* st = c->st;
  engine* rt = liveEngine(c);
  if (!st || !rt) return;
  const nodeGeom* g = c->sideOf<nodeGeom>();
  Snap mode = g ? g->snap : SnapNone;
  if (mode == SnapNone) {
    st->snap.reset();
    return;
  }
  auto* s = dynamic_cast<snapState*>(st->snap.get());
  bool created = !s;
  if (!s) {
    auto made = std::make_shared<snapState>();
    s = made.get();
    st->snap = std::move(made);
  }
  s->owner = c->id;
  s->mandatory = mode == SnapMandatory;
  s->x.clear();
  s->y.clear();
  s->view = {std::max(0.0f, c->w - padBorderX(c)), std::max(0.0f, c->h - padBorderY(c))};
  double rx = scrollsX(c) ? std::max(0.0, c->contentW - double(c->w)) : 0;
  double ry = scrollsY(c) ? std::max(0.0, c->contentH - double(c->h)) : 0;
  double base = g ? g->scrollBase : 0;
  for (const node* ch = c->first; ch; ch = ch->next)
    if (!(ch->flags & flagAbsolute)) collect(*s, c, ch, ch->x, ch->y + base, rx, ry);
  double ox = st->scrollX, oy = st->scrollY;
  if (s->reveal) {
    uint64_t r = s->reveal;
    // Consumed once, and it overrides a glide or settle in progress.
    s->reveal = 0;
    s->gliding = s->settling = false;
    s->rest = {};
    auto axis = [&](const std::vector<snapArea>& areas, double& off, uint64_t& rest) {
      for (const snapArea& a : areas)
        if (a.id == r) {
          off = std::clamp(off, a.lo, a.hi);
          rest = r;
          return;
        }
      // Without a rest id or force, keep leaves the offset alone and at most adopts an area
      // already there.
      landing l = s->keep(areas, off, 0, false);
      off = l.pos;
      rest = l.id;
    };
    axis(s->x, ox, s->rest[0]);
    axis(s->y, oy, s->rest[1]);
  } else if (s->gliding || s->settling || rt->scrollDrag.id == st->id) {
  } else {
    // Only the first layout of a mandatory container forces a jump; later ones must not pull a
    // free offset.
    bool force = created && s->mandatory;
    landing lx = s->keep(s->x, ox, s->rest[0], force);
    landing ly = s->keep(s->y, oy, s->rest[1], force);
    s->rest = {lx.id, ly.id};
    ox = lx.pos;
    oy = ly.pos;
  }
  if (ox != st->scrollX || oy != st->scrollY) {
    noteMove(*rt, st);
    st->scrollX = ox;
    st->scrollY = oy;
  }
}

std::pair<bool, bool> engine::snapNotch(state* st, float dx, float dy) {
  if (!st->snap) return {false, false};
  std::shared_ptr<snapper> s = st->snap;
  auto r = s->notch(*this, st, dx, dy);
  if (r.first) snapFrame(st->id);
  return r;
}

void engine::snapFrame(uint64_t id) {
  // Listing an id once keeps glideSnaps from advancing a state twice in a pass.
  if (std::find(geom.snapping.begin(), geom.snapping.end(), id) == geom.snapping.end()) geom.snapping.push_back(id);
  requestFrame();
}

// Compacts the list in place. Indexing and rereading size() stay valid if frame appends an id and
// the vector reallocates.
void engine::glideSnaps(Time t) {
  std::vector<uint64_t>& ids = geom.snapping;
  size_t keep = 0;
  for (size_t i = 0; i < ids.size(); i++) {
    state* st = states.find(ids[i]);
    if (!st || !st->snap) continue;
    // The snapper may be replaced by what it runs; hold it for the call.
    std::shared_ptr<snapper> s = st->snap;
    if (s->frame(*this, st, t)) ids[keep++] = ids[i];
  }
  ids.resize(keep);
}

}  // namespace ruvo::ui
