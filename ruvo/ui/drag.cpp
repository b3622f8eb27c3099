// Value drags inside a window: a press on a source that moves 4 points
// starts a drag of its value; the accepting target under the pointer is
// tracked, vertical scroll containers scroll near their edges, and the
// release drops the value on the target or tells the source it missed.
#include <utility>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// The drag starts once the pointer is 4 points from the press point.
constexpr float kDragThreshold2 = 16;
// Scroll containers scroll within 32 points of their top or bottom edge.
constexpr float kScrollBand = 32;

bool isSource(const state* st) { return st->dragValue.has_value() || st->dragFn || st->dataSource; }

bool far(const state* st, float x, float y) {
  float dx = x - st->drag.ox, dy = y - st->drag.oy;
  return dx * dx + dy * dy >= kDragThreshold2;
}

}  // namespace

uint64_t engine::valueTarget(const std::any& v, float x, float y) {
  std::vector<uint64_t> chain;
  hitChain(chain, x, y);
  for (uint64_t id : chain) {
    state* st = states.find(id);
    if (st && (st->flags & flagValueDrop) && !(st->flags & flagDisabled) && st->accepts && st->accepts(v))
      return id;
  }
  return 0;
}

void engine::pressDragger(const std::vector<uint64_t>& chain, state* pressed) {
  edit.pressDragger = 0;
  if (!pressed) return;
  // Elements that take the motion of their own press keep it.
  if (isSource(pressed) || pressed->editor || (pressed->flags & (flagTextInput | flagPointer | flagSelectable)))
    return;
  bool after = false;
  for (uint64_t id : chain) {
    if (id == pressed->id) {
      after = true;
      continue;
    }
    if (!after) continue;
    state* st = states.find(id);
    if (st && !(st->flags & flagDisabled) && isSource(st)) {
      edit.pressDragger = id;
      return;
    }
  }
}

bool engine::handPress(float x, float y) {
  state* old = input.pressed;
  state* to = edit.pressDragger ? states.find(edit.pressDragger) : nullptr;
  if (!old || !to || edit.drag.active || !isSource(to) || !far(old, x, y)) return false;
  float ox = old->drag.ox, oy = old->drag.oy;
  old->pressed = false;
  old->pressPending = false;
  input.pressed = to;
  edit.pressDragger = 0;
  to->pressed = true;
  to->pressButton = old->pressButton;
  to->pressMods = old->pressMods;
  to->pressPointer = old->pressPointer;
  to->pressPressure = old->pressPressure;
  to->pressPending = true;
  std::tie(to->pressX, to->pressY) = to->local(ox, oy);
  to->drag.reset(now(), ox, oy);
  return true;
}

void engine::dragMove(float x, float y) {
  state* st = input.pressed;
  if (!st || input.pressButton != 0) return;
  if (!isSource(st) && !handPress(x, y)) return;
  st = input.pressed;
  valueDrag& d = edit.drag;
  if (!d.active) {
    if (!far(st, x, y)) return;
    std::any v = st->dragFn ? st->dragFn() : st->dragValue;
    // The value function may have run a nested loop that ended the press.
    if (input.pressed != st) return;
    int64_t count = 0;
    if (auto* c = std::any_cast<countedDrag>(&v)) {
      count = c->n;
      std::any inner = std::move(c->value);
      v = std::move(inner);
    }
    if (!v.has_value() && !st->dataSource) return;
    d = valueDrag{};
    d.active = true;
    d.source = st->id;
    d.value = std::move(v);
    d.offX = st->pressX;
    d.offY = st->pressY;
    d.count = count;
    if (st->dataSource) {
      d.native = true;
      std::shared_ptr<dataSource> src = st->dataSource;
      transfer::Data data = src->fn ? src->fn() : transfer::Data{};
      // A drag the platform refuses does not run.
      if (startDataDrag(data, d.value, src->opts, x, y)) edit.drag = {};
      return;
    }
  }
  if (d.native || d.canceled) return;
  d.over = valueTarget(d.value, x, y);
  requestFrame();
}

bool engine::dragEnd() {
  valueDrag& d = edit.drag;
  edit.pressDragger = 0;
  if (!d.active) return false;
  if (d.native) return true;
  valueDrag ended = std::move(d);
  d = valueDrag{};
  if (!ended.canceled) {
    float x = input.pointerX, y = input.pointerY;
    uint64_t to = valueTarget(ended.value, x, y);
    state* target = to ? states.find(to) : nullptr;
    if (!target || !dropValue(target, std::move(ended.value), x, y)) {
      if (state* src = states.find(ended.source)) {
        src->dragMissed = true;
        src->missX = x;
        src->missY = y;
      }
    }
  }
  requestFrame();
  return true;
}

void engine::dragScroll() {
  const valueDrag& d = edit.drag;
  bool value = d.active && !d.native && !d.canceled;
  if (!value && !edit.incoming) return;
  float px = input.pointerX, py = input.pointerY;
  std::vector<uint64_t> chain;
  hitChain(chain, px, py);
  for (uint64_t id : chain) {
    state* st = states.find(id);
    if (!st || !(st->flags & flagScrollY)) continue;
    float y = st->local(px, py).second, h = st->h;
    float dy = 0;
    if (y < kScrollBand)
      dy = -(kScrollBand - y) * 0.5f;
    else if (h - y < kScrollBand)
      dy = (kScrollBand - (h - y)) * 0.5f;
    if (dy != 0 && scrollBy(st, 0, dy)) {
      animating = true;
      if (value) edit.drag.over = valueTarget(edit.drag.value, px, py);
    }
    return;
  }
}

}  // namespace ruvo::ui
