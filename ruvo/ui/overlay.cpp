// Dialogs, popovers, tooltips, toasts and menus of the engine.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "ruvo/menu.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

using namespace std::chrono_literals;



float spacing(const Theme* th) { return th && th->Spacing > 0 ? th->Spacing : 4; }

// Whether the element id is the ancestor or one of its descendants, by the
// parents the last commit recorded.
bool within(engine* e, uint64_t id, uint64_t ancestor) {
  for (int i = 0; id && i < 1000; i++) {
    if (id == ancestor) return true;
    state* s = e->states.find(id);
    if (!s) return false;
    id = s->parent;
  }
  return false;
}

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

// Whether the latest press of the gesture fell outside the element (and
// outside also, when given); never for an element built in this frame.
bool pressedOutside(node* n, uint64_t also) {
  engine* e = n->c->rt;
  if (e->input.downs.empty() || !n->st) return false;
  uint64_t from = e->input.downs.back();
  if (within(e, from, n->id) || (also && within(e, from, also))) return false;
  if (n->st->born == e->frame) return false;
  e->consumed = true;
  return true;
}

node* textNode(context* c, std::string_view s) {
  node* t = c->newElement(kindText);
  t->ls.text.assign(s);
  return t;
}

node* coverWindow(node* n) { return n->Absolute()->Top(0)->Right(0)->Bottom(0)->Left(0); }

Color orElse(Color c, Color d) { return c == Color{} ? d : c; }


node* sameEngine(const Element& el, context* c) { return internals::owner(el) == c->rt->arena ? el.resolve() : nullptr; }

}  // namespace

// ---- overlay, dialogs, popovers ----

void coreOverlay(context* c, const std::function<void()>& f) {
  if (!f) return;
  engine* e = c->rt;
  node* from = c->parent;
  node* ov = c->overlayRoot();
  uint8_t dir = ov->ls.dir;
  if (from) ov->ls.dir = uint8_t((dir & ~0x1) | (from->ls.dir & 0x1));
  node* before = ov->last;
  ov->Children(f);
  ov->ls.dir = dir;
  const Theme* th = c->theme;
  for (node* ch = before ? before->next : ov->first; ch; ch = ch->next) {
    if (th && th != c->window) {
      const textStyle* own = ch->tsOf();
      uint32_t set = own ? own->set : 0;
      if (!(set & tsColor)) ch->TextColor(th->Text);
      if (!(set & tsSize)) ch->FontSize(th->FontSize);
      if (!(set & tsFamily)) ch->Font(th->Font);
    }
    if (!c->inert && ch->st && ch->st->born == e->frame) e->overlay.openers.try_emplace(ch->id, e->focus.focused);
  }
}

