// Dialogs, popovers, tooltips, toasts and menus of the engine.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "ruvo/menu.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/menu_internal.h"

namespace ruvo::ui {

namespace {

using namespace std::chrono_literals;



// A missing theme, or one whose Spacing is zero or negative, counts as 4, so sizes multiplied from
// the result never collapse to nothing.
float spacing(const Theme* th) { return th && th->Spacing > 0 ? th->Spacing : 4; }

}  // namespace

// Climbs the parent ids kept in the state table, so it needs no live node, and an element counts
// as within itself. An id without a state ends the walk with false, and 1000 steps bound it even
// if the links formed a loop.
bool within(engine* e, uint64_t id, uint64_t ancestor) {
  for (int i = 0; id && i < 1000; i++) {
    if (id == ancestor) return true;
    state* s = e->states.find(id);
    if (!s) return false;
    id = s->parent;
  }
  return false;
}

namespace {

// The hover flag is set whatever the answer, so asking is also what marks the element as
// interested in the pointer.
bool hovered(node* n) {
  n->flags |= flagHover;
  return inHover(n->c->rt, n->id);
}

// A key (with modifiers) registered for the element, the overlay form acting
// from anywhere in the window: true in the pass after it was pressed.
bool keyOn(node* n, platform::Modifiers mods, platform::Key key, bool overlay) {
  return overlay ? n->OverlayShortcut(mods, key) : n->Shortcut(mods, key);
}
bool escapeOn(node* n) { return keyOn(n, 0, platform::keys::Escape, true); }

// Whether the element was clicked in this pass (marks it as taking clicks).
bool clicked(node* n) { return n->Clicked(); }

}  // namespace

// Judges only the latest press of the pass. A press inside the panel, or inside the element named
// by also, is not outside; callers pass 0 when there is no such element.
bool pressedOutside(node* n, uint64_t also) {
  engine* e = n->c->rt;
  if (e->input.downs.empty() || !n->st) return false;
  uint64_t from = e->input.downs.back();
  if (within(e, from, n->id) || (also && within(e, from, also))) return false;
  // A panel born in this frame ignores the press, since the press that opened it would otherwise
  // close it at once.
  if (n->st->born == e->frame) return false;
  // The input is marked consumed only once the press really counts as outside; the earlier returns
  // leave it for others.
  e->consumed = true;
  return true;
}

node* textNode(context* c, std::string_view s) {
  node* t = c->newElement(kindText);
  t->ls.text.assign(s);
  return t;
}

namespace {

node* coverWindow(node* n) { return n->Absolute()->Top(0)->Right(0)->Bottom(0)->Left(0); }

// A default-constructed Color stands for not set, so a theme field left alone falls through to the
// second color.
Color orElse(Color c, Color d) { return c == Color{} ? d : c; }


// An element owned by another engine's arena becomes null, which popover takes as no anchor and
// tooltipBase as nothing to do.
node* sameEngine(const Element& el, context* c) { return internals::owner(el) == c->rt->arena ? nodeOf(el) : nullptr; }

}  // namespace

// ---- overlay, dialogs, popovers ----

void coreOverlay(context* c, const std::function<void()>& f) {
  if (!f) return;
  engine* e = c->rt;
  node* from = c->parent;
  node* ov = c->overlayRoot();
  uint8_t dir = ov->ls.dir;
  // Only the lowest bit follows the opening element; the other bits of the overlay root's
  // direction stay. The whole value is put back after f, so the next overlay does not inherit this
  // one's direction.
  if (from) ov->ls.dir = uint8_t((dir & ~0x1) | (from->ls.dir & 0x1));
  // The overlay root is shared, so its last child is remembered and the loop below touches only
  // the children f adds. Null means the root was empty and the loop starts at its first child.
  node* before = ov->last;
  ov->Children(f);
  ov->ls.dir = dir;
  const Theme* th = c->theme;
  for (node* ch = before ? before->next : ov->first; ch; ch = ch->next) {
    // The new children hang from the overlay root and not from the element that opened them, so a
    // subtree's own theme has to be written onto them. Text properties a child has set itself are
    // kept.
    if (th && th != c->window) {
      const textStyle* own = ch->tsOf();
      uint32_t set = own ? own->set : 0;
      if (!(set & tsColor)) ch->TextColor(th->Text);
      if (!(set & tsSize)) ch->FontSize(th->FontSize);
      if (!(set & tsFamily)) ch->Font(th->Font);
    }
    // Remembers which element had focus when the overlay first appeared, for restoreFocus.
    // try_emplace keeps the first entry when the frame runs further passes, by which time focus
    // may already be inside the overlay.
    if (!c->inert && ch->st && ch->st->born == e->frame) e->overlay.openers.try_emplace(ch->id, e->focus.focused);
  }
}

// Whether to close is decided before the panel is built, so f still runs in the closing pass and
// can see the panel's dismissed mark. The next call finds the flag false and returns null.
node* coreDialogBase(context* c, bool* open, const std::function<void(node*, node*)>& f) {
  if (!open || !*open) return nullptr;
  node* backdrop = nullptr;
  coreOverlay(c, [&] {
    backdrop = coverWindow(c->newElement(kindBox))->Justify(AlignCenter)->AlignItems(AlignCenter);
    backdrop->flags |= flagModal | flagClicks;
    bool close = escapeOn(backdrop);
    // clicked stands before the || so it runs even when Escape already decided, as the call also
    // marks the backdrop as taking clicks.
    close = clicked(backdrop) || close;
    backdrop->Children([&] {
      node* panel = c->newElement(kindBox);
      panel->role = RoleDialog;
      // Makes the panel a click target of its own, apart from the backdrop whose clicks close the
      // dialog.
      panel->flags |= flagClicks;
      if (close) {
        *open = false;
        panel->dismissed = true;
      }
      if (f) panel->Children([&] { f(backdrop, panel); });
    });
  });
  return backdrop;
}

node* popover(context* c, node* anchor, bool* open, bool modal, const std::function<void(node*)>& f) {
  if (!open || !*open) return nullptr;
  engine* e = c->rt;
  // Stamps the anchor with the frame number; showTooltip reads it and keeps the anchor's tooltip
  // hidden while its popover is open.
  if (anchor && anchor->st) anchor->st->popped = e->frame;
  node* p = nullptr;
  coreOverlay(c, [&] {
    p = c->newElement(kindBox);
    p->role = RolePopover;
    p->flags |= flagClicks;
    if (anchor) p->AttachTo(anchor, AnchorBottomStart, AnchorTopStart);
    bool close = escapeOn(p);
    // A modal popover skips this test. A press on the anchor counts as inside, so it is left to
    // the anchor's own handling instead of closing the panel here.
    if (!close && !modal) close = pressedOutside(p, anchor ? anchor->id : 0);
    if (close) {
      *open = false;
      p->dismissed = true;
    }
    // The content is built in the closing pass too, with dismissed already set on the panel.
    if (f) p->Children([&] { f(p); });
  });
  return p;
}

Element DialogBase(Context& c, bool* open, const std::function<void(Element, Element)>& f, Here at) {
  return constructing(c, at, [&](context* ic) {
    return handleOf(coreDialogBase(ic, open, [&](node* b, node* p) {
      // The lambda handed to the core is never empty itself, so an empty f from the caller has to
      // be caught here.
      if (f) f(handleOf(b), handleOf(p));
    }));
  });
}

Element PopoverBase(Context& c, const Element& anchor, bool* open, const std::function<void(Element)>& f, Here at) {
  return constructing(c, at, [&](context* ic) {
    return handleOf(popover(ic, sameEngine(anchor, ic), open, false, [&](node* p) {
      if (f) f(handleOf(p));
    }));
  });
}

// ---- tooltips ----

node* tooltipBase(context* c, node* anchor, const std::function<void(node*)>& f, bool* byFocus) {
  // Cleared before the first return, so the caller reads false whenever no tip is built.
  if (byFocus) *byFocus = false;
  if (!anchor) return nullptr;
  engine* e = c->rt;
  anchor->flags |= flagHover;
  anchor->tip = true;
  state* st = anchor->st;
  if (!st || e->closed) return nullptr;
  st->tip = true;
  // endFrame compares this list with the previous frame's to clear the mark on elements that
  // stopped asking for a tooltip.
  e->overlay.tipsNow.push_back(anchor->id);
  // Zero selects the defaults and a negative value removes both waits. Otherwise the warm span is
  // two thirds of the delay: 900 ms gives 600 ms, the same ratio as the default 600 and 400.
  // Multiplying before dividing keeps the integer result exact.
  int64_t d = c->theme ? c->theme->TooltipDelay : 0;
  if (d == 0) {
    st->tipDelay = 600ms;
    st->tipWarm = 400ms;
  } else if (d < 0) {
    st->tipDelay = st->tipWarm = Duration{};
  } else {
    st->tipDelay = Duration(d);
    st->tipWarm = Duration(d * 2 / 3);
  }
  // A press on the trigger (or inside it) hides its tooltip.
  if (st->clicks > 0) {
    e->overlay.tips.dismissed = anchor->id;
  } else {
    for (uint64_t id : e->input.downs) {
      // A press inside the popover linked to the anchor counts as one on the anchor.
      if (within(e, id, anchor->id) || (anchor->popover && within(e, id, anchor->popover->id))) {
        e->overlay.tips.dismissed = anchor->id;
        break;
      }
    }
  }
  // An inert pass records the trigger and its delays above but builds no tip.
  if (c->inert) return nullptr;
  // The dismissal is tested again because showTooltip may have made its choice earlier in this
  // pass, before the press on this anchor was recorded above.
  if (e->showTooltip(*c) != anchor->id || e->overlay.tips.dismissed == anchor->id) return nullptr;
  if (byFocus) *byFocus = e->overlay.tips.byFocus;
  node* tip = nullptr;
  coreOverlay(c, [&] {
    tip = c->newElement(kindBox)->Absolute()->IgnoreInput(true);
    tip->role = RoleTooltip;
    if (f) tip->Children([&] { f(tip); });
    // f may have attached the tip already, as node::Tooltip does; the default place is used only
    // when it has not.
    if (!tip->attach) tip->AttachTo(anchor, AnchorTop, AnchorBottom);
    // The tip stays for the rest of this pass; showTooltip sees the dismissal from the next pass
    // on.
    if (escapeOn(tip)) e->overlay.tips.dismissed = anchor->id;
  });
  return tip;
}

// Chooses the single tooltip of the window. Many triggers ask in one pass, so the first call
// decides and the others get the stored answer; deciding again would also disturb the timestamps.
uint64_t engine::showTooltip(context& cx) {
  tooltips& t = overlay.tips;
  if (t.frame == frame && t.pass == pass) return t.shown;
  Time at = cx.now;
  // Must come before shown is reset: it moves the last-shown time along while a tip is up, and the
  // warm test below measures from it.
  if (t.shown) t.lastShown = at;
  t.frame = frame;
  t.pass = pass;
  t.shown = 0;
  t.byFocus = false;
  auto candidate = [&](uint64_t id) -> state* {
    state* s = id ? states.find(id) : nullptr;
    return s && s->tip && !(s->flags & flagDisabled) ? s : nullptr;
  };
  uint64_t hv = 0;
  for (uint64_t id : input.hover)
    if (candidate(id)) {
      hv = id;
      break;
    }
  // The delay restarts only when another trigger is hovered, so moving about within one trigger
  // does not prolong the wait.
  if (hv != t.hover) {
    t.hover = hv;
    t.hoverSince = at;
  }
  // Keyboard focus: the focused element's active descendant with a tip,
  // else the focused element itself.
  uint64_t fc = 0;
  if (focus.focusVisible && windowFocused) {
    state* f = focus.focused ? states.find(focus.focused) : nullptr;
    if (f && candidate(f->activeDescendant))
      fc = f->activeDescendant;
    else if (candidate(focus.focused))
      fc = focus.focused;
  }
  if (fc != t.focus) {
    t.focus = fc;
    t.focusSince = at;
  }
  // A dismissal holds as long as the pointer or focus stays on that trigger. Once both have left
  // it is forgotten, and coming back can show the tip again.
  if (t.dismissed != hv && t.dismissed != fc) t.dismissed = 0;
  if (hv && input.pressed) t.dismissed = hv;
  auto popped = [&](uint64_t id) {
    state* s = states.find(id);
    // The previous frame counts as well, since this may run before the open popover has stamped
    // its anchor in the current one. Zero means never stamped; without that test 0 + 1 would match
    // in frame 1.
    return s && s->popped && (s->popped == frame || s->popped + 1 == frame);
  };
  if (hv && popped(hv)) t.dismissed = hv;
  if (fc && popped(fc)) t.dismissed = fc;
  bool hoverOK = hv && hv != t.dismissed;
  // Focus shows its tip without delay. It beats a hover that may also show only if it arrived at
  // the same time or later.
  if (fc && fc != t.dismissed && (!hoverOK || t.focusSince >= t.hoverSince)) {
    t.shown = fc;
    t.byFocus = true;
    return fc;
  }
  if (!hoverOK) return 0;
  state* s = states.find(hv);
  // With a warm span of 400 ms, a tip last up at 1000 ms and a new trigger hovered at 1300 ms give
  // 300, so the new tip shows at once. Once it is up, lastShown passes hoverSince and the negative
  // difference keeps it warm.
  bool warm = t.lastShown != Time{} && t.hoverSince - t.lastShown <= s->tipWarm;
  if (warm || at - t.hoverSince >= s->tipDelay) {
    t.shown = hv;
    return hv;
  }
  // A resting pointer sends no input, so a frame is booked for the moment the delay ends: hovered
  // at 2.0 s with 600 ms, that is 2.6 s.
  scheduleAt(t.hoverSince + s->tipDelay);
  return 0;
}

Element TooltipBase(Context& c, const Element& anchor, const std::function<void(Element)>& f, Here at) {
  return constructing(c, at, [&](context* ic) {
    return handleOf(tooltipBase(ic, sameEngine(anchor, ic), [&](node* t) {
      if (f) f(handleOf(t));
    }));
  });
}

node* node::Tooltip(std::string_view text) {
  // The text also serves as the description unless one is set already. Empty text returns before
  // tooltipBase, so the element is not marked as having a tip.
  if (description.empty()) description.assign(text);
  if (text.empty() || !c) return this;
  const Theme* th = c->theme;
  float s = spacing(th);
  Color bg = orElse(th->Inverse, th->Text), fg = orElse(th->InverseText, th->Background);
  node* trigger = this;
  tooltipBase(c, this, [&](node* t) {
    t->MaxWidth(80 * s)->Padding({1.25f * s, 2 * s})->Radius({1.25f * s})->Background(bg)->TextColor(fg);
    t->FontSize(th->FontSize - 1)->Shadow(0, 2, 8, 0, Color{0, 0, 0, 0x33});
    t->Children([&] { textNode(c, text); });
    t->AttachTo(trigger, AnchorTop, AnchorBottom)->Margin({0, 0, 1.5f * s, 0});
  });
  return this;
}

// ---- toasts ----

namespace {

// The time-out in force: none for a negative Timeout, 4 s for 0.
std::optional<Duration> timeoutOf(const Toast& t) {
  if (t.Timeout < Duration{}) return std::nullopt;
  if (t.Timeout == Duration{}) return Duration(4s);
  return t.Timeout;
}

// spent holds the time counted up to the last pause and at the start of the current run. After 2 s
// running, 5 s paused and 1 s running the result is 3 s.
Duration elapsed(const engine& e, const toastRec& r, Time now) {
  return r.spent + (e.overlay.toastsPaused ? Duration{} : now - r.at);
}

}  // namespace

std::string Context::AddToast(ui::Toast t) const {
  context* c = usable();
  if (!c) return {};
  engine* e = rt;
  // Counts every toast added, also those with their own ID, and supplies both the generated ID and
  // the element key.
  e->overlay.nextToast++;
  if (t.ID.empty()) t.ID = "toast-" + std::to_string(e->overlay.nextToast);
  // Copied now because t is moved into the record below.
  std::string id = t.ID;
  if (!c->inert) {
    if (!t.Title.empty()) e->announcements.push_back(t.Title);
    if (!t.Description.empty()) e->announcements.push_back(t.Description);
  }
  toastRec r{std::move(t), e->overlay.nextToast, Duration{}, c->now};
  auto it =
      std::find_if(e->overlay.toasts.begin(), e->overlay.toasts.end(), [&](const toastRec& x) { return x.t.ID == id; });
  if (it != e->overlay.toasts.end()) {
    // A toast with a known ID takes over the old one's place and key, so its element keeps its
    // identity, while its time starts again from zero. The replaced toast's OnClose is not run.
    r.key = it->key;
    *it = std::move(r);
  } else {
    e->overlay.toasts.push_back(std::move(r));
  }
  e->requestFrame();
  return id;
}

void Context::Toast(const std::string& text) const {
  ui::Toast t;
  // The text doubles as the ID, so showing the same text again replaces the toast instead of
  // stacking a second one.
  t.ID = t.Title = text;
  AddToast(std::move(t));
}

void Context::ToastAction(const std::string& text, const std::string& action, std::function<void()> onAction) const {
  ui::Toast t;
  // Shares its ID with a plain Toast of the same text, so either one replaces the other, action
  // included.
  t.ID = t.Title = text;
  t.Action = action;
  t.OnAction = std::move(onAction);
  t.Timeout = 8s;
  AddToast(std::move(t));
}

void Context::CloseToast(const std::string& id) const {
  if (usable()) rt->closeToast(id);
}

void engine::closeToast(const std::string& id) {
  // The callbacks are moved out and run after the erase, because one of them may add or close
  // toasts and so change the list being walked.
  std::vector<std::function<void()>> closes;
  std::erase_if(overlay.toasts, [&](toastRec& r) {
    // An empty id matches every toast.
    if (!id.empty() && r.t.ID != id) return false;
    closes.push_back(std::move(r.t.OnClose));
    return true;
  });
  consumed = true;
  requestFrame();
  for (auto& f : closes)
    if (f) f();
}

void engine::pauseToasts(bool paused, Time at) {
  // Without this return a repeated pause would add the same stretch to spent again, and a repeated
  // resume would drop time already run.
  if (paused == overlay.toastsPaused) return;
  for (toastRec& r : overlay.toasts) {
    if (paused)
      r.spent += at - r.at;
    else
      r.at = at;
  }
  overlay.toastsPaused = paused;
}

toastParts coreToastBase(context* c, const ui::Toast& t) {
  engine* e = c->rt;
  toastParts p;
  p.c = c;
  p.id = t.ID;
  // A listed toast is keyed by its number, which survives replacement; one that is not listed
  // falls back to its ID.
  Key key(t.ID);
  for (const toastRec& r : e->overlay.toasts) {
    if (r.t.ID != t.ID) continue;
    p.age = elapsed(*e, r, c->now);
    auto to = timeoutOf(r.t);
    p.left = to ? *to - p.age : Duration{};
    p.stopped = e->overlay.toastsPaused;
    key = Key(uint64_t(r.key));
    break;
  }
  // newElement takes up this key, so no other element may be created in between.
  c->nextKey = key;
  c->keySet = true;
  node* n = c->newElement(kindBox);
  n->role = RoleStatus;
  n->flags |= flagHover;
  // Uses the plain shortcut and not the overlay form, so Escape does not close toasts from
  // anywhere in the window.
  if (keyOn(n, 0, platform::keys::Escape, false)) e->closeToast(t.ID);
  p.Root = n;
  return p;
}

node* toastButton(context* c, const std::string& id, bool action) {
  engine* e = c->rt;
  node* b = coreButtonBase(c);
  if (!clicked(b)) return b;
  auto r = std::find_if(e->overlay.toasts.begin(), e->overlay.toasts.end(),
                        [&](const toastRec& r) { return r.t.ID == id; });
  // The toast may have gone since the button was built; then neither the action nor a close
  // happens.
  if (r == e->overlay.toasts.end()) return b;
  // A copy: the action may add or close toasts.
  std::function<void()> run = action ? r->t.OnAction : nullptr;
  if (run) run();
  // Closes by id and not through r, which the action may have invalidated by changing the list.
  e->closeToast(id);
  return b;
}

ToastParts ToastBase(Context& c, const ui::Toast& t, Here at) {
  return constructing(c, at, [&](context* ic) {
    engine* e = ic->rt;
    toastParts p = coreToastBase(ic, t);
    // The list is emptied at the first toast of a new epoch, so a position is meaningful only
    // within its own epoch; Left checks for that.
    if (e->overlay.partsEpoch != e->epoch) {
      e->overlay.parts.clear();
      e->overlay.partsEpoch = e->epoch;
    }
    e->overlay.parts.emplace_back(p);
    return ToastParts{handleOf(p.Root), int(e->overlay.parts.size()) - 1, t.ID};
  });
}

Element ToastParts::ActionButton(Context& c, Here at) const {
  return construct(c, at, [&](context* ic) { return toastButton(ic, id, true); });
}

Element ToastParts::CloseButton(Context& c, Here at) const {
  return construct(c, at, [&](context* ic) { return toastButton(ic, id, false); });
}

Duration ToastParts::Left() const {
  node* n = nodeOf(Root);
  if (!n || !n->c) return {};
  engine* e = n->c->rt;
  if (e->overlay.partsEpoch != e->epoch || pos < 0 || size_t(pos) >= e->overlay.parts.size()) return {};
  const auto* p = std::any_cast<toastParts>(&e->overlay.parts[size_t(pos)]);
  return p ? p->left : Duration{};
}

node* toastViewport(context* c, bool always, const std::function<void(node*, const std::vector<ui::Toast>&)>& f) {
  engine* e = c->rt;
  // The first viewport of a pass wins. One built by the view therefore keeps buildToasts, which
  // runs afterwards, from adding the default stack.
  if (e->overlay.toastFrame == e->frame && e->overlay.toastPass == e->pass) return nullptr;
  e->overlay.toastFrame = e->frame;
  e->overlay.toastPass = e->pass;
  Time at = c->now;
  std::vector<std::function<void()>> closes;
  std::erase_if(e->overlay.toasts, [&](toastRec& r) {
    auto to = timeoutOf(r.t);
    // Reaching the time-out exactly is enough to expire: at 4 s a default toast goes, at 3999 ms
    // it stays.
    if (!to || elapsed(*e, r, at) < *to) return false;
    closes.push_back(std::move(r.t.OnClose));
    return true;
  });
  for (auto& fn : closes)
    if (fn) fn();
  if (e->overlay.toasts.empty()) {
    // With nothing left to hover or focus, a pause would otherwise carry over to the next toast.
    e->overlay.toastsPaused = false;
    if (!always) return nullptr;
  }
  e->overlay.toastList.clear();
  // With five toasts this starts at index 2. The size is unsigned, so it is compared before
  // subtracting. The entries are copies, which lets a toast close itself while the list is being
  // walked.
  for (size_t i = e->overlay.toasts.size() > 3 ? e->overlay.toasts.size() - 3 : 0; i < e->overlay.toasts.size(); i++)
    e->overlay.toastList.push_back(e->overlay.toasts[i].t);
  node* vp = nullptr;
  coreOverlay(c, [&] {
    // A fixed key keeps the viewport's identity between passes, whatever other overlays come and
    // go before it.
    c->nextKey = Key("ruvo.toasts");
    c->keySet = true;
    vp = coverWindow(c->newElement(kindBox))->Justify(AlignEnd)->PassThrough();
  });
  bool paused = e->windowFocused && e->focus.focused && within(e, e->focus.focused, vp->id);
  for (uint64_t id : e->input.hover) paused = paused || within(e, id, vp->id);
  // Has to precede the children, as coreToastBase reads the paused state for each toast's age and
  // stopped mark.
  e->pauseToasts(paused, at);
  if (f) vp->Children([&] { f(vp, e->overlay.toastList); });
  // Books a frame for the nearest expiry, counting toasts that are not shown too: with 1 s and 3 s
  // left, it wakes in 1 s. While paused nothing can expire.
  if (!paused) {
    std::optional<Duration> soon;
    for (const toastRec& r : e->overlay.toasts) {
      auto to = timeoutOf(r.t);
      if (!to) continue;
      Duration left = *to - elapsed(*e, r, at);
      if (left > Duration{} && (!soon || left < *soon)) soon = left;
    }
    if (soon) e->scheduleAt(at + *soon);
  }
  return vp;
}

Element ToastViewportBase(Context& c, const std::function<void(Element, const std::vector<ui::Toast>&)>& f, Here at) {
  return constructing(c, at, [&](context* ic) {
    return handleOf(toastViewport(ic, true, [&](node* vp, const std::vector<ui::Toast>& list) {
      if (f) f(handleOf(vp), list);
    }));
  });
}

// The default toast stack, built after the view when it built no viewport.
void engine::buildToasts(context& cx) {
  toastViewport(&cx, false, [&](node* vp, const std::vector<ui::Toast>& list) {
    const Theme* th = cx.theme;
    float s = spacing(th);
    Color bg = orElse(th->Inverse, th->Text), fg = orElse(th->InverseText, th->Background);
    vp->Bottom(6 * s)->AlignItems(AlignCenter)->Gap(2 * s);
    for (const ui::Toast& t : list) {
      toastParts p = coreToastBase(&cx, t);
      node* n = p.Root->Row()->AlignItems(AlignCenter)->Gap(4 * s)->Padding({2.5f * s, 4 * s});
      n->Radius({2 * s})->MaxWidth(cx.w - 12 * s)->Background(bg)->TextColor(fg);
      n->Shadow(0, 6, 20, 0, Color{0, 0, 0, 0x40});
      float fade = 1;
      // Fades over the first and last 200 ms: an age of 50 ms gives 0.25, and 100 ms left gives
      // 0.5. In between, a frame is booked for the start of the fade-out. A toast that never
      // expires has left at zero and stays opaque after fading in, as does a paused one.
      if (!p.stopped) {
        if (p.age < 200ms) {
          fade = float(p.age.count()) / float(Duration(200ms).count());
          animating = true;
        } else if (p.left > Duration{} && p.left < 200ms) {
          fade = float(p.left.count()) / float(Duration(200ms).count());
          animating = true;
        } else if (p.left >= 200ms) {
          scheduleAt(cx.now + p.left - 200ms);
        }
      }
      n->Opacity(std::clamp(fade, 0.0f, 1.0f));
      n->Children([&] {
        if (!t.Description.empty()) {
          cx.newElement(kindBox)->Gap(s / 2)->Children([&] {
            textNode(&cx, t.Title)->FontWeight(600);
            Color muted = fg;
            muted.A = uint8_t(float(fg.A) * 0.75f);
            textNode(&cx, t.Description)->TextColor(muted);
          });
        } else {
          textNode(&cx, t.Title);
        }
        if (t.Action.empty()) return;
        node* b = toastButton(&cx, t.ID, true)->Padding({s, 2.5f * s})->Radius({th->Radius});
        b->Children([&] { textNode(&cx, t.Action); });
        b->TextColor(Mix(th->Accent, fg, 0.35f))->FontWeight(600);
        if (hovered(b)) {
          Color hc = fg;
          hc.A = uint8_t(float(fg.A) * 0.12f);
          b->Background(hc);
        }
      });
    }
  });
}

// ---- alert dialog ----

int coreAlertDialog(context* c, bool* open, const std::string& title, const std::string& message,
                    const std::vector<std::string>& buttons) {
  if (!open || !*open) return -1;
  engine* e = c->rt;
  const Theme* th = c->theme;
  float s = spacing(th), W = c->w;
  int result = -1;
  bool dismissed = false;
  coreOverlay(c, [&] {
    node* backdrop = coverWindow(c->newElement(kindBox))->Justify(AlignCenter)->AlignItems(AlignCenter);
    backdrop->Background(Color{0, 0, 0, 102});
    // Unlike coreDialogBase, the backdrop does not ask for clicks, so only a button or Escape ends
    // the dialog.
    backdrop->flags |= flagModal;
    dismissed = escapeOn(backdrop);
    backdrop->Children([&] {
      // With spacing 4, a window 800 wide gives a minimum of 300; in one 300 wide the limit of 260
      // takes over, so the minimum never exceeds the maximum.
      node* panel = c->newElement(kindBox)->MinWidth(std::min(75 * s, W - 10 * s))->MaxWidth(W - 10 * s);
      panel->Padding({5 * s})->Gap(3 * s)->Radius({2.5f * s})->Background(th->Background);
      panel->Shadow(0, 10, 30, 0, Color{0, 0, 0, 77});
      panel->role = RoleAlertDialog;
      panel->Label(title);
      panel->description = message;
      panel->Children([&] {
        // Zero width with a full minimum lets the text fill the panel and wrap there without its
        // length widening the panel.
        textNode(c, title)->FontWeight(700)->FontSize(th->FontSize + 1)->Width(0)->MinWidthPercent(100);
        if (!message.empty()) textNode(c, message)->TextColor(th->TextMuted)->Width(0)->MinWidthPercent(100);
        node* row = c->newElement(kindBox)->Row()->Wrap()->Gap(2 * s)->Justify(AlignEnd)->Margin({2 * s, 0, 0, 0});
        row->Children([&] {
          for (size_t i = 0; i < buttons.size(); i++) {
            bool last = i + 1 == buttons.size();
            node* b = button(c, buttons[i], last ? 1 : 0)->MaxWidthPercent(100);
            if (last) b->AutoFocus();
            // clicked comes first so it is called for each button; the first one clicked keeps the
            // answer.
            if (clicked(b) && result == -1) result = int(i);
          }
        });
      });
    });
  });
  // A button chosen in the same pass takes precedence over Escape.
  if (dismissed && result == -1) result = -2;
  if (result != -1) {
    *open = false;
    e->consumed = true;
  }
  return result;
}

int AlertDialog(Context& c, bool* open, const std::string& title, const std::string& message,
                const std::vector<std::string>& buttons) {
  // Checked here because a zero result would read as the first button.
  context* ic = internals::usable(c);
  if (!ic) return -1;
  return coreAlertDialog(ic, open, title, message, buttons);
}

// ---- frame-loop hooks ----

void overlayGroup::afterView(engine& rt) {
  rt.buildToasts(rt.c);
  if (menu.drawn && menu.drawn->edit && drawnHooks.drawEdit) drawnHooks.drawEdit(&rt);
}

void overlayGroup::afterPass(engine& rt) { rt.resolveMenu(); }

void overlayGroup::endFrame(engine& rt) {
  rt.showMenu();
  // Sorted for the binary search below. An id recorded in several passes may occur twice, which
  // does not matter to the search.
  std::sort(tipsNow.begin(), tipsNow.end());
  for (uint64_t id : tipsBefore) {
    if (std::binary_search(tipsNow.begin(), tipsNow.end(), id)) continue;
    if (state* st = rt.states.find(id)) st->tip = false;
  }
  // This frame's ids become the list to compare with next time; the old list is then emptied for
  // reuse.
  std::swap(tipsBefore, tipsNow);
  tipsNow.clear();
}

void overlayGroup::restoreFocus(engine& rt) {
  if (openers.empty()) return;
  // Of the closed overlays' openers, one built in the last pass is preferred
  // (one that was not loses focus at once); the lowest overlay id breaks
  // ties so the choice does not hang on the table's order.
  uint64_t from = 0, to = 0;
  bool toBuilt = false;
  for (auto [id, opener] : openers) {
    // An overlay that still has a state is still open, so its opener is not wanted yet.
    if (rt.states.find(id)) continue;
    state* o = opener ? rt.states.find(opener) : nullptr;
    if (!o) continue;
    bool built = o->seen == rt.frame && o->pass == rt.pass;
    // The first opener found is taken, then replaced by one that was built, or by a lower overlay
    // id when both are equal in that. If overlay 7's opener was not built and 9's was, 9 wins; if
    // both were, 7 does.
    if (!to || (built && !toBuilt) || (built == toBuilt && id < from)) from = id, to = opener, toBuilt = built;
  }
  std::erase_if(openers, [&](const auto& kv) { return rt.states.find(kv.first) == nullptr; });
  // Focus moves only when the focused element itself has gone; focus that has been moved
  // elsewhere, or cleared, is left alone.
  if (to && rt.focus.focused && !rt.states.find(rt.focus.focused)) rt.focus.focused = to;
}

}  // namespace ruvo::ui
