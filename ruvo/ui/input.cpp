// Pointer, hover, press, key and shortcut handling of the engine, and the
// element members that report what happened to an element.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/scope_exit.h"
#include "base/utf/utf.h"
#include "ruvo/ui/draggable.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/scroll.h"
#include "ruvo/ui/transform.h"

namespace ruvo::ui {

namespace {

using K = platform::SurfaceEventKind;

// Flags that make an element a press target, a focus target, or one whose
// every pointer move matters while pressed.
constexpr uint32_t kPressTarget = flagClicks | flagFocusable | flagTextInput | flagDragWindow | flagPointer |
                                  flagDrag | flagSelectable;
constexpr uint32_t kFocusTarget = flagFocusable | flagTextInput | flagSelectable;
constexpr uint32_t kMotionTracking = flagTextInput | flagPointer | flagDrag | flagSelectable;
// Shift is left out: holdKey and keyDownPhysical replace a missing key value with the physical key
// when one of these is held, so Shift alone does not turn an unnamed key into a chord.
constexpr platform::Modifiers kChordMods = platform::ModControl | platform::ModOption | platform::ModCommand;

engine* engineOf(const node* n) { return n->c ? n->c->rt : nullptr; }


bool contains(const std::vector<uint64_t>& ids, uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The rectangle is in the same space as the stored pointer position, so callers compare it with
// input.pointerX and pointerY without converting to element coordinates.
Rect visibleBox(const state* st) { return {st->vx, st->vy, st->vw, st->vh}; }

InputEvent keyInput(InputKind kind, platform::Key key, platform::Key physical, platform::KeyCode code,
                    platform::Modifiers m, bool repeat) {
  InputEvent ev;
  ev.Kind = kind;
  ev.Key = key;
  ev.PhysicalKey = physical;
  ev.Code = code;
  ev.Mods = m;
  ev.Repeat = repeat;
  return ev;
}

// The bars of a scrolling element in its layout space (the box at x, y).
elementBars scrollbarGeometry(const state* st) {
  // Resolved once and shared by elements that set no bar style. thumbDrag uses the same fallback,
  // so a thumb is measured there as it is here.
  static const ScrollbarStyle none = ScrollbarStyle{}.Resolve(nullptr);
  const ScrollbarStyle& s = st->barStyle ? *st->barStyle : none;
  return scrollBars(uint8_t(st->barFlags), st->rtl, st->x, st->y, st->w, st->h, st->contentW, st->contentH,
                    st->scrollX, st->scrollY, st->barInset, s);
}

// A key that types text: modifiers only Shift and/or Alt, and key 0,
// Space, 28-38 or 40-75.
bool typingKey(platform::Modifiers m, platform::Key key) {
  // Control or Command rules a key out at once, so Command with a letter is not typing, while
  // Shift or Option with the same letter still is.
  if (m & ~(platform::ModShift | platform::ModOption)) return false;
  return key == 0 || key == platform::keys::Space || (key >= 28 && key <= 38) || (key >= 40 && key <= 75);
}

// Whether the focused element takes typed text.
bool typesText(const state* f, bool windowFocused) {
  // An element types either through a client of its own, unless disabled or read-only, or through
  // a plain input handler that declared a caret. An element with a built-in editor and no client
  // of its own gives false.
  if (!windowFocused) return false;
  if (f->textClient && !(f->flags & flagDisabled) && !(f->editor && f->editor->readOnly)) return true;
  return !f->editor && f->input && f->takesText;
}

}  // namespace

// ---- drag tracks ----

void dragTrack::reset(base::Clock::time_point now, float px, float py) {
  *this = dragTrack{};
  ox = px;
  oy = py;
  // The press point is stored as a sample with zero offset, so n is 1 before any motion.
  // velocities needs two samples and pointerUp reports a drag end only from two on, so a still
  // press gives neither speed nor drag end.
  samples[0] = {now, 0, 0, 0, 0};
  n = 1;
}

// Sums the motion twice, in the element's axes and in window points, because a transformed element
// sees other distances than the window does. A step without window motion adds no sample, so
// repeated events do not fill the ring.
void dragTrack::move(base::Clock::time_point now, float dx, float dy, float wdx, float wdy) {
  if (wdx == 0 && wdy == 0) return;
  x += dx;
  y += dy;
  wx += wdx;
  wy += wdy;
  // The squared offset is compared, so the limit is 4 window points from the press: (3, 2) gives
  // 13 and does not count, (3, 3) gives 18 and does. The mark stays set when the pointer comes
  // back.
  if (wx * wx + wy * wy >= 16) far = true;
  // The samples form a ring of eight: after index 7 comes 0, which overwrites the oldest one,
  // while n stops at 8.
  last = (last + 1) % 8;
  samples[size_t(last)] = {now, x, y, wx, wy};
  n = std::min(n + 1, 8);
}

// Average speed per second over roughly the last 100 ms: first two values in the element's axes,
// last two in window points. Zeros come back when there is too little recent motion to measure.
std::array<float, 4> dragTrack::velocities(base::Clock::time_point now) const {
  if (n < 2) return {};
  const dragSample& newest = samples[size_t(last)];
  // A pointer that rested for more than 50 ms before the release has no speed left, however fast
  // it moved earlier.
  if (now - newest.at > std::chrono::milliseconds(50)) return {};
  const dragSample* oldest = &newest;
  // Walks back from the newest sample until one is over 100 ms older. With samples at 0, 40, 90
  // and 130 ms it stops before the first and measures from 40 to 130, so 18 points there make 200
  // points per second.
  for (int i = 1; i < n; i++) {
    // Adding 8 keeps the index from going negative: with last at 1 and i at 3 it gives 6.
    const dragSample& s = samples[size_t((last - i + 8) % 8)];
    if (newest.at - s.at > std::chrono::milliseconds(100)) break;
    oldest = &s;
  }
  double dt = std::chrono::duration<double>(newest.at - oldest->at).count();
  // Also the way out when just the newest sample lies in the window, as oldest is then newest, and
  // when two samples share one time. Either would divide by zero below.
  if (dt <= 0) return {};
  return {float((newest.x - oldest->x) / dt), float((newest.y - oldest->y) / dt),
          float((newest.wx - oldest->wx) / dt), float((newest.wy - oldest->wy) / dt)};
}

// ---- coordinates ----

std::pair<float, float> engine::pointerFor(const state* st) const {
  // A release held back for the next pass keeps the point where it happened. Queries use that
  // point until it is applied, so later pointer motion does not change whether the press ended
  // inside.
  if (st->releaseLater.due) return {st->releaseLater.x, st->releaseLater.y};
  return {input.pointerX, input.pointerY};
}

bool engine::insideVisible(const state* st, float x, float y) const {
  return input.pointerIn && visibleBox(st).Contains(x, y);
}

// ---- delivery ----

bool engine::deliver(state* st, InputEvent ev) {
  // Fills in position, time and device data, calls the element's handler and returns whether it
  // took the event. Null states and states without a handler give false, so callers can pass the
  // result of a lookup directly. A taken event asks for a frame.
  if (!st || !st->input) return false;
  std::tie(ev.X, ev.Y) = st->local(input.pointerX, input.pointerY);
  ev.Time = now();
  // A range test on the enum: the pointer kinds must stay next to each other, from
  // InputPointerDown to InputPointerMove, for the pointer type and pressure to be filled in.
  if (ev.Kind >= InputPointerDown && ev.Kind <= InputPointerMove) {
    ev.Pointer = input.pointerType;
    ev.Pressure = input.pressure;
  }
  // The call goes through a copy, since the handler may run frames that replace or free the
  // state's own function while it is still executing.
  InputFunc f = st->input;
  if (!f(ev)) return false;
  requestFrame();
  return true;
}

// Tells the observers along a chain about an event. Chains run from the innermost element outwards
// and are walked from the back here, so ancestors hear it before their descendants. Observers have
// no result and cannot stop the event.
void engine::observe(const std::vector<uint64_t>& ids, InputEvent ev) {
  if (input.observers == 0) return;
  // The ids are walked from a detached copy: an observer may observe again.
  std::vector<uint64_t> walk;
  walk.swap(input.observeBuf);
  walk.assign(ids.begin(), ids.end());
  bool called = false;
  for (size_t i = walk.size(); i-- > 0;) {
    // Looked up by id at each step, because an observer called earlier in this loop may have
    // removed the element.
    state* st = states.find(walk[i]);
    if (!st || !st->observe || (st->flags & flagDisabled)) continue;
    std::tie(ev.X, ev.Y) = st->local(input.pointerX, input.pointerY);
    ev.Time = now();
    ObserveFunc f = st->observe;
    f(ev);
    called = true;
  }
  // Hands the emptied vector back so its storage serves the next call. A nested observe meanwhile
  // worked with whatever buffer it found, not with this one.
  walk.clear();
  input.observeBuf.swap(walk);
  if (called) requestFrame();
}

// Lists the focused element, then its parents up to the root, which is the order in which routeKey
// prefers shortcuts. The list is empty when nothing is focused or the focused element is gone.
void engine::focusChain(std::vector<uint64_t>& out) {
  out.clear();
  uint64_t id = focus.focused;
  // The step limit ends the walk even if parent ids formed a loop.
  for (int i = 0; id && i < 10000; i++) {
    state* st = states.find(id);
    if (!st) break;
    out.push_back(id);
    id = st->parent;
  }
}

void engine::observeFocus(InputEvent ev) {
  if (input.observers == 0) return;
  std::vector<uint64_t> ids;
  focusChain(ids);
  observe(ids, std::move(ev));
}

// ---- hover ----

void engine::hitChain(std::vector<uint64_t>& out, float x, float y, bool builtOnly) {
  // Region i holds the point: the chain is its element and its ancestors.
  auto take = [&](size_t i) {
    // Returns true once the region is hit, which ends the search: the chain follows parents from
    // the topmost hit and does not collect other regions under the point.
    state* st = hits[i].st;
    if (!st) return false;
    // Both frame and pass must match, as one frame can build several passes and an element left
    // out of the last one still has a state.
    if (builtOnly && !(st->seen == frame && st->pass == pass)) return false;
    // A fragment, one of several pieces of an element, is tested by its own rectangle. Other
    // regions use the element's whole box in its own coordinates.
    Rect r = hits[i].frag ? hits[i].r : Rect{0, 0, st->w, st->h};
    if (!containsScrolled(*this, st, false, r, x, y)) return false;
    for (int n = 0; st && n < 10000; n++) {
      out.push_back(st->id);
      st = st->parent ? states.find(st->parent) : nullptr;
    }
    return true;
  };
  // Without the quick rejection by visible rectangles every region is tested.
  if (noHitFilter || hits.size() < 64) {
    // Later regions lie on top of earlier ones, so the search goes backwards and the first hit
    // wins.
    for (size_t i = hits.size(); i-- > 0;)
      if (take(i)) return;
    return;
  }
  // The regions of the point's cell and those listed everywhere, topmost
  // first. Visible rectangles change only with a commit, and moved regions
  // only in repaint-only frames: either makes the grid again.
  if (hitIndex.stale || hitIndex.count != hits.size() || hitIndex.repaints != repaintFrames) {
    auto sz = size();
    hitIndex.build(hits, sz.w, sz.h);
    hitIndex.repaints = repaintFrames;
  }
  const hitGrid& g = hitIndex;
  auto [cx, cy] = g.cell(x, y);
  const uint32_t *a = g.always.data(), *ae = a + g.always.size();
  const uint32_t *c = nullptr, *ce = nullptr;
  // A negative column means the point falls in no cell. The regions listed everywhere are then the
  // only candidates.
  if (cx >= 0) {
    size_t k = size_t(cy) * size_t(g.gx) + size_t(cx);
    c = g.items.data() + g.start[k];
    ce = g.items.data() + g.start[k + 1];
  }
  // Merges two ascending index lists from their ends, so regions are tried in falling order across
  // both. With always {2, 9} and cell {4, 7} the order is 9, 7, 4, 2. An unsorted list would let a
  // lower region win.
  while (a != ae || c != ce) {
    size_t i;
    if (c == ce || (a != ae && ae[-1] > ce[-1]))
      i = *--ae;
    else
      i = *--ce;
    if (take(i)) return;
  }
}

// Compares the old and new hover chains and tells what the change costs: first whether the view
// must be built again, second whether a repaint is enough. Callers must ask before they swap the
// chains.
std::pair<bool, bool> engine::hoverNeeds(const std::vector<uint64_t>& from, const std::vector<uint64_t>& to) {
  bool build = insp.open, look = false;
  auto check = [&](uint64_t id, const std::vector<uint64_t>& other) {
    state* st = states.find(id);
    if (!st) return;
    // An element that reads the pointer position needs a build even when it is in both chains, so
    // this test comes before the one that skips unchanged elements.
    if (st->flags & flagPointer) {
      build = true;
      return;
    }
    if (contains(other, id)) return;
    // Hover read during a build, a tip, or a hover flag without a hover read while painting all
    // need a build. Hover read just while painting leaves the tree as it is and needs a repaint.
    if (st->hoverBuilt || st->tip || ((st->flags & flagHover) && !st->hoverLook))
      build = true;
    else if (st->hoverLook)
      look = true;
  };
  for (uint64_t id : from) check(id, to);
  for (uint64_t id : to) check(id, from);
  return {build, look};
}

// Makes the chain in `chain` the hover chain; true when it changed.
bool engine::setHover() {
  // input.chain is scratch space: after the swap below it holds the old hover chain, so callers
  // clear or refill it before they use it again.
  if (input.chain == input.hover) return false;
  auto [build, look] = hoverNeeds(input.hover, input.chain);
  std::swap(input.hover, input.chain);
  if (build) {
    requestFrame();
  } else if (look && !inFrame && !buildAsked) {
    lookDue = true;
    h->requestFrame();
  }
  updateCursor();
  return true;
}

// Finds the hover chain again after content may have moved under a resting pointer, and returns
// whether a build is needed. Without look it leaves the reaction to the caller, as afterCommit
// does. With look it asks for the frame or repaint itself and updates the cursor.
bool engine::rehover(bool look) {
  // The hover chain is frozen while a press lasts. pointerUp computes it again when the press
  // ends.
  if (input.pressed) return false;
  input.chain.clear();
  if (input.pointerIn) hitChain(input.chain, input.pointerX, input.pointerY);
  if (input.chain == input.hover) return false;
  auto [build, looks] = hoverNeeds(input.hover, input.chain);
  std::swap(input.hover, input.chain);
  if (!look) return build;
  if (build) {
    changed();
  } else if (looks && !buildAsked && !redraw) {
    lookDue = true;
    h->requestFrame();
  }
  updateCursor();
  return build;
}

// After a pass that did not build the innermost hovered element: the hover
// chain over what the pass built, and whether the view must see the change.
bool engine::unhoverGone() {
  if (input.hover.empty() || !input.pointerIn || input.pressed) return false;
  state* inner = states.find(input.hover.front());
  if (inner && inner->seen == frame && inner->pass == pass) return false;
  input.chain.clear();
  hitChain(input.chain, input.pointerX, input.pointerY, true);
  if (input.chain == input.hover) return false;
  auto [build, look] = hoverNeeds(input.hover, input.chain);
  std::swap(input.hover, input.chain);
  return build;
}

// ---- pointer ----

void engine::pointerDevice(const platform::SurfaceEvent& e) {
  // Keeps one bit for each of the buttons 0 to 7. Events with other button numbers leave the mask
  // alone.
  if (e.Button >= 0 && e.Button < 8) {
    if (e.Kind == K::PointerPress) input.buttons = uint8_t(input.buttons | (1u << e.Button));
    if (e.Kind == K::PointerRelease) input.buttons = uint8_t(input.buttons & ~(1u << e.Button));
  }
  float p = 0;
  if (input.buttons) {
    p = std::clamp(float(e.Pressure), 0.0f, 1.0f);
    // A device that reports no pressure counts as half pressed while a button is down. The negated
    // test also catches a value that is not a number, which clamp lets through.
    if (!(p > 0)) p = 0.5f;
  }
  // Lets a change of pressure at an unmoved point count as a move, so pointerMove still delivers
  // it.
  if (e.Kind == K::PointerMove) input.pressureMoved = p != input.pressure;
  input.pointerType = PointerType(e.Pointer);
  input.pressure = p;
  if (e.Kind == K::PointerMove && input.pressed) {
    input.pressed->pressPointer = input.pointerType;
    input.pressed->pressPressure = input.pressure;
  }
}

void engine::pointerMove(float x, float y) {
  // A scrollbar thumb being dragged takes the pointer for itself: hover, element drags and move
  // events wait until the drag ends.
  if (scrollDrag.id) {
    thumbDrag(x, y);
    return;
  }
  // After the pointer left the window the stored point is stale, so the first move back in adds no
  // drag distance.
  if (input.pressed && input.pointerIn) {
    float wdx = x - input.pointerX, wdy = y - input.pointerY;
    // Both points are converted and then subtracted, which gives the step in the element's axes.
    // An element drawn at double size sees 5 points for a window step of 10.
    auto [ax, ay] = input.pressed->local(input.pointerX, input.pointerY);
    auto [bx, by] = input.pressed->local(x, y);
    input.pressed->dragX += bx - ax;
    input.pressed->dragY += by - ay;
    input.pressed->drag.move(now(), bx - ax, by - ay, wdx, wdy);
    // Elements that follow motion need a frame for each step. For others pressMove asks for one
    // just when a hover state flips.
    if (input.pressed->flags & kMotionTracking)
      requestFrame();
    else
      pressMove(input.pointerX, input.pointerY, x, y);
    dragMove(x, y);
  }
  // Must be worked out before the stored point is overwritten. Hover is still refreshed when
  // nothing moved, since the content under the point may have changed.
  bool moved = x != input.pointerX || y != input.pointerY || input.pressureMoved;
  input.pointerX = x;
  input.pointerY = y;
  input.pointerIn = true;
  if (!input.pressed) {
    input.chain.clear();
    hitChain(input.chain, x, y);
    setHover();
    updateCursor();
  }
  if (!moved) return;
  InputEvent ev;
  ev.Kind = InputPointerMove;
  ev.Mods = input.mods;
  // The pressed element hears the moves wherever the pointer goes. Without a press the innermost
  // enabled element with a handler gets them, and its answer does not pass the event on to an
  // ancestor.
  if (input.pressed) {
    ev.Button = input.pressButton;
    deliver(input.pressed, ev);
  } else {
    ev.Button = -1;
    for (uint64_t id : input.hover) {
      state* st = states.find(id);
      if (st && st->input && !(st->flags & flagDisabled)) {
        deliver(st, ev);
        break;
      }
    }
  }
  for (uint64_t id : input.hover) {
    state* st = states.find(id);
    if (st && (st->flags & flagPointer)) {
      requestFrame();
      break;
    }
  }
}

// The hover chain does not change during a press, but other elements in it count as hovered just
// while the pointer is inside their visible rectangle. A step across such an edge therefore needs
// a frame.
void engine::pressMove(float ox, float oy, float nx, float ny) {
  for (uint64_t id : input.hover) {
    state* st = states.find(id);
    if (!st || st == input.pressed || !(st->flags & flagHover)) continue;
    Rect b = visibleBox(st);
    if (b.Contains(ox, oy) != b.Contains(nx, ny)) {
      requestFrame();
      return;
    }
  }
}

// Gives the focus to an id, or clears it with 0. The visible focus mark is turned off and the
// caret blink starts over. Nothing happens when the element already has the focus.
void engine::moveFocus(uint64_t id) {
  if (focus.focused == id) return;
  focus.focused = id;
  focus.focusVisible = false;
  focus.blinkStart = now();
}

// Makes the element the one that receives moves and the release. The press position is kept in its
// own coordinates, while the drag track starts at the window point. pressPending lasts until
// forget, so the first pass that reads the press knows it is new.
void engine::beginPress(state* st, int64_t button, int64_t clicks, float x, float y) {
  input.pressed = st;
  input.pressButton = int(button);
  input.pressClicks = clicks;
  st->pressed = true;
  st->pressButton = int(button);
  st->pressPointer = input.pointerType;
  st->pressPressure = input.pressure;
  st->pressPending = true;
  std::tie(st->pressX, st->pressY) = st->local(x, y);
  st->drag.reset(now(), x, y);
}

// Ends one level of pointerDown. Releases that arrived while a handler ran a nested loop were
// queued, and the outermost level replays them in order, so no release is handled before its press
// is set up.
void engine::endDown() {
  if (--input.downing > 0) return;
  std::vector<pendingUp> q;
  // The queue is emptied before the replay, so a release queued by a handler during the replay is
  // kept apart from the ones being walked.
  q.swap(input.ups);
  for (const pendingUp& u : q) {
    if (u.canceled)
      pointerCancel(u.button);
    else
      pointerUp(u.button, u.clicks, false);
  }
}

void engine::pointerDown(int64_t button, platform::Modifiers m, int64_t clicks, float x, float y) {
  input.downing++;
  // Runs on each return path below. Without it downing would stay above zero and later releases
  // would be queued and not handled.
  base::ScopeExit end([this] { endDown(); });
  input.chain.clear();
  hitChain(input.chain, x, y);
  InputEvent ev;
  ev.Kind = InputPointerDown;
  ev.Button = button;
  ev.Mods = m;
  ev.Clicks = std::max<int64_t>(clicks, 1);
  if (input.observers) {
    // The chain is found again after the observers ran, because they may have changed what lies
    // under the pointer.
    observe(input.chain, ev);
    input.chain.clear();
    hitChain(input.chain, x, y);
  }
  setHover();
  input.pressEnded = nullptr;
  // Records what was hit, with 0 for nothing, even for presses a scrollbar or menu takes next.
  // PressedInside and PressedOutside read the last entry.
  input.downs.push_back(input.hover.empty() ? 0 : input.hover.front());
  if (button == 0 && scrollbarPress(input.hover, x, y)) return;
  if (button == 1) {
    // Selectable text keeps or collapses its selection before its menu.
    for (uint64_t id : input.hover) {
      state* st = states.find(id);
      if (st && st->textScope) {
        textSelectionMenu(*this, st, x, y);
        break;
      }
    }
  }

  state *target = nullptr, *focusTarget = nullptr, *handler = nullptr;
  bool keep = false;
  for (uint64_t id : input.hover) {
    state* st = states.find(id);
    if (!st) continue;
    bool off = st->flags & flagDisabled;
    // A disabled press target still counts here, so a press on a disabled button does not fall
    // through to a clickable parent. pointerUp later counts no click for it. Focus and handlers do
    // skip disabled elements.
    if (!target && (st->flags & kPressTarget)) target = st;
    if (!focusTarget && !off && (st->flags & kFocusTarget)) focusTarget = st;
    if (!handler && !off && st->input) handler = st;
    if (st->flags & flagKeepFocus) keep = true;
  }
  // A primary press on nothing focusable clears the focus, unless some element under the pointer
  // asks to keep it.
  if (button == 0 && !keep) moveFocus(focusTarget ? focusTarget->id : 0);

  // A new target starts counting at 1 whatever the platform's count.
  uint64_t hitID = 0;
  // The chain runs outwards, so this finds the inner one of the press target and the handler, or
  // leaves 0 when there is neither.
  for (uint64_t id : input.hover) {
    if ((target && id == target->id) || (handler && id == handler->id)) {
      hitID = id;
      break;
    }
  }
  // base is what to subtract from the platform's count. A second quick click that lands on another
  // element arrives as 2, sets base to 1 and counts as 1; a third on that element counts as 2. A
  // platform count that fell back to base or below starts over as well.
  if (hitID != input.lastPress.prev || !(input.lastPress.base < clicks)) input.lastPress.base = clicks - 1;
  input.lastPress.id = hitID;
  int64_t count = clicks - input.lastPress.base;
  // Selectable static text under a primary press starts a selection.
  if (button == 0 && !handler && target && pressTextSelection(*this, target, m, count, x, y)) return;

  uint64_t tid = target ? target->id : 0;
  if (handler) {
    ev.Clicks = count;
    // The handler may run a nested loop whose frames free states: both are
    // found again by id afterwards.
    uint64_t hid = handler->id;
    bool took = deliver(handler, ev);
    handler = states.find(hid);
    target = tid ? states.find(tid) : nullptr;
    // A handler that takes the press becomes the pressed element instead of the target. If it was
    // freed meanwhile no press begins, yet the event still counts as taken.
    if (took) {
      if (handler) beginPress(handler, button, count, x, y);
      return;
    }
  }
  // A secondary press that opens a context menu ends here.
  if (button == 1) {
    input.chain = input.hover;
    if (menuPress(input.chain, x, y)) return;
    target = tid ? states.find(tid) : nullptr;
  }
  // Asked for even without a target, since the view may read a press that landed outside an
  // element.
  requestFrame();
  if (!target) return;
  // A primary press on a menu button opens its menu instead of pressing it.
  if (button == 0 && (target->flags & flagMenuButton) && !(target->flags & flagDisabled)) {
    openMenuButton(target, false);
    return;
  }
  // A window drag starts just from an element with no other press role, so a control that also
  // drags the window keeps its clicks, focus and drags.
  if (button == 0 && (target->flags & flagDragWindow) &&
      !(target->flags & (flagClicks | flagFocusable | flagTextInput | flagPointer | flagDrag | flagSelectable))) {
    if (count == 2) {
      if (target->handleDoubleClick)
        target->doubleClicks++;
      else
        h->titleBarDoubleClicked();
    } else {
      h->startDrag();
    }
    return;
  }
  beginPress(target, button, count, x, y);
  target->pressMods = m;
  pressDragger(input.hover, button == 0 ? target : nullptr);
  // The editor of a text input or selectable text places its caret.
  if (editor* ed = target->editor.get(); ed && (target->flags & (flagTextInput | flagSelectable))) {
    ed->pressMods = m;
    auto [lx, ly] = target->local(x, y);
    // The platform's count is a 64-bit number and is forced into the range the editor's int can
    // hold, with 1 as the least.
    ed->press(int(std::clamp<int64_t>(count, 1, INT32_MAX)), int(button), lx, ly);
  }
  // A double click counts when the second press goes down, while single clicks count on release.
  // The test is for exactly 2, so a third click adds no other one.
  if (button == 0 && count == 2) target->doubleClicks++;
}

// Moves a held release into the fields the view reads. Click counts are added, not replaced, so
// several clicks before one build are all reported. Resetting the record also clears its due mark.
void engine::applyRelease(state* st) {
  heldRelease& r = st->releaseLater;
  st->released = r.released;
  st->canceled = r.canceled;
  st->clicks += r.clicks;
  st->quietClicks += r.quietClicks;
  st->rightClicks += r.rightClicks;
  if (r.clicks > 0) st->clickMods = r.clickMods;
  r = heldRelease{};
}

void engine::pointerUp(int64_t button, int64_t clicks, bool canceled) {
  if (input.downing > 0) {
    input.ups.push_back({button, clicks, false});
    return;
  }
  if (button == 0 && scrollDrag.id) endThumbDrag();
  if (button == 0) releaseTextSelection(*this);
  if (button == 0) {
    // A cancelled pointer drops nothing.
    if (canceled) dragCancel();
    dragEnd();
  }
  InputEvent ev;
  ev.Kind = InputPointerUp;
  ev.Button = button;
  ev.Mods = input.mods;
  ev.Canceled = canceled;
  ev.Clicks = std::max<int64_t>(clicks, 1);
  if (input.observers) {
    input.chain.clear();
    hitChain(input.chain, input.pointerX, input.pointerY);
    observe(input.chain, ev);
  }
  // The release of the pressed button uses the count worked out at the press, not the platform's,
  // so handlers see the same number on both events.
  int64_t count = input.pressed && button == input.pressButton ? input.pressClicks : clicks;
  state* st = input.pressed;
  if (st) {
    ev.Clicks = std::max<int64_t>(count, 1);
    uint64_t sid = st->id;
    deliver(st, ev);
    // A nested loop in the handler may have ended the press or freed it.
    st = states.find(sid);
    // If the handler ended the press or started another one, this release no longer belongs to the
    // state and must not end the newer press.
    if (st != input.pressed) return;
  }
  // A release a menu waits for opens it instead.
  if (button == 1 && !canceled && menuRelease()) return;
  if (!st || button != input.pressButton) return;
  // Cleared before the release is recorded, so velocity, click and hover are worked out with no
  // press active.
  input.pressed = nullptr;
  if (editor* ed = st->editor.get(); ed && ed->dragging) {
    // The editor's selection takes the last point and stops following.
    auto [lx, ly] = st->local(input.pointerX, input.pointerY);
    ed->drag(lx, ly);
    ed->dragging = false;
  }
  heldRelease& r = st->releaseLater;
  r.due = true;
  r.x = input.pointerX;
  r.y = input.pointerY;
  // A drag end is reported for the primary button when at least one step of motion was sampled and
  // the pointer was not cancelled.
  r.released = button == 0 && st->drag.n >= 2 && !canceled;
  r.canceled = canceled;
  auto v = st->drag.velocities(now());
  st->releaseVX = v[0];
  st->releaseVY = v[1];
  st->releaseWX = v[2];
  st->releaseWY = v[3];
  auto [lx, ly] = st->local(input.pointerX, input.pointerY);
  // The click test uses the element's full box in its own coordinates, so it also holds for a
  // transformed element.
  bool inside = Rect{0, 0, st->w, st->h}.Contains(lx, ly);
  if (inside && !(st->flags & flagDisabled) && !canceled) {
    if (button == 0) {
      // A press that moved a draggable is no click.
      if (!draggableGesture(this, st)) {
        if (count >= 2) r.quietClicks++;
        r.clicks++;
        // The click reports the modifiers held at the press, not those held at the release.
        r.clickMods = st->pressMods;
      }
    } else if (button == 1) {
      r.rightClicks++;
    }
  }
  if (st->dragX != 0 || st->dragY != 0) {
    // The build sees the last motion first, then the release.
    input.pressEnded = st;
  } else {
    st->pressed = false;
    applyRelease(st);
  }
  // The chain was frozen during the press, so hover moves now to whatever lies under the pointer.
  input.chain.clear();
  if (input.pointerIn) hitChain(input.chain, input.pointerX, input.pointerY);
  setHover();
  requestFrame();
}

// Ends the running press as cancelled, whichever button holds it, so no click is counted. A
// negative button means none was known to be down and still ends a thumb drag.
void engine::pointerCancel(int64_t button) {
  if (input.downing > 0) {
    input.ups.push_back({button, 0, true});
    return;
  }
  if ((button == 0 || button < 0) && scrollDrag.id) endThumbDrag();
  int64_t b = input.pressed ? input.pressButton : -1;
  if (b >= 0) pointerUp(b, 0, true);
}

// Ends a press whose element left the tree, lost its handler or lost the window's focus. The
// handler comes as an argument because the state may no longer have one. The press is cleared
// first, so the handler already sees it gone.
void engine::endPress(const InputFunc& fn, float lx, float ly) {
  state* st = input.pressed;
  if (!st) return;
  st->pressed = false;
  st->canceled = true;
  input.pressed = nullptr;
  requestFrame();
  if (!fn) return;
  InputEvent ev;
  ev.Kind = InputPointerUp;
  ev.Canceled = true;
  ev.X = lx;
  ev.Y = ly;
  ev.Button = input.pressButton;
  ev.Mods = input.mods;
  ev.Clicks = input.pressClicks;
  ev.Pointer = input.pointerType;
  ev.Time = now();
  InputFunc f = fn;
  f(ev);
}

// ---- keys ----

void engine::setMods(platform::Modifiers m) {
  if (m == input.mods) return;
  input.mods = m;
  requestFrame();
}

void engine::holdKey(platform::Modifiers m, platform::Key key, platform::Key physical) {
  if (key == 0 && physical != 0 && (m & kChordMods)) key = physical;
  if (key == 0) return;
  // Two records are compared by physical key when both have one, otherwise by key value. Key
  // repeats thus add no second entry.
  for (const inputGroup::heldKey& k : input.keysHeld)
    if (physical && k.physical ? k.physical == physical : k.key == key) return;
  input.keysHeld.push_back({key, physical});
  if (keysRead) requestFrame();
}

// Matches in the same way as holdKey. A key whose value changed between press and release, for
// instance through Shift, is still found by its position.
void engine::releaseKey(platform::Key key, platform::Key physical) {
  for (auto it = input.keysHeld.begin(); it != input.keysHeld.end(); ++it) {
    if (physical && it->physical ? it->physical == physical : it->key == key) {
      input.keysHeld.erase(it);
      if (keysRead) requestFrame();
      return;
    }
  }
}

// Finds the shortcut for a key in a fixed order: elements from the focused one outwards, then
// overlays, then the window. The result is separate from target because a window shortcut has the
// id 0.
bool engine::routeKey(const std::vector<shortcutReg>& from, const std::vector<uint64_t>& focusIDs,
                      platform::Modifiers m, platform::Key key, uint64_t& target) {
  for (uint64_t id : focusIDs) {
    for (const shortcutReg& r : from) {
      if (!r.overlay && r.id == id && r.mods == m && r.key == key) {
        target = id;
        return true;
      }
    }
  }
  const shortcutReg* best = nullptr;
  // Among overlays the highest serial wins, and of equal serials the one registered last.
  for (const shortcutReg& r : from)
    if (r.overlay && r.mods == m && r.key == key && (!best || r.serial >= best->serial)) best = &r;
  if (best) {
    target = best->id;
    return true;
  }
  for (const shortcutReg& r : from) {
    if (!r.overlay && r.id == 0 && r.mods == m && r.key == key) {
      target = 0;
      return true;
    }
  }
  return false;
}

// Tells whether a shortcut outranks the engine's own use of a key. Overlay shortcuts are not
// considered, and windowShortcuts decides whether those of the window count.
bool engine::claimedBy(platform::Modifiers m, platform::Key key, bool windowShortcuts) {
  std::vector<uint64_t> ids;
  focusChain(ids);
  for (const shortcutReg& r : input.regs) {
    if (r.overlay || r.mods != m || r.key != key) continue;
    if (r.id == 0 ? windowShortcuts : contains(ids, r.id)) return true;
  }
  return false;
}

// Text events wait in heldText while this is true, so a key that may trigger a shortcut is settled
// before its text is inserted.
bool engine::shortcutWaiting() {
  // A key kept to be tried again reaches its shortcut in the next frame.
  if (!input.retried.empty()) return true;
  if (input.keys.empty()) return false;
  std::vector<uint64_t> ids;
  focusChain(ids);
  uint64_t target = 0;
  for (const keyEvent& k : input.keys) {
    // A Command or Control chord nothing claims yet may be taken by a
    // shortcut that its own frame registers (a view that appears with it).
    if (k.mods & (platform::ModCommand | platform::ModControl)) return true;
    if (routeKey(input.regs, ids, k.mods, k.key, target)) return true;
  }
  return false;
}

// Offers a key to one taker after another: observers, a running drag, the focused element's
// handler, text hooks and selections, the editor, then focus movement, activation and scrolling.
// What is left is queued for routeKeys. False can also mean the key had an effect, as with Enter
// on a button.
bool engine::keyDownPhysical(platform::Modifiers m, platform::Key key, platform::Key physical,
                             platform::KeyCode code, bool repeat) {
  if (key == 0 && physical != 0 && (m & kChordMods)) {
    key = physical;
    // Remembers that this key was named by its position, so the key-up event reports the same key
    // even if the modifier was let go first.
    input.byPosition.insert(physical);
  } else if (!repeat) {
    input.byPosition.erase(physical);
  }
  InputEvent ev = keyInput(InputKeyDown, key, physical, code, m, repeat);
  observeFocus(ev);
  // Escape first cancels a value drag.
  if (key == platform::keys::Escape && m == 0 && dragCancel()) return true;
  state* f = focus.focused ? states.find(focus.focused) : nullptr;
  // A key that a shortcut on the focus path or the window claims is kept from the handler, which
  // otherwise comes before the built-in uses below.
  if (windowFocused && f && f->input && !claimedBy(m, key, true)) {
    // The handler may run a nested loop whose frames free the state.
    uint64_t fid = f->id;
    bool took = deliver(f, ev);
    f = states.find(fid);
    if (took) {
      focus.blinkStart = now();
      return true;
    }
  }
  // The application's key hook of a focused text input, for keys that do
  // not type text: those the editor takes, or those no shortcut claims.
  editor* ed = f && !(f->flags & flagDisabled) ? f->editor.get() : nullptr;
  if (ed && (f->flags & flagTextInput) && ed->onTextKey && !typingKey(m, key) &&
      (ed->wants(m, key, repeat) || !claimedBy(m, key, true))) {
    uint64_t fid = f->id;
    bool took = ed->textKey(m, key, repeat);
    f = states.find(fid);
    ed = f && !(f->flags & flagDisabled) ? f->editor.get() : nullptr;
    if (took) {
      focus.blinkStart = now();
      requestFrame();
      return true;
    }
  }
  // Passing false leaves window shortcuts out of the test, so a selection in the focused text
  // takes its keys before them.
  if (windowFocused && f && f->textScope && !claimedBy(m, key, false) && textSelectionKey(*this, f, m, key))
    return true;
  // The context-menu key, or Shift+F10, opens a menu; the key goes on.
  if (((key == platform::keys::ContextMenu && m == 0) || (key == platform::keys::F1 + 9 && m == platform::ModShift)) &&
      !claimedBy(m, key, true))
    menuKey();
  // The editor of a focused text input or selectable text takes the keys it
  // wants, applied at its next value-input step.
  if (ed && (f->flags & (flagTextInput | flagSelectable)) && ed->wants(m, key, repeat)) {
    // The key is stored and not applied here, so edits that arrive between two builds reach the
    // editor in the order they came.
    ed->queue.push_back({editKey, m, key, {}, 0, repeat, false, 0, 0});
    focus.blinkStart = now();
    requestFrame();
    return true;
  }
  // Type-ahead: letters, digits and spaces gathered for an element that
  // collects them; a pause of a second starts again.
  if (f && (f->flags & flagTypeAhead) && !claimedBy(m, key, true) && (m == 0 || m == platform::ModShift)) {
    char ch = 0;
    if (key >= platform::keys::A && key <= platform::keys::Z)
      ch = char('a' + (key - platform::keys::A));
    else if (key >= platform::keys::Digit0 && key <= platform::keys::Digit9)
      ch = char('0' + (key - platform::keys::Digit0));
    else if (key == platform::keys::Space)
      ch = ' ';
    Time t = now();
    // The gathered text is dropped after a second without a key: "n" then "e" half a second later
    // gives "ne", but after 1.5 seconds it gives "e".
    if (ch && t - f->typeAheadAt >= std::chrono::seconds(1)) f->typeAhead.clear();
    // A leading space is not gathered and stays free to activate the element.
    if (ch && (ch != ' ' || !f->typeAhead.empty())) {
      f->typeAhead.push_back(ch);
      f->typeAheadAt = t;
      f->typeAheadNew = true;
      requestFrame();
      // A space inside gathered text ends here, before the activation below, so typing a name of
      // two words does not click the element.
      if (ch == ' ') return false;
    }
  }
  // Arrows inside a focus group, then Tab.
  if (m == 0 && !claimedBy(m, key, false) && groupKey(m, key)) return true;
  if (key == platform::keys::Tab && (m == 0 || m == platform::ModShift) && !claimedBy(m, key, true)) {
    moveFocus(m == platform::ModShift);
    requestFrame();
    return true;
  }
  // A focused menu button opens its menu from the keyboard.
  if (f && (f->flags & flagMenuButton) && !(f->flags & flagDisabled) && !claimedBy(m, key, false) &&
      ((m == 0 && (key == platform::keys::Enter || key == platform::keys::Space || key == platform::keys::Up ||
                   key == platform::keys::Down)) ||
       (m == platform::ModOption && key == platform::keys::Down))) {
    focus.focusVisible = true;
    openMenuButton(f, true);
    if (key == platform::keys::Up && m == 0) overlay.menu.last = true;
    return true;
  }
  // Keyboard activation: Enter, or Space on anything but a link (the
  // toolkit's RoleLink, not the platform's link number).
  if (f && m == 0 && (key == platform::keys::Enter || key == platform::keys::Space) &&
      !claimedBy(m, key, key == platform::keys::Enter && (f->flags & flagToggle))) {
    if ((f->flags & flagClicks) && !(f->flags & flagDisabled) &&
        (key == platform::keys::Enter || f->role != RoleLink)) {
      // While a pointer release is still held back, the keyboard click joins it and is applied
      // together with it. Keyboard clicks carry no modifiers.
      if (f->releaseLater.due) {
        f->releaseLater.clicks++;
        f->releaseLater.clickMods = 0;
      } else {
        f->clicks++;
        f->clickMods = 0;
      }
      focus.focusVisible = true;
      requestFrame();
      return false;
    }
  }
  // Keyboard scrolling, unless a shortcut claims the key or the focused
  // element types it.
  if (!claimedBy(m, key, true) && !(f && typesText(f, windowFocused) && typingKey(m, key)) && scrollKey(m, key))
    return true;
  // Nothing took the key, so it waits for the next build, where routeKeys matches it against the
  // registered shortcuts.
  input.keys.push_back({m, key, repeat});
  requestFrame();
  return false;
}

// Hands queued keys to their shortcuts before a build, those being retried first. Keys without a
// match go to unrouted for settleKeys.
void engine::routeKeys() {
  input.unrouted.clear();
  input.shortcutRepeat = false;
  if (input.keys.empty() && input.retried.empty()) return;
  std::vector<uint64_t> ids;
  focusChain(ids);
  std::vector<shortcutReg> pending;
  pending.reserve(input.retried.size() + input.keys.size());
  for (const shortcutReg& r : input.retried) pending.push_back({0, r.mods, r.key, false, 0, true, r.repeat});
  for (const keyEvent& k : input.keys) pending.push_back({0, k.mods, k.key, false, 0, false, k.repeat});
  input.retried.clear();
  input.keys.clear();
  size_t i = 0;
  for (; i < pending.size(); i++) {
    shortcutReg k = pending[i];
    uint64_t target = 0;
    if (!routeKey(input.regs, ids, k.mods, k.key, target)) {
      input.unrouted.push_back(k);
      continue;
    }
    // One key per target and pass: the rest waits for the next frame.
    bool busy = std::any_of(input.delivered.begin(), input.delivered.end(),
                            [&](const shortcutReg& d) { return d.id == target; });
    // Stops at the first key whose target already has one, and keeps all later keys too, so their
    // order holds. Two quick presses of one shortcut are seen in two passes and not merged into
    // one.
    if (busy) break;
    k.id = target;
    input.delivered.push_back(k);
  }
  for (; i < pending.size(); i++) {
    // The retried mark goes along with the key, which limits it to a single second try in
    // settleKeys.
    if (pending[i].retried)
      input.retried.push_back(pending[i]);
    else
      input.keys.push_back({pending[i].mods, pending[i].key, pending[i].repeat});
  }
}

// Looks once more at keys that found no shortcut or were delivered and not read. One that matches
// now, for example through a view that has just appeared, is tried again in the next frame. Escape
// that nothing claims goes to the host.
void engine::settleKeys() {
  if (input.unrouted.empty()) return;
  std::vector<uint64_t> ids;
  focusChain(ids);
  for (const shortcutReg& k : input.unrouted) {
    uint64_t target = 0;
    if (routeKey(input.regs, ids, k.mods, k.key, target)) {
      // A key that was already retried is dropped here, otherwise a shortcut that is registered
      // but not read would keep frames running.
      if (!k.retried) input.retried.push_back({0, k.mods, k.key, false, 0, true, k.repeat});
    } else if (k.key == platform::keys::Escape && k.mods == 0) {
      h->escape();
    }
  }
  input.unrouted.clear();
}

// ---- cursor ----

bool engine::overScrollbar(uint64_t id) {
  state* st = states.find(id);
  if (!st || !any(st->barFlags)) return false;
  auto [lx, ly] = st->local(input.pointerX, input.pointerY);
  // local gives coordinates from the element's corner, while the bar geometry is in layout space,
  // so the element's own position is added back.
  float px = lx + st->x, py = ly + st->y;
  elementBars g = scrollbarGeometry(st);
  return (g.vertical && g.vTrack.Contains(px, py)) || (g.horizontal && g.hTrack.Contains(px, py));
}

void engine::updateCursor() {
  ui::Cursor c{};
  if (input.pressed && input.pressed->cursor) {
    // The state stores the cursor number plus one, which leaves 0 to mean that none was set.
    c = ui::Cursor(input.pressed->cursor - 1);
  } else {
    for (uint64_t id : input.hover) {
      state* st = states.find(id);
      if (!st) continue;
      // Ends the search over a scrollbar, so the bar shows the default cursor and not the one of
      // the content or of a parent.
      if (overScrollbar(id)) break;
      if (st->cursor) {
        c = ui::Cursor(st->cursor - 1);
        break;
      }
      // A clickable element without a cursor of its own keeps the default and does not inherit the
      // text or resize cursor of an ancestor.
      if (st->flags & flagClicks) break;
    }
  }
  if (c != cursor) {
    cursor = c;
    h->setCursor(c);
  }
}

// ---- surface events ----

// Surface events other than frames and visibility.
bool engine::dispatch(const platform::SurfaceEvent& e) {
  if (closed) return false;
  // Answered before anything else is touched, so asking whether a command is enabled causes no
  // frame and changes no input state.
  if (e.Kind == K::EditCommandQuery) return commandEnabled(e.Text);
  bool result = false;
  input.arrived = true;
  redraw = false;
  // Moves and leaves are frequent, so they ask for a frame only through the hover and drag code
  // that needs one. Other events ask for one right away.
  if (e.Kind == K::PointerMove || e.Kind == K::PointerLeave) {
    if (e.Mods != input.mods) {
      lookDue = false;
      asked = true;
    }
  } else {
    lookDue = false;
    asked = true;
    requestFrame();
  }
  float x = float(e.X), y = float(e.Y);
  // Layout works in unzoomed points: at a content zoom of 2 a window position of 300 becomes 150.
  // windowRect applies the opposite step to rectangles sent to the platform.
  if (contentZoom != 0 && contentZoom != 1) {
    x /= contentZoom;
    y /= contentZoom;
  }
  if (e.Kind == K::PointerPress || e.Kind == K::WebViewPress) {
    // Cleared before the press is handled, so a press that a scrollbar takes leaves 0 and the next
    // click does not continue an older count.
    input.lastPress.prev = input.lastPress.id;
    input.lastPress.id = 0;
  }
  // Must be read before the mask is updated or cleared below, since a cancel event is handled with
  // the button that was down until now.
  int64_t lowest = -1;
  for (int b = 0; b < 8; b++)
    if (input.buttons & (1u << b)) {
      lowest = b;
      break;
    }
  if (e.Kind == K::PointerMove || e.Kind == K::PointerRelease) pointerDevice(e);
  if (e.Kind == K::PointerPress) input.pointerType = PointerType(e.Pointer);
  if (e.Kind == K::PointerCancel || e.Kind == K::Blur) {
    input.buttons = 0;
    input.pressure = 0;
  }
  if (e.Kind == K::PointerMove || e.Kind == K::PointerPress || e.Kind == K::PointerRelease || e.Kind == K::Scroll ||
      e.Kind == K::Magnify)
    input.mods = e.Mods;

  switch (e.Kind) {
    case K::PointerMove:
      pointerMove(x, y);
      break;
    case K::Scroll:
      // Brings the pointer to the event's position first, as the scroll that follows hits whatever
      // lies under the stored point.
      pointerMove(x, y);
      scroll(e.Mods, e.Precise, e.Momentum, float(e.DX), float(e.DY));
      break;
    case K::Magnify:
      pointerMove(x, y);
      zoom(e.Mods, float(e.Scale));
      break;
    case K::PointerPress:
      pointerMove(x, y);
      // Comes after the move, so the step to the press point is still reported without this
      // button, and before pointerDown, which copies the pressure into the press.
      pointerDevice(e);
      pointerDown(e.Button, e.Mods, e.Clicks, x, y);
      break;
    case K::PointerRelease:
      pointerMove(x, y);
      pointerUp(e.Button, e.Clicks, false);
      break;
    case K::PointerCancel:
      pointerCancel(lowest);
      break;
    case K::WebViewPress:
      webViewPress(e.Button, x, y);
      break;
    case K::WebViewUnhandledKey:
      webViewKey(e.WebView, e.Mods, e.Key, e.PhysicalKey, e.Repeat);
      break;
    case K::WebViewTabOut:
      webViewTabOut(e.WebView, e.Mods & platform::ModShift);
      break;
    case K::PointerLeave:
      input.pointerIn = false;
      // A press goes on outside the window and keeps its hover chain. Without a press the empty
      // chain ends the hover.
      if (input.pressed) {
        requestFrame();
      } else {
        input.chain.clear();
        setHover();
      }
      break;
    case K::KeyDown:
      setMods(e.Mods);
      holdKey(e.Mods, e.Key, e.PhysicalKey);
      result = keyDownPhysical(e.Mods, e.Key, e.PhysicalKey, e.Code, e.Repeat);
      break;
    case K::KeyUp: {
      setMods(e.Mods);
      platform::Key key = e.Key;
      // Gives the release the key value that the press was given by its position.
      if (key == 0 && input.byPosition.count(e.PhysicalKey)) key = e.PhysicalKey;
      input.byPosition.erase(e.PhysicalKey);
      releaseKey(key, e.PhysicalKey);
      InputEvent ev = keyInput(InputKeyUp, key, e.PhysicalKey, e.Code, e.Mods, false);
      observeFocus(ev);
      if (windowFocused && focus.focused) deliver(states.find(focus.focused), ev);
      break;
    }
    case K::ModifiersChanged:
      setMods(e.Mods);
      break;
    case K::PhysicalKeyDown:
    case K::PhysicalKeyUp: {
      setMods(e.Mods);
      InputEvent ev = keyInput(e.Kind == K::PhysicalKeyDown ? InputKeyDown : InputKeyUp, e.Key, e.PhysicalKey,
                               e.Code, e.Mods, e.Repeat);
      observeFocus(ev);
      if (windowFocused && focus.focused) result = deliver(states.find(focus.focused), ev);
      break;
    }
    case K::TextInsert:
    case K::TextCompose:
    case K::EditCommand:
      // Text also waits while earlier text is held, even if no shortcut is pending any more, so it
      // is inserted in the order it was typed.
      if (!input.heldText.empty() || shortcutWaiting()) {
        input.heldText.push_back(e);
        requestFrame();
        result = true;
        break;
      }
      result = editEvent(e.Kind == K::TextInsert ? 1 : e.Kind == K::TextCompose ? 2 : 3, e.Text, e.Caret, e.Repeat,
                         e.Replace, e.From, e.To);
      break;
    case K::Focus:
      windowFocused = true;
      focus.blinkStart = now();
      if (focusRead) requestFrame();
      break;
    case K::Blur: {
      windowFocused = false;
      if (input.mods) {
        input.mods = 0;
        requestFrame();
      }
      // Key releases may not arrive once another window has the focus, so held keys are forgotten
      // here rather than staying down.
      input.byPosition.clear();
      if (!input.keysHeld.empty()) {
        input.keysHeld.clear();
        if (keysRead) requestFrame();
      }
      // A window that loses the focus ends the press as cancelled, so a later release does not
      // count as a click.
      if (input.pressed) {
        auto [lx, ly] = input.pressed->local(input.pointerX, input.pointerY);
        InputFunc f = input.pressed->input;
        endPress(f, lx, ly);
      }
      if (focusRead) requestFrame();
      break;
    }
    case K::FileDragOver:
      result = fileDrag(x, y);
      break;
    case K::FileDragLeave:
      // The point (-1, -1) stands for no position, which ends the highlight of the last drop
      // target.
      fileDrag(-1, -1);
      break;
    case K::FileDrop:
      result = fileDrop(e.Files, x, y);
      break;
    case K::DataDragOver:
      result = e.Drag && dataDragOver(*e.Drag, x, y);
      break;
    case K::DataDragLeave:
      dataDragLeft();
      break;
    case K::DataDrop:
      result = dataDrop(e.Drag.get(), x, y);
      break;
    case K::AccessibilityStarted:
      accessibilityOn();
      break;
    case K::AccessibilityAction:
      result = accessAction(e);
      break;
    default:
      break;
  }
  // Any event may have moved the focus, the caret or the selection, so the platform's text-input
  // state is compared and sent after each one.
  updateTextInput();
  return result;
}

namespace {

// Ties an edit command to the key chord that means the same, so a command from a menu can reach a
// shortcut registered for that chord.
struct commandBinding {
  const char* name;
  platform::Modifiers mods;
  platform::Key key;
};
// Relies on the letter keys having consecutive values: 'c' is A plus 2.
constexpr platform::Key keyOf(char c) { return platform::Key(platform::keys::A + (c - 'a')); }
constexpr commandBinding kEditCommands[] = {
    {"copy", platform::ModCommand, keyOf('c')},
    {"cut", platform::ModCommand, keyOf('x')},
    {"paste", platform::ModCommand, keyOf('v')},
    {"selectAll", platform::ModCommand, keyOf('a')},
    {"undo", platform::ModCommand, keyOf('z')},
    {"redo", platform::ModCommand | platform::ModShift, keyOf('z')},
};

// Returns null for a command without a chord here, such as "delete", and the callers then treat it
// as having no shortcut.
const commandBinding* commandNamed(const std::string& name) {
  for (const commandBinding& c : kEditCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// UTF-16 units in the first n characters of s.
int64_t unitsOf(const std::string& s, int64_t n) {
  int64_t units = 0;
  size_t at = 0;
  for (int64_t i = 0; i < n && at < s.size(); i++) {
    base::utf::Rune r = base::utf::DecodeRune(s, at);
    if (r.size == 0) break;
    at += size_t(r.size);
    // Characters above 0xFFFF take a surrogate pair. For a letter followed by such a character, n
    // of 2 gives 1 + 2 = 3 units.
    units += r.r > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace

// Routes inserted text (kind 1), composition (2) and edit commands (3) to the focused element. A
// writable text client comes first for text, then a text selection for commands, then the built-in
// editor, then the element's own handler. Commands left over may become shortcut keys.
bool engine::editEvent(int kind, const std::string& text, int64_t caret, bool repeat, bool replace, int64_t from,
                       int64_t to) {
  InputEvent ev;
  ev.Kind = kind == 1 ? InputText : kind == 2 ? InputCompose : InputCommand;
  ev.Text = text;
  ev.Caret = caret;
  ev.Repeat = repeat;
  // Text and composition that go to a text input's own client are told to
  // the observers by that client.
  if (state* g = focus.focused ? states.find(focus.focused) : nullptr;
      !(kind != 3 && windowFocused && g && !g->textClient && g->textAdapter && !(g->flags & flagDisabled) &&
        !(g->editor && g->editor->readOnly)))
    observeFocus(ev);
  state* f = focus.focused ? states.find(focus.focused) : nullptr;
  std::shared_ptr<platform::TextInputClient> client;
  // A client set by the application comes before the adapter. updateTextInput and focusAdapter
  // choose in the same order, so the platform and this method talk to the same one.
  if (f) client = f->textClient ? f->textClient : f->textAdapter;
  bool writable = f && !(f->flags & flagDisabled) && !(f->editor && f->editor->readOnly);
  // Text and composition go through the element's text-input client.
  if (kind != 3 && windowFocused && client && writable) {
    std::optional<platform::TextRange> range;
    if (replace) range = platform::TextRange{from, to};
    if (kind == 1) {
      client->ReplaceText(range, text);
    } else {
      // The caret arrives as a count of characters, but the client expects UTF-16 units. Equal
      // start and end mean a caret without a selection.
      int64_t at = unitsOf(text, caret);
      client->SetMarkedText(range, text, {at, at});
    }
    focus.blinkStart = now();
    return true;
  }
  if (kind == 3 && windowFocused && f && f->textScope && textSelectionCommand(*this, f, text)) return true;
  if (!f || !f->input || !windowFocused || f->editor) {
    // A focused text input (or selectable text, for commands) with an
    // editor takes the event; a read-only one lets the commands it does
    // not take reach shortcuts as their keys.
    uint32_t takers = flagTextInput | (kind == 3 ? flagSelectable : 0);
    editor* ed = f && (f->flags & takers) ? f->editor.get() : nullptr;
    if (!ed) {
      if (kind == 3) commandKey(text, repeat);
      return false;
    }
    // A read-only editor passes a command on as a key press unless it wants that key itself. Copy
    // can thus stay with the editor while another command triggers a shortcut.
    if (!(ed->readOnly && kind == 3 && commandKey(text, repeat, ed))) {
      editKind k = kind == 1 ? editInsert : kind == 2 ? editCompose : editCommand;
      ed->queue.push_back({k, 0, 0, text, int(std::clamp<int64_t>(caret, 0, INT32_MAX)), repeat, replace, from, to});
      focus.blinkStart = now();
    }
    requestFrame();
    return true;
  }
  // An element that handles its own input.
  if (deliver(f, ev)) {
    focus.blinkStart = now();
    return true;
  }
  // A handler that does not know this command gets a second chance with plain "paste". The changed
  // name is also what commandKey sees afterwards, as the table has no entry for the longer one.
  if (kind == 3 && text == "pasteAndMatchStyle") {
    ev.Text = "paste";
    f = states.find(focus.focused);
    if (f && deliver(f, ev)) {
      focus.blinkStart = now();
      return true;
    }
  }
  if (kind == 3) commandKey(ev.Text, repeat);
  return false;
}

// Queues the chord of a command as if it had been typed and returns whether it did. An editor that
// wants the chord gets false back, so the caller gives it the command instead.
bool engine::commandKey(const std::string& name, bool repeat, const editor* ed) {
  const commandBinding* c = commandNamed(name);
  if (!c) return false;
  if (ed && ed->wants(c->mods, c->key, repeat)) return false;
  input.keys.push_back({c->mods, c->key, repeat});
  requestFrame();
  return true;
}

bool engine::commandShortcut(const std::string& name) {
  const commandBinding* c = commandNamed(name);
  if (!c) return false;
  std::vector<uint64_t> ids;
  focusChain(ids);
  uint64_t target = 0;
  return routeKey(input.regs, ids, c->mods, c->key, target);
}

// Tells whether the focused element could carry out a command now, which lets a menu item be
// enabled or greyed out.
bool engine::editCommandOn(const state* st, const std::string& name) {
  const editor* ed = st->editor.get();
  if (!ed) {
    // A custom text-input client.
    if (!st->textClient || (st->flags & flagDisabled)) return false;
    if (name == "cut" || name == "copy" || name == "delete") {
      platform::TextRange r = st->textClient->Selection().Range;
      return r.Start != r.End;
    }
    return true;
  }
  if ((st->flags & flagDisabled) && ((st->flags & flagTextInput) || st->textScope)) return false;
  if (ed->readOnly && name != "copy" && name != "selectAll") return false;
  if (ed->password && (name == "cut" || name == "copy")) return false;
  // Queued edits are not applied yet, so selection and undo history may be out of date. The
  // command counts as enabled rather than being judged by old values.
  if (!ed->queue.empty()) return true;
  bool selection;
  // A selection across several texts is kept in sel, not in one editor, so it is asked there when
  // this element's scope owns it.
  if (st->textScope && st->textScope == sel.scope) {
    selection = sel.selectionBounds().nonEmpty;
  } else if (ed->visualSelection && !ed->selected.empty()) {
    selection = ed->selected.front().Start < ed->selected.back().End;
  } else {
    selection = ed->caret != ed->anchor;
  }
  if (name == "cut" || name == "copy" || name == "delete") return selection;
  if (name == "undo") return !ed->undo.empty();
  if (name == "redo") return !ed->redo.empty();
  if (name == "paste" || name == "pasteAndMatchStyle") return true;
  if (name == "selectAll") {
    if (!st->textScope) return ed->length() > 0;
    int texts = 0;
    for (const selectText& t : sel.texts) {
      if (t.scope != st->textScope) continue;
      texts++;
      if (t.st && t.st->editor && t.st->editor->length() > 0) return true;
    }
    // With several texts in the scope there is something to select even if no editor with content
    // was found among them.
    return texts > 1;
  }
  return false;
}

bool engine::commandEnabled(const std::string& name) {
  state* f = focus.focused ? states.find(focus.focused) : nullptr;
  // An element that handles its own input decides on commands itself, so all of them are reported
  // as enabled.
  if (windowFocused && f && f->input && !f->editor) return true;
  if (f && f->editor && (f->flags & (flagTextInput | flagSelectable))) {
    // A read-only editor answers through shortcuts for the command keys it
    // does not take.
    const commandBinding* c = commandNamed(name);
    if (c && f->editor->readOnly && !f->editor->wants(c->mods, c->key, false)) return commandShortcut(name);
    return editCommandOn(f, name);
  }
  return commandShortcut(name);
}

// Returns false when there is nothing left to cancel, which lets keyDownPhysical pass Escape on. A
// drag run by the platform is cancelled through the host; one inside the window is marked and
// loses its drop target.
bool engine::dragCancel() {
  valueDrag& d = edit.drag;
  if (!d.active || d.canceled) return false;
  if (d.native) {
    h->cancelDataDrag();
  } else {
    d.canceled = true;
    d.over = 0;
  }
  requestFrame();
  return true;
}

base::Error engine::startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x,
                                  float y) {
  std::function<void(const transfer::Result&)> done = std::move(o.Done);
  auto shared = std::make_shared<std::function<void(const transfer::Result&)>>(std::move(done));
  // The drag can outlast the engine, so the callback holds it weakly. The caller's function still
  // runs when the engine is gone.
  std::weak_ptr<engine> self = weak_from_this();
  o.Done = [self, shared](const transfer::Result& r) {
    // The engine clears its drag state first, so the caller's function already finds the drag
    // finished and may start another.
    if (auto e = self.lock()) e->dragFinished();
    if (*shared) (*shared)(r);
  };
  base::Error err = h->startDataDrag(d, std::move(local), std::move(o), x, y);
  if (err && *shared) {
    transfer::Result r;
    r.Err = err;
    (*shared)(r);
  }
  return err;
}

void engine::dragFinished() {
  edit.drag = {};
  // The press that started the drag ends without a click.
  if (state* st = input.pressed) {
    st->pressed = false;
    // Drops a release that is still held back as well, otherwise its click would be counted in the
    // next pass.
    st->releaseLater = {};
    input.pressed = nullptr;
  }
  if (edit.incoming || edit.dataOver) {
    edit.incoming.reset();
    edit.dataOver = 0;
  }
  if (!closed) requestFrame();
}

// Work before the build: queued keys go to the shortcuts of the last frame.
void inputGroup::beforeBuild(engine& rt) { rt.routeKeys(); }

// Clears the one-pass input of the states built in this pass (from the
// from-th on) and delivers releases held back for it.
void inputGroup::forget(engine& rt, int from) {
  for (int i = from; i < rt.nbuilt && size_t(i) < rt.built.size(); i++) {
    state* st = rt.built[size_t(i)];
    st->clicks = st->rightClicks = st->doubleClicks = st->quietClicks = 0;
    st->pressPending = false;
    st->dragX = st->dragY = 0;
    st->released = st->canceled = false;
    st->dropped.clear();
    st->hasDropped = false;
    st->dragMissed = false;
    if (st->releaseLater.due) {
      // The release being applied belongs to an earlier press. If a new press has begun on the
      // same element meanwhile, it must stay pressed.
      st->pressed = st == pressed;
      rt.applyRelease(st);
      if (pressEnded == st) pressEnded = nullptr;
      // Asks for another pass, because the release has only now reached the fields the view reads.
      // The clearing above comes first so that it does not wipe the release out.
      rt.consumed = true;
    }
  }
}

void inputGroup::endPass(engine& rt) {
  for (uint64_t id : clickLater) {
    state* st = rt.states.find(id);
    if (!st) continue;
    if (st->releaseLater.due) {
      st->releaseLater.clicks++;
      st->releaseLater.clickMods = 0;
    } else {
      st->clicks++;
      st->clickMods = 0;
    }
  }
  clickLater.clear();
  // Keys that were delivered but not read by any shortcut call go back among the unrouted ones,
  // where settleKeys decides about them.
  unrouted.insert(unrouted.end(), delivered.begin(), delivered.end());
  delivered.clear();
  downs.clear();
  focusGroup& focus = rt.focus;
  uint64_t f = rt.windowFocused ? focus.focused : 0;
  // The view read the focus and saw another element than the one focused now, so one more pass
  // shows it the change.
  if (focus.leftRead && f != focus.leftSaw) {
    focus.focusFrom = focus.leftSaw;
    rt.consumed = rt.animating = true;
  } else {
    focus.focusFrom = f;
  }
  focus.leftRead = false;
  // A hovered element the pass did not build makes one more pass when the
  // view reads the new hover.
  if (!rt.consumed && !rt.zoomChanged && rt.unhoverGone()) rt.consumed = true;
}

bool inputGroup::afterCommit(engine& rt) {
  // The commits of this pass counted the elements with an observer. The total replaces the old one
  // here, and observe and observeFocus skip their work when it is zero.
  observers = observing;
  observing = 0;
  return rt.rehover(false);
}

// Ends a press whose element lost its handler or was not built in the last pass, so no press
// refers to an element outside the tree. The handler is told in both cases.
void inputGroup::prune(engine& rt) {
  if (pressed) {
    if (pressLost) {
      InputFunc f = std::move(pressLost);
      rt.endPress(f, pressLostX, pressLostY);
      rt.animating = true;
    } else if (!(pressed->seen == rt.frame && pressed->pass == rt.pass)) {
      auto [lx, ly] = pressed->local(pointerX, pointerY);
      InputFunc f = pressed->input;
      rt.endPress(f, lx, ly);
      rt.animating = true;
    }
  }
  pressLost = nullptr;
  if (pressEnded && !(pressEnded->seen == rt.frame && pressEnded->pass == rt.pass)) pressEnded = nullptr;
}

void inputGroup::endFrame(engine& rt) {
  // The steps depend on each other: settling may set keys aside for a retry, held text is released
  // only when no shortcut waits, and the text-input state is compared after that text was applied.
  rt.settleKeys();
  if (!heldText.empty() && !rt.shortcutWaiting()) {
    std::vector<platform::SurfaceEvent> held;
    held.swap(heldText);
    for (const platform::SurfaceEvent& e : held)
      rt.editEvent(e.Kind == K::TextInsert ? 1 : e.Kind == K::TextCompose ? 2 : 3, e.Text, e.Caret, e.Repeat,
                   e.Replace, e.From, e.To);
  }
  rt.updateTextInput();
  rt.updateCursor();
  rt.rehover(true);
  // Keys still waiting are routed by the next frame.
  if (!keys.empty() || !retried.empty()) rt.changed();
}

void inputGroup::commit(node* n, state* st) {
  const nodeInput* in = n->sideOf<nodeInput>();
  // A pressed element that lost its handler still hears its press end.
  if (st == pressed && st->input && !(in && in->inputFn)) {
    pressLost = st->input;
    // The position is taken now, while the state still has its place. prune uses it later, when
    // the press is ended.
    std::tie(pressLostX, pressLostY) = st->local(pointerX, pointerY);
  }
  if (in) {
    st->input = in->inputFn;
    st->observe = in->observeFn;
    st->caret = in->caret;
    st->takesText = in->takesText;
    st->noIME = in->noIME;
    st->rawKeys = in->rawKeys;
    st->textClient = in->textClient;
    if (in->observeFn) observing++;
  } else {
    // Elements without input settings have the fields cleared, so a handler or client from an
    // earlier build does not live on in the state.
    st->input = nullptr;
    st->observe = nullptr;
    st->caret = {};
    st->takesText = st->noIME = st->rawKeys = false;
    st->textClient.reset();
  }
}

// ---- element members ----

namespace {

// Algorithms of the click queries: the count of this pass, which marks the
// element as click-tracked and consumes the input when positive.
int clickCount(node* n, int state::*count) {
  // Pending value inputs are settled before the engine is checked again, so the click count is
  // read from up-to-date state.
  if (engine* rt = engineOf(n)) rt->finalizeInputs(false);
  engine* rt = liveEngine(n);
  if (!rt) return 0;
  // Set even for a disabled element, which makes it a press target that stops presses from
  // reaching a clickable parent.
  n->flags |= flagClicks;
  if (disabled(n)) return 0;
  int v = n->st->*count;
  if (v <= 0) return 0;
  rt->consumed = true;
  return v;
}

// Takes a delivered shortcut for the id, modifiers and key.
bool takeShortcut(engine* rt, uint64_t id, platform::Modifiers mods, platform::Key key) {
  // The key is removed when taken, so two calls for the same shortcut do not both react to one
  // press. Whether it was a key repeat stays readable in shortcutRepeat.
  for (auto it = rt->input.delivered.begin(); it != rt->input.delivered.end(); ++it) {
    if (it->id == id && it->mods == mods && it->key == key) {
      rt->input.shortcutRepeat = it->repeat;
      rt->input.delivered.erase(it);
      rt->consumed = true;
      return true;
    }
  }
  return false;
}

}  // namespace

bool node::Clicked() { return clickCount(this, &state::clicks) > 0; }
int node::Clicks() { return clickCount(this, &state::clicks); }
bool node::DoubleClicked() { return clickCount(this, &state::doubleClicks) > 0; }
bool node::RightClicked() { return clickCount(this, &state::rightClicks) > 0; }

platform::Modifiers node::ClickModifiers() { return st ? st->clickMods : 0; }

bool node::Hovered() {
  engine* rt = liveEngine(this);
  if (!rt) return false;
  // Where hover is read decides what a change costs later: while painting, hoverNeeds settles for
  // a repaint; during a build it asks for a new build.
  if (rt->painting) {
    st->hoverLook = true;
  } else {
    flags |= flagHover;
    st->hoverBuilt = true;
  }
  if (IsDisabled()) return false;
  if (!inHover(rt, id)) return false;
  if (!rt->input.pressed || rt->input.pressed == st) return true;
  return rt->insideVisible(st, rt->input.pointerX, rt->input.pointerY);
}

bool node::Pressed() {
  engine* rt = liveEngine(this);
  if (!rt) return false;
  if (!rt->painting) flags |= flagClicks | flagHover;
  // Uses the point of a release that is held back, if there is one, so the last pass of a press
  // judges inside or outside by where it ended.
  auto [px, py] = rt->pointerFor(st);
  if (!st->pressed || st->pressButton != 0) return false;
  if (disabled(this)) return false;
  if (!rt->insideVisible(st, px, py)) return false;
  if (st->pressPending) rt->consumed = true;
  return true;
}

PressButton node::PressedButton() {
  engine* rt = liveEngine(this);
  if (!rt) return {};
  flags |= flagClicks;
  if (!st->pressed || disabled(this)) return {};
  return {st->pressButton, true};
}

PointerPress node::PressedPointer() {
  engine* rt = liveEngine(this);
  if (!rt) return {};
  flags |= flagClicks | flagPointer;
  if (!st->pressed || disabled(this)) return {};
  return {st->pressPointer, st->pressPressure, true};
}

bool node::PressCanceled() {
  engine* rt = liveEngine(this);
  if (!rt || !st->canceled || st->pressed) return false;
  rt->consumed = true;
  return true;
}

PointerPos node::PointerPosition() {
  engine* rt = liveEngine(this);
  if (!rt) return {};
  flags |= flagPointer;
  auto [px, py] = rt->pointerFor(st);
  auto [lx, ly] = st->local(px, py);
  return {lx, ly, rt->insideVisible(st, px, py)};
}

DragDelta node::Dragged() {
  engine* rt = liveEngine(this);
  if (!rt) return {};
  flags |= flagDrag;
  if (!st->pressed || st->pressButton != 0) return {};
  // The distances cover the motion since the previous pass and are cleared by forget. A view adds
  // them up and must read them in each pass to miss none.
  if (st->dragX != 0 || st->dragY != 0) rt->consumed = true;
  return {st->dragX, st->dragY, true};
}

DragVel node::DragVelocity() {
  engine* rt = liveEngine(this);
  if (!rt) return {};
  flags |= flagDrag;
  if (!st->pressed || st->pressButton != 0) return {};
  auto v = st->drag.velocities(rt->now());
  return {v[0], v[1]};
}

// True once after a primary press that moved was released. The two numbers are the speed at the
// release in points per second, not a distance.
DragDelta node::DragEnded() {
  engine* rt = liveEngine(this);
  if (!rt) return {};
  flags |= flagDrag;
  if (!st->released) return {};
  rt->consumed = true;
  return {st->releaseVX, st->releaseVY, true};
}

bool node::Dismissed() { return dismissed; }
bool node::Highlighted() { return highlighted; }

bool node::Changed() {
  if (engine* rt = engineOf(this)) rt->finalizeInputs(false);
  engine* rt = liveEngine(this);
  if (!rt || !st->changed) return false;
  if (rt->widgets.changeAsksPass(st)) rt->consumed = true;
  return true;
}

bool node::Submitted() {
  if (engine* rt = engineOf(this)) rt->finalizeInputs(false);
  return liveEngine(this) && st->submitted;
}

node* node::SetChanged() {
  if (liveEngine(this)) changeNotice(st);
  return this;
}

namespace {

// Whether the latest press of the gesture landed inside n (or its popover).
bool pressedWithin(const node* n, engine* rt) {
  // Just the last press is looked at, and a press inside the element's popover counts as inside
  // the element.
  return !rt->input.downs.empty() && reaches(rt, rt->input.downs.back(), n->id, n->popover ? n->popover->id : 0);
}

}  // namespace

bool node::PressedInside() {
  engine* rt = liveEngine(this);
  return rt && pressedWithin(this, rt);
}

bool node::PressedOutside() {
  engine* rt = liveEngine(this);
  if (!rt || rt->input.downs.empty() || pressedWithin(this, rt)) return false;
  // An element that first appears in this frame ignores the press, which may be the very one that
  // opened it. Otherwise a popup could close as soon as it is shown.
  if (st->born == rt->frame) return false;
  rt->consumed = true;
  return true;
}

bool node::Shortcut(platform::Modifiers mods, platform::Key key) {
  if (engine* rt = engineOf(this)) rt->finalizeInputs(false);
  engine* rt = liveEngine(this);
  if (!rt || disabled(this)) return false;
  // Registers the shortcut and, in the same call, takes a key that routeKeys has already delivered
  // for it. The call must run in each build, and a disabled element does not register at all.
  rt->input.nextRegs.push_back({id, mods, key, false, 0, false, false});
  return takeShortcut(rt, id, mods, key);
}

bool node::OverlayShortcut(platform::Modifiers mods, platform::Key key) {
  if (engine* rt = engineOf(this)) rt->finalizeInputs(false);
  engine* rt = liveEngine(this);
  if (!rt || c->inert) return false;
  // The serial orders overlays, so that routeKey gives the key to the topmost one.
  rt->input.nextRegs.push_back({id, mods, key, true, serial, false, false});
  return takeShortcut(rt, id, mods, key);
}

node* node::GroupSelects(bool on) {
  sideFor<nodeAccess>().groupSelects = on;
  return this;
}

node* node::HandleInput(InputFunc f) {
  sideFor<nodeInput>().inputFn = std::move(f);
  return this;
}

node* node::ObserveInput(ObserveFunc f) {
  sideFor<nodeInput>().observeFn = std::move(f);
  return this;
}

node* node::InputMethod(bool on) {
  sideFor<nodeInput>().noIME = !on;
  return this;
}

node* node::ControlKeysRaw(bool on) {
  sideFor<nodeInput>().rawKeys = on;
  return this;
}

node* node::TextCaret(Rect r) {
  nodeInput& in = sideFor<nodeInput>();
  in.caret = r;
  // Declaring a caret is what marks an element with its own handler as taking text, so it gets the
  // platform's text input and typed keys do not scroll.
  in.takesText = true;
  return this;
}

node* node::HandleTextInput(std::shared_ptr<platform::TextInputClient> client) {
  // A null client leaves the element unchanged. With a client it also becomes focusable and shows
  // the text cursor.
  if (!client) return this;
  sideFor<nodeInput>().textClient = std::move(client);
  flags |= flagFocusable | flagHover;
  return Cursor(ui::Cursor::IBeam);
}

namespace {

// A rectangle in the element's coordinates in window points, after the
// content zoom.
platform::RectF windowRect(const engine& e, const state* st, platform::RectF r) {
  // Transforms first and then applies the zoom, the reverse of the way dispatch and local turn a
  // window point into an element point.
  Rect w = transformRect(st->world, {float(r.X), float(r.Y), float(r.W), float(r.H)});
  if (e.contentZoom != 0 && e.contentZoom != 1)
    w = {w.X * e.contentZoom, w.Y * e.contentZoom, w.W * e.contentZoom, w.H * e.contentZoom};
  return {w.X, w.Y, w.W, w.H};
}

// The platform's text-input client for the focused element: forwards to
// the element's own client (or its editor's), found again by id on every
// call, until the focus moves on and it is released.
class focusAdapter : public platform::TextInputClient {
 public:
  focusAdapter(std::weak_ptr<engine> rt, uint64_t id) : rt_(std::move(rt)), id_(id) {}
  // From here on target returns null, so calls the platform still makes with this object get empty
  // answers and do not reach an element that lost the focus.
  void release() { released_ = true; }

  // The element's client answers in its coordinates; the platform asks in
  // the window's.
  Bounds BoundsForRange(platform::TextRange r) override {
    state* st = nullptr;
    auto t = target(&st);
    if (!t) return {};
    Bounds b = t->BoundsForRange(r);
    b.Rect = windowRect(*rt_.lock(), st, b.Rect);
    return b;
  }
  std::pair<int64_t, bool> IndexForPoint(double x, double y) override {
    state* st = nullptr;
    auto t = target(&st);
    if (!t) return {0, false};
    auto e = rt_.lock();
    float z = e->contentZoom != 0 && e->contentZoom != 1 ? e->contentZoom : 1;
    // The zoom is divided out before the element's transform is undone. The answer is an index
    // into the text and needs no conversion back.
    auto [lx, ly] = st->local(float(x / z), float(y / z));
    return t->IndexForPoint(lx, ly);
  }
  std::pair<platform::TextRange, bool> MarkedRange() override {
    auto t = target();
    return t ? t->MarkedRange() : std::pair<platform::TextRange, bool>{{}, false};
  }
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& s) override {
    if (auto t = target()) t->ReplaceText(r, s);
  }
  platform::TextSelection Selection() override {
    auto t = target();
    return t ? t->Selection() : platform::TextSelection{};
  }
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& s, platform::TextRange sel) override {
    if (auto t = target()) t->SetMarkedText(r, s, sel);
  }
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override {
    auto t = target();
    return t ? t->TextForRange(r) : std::pair<std::string, platform::TextRange>{};
  }
  void UnmarkText() override {
    if (auto t = target()) t->UnmarkText();
  }

 private:
  // Looks the element up by id on each call, since it may have been removed or rebuilt, and gives
  // null once the adapter is released, the engine closed or the element gone.
  std::shared_ptr<platform::TextInputClient> target(state** found = nullptr) {
    if (released_) return nullptr;
    auto e = rt_.lock();
    if (!e || e->closed) return nullptr;
    state* st = e->states.find(id_);
    if (!st) return nullptr;
    if (found) *found = st;
    return st->textClient ? st->textClient : st->textAdapter;
  }
  std::weak_ptr<engine> rt_;
  uint64_t id_;
  bool released_ = false;
};

// Covers the fields that updateTextInput fills in, so the host is told just when something
// differs. A new field must be added here or its changes will not be sent.
bool sameInput(const platform::TextInputState& a, const platform::TextInputState& b) {
  return a.Active == b.Active && a.Caret == b.Caret && a.Text == b.Text && a.Start == b.Start && a.End == b.End &&
         a.Client == b.Client && a.NoInputMethod == b.NoInputMethod &&
         a.ControlKeysRaw == b.ControlKeysRaw;
}

}  // namespace

void engine::updateTextInput() {
  if (closed) return;
  platform::TextInputState s;
  uint64_t id = 0;
  state* f = focus.focused ? states.find(focus.focused) : nullptr;
  auto caretOf = [&](const state* st) {
    return windowRect(*this, st, {st->caret.X, st->caret.Y, st->caret.W, st->caret.H});
  };
  std::shared_ptr<platform::TextInputClient> client;
  if (f) client = f->textClient ? f->textClient : f->textAdapter;
  if (f && windowFocused && client && !(f->flags & flagDisabled) && !(f->editor && f->editor->readOnly)) {
    id = f->id;
    s.Active = true;
    s.NoInputMethod = f->noIME;
    s.ControlKeysRaw = f->rawKeys;
    // The adapter is kept while the same element has the focus. A new one each time would differ
    // in sameInput and restart the platform's text input on each event.
    s.Client = focus.ime.id == id && focus.ime.state.Client ? focus.ime.state.Client
                                                              : std::make_shared<focusAdapter>(weak_from_this(), id);
    platform::TextSelection sel = client->Selection();
    // The caret sits at the moving end of the selection: at its start when it was extended
    // backwards, otherwise at its end.
    int64_t at = sel.Reversed ? sel.Range.Start : sel.Range.End;
    platform::TextInputClient::Bounds b = client->BoundsForRange({at, at});
    s.Caret = b.Found ? windowRect(*this, f, b.Rect) : caretOf(f);
  } else if (f && !f->editor && f->input && f->takesText) {
    s.Active = windowFocused;
    s.NoInputMethod = f->noIME;
    s.ControlKeysRaw = f->rawKeys;
    s.Caret = caretOf(f);
  }
  if (sameInput(s, focus.ime.state)) return;
  if (s.Client != focus.ime.state.Client)
    if (auto* old = dynamic_cast<focusAdapter*>(focus.ime.state.Client.get())) old->release();
  focus.ime.state = s;
  focus.ime.id = id;
  h->setTextInput(s);
}

bool Context::FocusTakesText() const {
  context* ic = usable();
  if (!ic) return {};
  engine* e = ic->rt;
  state* st = e->states.find(e->focus.focused);
  if (!st) return false;
  // Marks that the view depends on the focus, so dispatch asks for a frame when the window gains
  // or loses it.
  e->focusRead = true;
  if (!e->windowFocused) return false;
  if (st->textClient) {
    if (st->flags & flagDisabled) return false;
    return !st->editor || !st->editor->readOnly;
  }
  if (!st->editor && st->input) return st->takesText;
  return false;
}

}  // namespace ruvo::ui

// ---- scrolling and zoom ----

namespace ruvo::ui {

namespace {

// A window-space step in the element's axes (through its transform).
std::pair<float, float> localStep(const state* st, float px, float py, float dx, float dy) {
  // Without a transform, or with one that cannot be undone or gives numbers that are not finite,
  // the step is used unchanged. The point is needed because a step can map differently from place
  // to place.
  if (!st->world.Set) return {dx, dy};
  auto [inv, ok] = st->world.Inverse();
  if (!ok) return {dx, dy};
  auto [lx, ly] = inv.VectorAt(px, py, dx, dy);
  if (!std::isfinite(lx) || !std::isfinite(ly)) return {dx, dy};
  return {lx, ly};
}

// How long snapping waits after a precise scroll step. thumbDrag's end passes zero instead, since
// no further step follows.
constexpr auto kSettle = std::chrono::milliseconds(150);

}  // namespace

void engine::scroll(platform::Modifiers m, bool precise, bool momentum, float dx, float dy) {
  // Deltas the platform sends that are not finite are not taken.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  // A vector of its own, as handlers called below may change input.chain. Handlers get the step
  // first, from the innermost outwards, and scrolling starts only when none took it.
  std::vector<uint64_t> ids;
  hitChain(ids, input.pointerX, input.pointerY);
  InputEvent ev;
  ev.Kind = InputScroll;
  ev.Mods = m;
  ev.Precise = precise;
  ev.Momentum = momentum;
  for (uint64_t id : ids) {
    state* st = states.find(id);
    if (!st || !st->input || (st->flags & flagDisabled)) continue;
    std::tie(ev.DX, ev.DY) = localStep(st, input.pointerX, input.pointerY, dx, dy);
    if (deliver(st, ev)) return;
  }
  // Shift turns a vertical wheel sideways: (0, 30) becomes (30, 0). A step that already has a
  // horizontal part is left alone, so it is not turned twice.
  bool shifted = (m & platform::ModShift) && dx == 0;
  if (shifted) std::swap(dx, dy);
  bool smooth = !precise && !preferences().ReduceMotion;
  for (uint64_t id : ids) {
    state* st = states.find(id);
    if (!st || !scrollsAny(st->flags)) continue;
    auto [lx, ly] = localStep(st, input.pointerX, input.pointerY, dx, dy);
    if (shifted && st->rtl) lx = -lx;
    if (!precise && st->snap) {
      auto [moved, snaps] = snapNotch(st, lx, ly);
      if (snaps) {
        // A snapping element that could not move is at its end, so the notch goes on to the next
        // scrolling ancestor.
        if (moved) return;
        continue;
      }
    }
    if (smooth) {
      if (!wheelMoves(st, lx, ly)) continue;
      wheelScroll(st, lx, ly);
      return;
    }
    // A direct step ends a smooth wheel motion still under way, so the two do not add up.
    st->wheel.reset();
    if (scrollBy(st, lx, ly)) {
      if (st->snap) st->snap->scrolled(*this, st, kSettle);
      requestFrame();
      return;
    }
  }
}

// Gives a pinch to the innermost enabled element with a handler and stops there, whatever it
// answers. Factors that are zero, negative, not finite or exactly 1 are ignored.
void engine::zoom(platform::Modifiers m, float scale) {
  if (!(scale > 0) || scale == 1 || !std::isfinite(scale)) return;
  std::vector<uint64_t> ids;
  hitChain(ids, input.pointerX, input.pointerY);
  for (uint64_t id : ids) {
    state* st = states.find(id);
    if (!st || !st->input || (st->flags & flagDisabled)) continue;
    InputEvent ev;
    ev.Kind = InputZoom;
    ev.Mods = m;
    ev.Scale = scale;
    deliver(st, ev);
    return;
  }
}

bool engine::scrollKey(platform::Modifiers m, platform::Key key) {
  namespace k = platform::keys;
  const platform::Modifiers primary = platform::ModCommand;
  double sx = 0, sy = 0;
  int pages = 0;
  if (m == 0 && key == k::Down)
    sy = 40;
  else if (m == 0 && key == k::Up)
    sy = -40;
  else if (m == 0 && key == k::Right)
    sx = 40;
  else if (m == 0 && key == k::Left)
    sx = -40;
  else if (m == 0 && (key == k::PageDown || key == k::Space))
    pages = 1;
  else if ((m == 0 && key == k::PageUp) || (m == platform::ModShift && key == k::Space))
    pages = -1;
  else if (((m == 0 || m == primary) && key == k::Home) || (m == primary && key == k::Up))
    sy = -1e9;
  else if (((m == 0 || m == primary) && key == k::End) || (m == primary && key == k::Down))
    sy = 1e9;
  else
    return false;
  std::vector<uint64_t> ids;
  focusChain(ids);
  auto scrolls = [&](uint64_t id) {
    state* st = states.find(id);
    return st && scrollsAny(st->flags);
  };
  // Keyboard scrolling follows the focus. When nothing on that path scrolls, the elements under
  // the pointer are added as candidates.
  if (std::none_of(ids.begin(), ids.end(), scrolls) && input.pointerIn) hitChain(ids, input.pointerX, input.pointerY);
  for (uint64_t id : ids) {
    state* st = states.find(id);
    if (!st || !scrollsAny(st->flags)) continue;
    double dx = sx, dy = sy;
    // A page leaves 40 points of the old view visible but moves at least half the height: a height
    // of 600 gives 560, a height of 60 gives 30 rather than 20.
    if (pages) dy = pages * std::max(double(st->h) - 40, double(st->h) * 0.5);
    if (st->snap) {
      auto [moved, snaps] = snapNotch(st, float(dx), float(dy));
      if (snaps) {
        if (moved) return true;
        continue;
      }
    }
    if (scrollBy(st, dx, dy)) {
      requestFrame();
      return true;
    }
  }
  return false;
}

bool engine::scrollbarPress(const std::vector<uint64_t>& chain, float x, float y) {
  for (uint64_t id : chain) {
    state* st = states.find(id);
    if (!st || !st->barsShown || !any(st->barFlags & (barBits::x | barBits::y))) continue;
    auto [lx, ly] = st->local(x, y);
    float px = lx + st->x, py = ly + st->y;
    // Wheel motion and snapping stop before the bar is measured, as they would otherwise go on
    // moving the offset under the pointer.
    st->wheel.reset();
    if (st->snap) st->snap->halt();
    elementBars g = scrollbarGeometry(st);
    // Moves by one page toward the pressed side of the track. A snapping element steps through its
    // snap points, and the offset stays between 0 and the scroll range.
    auto page = [&](bool horizontal, bool towardStart, float step) {
      float offer = towardStart ? -step : step;
      if (horizontal && st->rtl) offer = -offer;
      if (st->snap && snapNotch(st, horizontal ? offer : 0, horizontal ? 0 : offer).second) return;
      double& off = horizontal ? st->scrollX : st->scrollY;
      double range = horizontal ? rangeX(st) : rangeY(st);
      double to = std::clamp(towardStart ? off - step : off + step, 0.0, range);
      if (to == off) return;
      noteMove(*this, st);
      dropTrackGlide(st);
      off = to;
    };
    if (g.vertical && g.vTrack.Contains(px, py)) {
      if (py >= g.vThumb.Y && py <= g.vThumb.Y + g.vThumb.H) {
        // Keeps the press point, the offset and the content size of this moment. thumbDrag
        // measures from them, so content that grows during the drag does not make the thumb jump.
        scrollDrag = {st, py, st->scrollY, st->contentW, st->contentH, false, st->id};
        dropTrackGlide(st);
      } else {
        // A press beside the thumb moves by nine tenths of the view, so 500 points of height give
        // a step of 450 and some content stays in sight.
        page(false, py < g.vThumb.Y, 0.9f * st->h);
      }
      requestFrame();
      return true;
    }
    if (g.horizontal && g.hTrack.Contains(px, py)) {
      if (px >= g.hThumb.X && px <= g.hThumb.X + g.hThumb.W) {
        scrollDrag = {st, px, st->scrollX, st->contentW, st->contentH, true, st->id};
        dropTrackGlide(st);
      } else {
        bool left = px < g.hThumb.X;
        // In right-to-left layout the start is on the right, so a press left of the thumb moves
        // toward the end.
        page(true, st->rtl ? !left : left, 0.9f * st->w);
      }
      requestFrame();
      return true;
    }
  }
  return false;
}

void engine::thumbDrag(float x, float y) {
  input.pointerX = x;
  input.pointerY = y;
  input.pointerIn = true;
  state* st = states.find(scrollDrag.id);
  // The id may have been given a new state since the press. The kept numbers do not belong to that
  // one, so the drag ends.
  if (!st || st != scrollDrag.st) {
    scrollDrag = {};
    return;
  }
  requestFrame();
  static const ScrollbarStyle none = ScrollbarStyle{}.Resolve(nullptr);
  const ScrollbarStyle& s = st->barStyle ? *st->barStyle : none;
  bool h = scrollDrag.horizontal;
  double view = h ? st->w : st->h;
  double oldRange = (h ? scrollDrag.contentW : scrollDrag.contentH) - view;
  double newRange = (h ? st->contentW : st->contentH) - view;
  // The thumb as it stood with the content size of the press.
  double sx = st->scrollX, sy = st->scrollY;
  // Carries an offset over to the old content size in proportion: 200 of a range of 1000 is 100 of
  // a range of 500. An empty range gives 0.
  auto rescale = [](double off, double from, double to) { return to > 0 && from > 0 ? off * from / to : 0.0; };
  if (h)
    sx = rescale(sx, oldRange, newRange);
  else
    sy = rescale(sy, oldRange, newRange);
  elementBars g = scrollBars(uint8_t(st->barFlags), st->rtl, st->x, st->y, st->w, st->h, scrollDrag.contentW,
                             scrollDrag.contentH, sx, sy, st->barInset, s);
  auto [lx, ly] = st->local(x, y);
  float p = h ? lx + st->x : ly + st->y;
  double delta = p - scrollDrag.start;
  if (h && st->rtl) delta = -delta;
  double travel = h ? g.hTrack.W - 4 - g.hThumb.W : g.vTrack.H - 4 - g.vThumb.H;
  // A thumb that fills its track has no room to move, and dividing by that room below would make
  // no sense.
  if (!(travel > 0)) return;
  double off = 0;
  // Adds the share scrolled at the press and the share of travel dragged. With 100 of 400 at the
  // press and 30 of 120 points dragged that is 0.25 + 0.25, so a new range of 600 gives 300.
  if (oldRange > 0 && newRange > 0) off = std::clamp(scrollDrag.from / oldRange + delta / travel, 0.0, 1.0) * newRange;
  double& cur = h ? st->scrollX : st->scrollY;
  if (off == cur) return;
  noteMove(*this, st);
  cur = off;
}

void engine::endThumbDrag() {
  state* st = states.find(scrollDrag.id);
  bool same = st && st == scrollDrag.st;
  // Cleared before the snap starts, so the pointer is free again. Snapping then begins without a
  // wait, and only if the element still has the state the drag began with.
  scrollDrag = {};
  if (same && st->snap) st->snap->scrolled(*this, st, std::chrono::nanoseconds(0));
  requestFrame();
}

}  // namespace ruvo::ui
