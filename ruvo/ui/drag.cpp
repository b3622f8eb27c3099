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
      // The platform runs the drag and paints its image.
      d.native = true;
      startSourceDrag(st, x, y);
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
  // The source's node is taken again when this frame builds it.
  edit.drag.from = nullptr;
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

namespace {

std::string itoa(int64_t n) { return std::to_string(n < 0 ? 0 : n); }

}  // namespace

void engine::paintDrag(Painter& p, float w, float h) {
  const valueDrag& d = edit.drag;
  node* n = d.from;
  if (!d.active || d.canceled || d.native || !n || n->id != d.source) return;
  // The press point follows the pointer.
  auto [ox, oy] = n->world.Point(0, 0);
  float dx = input.pointerX - (ox + d.offX), dy = input.pointerY - (oy + d.offY);
  // The subtree paints moved by (dx, dy) in the window, through a frame
  // of its own rather than by moving the laid-out transforms.
  const layerFrame moved{p.frame, {}, scene::Affine::Translation(dx, dy), true};
  const layerFrame* frame = p.frame;
  const node* ownOpacityOff = p.ownOpacityOff;
  p.frame = &moved;
  float opacity = p.opacity;
  Rect clip = p.clip;
  const Theme* theme = p.theme;
  scene::Affine transform = p.transform;
  bool cull = p.cull;
  const Theme* th = nullptr;
  for (node* a = n; a && !th; a = a->parent) th = a->themed;
  p.theme = th ? th : c.theme;
  p.opacity = 0.75f;
  p.clip = {0, 0, w, h};
  // Ink was measured where the subtree was laid out, not where it paints.
  p.cull = false;
  p.ownOpacityOff = n;
  p.element(n);
  p.frame = frame;
  p.ownOpacityOff = ownOpacityOff;
  if (d.count >= 2) {
    const Theme& t = p.CurrentTheme();
    Span s;
    s.Text = itoa(d.count);
    s.Size = t.FontSize - 2;
    s.Weight = 600;
    s.Color = t.AccentText;
    std::vector<Span> spans{std::move(s)};
    p.transform = {};
    auto [tw, th2] = p.MeasureText(spans, 0);
    float bw = std::max(tw + 10, th2 + 4), bh = th2 + 4;
    float bx = input.pointerX + 10, by = input.pointerY - th2 - 14;
    p.Fill({bx, by, bw, bh}, t.Accent, bh / 2);
    p.RichText(spans, bx + (bw - tw) * 0.5f, by + 2, 0);
  }
  p.opacity = opacity;
  p.clip = clip;
  p.theme = theme;
  p.transform = transform;
  p.cull = cull;
}

}  // namespace ruvo::ui