node* coreDialogBase(context* c, bool* open, const std::function<void(node*, node*)>& f) {
  if (!open || !*open) return nullptr;
  node* backdrop = nullptr;
  coreOverlay(c, [&] {
    backdrop = coverWindow(c->newElement(kindBox))->Justify(AlignCenter)->AlignItems(AlignCenter);
    backdrop->flags |= flagModal | flagClicks;
    bool close = escapeOn(backdrop);
    close = clicked(backdrop) || close;
    backdrop->Children([&] {
      node* panel = c->newElement(kindBox);
      panel->role = RoleDialog;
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
  if (anchor && anchor->st) anchor->st->popped = e->frame;
  node* p = nullptr;
  coreOverlay(c, [&] {
    p = c->newElement(kindBox);
    p->role = RolePopover;
    p->flags |= flagClicks;
    if (anchor) p->AttachTo(anchor, AnchorBottomStart, AnchorTopStart);
    bool close = escapeOn(p);
    if (!close && !modal) close = pressedOutside(p, anchor ? anchor->id : 0);
    if (close) {
      *open = false;
      p->dismissed = true;
    }
    if (f) p->Children([&] { f(p); });
  });
  return p;
}

Element DialogBase(Context& c, bool* open, const std::function<void(Element, Element)>& f, Here at) {
  return constructing(c, at, [&](context* ic) {
    return handleOf(coreDialogBase(ic, open, [&](node* b, node* p) {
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
  if (byFocus) *byFocus = false;
  if (!anchor) return nullptr;
  engine* e = c->rt;
  anchor->flags |= flagHover;
  anchor->tip = true;
  state* st = anchor->st;
  if (!st || e->closed) return nullptr;
  st->tip = true;
  e->overlay.tipsNow.push_back(anchor->id);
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
      if (within(e, id, anchor->id) || (anchor->popover && within(e, id, anchor->popover->id))) {
        e->overlay.tips.dismissed = anchor->id;
        break;
      }
    }
  }
  if (c->inert) return nullptr;
  if (e->showTooltip(*c) != anchor->id || e->overlay.tips.dismissed == anchor->id) return nullptr;
  if (byFocus) *byFocus = e->overlay.tips.byFocus;
  node* tip = nullptr;
  coreOverlay(c, [&] {
    tip = c->newElement(kindBox)->Absolute()->IgnoreInput(true);
    tip->role = RoleTooltip;
    if (f) tip->Children([&] { f(tip); });
    if (!tip->attach) tip->AttachTo(anchor, AnchorTop, AnchorBottom);
    if (escapeOn(tip)) e->overlay.tips.dismissed = anchor->id;
  });
  return tip;
}

uint64_t engine::showTooltip(context& cx) {
  tooltips& t = overlay.tips;
  if (t.frame == frame && t.pass == pass) return t.shown;
  Time at = cx.now;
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
  if (t.dismissed != hv && t.dismissed != fc) t.dismissed = 0;
  if (hv && input.pressed) t.dismissed = hv;
  auto popped = [&](uint64_t id) {
    state* s = states.find(id);
    return s && s->popped && (s->popped == frame || s->popped + 1 == frame);
  };
  if (hv && popped(hv)) t.dismissed = hv;
  if (fc && popped(fc)) t.dismissed = fc;
  bool hoverOK = hv && hv != t.dismissed;
  if (fc && fc != t.dismissed && (!hoverOK || t.focusSince >= t.hoverSince)) {
    t.shown = fc;
    t.byFocus = true;
    return fc;
  }
  if (!hoverOK) return 0;
  state* s = states.find(hv);
  bool warm = t.lastShown != Time{} && t.hoverSince - t.lastShown <= s->tipWarm;
  if (warm || at - t.hoverSince >= s->tipDelay) {
    t.shown = hv;
    return hv;
  }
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

Duration elapsed(const engine& e, const toastRec& r, Time now) {
  return r.spent + (e.overlay.toastsPaused ? Duration{} : now - r.at);
}

}  // namespace

std::string Context::AddToast(ui::Toast t) const {
  context* c = usable();
  if (!c) return {};
  engine* e = rt;
  e->overlay.nextToast++;
  if (t.ID.empty()) t.ID = "toast-" + std::to_string(e->overlay.nextToast);
  std::string id = t.ID;
  if (!c->inert) {
    if (!t.Title.empty()) e->announcements.push_back(t.Title);
    if (!t.Description.empty()) e->announcements.push_back(t.Description);
  }
  toastRec r{std::move(t), e->overlay.nextToast, Duration{}, c->now};
  auto it =
      std::find_if(e->overlay.toasts.begin(), e->overlay.toasts.end(), [&](const toastRec& x) { return x.t.ID == id; });
  if (it != e->overlay.toasts.end()) {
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
  t.ID = t.Title = text;
  AddToast(std::move(t));
}

void Context::ToastAction(const std::string& text, const std::string& action, std::function<void()> onAction) const {
  ui::Toast t;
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
  std::vector<std::function<void()>> closes;
  std::erase_if(overlay.toasts, [&](toastRec& r) {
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
  c->nextKey = key;
  c->keySet = true;
  node* n = c->newElement(kindBox);
  n->role = RoleStatus;
  n->flags |= flagHover;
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
  if (r == e->overlay.toasts.end()) return b;
  // A copy: the action may add or close toasts.
  std::function<void()> run = action ? r->t.OnAction : nullptr;
  if (run) run();
  e->closeToast(id);
  return b;
}

ToastParts ToastBase(Context& c, const ui::Toast& t, Here at) {
  return constructing(c, at, [&](context* ic) {
    engine* e = ic->rt;
    toastParts p = coreToastBase(ic, t);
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
  node* n = Root.resolve();
  if (!n || !n->c) return {};
  engine* e = n->c->rt;
  if (e->overlay.partsEpoch != e->epoch || pos < 0 || size_t(pos) >= e->overlay.parts.size()) return {};
  const auto* p = std::any_cast<toastParts>(&e->overlay.parts[size_t(pos)]);
  return p ? p->left : Duration{};
}

node* toastViewport(context* c, bool always, const std::function<void(node*, const std::vector<ui::Toast>&)>& f) {
  engine* e = c->rt;
  if (e->overlay.toastFrame == e->frame && e->overlay.toastPass == e->pass) return nullptr;
  e->overlay.toastFrame = e->frame;
  e->overlay.toastPass = e->pass;
  Time at = c->now;
  std::vector<std::function<void()>> closes;
  std::erase_if(e->overlay.toasts, [&](toastRec& r) {
    auto to = timeoutOf(r.t);
    if (!to || elapsed(*e, r, at) < *to) return false;
    closes.push_back(std::move(r.t.OnClose));
    return true;
  });
  for (auto& fn : closes)
    if (fn) fn();
  if (e->overlay.toasts.empty()) {
    e->overlay.toastsPaused = false;
    if (!always) return nullptr;
  }
  e->overlay.toastList.clear();
  for (size_t i = e->overlay.toasts.size() > 3 ? e->overlay.toasts.size() - 3 : 0; i < e->overlay.toasts.size(); i++)
    e->overlay.toastList.push_back(e->overlay.toasts[i].t);
  node* vp = nullptr;
  coreOverlay(c, [&] {
    c->nextKey = Key("ruvo.toasts");
    c->keySet = true;
    vp = coverWindow(c->newElement(kindBox))->Justify(AlignEnd)->PassThrough();
  });
  bool paused = e->windowFocused && e->focus.focused && within(e, e->focus.focused, vp->id);
  for (uint64_t id : e->input.hover) paused = paused || within(e, id, vp->id);
  e->pauseToasts(paused, at);
  if (f) vp->Children([&] { f(vp, e->overlay.toastList); });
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
    backdrop->flags |= flagModal;
    dismissed = escapeOn(backdrop);
    backdrop->Children([&] {
      node* panel = c->newElement(kindBox)->MinWidth(std::min(75 * s, W - 10 * s))->MaxWidth(W - 10 * s);
      panel->Padding({5 * s})->Gap(3 * s)->Radius({2.5f * s})->Background(th->Background);
      panel->Shadow(0, 10, 30, 0, Color{0, 0, 0, 77});
      panel->role = RoleAlertDialog;
      panel->Label(title);
      panel->description = message;
      panel->Children([&] {
        textNode(c, title)->FontWeight(700)->FontSize(th->FontSize + 1)->Width(0)->MinWidthPercent(100);
        if (!message.empty()) textNode(c, message)->TextColor(th->TextMuted)->Width(0)->MinWidthPercent(100);
        node* row = c->newElement(kindBox)->Row()->Wrap()->Gap(2 * s)->Justify(AlignEnd)->Margin({2 * s, 0, 0, 0});
        row->Children([&] {
          for (size_t i = 0; i < buttons.size(); i++) {
            bool last = i + 1 == buttons.size();
            node* b = button(c, buttons[i], last ? 1 : 0)->MaxWidthPercent(100);
            if (last) b->AutoFocus();
            if (clicked(b) && result == -1) result = int(i);
          }
        });
      });
    });
  });
  if (dismissed && result == -1) result = -2;
  if (result != -1) {
    *open = false;
    e->consumed = true;
  }
  return result;
}

int AlertDialog(Context& c, bool* open, const std::string& title, const std::string& message,
                const std::vector<std::string>& buttons) {
  context* ic = internals::usable(c);
  if (!ic) return -1;
  return coreAlertDialog(ic, open, title, message, buttons);
}

// ---- menus ----

std::string accelerator(platform::Modifiers mods, platform::Key key) {
  std::string name = keyName(key);
  if (name.empty()) return "";
  std::string s;
  if (mods & platform::ModCommand) s += "Super+";
  if (mods & platform::ModControl) s += "Ctrl+";
  if (mods & platform::ModOption) s += "Alt+";
  if (mods & platform::ModShift) s += "Shift+";
  return s + name;
}

namespace {

std::shared_ptr<platform::MenuItem> addItem(Menu& m, MenuItem& it, platform::MenuItemType type) {
  menuRun* r = m.run;
  it.run = r;
  it.seq = ++r->seq;
  if (!r->collect) return nullptr;
  auto p = std::make_shared<platform::MenuItem>();
  p->ID = it.seq;
  p->Type = type;
  p->Label = it.label;
  if (m.menu) m.menu->Items.push_back(p);
  r->labels.push_back(it.label);
  r->keys.emplace_back();
  r->items.push_back(p);
  it.p = p;
  return p;
}

// Whether an item (number, label, key) is the one named by (seq, label, key).
bool sameItem(int seq, const std::string& label, const std::string& key, const menuRef& r) {
  if (!r.key.empty() || !key.empty()) return r.key == key;
  return r.seq == seq && r.label == label;
}

}  // namespace

MenuItem& Menu::Item(std::string_view label) {
  MenuItem& it = run->made.emplace_back();
  it.label.assign(label);
  addItem(*this, it, platform::MenuItemType::Normal);
  return it;
}

void Menu::Separator() {
  MenuItem& it = run->made.emplace_back();
  addItem(*this, it, platform::MenuItemType::Separator);
}

MenuItem& Menu::Submenu(std::string_view label, const std::function<void(Menu&)>& f) {
  MenuItem& it = run->made.emplace_back();
  it.label.assign(label);
  it.sub = true;
  auto p = addItem(*this, it, platform::MenuItemType::Submenu);
  ui::Menu sub = *this;
  sub.menu = nullptr;
  if (p) sub.menu = p->Submenu = std::make_shared<platform::Menu>();
  if (f) f(sub);
  return it;
}

Menu& Menu::MaxWidth(float w) {
  if (run->collect && menu) run->widths.emplace_back(menu.get(), std::max(w, 0.0f));
  return *this;
}

MenuItem& MenuItem::Disabled(bool v) {
  disabled = v;
  if (p) p->Enabled = !v;
  return *this;
}
MenuItem& MenuItem::Checked(bool v) {
  if (p && !sub) {
    p->Type = platform::MenuItemType::Checkbox;
    p->Checked = v;
  }
  return *this;
}
MenuItem& MenuItem::Radio(bool v) {
  if (p && !sub) {
    p->Type = platform::MenuItemType::Radio;
    p->Checked = v;
  }
  return *this;
}
MenuItem& MenuItem::Icon(const std::shared_ptr<ruvo::MenuIcon>& icon) {
  if (p && icon) p->Icon = PlatformMenuIcon(icon);
  return *this;
}
MenuItem& MenuItem::IconColor(Color c) {
  if (p) p->IconColor = platform::Color{c.R, c.G, c.B, c.A};
  return *this;
}
MenuItem& MenuItem::Tooltip(std::string_view text) {
  if (p) p->ToolTip.assign(text);
  return *this;
}
MenuItem& MenuItem::Shortcut(platform::Modifiers mods, platform::Key k) {
  if (p) p->Accelerator = accelerator(mods, k);
  return *this;
}
MenuItem& MenuItem::Subtitle(std::string_view text) {
  if (p) p->Subtitle.assign(text);
  return *this;
}
MenuItem& MenuItem::ID(std::string_view k) {
  key.assign(k);
  if (run && run->collect && seq >= 1 && size_t(seq) <= run->keys.size()) run->keys[size_t(seq - 1)] = key;
  return *this;
}
MenuItem& MenuItem::Danger() {
  danger = true;
  return *this;
}
MenuItem& MenuItem::Trailing(std::string_view text) {
  trailing.assign(text);
  return *this;
}

bool MenuItem::Chosen() {
  if (!run || run->collect || disabled || sub) return false;
  if (!sameItem(seq, label, key, {run->choice, run->label, run->key})) return false;
  run->chosen = true;
  return true;
}

bool MenuItem::Highlighted() const {
  if (!run) return false;
  for (const menuRef& r : run->highlighted)
    if (sameItem(seq, label, key, r)) return true;
  return false;
}

ui::MenuPresentation Context::MenuPresentation() const { return usable() ? rt->overlay.menuPresentation : MenuNative; }

namespace {

void drawnMenuBegin(node* n, menuRun& run);
bool drawnMenuBuilt(node* n, const std::shared_ptr<platform::Menu>& items, const menuRun& run,
                    const MenuFunc& f);

// The drawn-menu steps, installed by the first use of drawn menus in the
// process.
struct drawnMenuHooks {
  void (*begin)(node*, menuRun&) = nullptr;
  bool (*built)(node*, const std::shared_ptr<platform::Menu>&, const menuRun&, const MenuFunc&) = nullptr;
};
drawnMenuHooks drawnHooks;
std::once_flag drawnOnce;

void installDrawnMenus() {
  std::call_once(drawnOnce, [] {
    drawnHooks.begin = drawnMenuBegin;
    drawnHooks.built = drawnMenuBuilt;
  });
}

state* stateOf(engine* e, uint64_t id) { return id ? e->states.find(id) : nullptr; }

// A choose run: the callback runs again and the picked item answers Chosen.
void chooseRun(engine* e, const MenuFunc& f, int choice, const std::string& label, const std::string& key,
               uint64_t text) {
  menuRun run;
  run.choice = choice;
  run.label = label;
  run.key = key;
  ui::Menu b;
  b.run = &run;
  b.rt = e;
  b.text = stateOf(e, text);
  f(b);
  if (run.chosen) e->consumed = true;
}

void openDrawnMenu(engine* e, node* n) {
  menuState& m = e->overlay.menu;
  auto d = std::make_unique<drawnMenu>();
  d->id = n->id;
  d->text = m.text;
  d->below = m.below;
  d->dx = m.x - n->st->world.X;
  d->dy = m.y - n->st->world.Y;
  d->opened = e->frame;
  d->levels.push_back({0, 0, m.key, m.last});
  d->focus = 0;
  m.drawn = std::move(d);
}

// Builds the drawn menu of n while it is open: a collect run, then the panel.
void drawMenuWith(node* n, const MenuFunc& f) {
  engine* e = n->c->rt;
  drawnMenu* d = e->overlay.menu.drawn.get();
  if (!d || d->id != n->id || !n->st || e->closing || n->c->inert || !drawnHooks.begin) return;
  d->built = e->frame;
  d->pass = e->pass;
  if (disabled(n)) {
    e->overlay.menu.drawn.reset();
    return;
  }
  menuRun run;
  drawnHooks.begin(n, run);
  ui::Menu b;
  b.run = &run;
  b.menu = std::make_shared<platform::Menu>();
  b.rt = e;
  b.text = stateOf(e, d->text);
  f(b);
  drawnHooks.built(n, b.menu, run, f);
}

void drawnMenuBegin(node* n, menuRun& run) {
  run.collect = true;
  run.highlighted = n->c->rt->overlay.menu.drawn->highlighted;
}

// menuGap: the margin between the trigger and a panel placed below, above
// or beside it.
void menuGap(node* panel, Anchor at, Anchor self, float gap) {
  bool rtl = panel->ls.dir & 0x1;
  auto col = [&](Anchor a) {  // 0 left, 1 centre, 2 right
    if (a >= AnchorTopStart && a <= AnchorBottomStart) return rtl ? 2 : 0;
    if (a >= AnchorTopEnd) return rtl ? 0 : 2;
    return int(a % 3);
  };
  auto row = [&](Anchor a) {  // 0 top, 1 middle, 2 bottom
    if (a >= AnchorTopStart) return int((a - AnchorTopStart) % 3);
    return int(a / 3);
  };
  if (row(at) == 2 && row(self) == 0)
    panel->Margin({gap, 0, 0, 0});
  else if (row(at) == 0 && row(self) == 2)
    panel->Margin({0, 0, gap, 0});
  else if (col(at) == 2 && col(self) == 0)
    panel->Margin({0, 0, 0, gap});
  else if (col(at) == 0 && col(self) == 2)
    panel->Margin({0, gap, 0, 0});
}

// The panels of the open drawn menu of n (the root and each open submenu)
// and their items; closes levels or the menu and delivers a choice as the
// pointer and keys ask. False when the menu closed.
bool drawnMenuBuilt(node* n, const std::shared_ptr<platform::Menu>& items, const menuRun& run,
                    const MenuFunc& f) {
  engine* e = n->c->rt;
  context* c = n->c;
  menuState& m = e->overlay.menu;
  drawnMenu* d = m.drawn.get();
  bool any = std::any_of(items->Items.begin(), items->Items.end(), [](const auto& it) {
    return it->Visible && it->Type != platform::MenuItemType::Separator;
  });
  if (!any || d->levels.empty()) {
    m.drawn.reset();
    return false;
  }
  d->items = items;
  n->st->popped = e->frame;
  const Theme* th = c->theme;
  float s = spacing(th);
  auto widthOf = [&](const platform::Menu* pm) {
    float w = 0;
    for (const auto& [menu, mw] : run.widths)
      if (menu == pm) w = mw;
    return w;
  };
  auto keyOf = [&](const platform::MenuItem* it) -> const std::string& { return run.keys[size_t(it->ID - 1)]; };
  struct row {
    node* n;
    const platform::MenuItem* item;
  };
  struct level {
    node* panel = nullptr;
    std::vector<row> rows;
  };
  std::vector<level> built;
  const platform::MenuItem* chosen = nullptr;
  bool closed = false;
  const platform::Menu* pm = items.get();
  node* target = n;
  float width = widthOf(pm);

  // Opens the submenu of the item at level lv (the first item highlighted
  // when first), which is built later in this pass.
  auto openSub = [&](size_t lv, uint64_t item, bool first) {
    d->levels.resize(lv + 1);
    d->levels[lv].hi = item;
    d->levels.push_back({item, 0, first, false});
    if (first) d->focus = int(lv + 1);
    e->consumed = true;
  };
  auto closeLevel = [&](size_t lv) {
    d->levels.resize(lv);
    d->focus = int(lv) - 1;
    e->consumed = true;
  };

  for (size_t lv = 0; lv < d->levels.size() && !closed; lv++) {
    if (lv > 0) {
      const std::vector<row>& above = built[lv - 1].rows;
      auto from = std::find_if(above.begin(), above.end(), [&](const row& r) { return r.n->id == d->levels[lv].sub; });
      if (from == above.end() || disabled(from->n) || !from->item->Submenu) {
        d->levels.resize(lv);
        break;
      }
      pm = from->item->Submenu.get();
      target = from->n;
      if (float w = widthOf(pm); w > 0) width = w;
    }
    level& b = built.emplace_back();
    uint64_t openItem = 0;
    coreOverlay(c, [&] {
      Anchor at = AnchorTopEnd, self = AnchorTopStart;
      if (lv == 0 && !d->below) {
        c->nextKey = Key(uint64_t(positionalID(n->id, 0, kindBox)));
        c->keySet = true;
        node* a = c->newElement(kindBox)->Size(0, 0)->AttachTo(n, AnchorTopLeft, AnchorTopLeft);
        a->Margin({d->dy, 0, 0, d->dx});
        target = a;
        at = AnchorTopStart;
      } else if (lv == 0) {
        at = AnchorBottomStart;
        if (d->attach) {
          at = Anchor((d->attach - 1) / 15);
          self = Anchor((d->attach - 1) % 15);
        }
      }
      c->nextKey = Key(uint64_t(positionalID(n->id, lv + 1, kindBox)));
      c->keySet = true;
      node* panel = b.panel = c->newElement(kindBox)->AttachTo(target, at, self);
      if (lv == 0 && d->below) menuGap(panel, at, self, s);
      if (lv > 0) panel->Margin({-(s + 1), 0, 0, 0})->Label(target->label);
      panel->role = RoleMenu;
      panel->widget = "PopoverMenu";
      panel->flags |= flagClicks | flagFocusable | flagHover | flagTypeAhead;
      panel->FocusRing(false)->Padding({s})->Radius({th->Radius})->Background(th->Background);
      panel->Border(1, th->Border)->Shadow(0, 4, 16, 0, Color{0, 0, 0, 0x33});
      if (width > 0) panel->Width(width);
      if (d->panel) d->panel(panel);
      const menuLevel& L = d->levels[lv];
      uint64_t shownSub = lv + 1 < d->levels.size() ? d->levels[lv + 1].sub : 0;
      panel->Children([&] {
        for (const auto& it : pm->Items) {
          if (!it->Visible) continue;
          if (it->Type == platform::MenuItemType::Separator) {
            node* sep = c->newElement(kindBox)->Height(1)->Margin({s / 2, 0})->Background(th->Border);
            sep->role = RoleSeparator;
            continue;
          }
          if (!keyOf(it.get()).empty()) {
            c->nextKey = Key(keyOf(it.get()));
            c->keySet = true;
          }
          node* r = c->newElement(kindBox)->Row()->AlignItems(AlignCenter)->Gap(2 * s)->Padding({s, 2 * s});
          r->Radius({th->Radius})->Label(it->Label)->Disabled(!it->Enabled);
          r->flags |= flagClicks | flagHover;
          r->role = it->Type == platform::MenuItemType::Checkbox ? RoleMenuItemCheckbox
                    : it->Type == platform::MenuItemType::Radio  ? RoleMenuItemRadio
                                                                 : RoleMenuItem;
          if (r->role != RoleMenuItem) r->checked = it->Checked ? 2 : 1;
          if (r->id == L.hi) {
            r->highlighted = true;
            r->Background(th->Accent)->TextColor(th->AccentText);
          }
          bool sub = it->Type == platform::MenuItemType::Submenu;
          if (sub) r->Expanded(r->id == shownSub);
          r->Children([&] {
            textNode(c, it->LabelWithSubtitle())->Grow(1);
            Color muted = r->highlighted ? th->AccentText : th->TextMuted;
            if (!it->Accelerator.empty()) textNode(c, it->Accelerator)->TextColor(muted);
            if (sub) textNode(c, (r->ls.dir & 0x1) ? "\u2039" : "\u203a")->TextColor(muted);
          });
          b.rows.push_back({r, it.get()});
          if (disabled(r) || !clicked(r)) continue;
          if (sub) {
            if (r->id != shownSub) openItem = r->id;
          } else if (!chosen) {
            chosen = it.get();
            const nodeOverlay* o = r->sideOf<nodeOverlay>();
            if (!(o && o->keepOpen)) closed = true;
          }
        }
      });
    });
    if (closed) break;
    for (size_t k = 0; k < b.rows.size(); k++) b.rows[k].n->PositionInSet(int(k + 1), int(b.rows.size()));
    if (openItem) openSub(lv, openItem, false);

    // The highlight among the enabled items, picked again when it is on a
    // disabled item or a first or last item was asked for.
    menuLevel& L = d->levels[lv];
    std::vector<row> enabled;
    for (const row& r : b.rows)
      if (!disabled(r.n)) enabled.push_back(r);
    bool onDisabled = std::any_of(b.rows.begin(), b.rows.end(), [&](const row& r) { return r.n->id == L.hi && disabled(r.n); });
    if (onDisabled || L.first || L.last) {
      uint64_t pick = enabled.empty() ? 0 : L.last ? enabled.back().n->id : enabled.front().n->id;
      L.first = L.last = false;
      if (L.hi != pick) e->consumed = true;
      L.hi = pick;
    }

    // Keys of the level, acting while its panel has focus; every key is
    // registered in every pass and at most one acts.
    using namespace platform::keys;
    bool rtl = b.panel->ls.dir & 0x1;
    bool down = keyOn(b.panel, 0, Down, false), up = keyOn(b.panel, 0, Up, false);
    bool home = keyOn(b.panel, 0, Home, false), end = keyOn(b.panel, 0, End, false);
    bool in = keyOn(b.panel, 0, rtl ? Left : Right, false), out = keyOn(b.panel, 0, rtl ? Right : Left, false);
    bool enter = keyOn(b.panel, 0, Enter, false), space = keyOn(b.panel, 0, Space, false);
    bool tab = keyOn(b.panel, 0, Tab, false), backTab = keyOn(b.panel, platform::ModShift, Tab, false);
    bool escape = escapeOn(b.panel);
    auto cur = std::find_if(enabled.begin(), enabled.end(), [&](const row& r) { return r.n->id == L.hi; });
    bool none = cur == enabled.end();
    size_t i = none ? 0 : size_t(cur - enabled.begin());
    auto highlight = [&](uint64_t id) {
      L.hi = id;
      d->levels.resize(lv + 1);
      d->focus = int(lv);
      e->consumed = true;
    };
    bool onSub = !none && cur->item->Type == platform::MenuItemType::Submenu;
    if (!enabled.empty() && down) {
      highlight(enabled[none ? 0 : (i + 1) % enabled.size()].n->id);
    } else if (!enabled.empty() && up) {
      highlight(enabled[none ? enabled.size() - 1 : (i + enabled.size() - 1) % enabled.size()].n->id);
    } else if (!enabled.empty() && home) {
      highlight(enabled.front().n->id);
    } else if (!enabled.empty() && end) {
      highlight(enabled.back().n->id);
    } else if (in && onSub) {
      openSub(lv, cur->n->id, true);
    } else if (out && lv > 0) {
      closeLevel(lv);
    } else if ((enter || space) && !none) {
      if (onSub) {
        openSub(lv, cur->n->id, true);
      } else {
        chosen = cur->item;
        closed = true;
      }
    } else if (tab || backTab) {
      closed = true;
    } else if (escape) {
      if (lv == 0)
        closed = true;
      else
        closeLevel(lv);
    }
  }
  if (!closed && !built.empty() && e->frame != d->opened) {
    // A press outside every panel of the menu closes it.
    if (!e->input.downs.empty()) {
      uint64_t from = e->input.downs.back();
      bool inside = std::any_of(built.begin(), built.end(), [&](const level& b) { return within(e, from, b.panel->id); });
      if (!inside && pressedOutside(built[0].panel, 0)) closed = true;
    }
  }
  if (closed) {
    m.drawn.reset();
    e->consumed = true;
  } else {
    if (d->focus >= 0 && size_t(d->focus) < built.size()) {
      e->focus.focused = built[size_t(d->focus)].panel->id;
      d->focus = -1;
    }
    if (d->below) n->Expanded(true);
    std::vector<menuRef> path;
    for (size_t lv = 0; lv < built.size() && lv < d->levels.size(); lv++)
      for (const row& r : built[lv].rows)
        if (r.n->id == d->levels[lv].hi) {
          path.push_back({int(r.item->ID), r.item->Label, keyOf(r.item)});
          built[lv].panel->ActiveDescendant(r.n);
        }
    if (path != d->highlighted) {
      d->highlighted = std::move(path);
      e->consumed = true;
    }
  }
  if (chosen) chooseRun(e, f, int(chosen->ID), chosen->Label, keyOf(chosen), 0);
  return !closed;
}

// Handles this pass's request for n's menu and builds it: a native menu waits
// for the end of the frame; a drawn one is built in the overlay every pass
// while it is open.
void buildMenu(node* n, bool button, bool drawn, const MenuFunc& f, uint8_t attach = 0,
               std::function<void(node*)> panel = nullptr) {
  if (!f || !n->c) return;
  engine* e = n->c->rt;
  menuState& m = e->overlay.menu;
  if (m.asked != n->id || m.button != button) {
    if (m.chosen == n->id && m.chosenButton == button) chooseRun(e, f, m.choice, m.label, m.chosenKey, m.chosenText);
  } else {
    m.asked = 0;
    if (!n->st || e->closing || disabled(n)) return;
    if (!drawn) {
      menuRun run;
      run.collect = true;
      ui::Menu b;
      b.run = &run;
      b.menu = std::make_shared<platform::Menu>();
      b.rt = e;
      b.text = stateOf(e, m.text);
      f(b);
      if (b.menu->Items.empty()) return;
      b.menu->RightToLeft = n->ls.dir & 0x1;
      m.pending = shownMenu{n->id, button, b.menu, std::move(run.labels), std::move(run.keys), m.x, m.y, m.text};
      return;
    }
    installDrawnMenus();
    if (button && m.drawn && m.drawn->id == n->id && m.drawn->below)
      m.drawn.reset();
    else
      openDrawnMenu(e, n);
  }
  if (drawn && m.drawn && m.drawn->id == n->id) {
    m.drawn->attach = attach;
    m.drawn->panel = std::move(panel);
    drawMenuWith(n, f);
  }
}

// Makes n a menu button.
void menuButton(node* n) {
  n->flags |= flagClicks | flagFocusable | flagMenuButton;
  if (n->role == RoleAuto || n->role == RoleButton) n->role = RoleMenuButton;
  if (!n->popupSet) n->hasPopup = 1;
}

struct menuOpenKeyType {
  bool operator==(const menuOpenKeyType&) const { return true; }
};

}  // namespace

void Context::SetMenuPresentation(ui::MenuPresentation p) const {
  if (!usable()) return;
  if (p == MenuDrawn) installDrawnMenus();
  rt->overlay.menuPresentation = p;
}

node* node::Menu(const MenuFunc& f) {
  menuButton(this);
  if (c) buildMenu(this, true, c->rt->overlay.menuPresentation == MenuDrawn, f);
  return this;
}

node* node::ContextMenu(const MenuFunc& f) {
  flags |= flagContextMenu;
  if (c) buildMenu(this, false, c->rt->overlay.menuPresentation == MenuDrawn, f);
  return this;
}

node* node::PopoverMenu(const MenuFunc& f) {
  flags |= flagContextMenu;
  installDrawnMenus();
  buildMenu(this, false, true, f);
  return this;
}

node* node::PopoverMenuButton(const MenuFunc& f, std::initializer_list<PopoverMenuButtonOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: PopoverMenuButton takes at most one PopoverMenuButtonOptions");
  PopoverMenuButtonOptions o = opts.size() ? *opts.begin() : PopoverMenuButtonOptions{};
  menuButton(this);
  if (!c) return this;
  installDrawnMenus();
  engine* e = c->rt;
  menuState& m = e->overlay.menu;
  auto isOpen = [&] { return m.drawn && m.drawn->id == id; };
  static const ui::Key openKey = ui::Key::Of(menuOpenKeyType{});
  bool* remembered = st && o.Open ? coreLocal<bool>(this, openKey, [] { return false; }) : nullptr;
  if (remembered && !e->closing && *o.Open != *remembered && *o.Open != isOpen()) {
    if (isOpen()) {
      m.drawn.reset();
    } else if (!disabled(this)) {
      m.key = m.last = false;
      m.below = true;
      m.text = 0;
      openDrawnMenu(e, this);
    }
    e->consumed = true;
  }
  uint8_t attach = o.At == 0 && o.Self == 0 ? 0 : uint8_t(1 + std::min<uint8_t>(o.At, 14) * 15 + std::min<uint8_t>(o.Self, 14));
  std::function<void(node*)> panel;
  if (o.Panel) panel = [p = o.Panel](node* x) { p(x->handle()); };
  buildMenu(this, true, true, f, attach, std::move(panel));
  if (o.Open) {
    *o.Open = isOpen();
    if (remembered) *remembered = *o.Open;
  }
  return this;
}

Element Element::PopoverMenuButton(const MenuFunc& f) const { return PopoverMenuButton(f, {}); }

Element Element::PopoverMenuButton(const MenuFunc& f, std::initializer_list<PopoverMenuButtonOptions> opts) const {
  node* n = resolve();
  if (!n) return {};
  return n->PopoverMenuButton(f, opts)->handle();
}

node* node::KeepOpen() {
  sideFor<nodeOverlay>().keepOpen = true;
  return this;
}

void engine::askMenu(state* st, bool button, float x, float y) {
  overlay.menu.asked = st->id;
  overlay.menu.x = x;
  overlay.menu.y = y;
  overlay.menu.button = button;
  overlay.menu.text = 0;
  overlay.menu.key = overlay.menu.last = overlay.menu.below = false;
  if (overlay.tips.shown == st->id) overlay.tips.dismissed = st->id;
  requestFrame();
}

void engine::openMenuButton(state* st, bool byKey) {
  if (!st || (st->flags & flagDisabled)) return;
  float x = st->world.X + (st->rtl ? st->w : 0), y = st->world.Y + st->h;
  askMenu(st, true, x, y);
  overlay.menu.key = byKey;
  overlay.menu.below = true;
}

// End of a build pass: a request no element took is dropped, a pick reaches
// one pass only, and a drawn menu whose trigger was not built closes.
void engine::resolveMenu() {
  overlay.menu.asked = 0;
  overlay.menu.chosen = 0;
  if (overlay.menu.drawn && (overlay.menu.drawn->built != frame || overlay.menu.drawn->pass != pass))
    overlay.menu.drawn.reset();
}

void engine::showMenu() {
  if (!overlay.menu.pending) return;
  shownMenu s = std::move(*overlay.menu.pending);
  overlay.menu.pending.reset();
  float zoom = contentZoom == 0 ? 1 : contentZoom;
  std::weak_ptr<engine> self = weak_from_this();
  auto menuOf = s.menu;
  float x = s.x * zoom, y = s.y * zoom;
  h->popupMenu(*menuOf, x, y, [self, s = std::move(s)](int id) {
    if (auto e = self.lock(); e && !e->closed) e->menuChosen(s, id);
  });
}

void engine::menuChosen(const shownMenu& s, int id) {
  if (id <= 0 || size_t(id) > s.labels.size()) return;
  overlay.menu.chosen = s.id;
  overlay.menu.choice = id;
  overlay.menu.chosenButton = s.button;
  overlay.menu.label = s.labels[size_t(id - 1)];
  overlay.menu.chosenKey = s.keys.empty() ? std::string() : s.keys[size_t(id - 1)];
  overlay.menu.chosenText = s.text;
  requestFrame();
}

// ---- frame-loop hooks ----

void overlayGroup::afterView(engine& rt) { rt.buildToasts(rt.c); }

void overlayGroup::afterPass(engine& rt) { rt.resolveMenu(); }

void overlayGroup::endFrame(engine& rt) {
  rt.showMenu();
  std::sort(tipsNow.begin(), tipsNow.end());
  for (uint64_t id : tipsBefore) {
    if (std::binary_search(tipsNow.begin(), tipsNow.end(), id)) continue;
    if (state* st = rt.states.find(id)) st->tip = false;
  }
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
    if (rt.states.find(id)) continue;
    state* o = opener ? rt.states.find(opener) : nullptr;
    if (!o) continue;
    bool built = o->seen == rt.frame && o->pass == rt.pass;
    if (!to || (built && !toBuilt) || (built == toBuilt && id < from)) from = id, to = opener, toBuilt = built;
  }
  std::erase_if(openers, [&](const auto& kv) { return rt.states.find(kv.first) == nullptr; });
  if (to && rt.focus.focused && !rt.states.find(rt.focus.focused)) rt.focus.focused = to;
}

}  // namespace ruvo::ui
