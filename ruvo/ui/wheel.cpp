// Wheel glides: notches extend a short eased glide of the container under
// the pointer; the reveal walk's animated scrolls use the same record.
// Also scrollBy, the one way input moves a container at once.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// Where the channel will finally come to rest: a target still waiting counts before the running
// one. New distance has to be added to this value, or a waiting target would be lost.
double aim(const channel& ch) { return ch.pending ? ch.pendingTo : ch.target; }

void addID(std::vector<uint64_t>& ids, uint64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// A wheel gesture or a reveal glide supersedes code's scroll requests.
void takeFromCode(state* st) {
  // Both kinds of request have to go, because glideWheels drops a glide when it finds a track
  // glide or a list request on the same container.
  dropTrackGlide(st);
  if (st->hostsList) {
    st->clearListScrolled = true;
    st->listScrolled = false;
  }
}

}  // namespace

const Animation& wheelAnimation() {
  static const Animation a = [] {
    Animation w;
    w.Duration = std::chrono::milliseconds(150);
    w.Ease = EaseOut;
    return w;
  }();
  return a;
}

// Moves by a distance, clamped to the range on each axis that scrolls. A false result means that
// nothing moved, which glideWheels uses to end a glide at the edge.
bool scrollBy(state* st, double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  if (st->rtl) dx = -dx;
  double nx = st->scrollX, ny = st->scrollY;
  if ((st->flags & flagScrollX) && dx != 0) nx = std::clamp(nx + dx, 0.0, rangeX(st));
  if ((st->flags & flagScrollY) && dy != 0) ny = std::clamp(ny + dy, 0.0, rangeY(st));
  // This return comes before any side effect, so a container already at its end keeps its track
  // glide and its snapping.
  if (nx == st->scrollX && ny == st->scrollY) return false;
  dropTrackGlide(st);
  if (st->snap) st->snap->halt();
  if (st->rt) noteMove(*st->rt, st);
  st->scrollX = nx;
  st->scrollY = ny;
  return true;
}

// Counts from where the running glide will end, not from the present offset. With a range of 100,
// an offset of 80 and 20 still to go, a further 10 down moves nothing. A reveal glide is left out
// because wheelScroll would replace it.
bool wheelMoves(const state* st, float dx, float dy) {
  double px = 0, py = 0;
  if (st->wheel && !st->wheel->reveal) {
    px = aim(st->wheel->x) - st->wheel->doneX;
    py = aim(st->wheel->y) - st->wheel->doneY;
  }
  double ddx = dx;
  if (st->rtl) ddx = -ddx, px = -px;
  double rx = std::max(0.0, st->contentW - double(st->w)), ry = std::max(0.0, st->contentH - double(st->h));
  if (dy != 0 && (st->flags & flagScrollY)) {
    double from = std::clamp(st->scrollY + py, 0.0, ry), to = std::clamp(from + dy, 0.0, ry);
    if (from != to) return true;
  }
  if (ddx != 0 && (st->flags & flagScrollX)) {
    double from = std::clamp(st->scrollX + px, 0.0, rx), to = std::clamp(from + ddx, 0.0, rx);
    if (from != to) return true;
  }
  return false;
}

void engine::wheelScroll(state* st, float dx, float dy) {
  Time t = now();
  if (!st->wheel || st->wheel->reveal) {
    st->wheel = std::make_shared<wheelGlide>();
    st->wheel->x = channel::at_rest(0, t);
    st->wheel->y = channel::at_rest(0, t);
    addID(geom.wheeling, st->id);
  }
  takeFromCode(st);
  wheelGlide& w = *st->wheel;
  w.x.advance(t);
  w.y.advance(t);
  // The channel holds a running distance and done the part already applied. Only their difference
  // is used later, so a reversal can set both to any common value.
  auto axis = [&](channel& ch, double& done, double offset, double d) {
    if (d == 0) return;
    double to;
    if (ch.moving && ((d > 0 && ch.value >= ch.target) || (d < 0 && ch.value < ch.target))) {
      // Against the running motion: start again from where the content is.
      ch.value = done = offset;
      ch.velocity = 0;
      ch.pending = false;
      to = offset + d;
    } else {
      // Another notch in the same direction lengthens the glide: a target of 120 and a notch of 60
      // give 180.
      to = aim(ch) + d;
      ch.pending = false;
    }
    ch.retarget(wheelAnimation(), to);
  };
  axis(w.x, w.doneX, st->scrollX, dx);
  axis(w.y, w.doneY, st->scrollY, dy);
  requestFrame();
}

void engine::glideWheels(Time t) {
  size_t keep = 0;
  geom.glideEnded = false;
  std::vector<uint64_t>& ids = geom.wheeling;
  for (size_t i = 0; i < ids.size(); i++) {
    uint64_t id = ids[i];
    state* st = states.find(id);
    // An id that is not written back at keep falls off the list when it is resized below.
    if (!st || !st->wheel) continue;
    // The program took over: a scroll of its own, or a list request.
    if (st->trackGlide || (st->hostsList && st->listScrolled)) {
      st->wheel.reset();
      continue;
    }
    wheelGlide& w = *st->wheel;
    w.x.advance(t);
    w.y.advance(t);
    double dx = w.x.value - w.doneX, dy = w.y.value - w.doneY;
    w.doneX = w.x.value;
    w.doneY = w.y.value;
    bool moved = scrollBy(st, dx, dy);
    // A step that was wanted but moved neither axis means the edge was reached, so the glide ends
    // even if its channels are still busy. A frame with no distance to apply does not end it.
    if ((moved || (dx == 0 && dy == 0)) && (w.x.busy() || w.y.busy())) {
      ids[keep++] = id;
      animating = true;
      continue;
    }
    bool reveal = w.reveal;
    st->wheel.reset();
    geom.glideEnded = true;
    if (reveal && st->snap) st->snap->scrolled(*this, st, std::chrono::nanoseconds(0));
  }
  ids.resize(keep);
}

void engine::glideScroll(state* st, const Animation& a, Time t, double tx, double ty) {
  double h = tx - st->scrollX, v = ty - st->scrollY;
  // Mirrored here because scrollBy mirrors the distance again for right-to-left containers.
  if (st->rtl) h = -h;
  if (h == 0 && v == 0) {
    if (st->wheel && st->wheel->reveal) st->wheel.reset();
    return;
  }
  if (st->wheel && st->wheel->reveal) {
    const wheelGlide& w = *st->wheel;
    // A reveal already heading within half a unit of the same place goes on running; starting
    // again on each call would restart its easing.
    if (std::fabs(aim(w.x) - w.doneX - h) <= 0.5 && std::fabs(aim(w.y) - w.doneY - v) <= 0.5) {
      animating = true;
      return;
    }
  }
  st->wheel = std::make_shared<wheelGlide>();
  wheelGlide& w = *st->wheel;
  w.reveal = true;
  w.x = channel::at_rest(0, t);
  w.y = channel::at_rest(0, t);
  headFor(w.x, a, t, h);
  headFor(w.y, a, t, v);
  addID(geom.wheeling, st->id);
  takeFromCode(st);
  if (st->snap) st->snap->halt();
  animating = true;
}

}  // namespace ruvo::ui
