// Widget bases, value inputs, lists and routers of the engine.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/path/path.h"
#include "base/scope_exit.h"
#include "base/url/url.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/path.h"
#include "ruvo/ui/readafter.h"

namespace ruvo::ui {

bool elementShortcut(node* n, platform::Modifiers mods, platform::Key key);

namespace {

// The theme's spacing unit, 4 when it is not positive.
float spacing(const Theme* t) { return t && t->Spacing > 0 ? t->Spacing : 4; }


// Whether the element was clicked in this pass (its interest in clicks noted).
bool clickedNow(node* n) {
  // Interest in clicks is noted before the disabled check, so the flag does not depend on whether
  // the element is enabled. Setting consumed asks for another pass, in which what was built before
  // the click is built again.
  engine* e = n->c ? n->c->rt : nullptr;
  if (!n->st || !e || e->closed) return false;
  n->flags |= flagClicks;
  if (disabled(n) || n->st->clicks == 0) return false;
  e->consumed = true;
  return true;
}

template <class T>
T* settingsOf(node* n, const char* key) {
  return coreLocal<T>(n, ui::Key(key), [] { return T{}; });
}

void toggleInput(node* n) {
  // toggle stores the caller's pointer anew on each build, while this function is installed on the
  // node once, so the pointer has to be read from the settings here.
  bool** box = settingsOf<bool*>(n, "toggle");
  if (!box || !*box || !clickedNow(n)) return;
  **box = !**box;
  changeNotice(n->st);
}

// Applies the pointer first and the keys after it, both through take, which clamps, snaps and
// reports a change. It runs from finalizeInputs, once the builder that made the slider has
// returned.
void sliderInput(node* n) {
  engine* e = n->c ? n->c->rt : nullptr;
  if (!n->st || !e || e->closed || disabled(n)) return;
  sliderValue* b = settingsOf<sliderValue>(n, "slider");
  if (!b || !b->value) return;
  const sliderOptions& shown = settingsOf<sliderSettings>(n, "sliderSettings")->shown;
  double step = shown.step > 0 ? shown.step : b->step;
  double lo = b->lo, hi = b->hi;
  bool mirrored = !shown.vertical && (n->ls.dir & 0x1);
  auto take = [&](double x) {
    x = snap(std::max(lo, std::min(x, hi)), lo, hi, step);
    // Comparing after snapping means that a pointer held still, or moved within one step, raises
    // no further change notice.
    if (x == *b->value) return;
    *b->value = x;
    changeNotice(n->st);
    e->consumed = true;
  };
  // Pointer: the held primary press sets the value from where the pointer
  // (or a release held back for this frame) lies along the content box.
  state* st = n->st;
  if (st->pressed && st->pressButton == 0) {
    const heldRelease& r = st->releaseLater;
    auto [x, y] = st->local(r.due ? r.x : e->input.pointerX, r.due ? r.y : e->input.pointerY);
    double size = shown.vertical ? st->ch : st->cw;
    if (size > 0) {
      // The share of the content box that lies before the pointer, counted from the bottom when
      // vertical. With 50 of 200 units on a range of 0 to 10 this is 0.25, so 2.5, which a step of
      // 1 snaps to 3.
      double f = shown.vertical ? 1 - (double(y) - st->cy) / size : (double(x) - st->cx) / size;
      if (mirrored) f = 1 - f;
      take(lo + std::clamp(f, 0.0, 1.0) * (hi - lo));
    }
  }
  // Read after the pointer was applied, so a key in the same pass moves on from the new value.
  double v = *b->value;
  // Without a step the arrows move by a hundredth of the range, and a page is at least a tenth of
  // it: 1 and 10 on a range of 0 to 100. With a step of 25 both are 25.
  double s = step > 0 ? step : (hi - lo) / 100;
  platform::Key dec = mirrored ? platform::keys::Right : platform::keys::Left;
  platform::Key inc = mirrored ? platform::keys::Left : platform::keys::Right;
  double page = std::max(s, (hi - lo) / 10);
  struct move {
    platform::Key a, b;
    double to;
  } table[] = {{dec, platform::keys::Down, v - s},       {inc, platform::keys::Up, v + s},
               {platform::keys::PageDown, 0, v - page}, {platform::keys::PageUp, 0, v + page},
               {platform::keys::Home, 0, lo},           {platform::keys::End, 0, hi}};
  std::optional<double> to;
  // A zero second key means the row has one key. The search stops at the first match, so one key
  // at most moves the value in a pass.
  for (const move& m : table) {
    if (elementShortcut(n, 0, m.a) || (m.b && elementShortcut(n, 0, m.b))) {
      to = m.to;
      break;
    }
  }
  if (to) take(*to);
}

node* routerBox(context* ic) {
  node* n = ic->newElement(kindBox);
  n->widget = "Router";
  n->Grow(1);
  n->ls.self = AlignStretch;
  n->MinWidth(0);
  n->MinHeight(0);
  return n;
}

// The unescaped path of a location (the location itself when it does not parse).
std::string pathOf(const std::string& loc) {
  auto u = base::url::URL::Parse(loc);
  return u.ok() ? u->Path : loc;
}

// The segments of a path, without the empty ones at either end.
std::vector<std::string> segmentsOf(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::vector<std::string> out;
  if (p.empty()) return out;
  // Empty segments inside the path are kept: "/a//b/" gives "a", "" and "b", while "/" gives none.
  size_t at = 0;
  for (;;) {
    size_t slash = p.find('/', at);
    out.emplace_back(p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& segs, size_t from) {
  std::string s;
  for (size_t i = from; i < segs.size(); i++) {
    if (i > from) s += '/';
    s += segs[i];
  }
  return s;
}

// Keeps the states of up to ten pages of the history around the current
// entry that are not built now.
void keepPages(Router* r, engine* e, node* view, const routeView& v, const routeEntry& cur, size_t level) {
  uint64_t here = level < cur.pages.size() ? cur.pages[level] : 0;
  // A page that is sliding out is still being built, so it must not use up one of the ten places.
  uint64_t sliding = v.leaving && v.dir != 0 && level < v.leaving->pages.size() ? v.leaving->pages[level] : 0;
  int added = 0;
  int n = int(r->entries.size());
  // Walks outwards from the current entry, one back and one forward at each distance, so the
  // nearest pages are kept first. It ends at ten pages or when both sides are out of range.
  for (int d = 1; added < 10; d++) {
    bool inside = false;
    for (int i : {r->at - d, r->at + d}) {
      if (i < 0 || i >= n || added >= 10) continue;
      inside = true;
      const routeEntry& c = *r->entries[size_t(i)];
      if (level >= c.pages.size() || c.pages[level] == 0 || c.pages[level] == here || c.pages[level] == sliding)
        continue;
      // Below the first level a page qualifies only if its entry has the same page one level up as
      // the current entry, since the key below is made from this view's id.
      if (level > 0 && (level > cur.pages.size() || c.pages[level - 1] != cur.pages[level - 1])) continue;
      // The id must be made just as makePage keys the page box, from the view and the page number.
      // Entries that share a page insert the same id, which counts once.
      if (e->kept.insert(keyedID(view->id, ui::Key(uint64_t(c.pages[level])))).second) added++;
    }
    if (!inside) break;
  }
}

// Whether the element id lies inside the element within (by the states'
// parents of the last commit).
bool inside(engine* e, uint64_t id, uint64_t within) {
  // An element lies inside itself, and id 0 lies in nothing. The step limit ends the walk even if
  // the parent links were to form a loop.
  state* s = id ? e->states.find(id) : nullptr;
  for (int i = 0; s && i < 1024; i++) {
    if (s->id == within) return true;
    s = s->parent ? e->states.find(s->parent) : nullptr;
  }
  return false;
}

// A page change at one level: the old page remembers its focus; focus in
// the router (or nowhere) moves into the new page, focus elsewhere stays and
// the new title is announced instead.
void show(Router* r, context* ic, node* view, routeView& v, const std::shared_ptr<routeEntry>& old,
          const routeEntry& now, size_t level, int prefix) {
  engine* e = ic->rt;
  if (level < old->pages.size() && e->focus.focused &&
      inside(e, e->focus.focused, keyedID(view->id, ui::Key(uint64_t(old->pages[level])))))
    old->focus = e->focus.focused;
  if (!e->focus.focused || inside(e, e->focus.focused, view->id) || inside(e, e->focus.focused, kOverlayID)) {
    // Focus is only cleared here, since the new page does not exist yet; buildLevel places it once
    // the page has been built.
    e->focus.focused = 0;
    v.focusing = true;
  } else {
    v.announcing = true;
  }
  // A transition that was still running is given up: its leaving page is dropped and the page
  // shown until now takes that role below.
  v.leaving.reset();
  v.dir = 0;
  v.start = ic->now;
  // Colour and shadow blends start again from the new page's colours.
  if (e->motion.trans)
    for (auto& [id, rec] : *e->motion.trans) rec->colorSet = rec->shadowSet = false;
  // Transition 2 changes pages at once, as does a frame marked instant: with no leaving page set,
  // buildLevel shows the new page at full progress.
  if (r->Transition == 2 || (e->frame != 0 && e->instantFrame == e->frame)) return;
  v.leaving = old;
  if (r->Transition == 0 && !e->preferences().ReduceMotion) {
    // Deeper when the new rest path begins with all of the old one, back up
    // when the old one begins with all of the new.
    auto restOf = [&](const routeEntry& en) {
      std::vector<std::string> segs = segmentsOf(pathOf(en.loc));
      segs.erase(segs.begin(), segs.begin() + std::ptrdiff_t(std::min(segs.size(), size_t(std::max(prefix, 0)))));
      return segs;
    };
    std::vector<std::string> a = restOf(*old), b = restOf(now);
    if (b.size() > a.size() && std::equal(a.begin(), a.end(), b.begin())) v.dir = 1;
    else if (a.size() > b.size() && std::equal(b.begin(), b.end(), a.begin())) v.dir = -1;
  }
  ui::Animation timing;
  if (r->Animation) {
    timing = *r->Animation;
  } else {
    timing.Duration = std::chrono::milliseconds(r->Transition == 3 ? 300 : v.dir != 0 ? 250 : 150);
    timing.Ease = EaseOut;
  }
  v.progress = channel::at_rest(0, ic->now);
  headFor(v.progress, timing, ic->now, 1);
}

// The opaque colour behind sliding pages: the nearest ancestor's background
// that shows, else the theme's.
Color pageBackground(context* ic, node* view) {
  for (node* a = view->parent; a; a = a->parent)
    if (a->bg.A != 0) return a->bg;
  const Theme* t = view->themed ? view->themed : ic->theme;
  return t ? t->Background : Color{255, 255, 255, 255};
}

// Builds the page of entry at level inside the router element view: the
// live page, and while a transition runs the leaving one.
void buildLevel(Router* r, context* ic, node* view, routeView& shown, const std::shared_ptr<routeEntry>& entry,
                int level, const Route* parent, const PageFunc& page) {
  engine* e = ic->rt;
  // The first page ever shown has nothing to leave, so it appears without a transition.
  if (!shown.shown) {
    shown.leaving.reset();
  } else if (shown.shown != entry) {
    std::shared_ptr<routeEntry> old = shown.shown;
    // Two entries can have the same page at this level, when only a nested page differs. Then
    // nothing moves here and the change is left to the level below.
    if (r->pageOf(*old, level) != r->pageOf(*entry, level))
      show(r, ic, view, shown, old, *entry, size_t(level), parent ? parent->offset + parent->rest : 0);
  }
  shown.shown = entry;
  // Progress of the running transition.
  float p = 1;
  if (shown.leaving) {
    shown.progress.advance(ic->now);
    if (shown.progress.busy()) {
      double v = shown.progress.value;
      // A custom animation may overshoot or yield NaN, and the opacities and offsets below need a
      // value from 0 to 1.
      p = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
      e->animating = true;
    } else {
      // The finished transition drops the leaving page within this pass, and p is still 1, so the
      // new page is built alone straight away.
      shown.leaving.reset();
    }
  }
  // One page: live (the current entry) or leaving (kept, inert).
  node* built = nullptr;
  auto makePage = [&](const std::shared_ptr<routeEntry>& en, bool live) {
    Route rt;
    rt.router = r;
    rt.entry = en;
    rt.level = level;
    if (parent) {
      // A nested page starts where the fixed part of its parent's pattern ended. If the parent at
      // offset 0 matched files/{path...} on /files/a/b, its rest is 1 and this page sees the
      // segments a and b.
      rt.offset = parent->offset + parent->rest;
      rt.base = parent->base;
      rt.base.insert(rt.base.end(), parent->params.begin(), parent->params.end());
    }
    std::vector<std::string> segs = segmentsOf(pathOf(en->loc));
    // The leaving entry may have a shorter path than the offset, in which case its page gets no
    // segments.
    if (size_t(rt.offset) < segs.size()) rt.segments.assign(segs.begin() + rt.offset, segs.end());
    uint64_t id = r->pageOf(*en, level);
    // The key is the page number and not the position in the history, so state follows the page,
    // and going back to an entry finds the state that keepPages held for it.
    ic->nextKey = ui::Key(uint64_t(id));
    ic->keySet = true;
    node* pg = ic->newElement(kindBox);
    pg->Grow(1);
    pg->BasisPercent(0);
    pg->MinWidth(0);
    pg->MinHeight(0);
    pg->flags |= flagPage;
    if (live) {
      // The page box can be focused by code, which the focus step at the end of buildLevel relies
      // on, but Tab skips it and it shows no ring.
      pg->flags |= flagFocusable | flagNoTabStop | flagNoFocusRing;
      pg->role = RoleGroup;
    } else {
      pg->leavingPage = true;
    }
    rt.page = handleOf(pg);
    rt.pageEpoch = ic->rt->epoch;
    // The old router and inert values are captured here, before they are changed, and are put back
    // on leaving this function even if the page builder throws.
    base::ScopeExit back([ic, router = ic->router, inert = ic->inert] { ic->router = router, ic->inert = inert; });
    if (live) ic->router = r;
    else ic->inert = true;
    if (page) pg->Children([&] { page(rt); });
    // Taken after the children are built, because the page sets its title through Route::Title
    // while it builds.
    pg->label = en->title;
    return pg;
  };
  view->Children([&] {
    if (!shown.leaving) {
      built = makePage(entry, true);
      return;
    }
    auto fill = [](node* n) { n->Absolute()->Top(0)->WidthPercent(100)->HeightPercent(100); };
    if (r->Transition == 3) {
      // The leaving page stays in the normal layout and the new one is laid over it at full size,
      // so the two fade across each other in the same area.
      makePage(shown.leaving, false)->Opacity(1 - p);
      built = makePage(entry, true);
      fill(built);
      built->Opacity(p);
    } else if (shown.dir == 0) {
      // In the plain fade the leaving page is not built at all; the new one fades in alone.
      built = makePage(entry, true)->Opacity(p);
    } else {
      // Slide: the upper page moves in from (or out to) the end side over
      // the lower one, which drifts towards the start and darkens.
      view->Clip();
      bool deeper = shown.dir > 0;
      // t says how far the upper page covers the lower one. Going deeper the new page is on top
      // and t grows with p; going back the leaving page is on top and t falls from 1 to 0.
      float t = deeper ? p : 1 - p;
      bool rtl = view->ls.dir & 0x1;
      Color under = pageBackground(ic, view);
      // The lower page must be built first so that the upper one is painted over it, whichever of
      // the two is the live one.
      node* lower = deeper ? makePage(shown.leaving, false) : (built = makePage(entry, true));
      node* upper = deeper ? (built = makePage(entry, true)) : makePage(shown.leaving, false);
      // At t = 0.5 the lower page has drifted 15 percent towards the start, the upper one still
      // stands 50 percent out, and the scrim's alpha is 7.65, rounded to 8.
      float drift = -30 * t;
      if (rtl) lower->RightPercent(drift);
      else lower->LeftPercent(drift);
      auto scrim = uint8_t(std::lround(0.06 * double(t) * 255));
      lower->DrawOver([scrim](Painter& pt, Rect box) { pt.Fill(box, Color{0, 0, 0, scrim}); });
      fill(upper);
      if (rtl) upper->RightPercent((1 - t) * 100);
      else upper->LeftPercent((1 - t) * 100);
      upper->Shadow(0, 0, 16, 0, Color{0, 0, 0, 0x26});
      // Both pages get the colour that lies behind them; a page without a background of its own
      // would let the lower one show through the upper.
      lower->Background(under);
      upper->Background(under);
    }
  });
  keepPages(r, e, view, shown, *entry, size_t(level));
  if (shown.focusing) {
    shown.focusing = false;
    // If the page took the focus itself while it was built, that choice stands.
    if (!e->focus.focused) {
      state* back = entry->focus ? e->states.find(entry->focus) : nullptr;
      // The remembered element is used only if it was built in this very pass. A state that was
      // merely kept, or is gone, falls through to the page box, which takes the focus without
      // scrolling.
      if (back && back->seen == e->frame && back->pass == e->pass) {
        e->focus.focused = back->id;
        e->focus.blinkStart = e->now();
      } else {
        built->Focus({FocusOptions{.PreventScroll = true}});
      }
    }
  }
  if (shown.announcing) {
    shown.announcing = false;
    if (!entry->title.empty() && !ic->inert) e->announcements.push_back(entry->title);
  }
}

}  // namespace

// Whether an element shortcut fired: registers it for the next frame and
// takes a matching delivered key.
bool elementShortcut(node* n, platform::Modifiers mods, platform::Key key) {
  engine* e = n->c ? n->c->rt : nullptr;
  if (!n->st || !e || e->closed || disabled(n)) return false;
  // Registered anew on each call, for a key is matched to the registrations of the frame before.
  // An element that stops asking, or is disabled, therefore stops receiving the key.
  e->input.nextRegs.push_back({n->id, mods, key, false, 0, false, false});
  for (auto it = e->input.delivered.begin(); it != e->input.delivered.end(); ++it) {
    if (it->id == n->id && it->mods == mods && it->key == key) {
      e->input.shortcutRepeat = it->repeat;
      // Taking the key out of the list makes it fire once, even if the same shortcut is asked for
      // again in this pass. The return must follow, since the erase invalidates the iterator.
      e->input.delivered.erase(it);
      e->consumed = true;
      return true;
    }
  }
  return false;
}

// ---- value inputs ----

namespace {
// A notice on a state: its flag set now inside a frame (queued once in the
// engine's notices), else pending for the next finalisation.
void notice(state* st, bool state::*flag, bool state::*delivered, bool state::*pending) {
  engine* e = st->rt;
  if (e && !e->inFrame) {
    st->*pending = true;
    return;
  }
  st->*flag = true;
  st->*delivered = false;
  // The queue is what lets beginPass find and clear the flags again, so a state with a flag set
  // has to be in it; noticeQueued keeps it from being there twice.
  if (e && !st->noticeQueued) {
    e->widgets.notices.push_back(st);
    st->noticeQueued = true;
  }
}
}  // namespace

void changeNotice(state* st) { notice(st, &state::changed, &state::changeDelivered, &state::pendingChange); }
void submitNotice(state* st) { notice(st, &state::submitted, &state::submitDelivered, &state::pendingSubmit); }

void engine::endBuild() {
  // The depth drops before inputs are looked at, because readiness compares it with the depth at
  // registration: an input registered at depth 2 becomes ready when this brings the depth to 1.
  if (building > 0) building--;
  if (widgets.inputAt < widgets.inputs.size() || widgets.afterInputAt < widgets.afterInputs.size() ||
      !widgets.waitingInputs.empty() || !widgets.waitingActions.empty())
    finalizeInputs(false);
}

void engine::registerInput(node* n) { widgets.inputs.push_back({n, building}); }

// Queues an action to run after the value inputs that are ready at the same time, so that it sees
// the values they have set.
void engine::afterInput(node* n, std::function<void()> fn) {
  widgets.afterInputs.push_back({n, std::move(fn), building});
}

void engine::finalizeInputs(bool force) {
  // An input or action may itself build elements and arrive here again through endBuild. The inner
  // call returns at once, and the entries it leaves behind stay in the lists for the running call
  // or a later one.
  if (widgets.applyingInputs) return;
  widgets.applyingInputs = true;
  base::ScopeExit g([&] { widgets.applyingInputs = false; });
  // An entry is ready once the builder that registered it has returned.
  auto ready = [&](int32_t level) { return force || level == 0 || building < level; };
  auto apply = [&](node* n) {
    if (!n->valueInput) return;
    if (state* st = n->st) {
      bool off = closed || disabled(n);
      // Notices raised outside a frame are turned into flags here, before the element's own input
      // runs. The pending mark is cleared even if the element is disabled or the engine closed, so
      // the notice is then dropped and does not turn up later.
      if (st->pendingSubmit) {
        st->pendingSubmit = false;
        if (!off) submitNotice(st);
      }
      if (st->pendingChange) {
        st->pendingChange = false;
        if (!off) changeNotice(st);
      }
    }
    n->valueInput(n);
  };
  auto run = [&](size_t i) {
    node* n = widgets.afterInputs[i].n;
    if (closed || !n || disabled(n)) return;
    // The function is copied because it may register further actions, and a growing list would
    // move the one being run.
    std::function<void()> fn = widgets.afterInputs[i].fn;
    if (fn) fn();
  };
  // The waiting entries first, then those registered since the last look;
  // an entry not ready yet waits.
  auto settle = [&](auto& list, size_t& at, std::vector<size_t>& waiting, auto act) {
    size_t keep = 0;
    for (size_t i = 0; i < waiting.size(); i++) {
      size_t k = waiting[i];
      if (ready(list[k].level))
        act(k);
      else
        waiting[keep++] = k;
    }
    waiting.resize(keep);
    while (at < list.size()) {
      size_t k = at++;
      if (ready(list[k].level))
        act(k);
      else
        waiting.push_back(k);
    }
  };
  settle(widgets.inputs, widgets.inputAt, widgets.waitingInputs, [&](size_t k) { apply(widgets.inputs[k].n); });
  settle(widgets.afterInputs, widgets.afterInputAt, widgets.waitingActions, run);
  if (!widgets.noticesWait && widgets.noticesAskPass()) consumed = true;
}

bool widgetsGroup::changeAsksPass(const state* st) const {
  return std::find(readAfter.begin(), readAfter.end(), st) == readAfter.end();
}

// A notice asks for another pass, so that the view sees it and what was
// built before the value changed is built again; a change the view declared
// to be read only after its input needs none.
bool widgetsGroup::noticesAskPass() const {
  // A submit always asks for another pass; a change does so unless its state is in readAfter.
  for (const state* st : notices)
    if (st->submitted || changeAsksPass(st)) return true;
  return false;
}

void ChangeReadAfter(const Element& e) {
  node* n = nodeOf(e);
  engine* rt = n ? liveEngine(n) : nullptr;
  if (!rt || !rt->inFrame) return;
  // The test also tells whether the state is already listed, so repeated calls add it once.
  if (rt->widgets.changeAsksPass(n->st)) rt->widgets.readAfter.push_back(n->st);
}

// Ends the life of the last pass's notices and empties the lists for the next one. The flags must
// be cleared before the queue, which is the only record here of which states carry them.
void widgetsGroup::beginPass(engine& rt) {
  for (state* st : notices)
    st->changed = st->submitted = st->changeDelivered = st->submitDelivered = st->noticeQueued = false;
  notices.clear();
  readAfter.clear();
  noticesWait = false;
  inputs.clear();
  inputAt = 0;
  waitingInputs.clear();
  afterInputs.clear();
  afterInputAt = 0;
  waitingActions.clear();
  rt.building = 0;
  rt.c.router = nullptr;
  // With the count back at 0, the first router built in this pass again takes the window-wide back
  // and forward keys.
  rt.c.routers = 0;
}

// ---- snapping ----

int decimals(double x) {
  char buf[64];
  // Digits after the point are read from the shortest scientific form that gives the number back:
  // 0.25 is 2.5e-01, so 1 + 1 = 2 places, and 1500 is 1.5e+03, so 1 - 3 is raised to 0. Infinity
  // and NaN have no exponent and count as 0.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view s(buf, size_t(r.ptr - buf));
  size_t e = s.find('e');
  if (e == std::string_view::npos) return 0;
  std::string_view mant = s.substr(0, e);
  size_t dot = mant.find('.');
  int digits = dot == std::string_view::npos ? 0 : int(mant.size() - dot - 1);
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  return std::max(digits - exp, 0);
}

double snap(double value, double base, double max, double step) {
  if (!(step > 0)) return value;
  double r = base + std::round((value - base) / step) * step;
  // When the range is no whole number of steps, the last step may pass the end: from 0 to 10 by 4,
  // the value 10 rounds to 12 and falls back to 8.
  if (r > max) r -= step;
  int d = std::max(decimals(step), decimals(base));
  // Printing to the needed places and reading back removes the error of the multiplication: 3 ×
  // 0.1 comes out as 0.30000000000000004 and becomes 0.3. From 15 places on the value is left as
  // it is.
  if (d < 15) r = std::strtod(fmt::format("{:.{}f}", r, d).c_str(), nullptr);
  return r;
}

// ---- buttons, toggles and sliders ----

node* coreRow(context* c) { return c->newElement(kindBox)->Row(); }

node* coreButtonBase(context* c) {
  node* n = coreRow(c);
  n->ls.justify = AlignCenter;
  n->ls.align = AlignCenter;
  n->ls.shrink = 0;
  n->flags |= flagClicks | flagFocusable | flagHover;
  return n;
}

// Each frame before painting: the pressed or hovered face to paint, unless
// the application changed the background or the button is disabled.
std::optional<Color> buttonFace(node* n) {
  const nodeWidgets* w = n->sideOf<nodeWidgets>();
  if (!w || !w->faced || !(n->bg == w->faces[0]) || disabled(n)) return std::nullopt;
  bool pressed = n->Pressed();
  bool hovered = n->Hovered();
  if (pressed) return w->faces[2];
  if (hovered) return w->faces[1];
  // No face leaves the background that was set when the button was built.
  return std::nullopt;
}

node* button(context* c, std::string_view label, int variant) {
  node* n = coreButtonBase(c);
  const Theme* t = c->theme;
  float s = spacing(t);
  std::array<Color, 3> faces{t->Surface, t->SurfaceHover, t->SurfacePressed};
  Color text = t->Text, border = t->Border;
  float shrink = 0;
  if (variant == 1) {
    engine* e = c->rt;
    bool accent = t->Accent == t->InactiveAccent;
    if (!accent) {
      // The window is asked only if the two accents differ, and the frame is then marked as
      // depending on whether the window is active.
      e->activeRead = true;
      accent = e->h->active();
    }
    if (accent) {
      faces = {t->Accent, t->AccentHover, t->AccentPressed};
      text = t->AccentText;
      border = Color{};
    } else {
      // The inactive button is drawn with a border of 1 that the accent one lacks. Taking 1 off
      // the padding keeps its size: with a unit of 4 the sides go from 14 to 13 plus the border.
      shrink = 1;
    }
  }
  n->Padding({1.5f * s - shrink, 3.5f * s - shrink});
  n->Gap(1.5f * s);
  n->Radius({t->Radius});
  n->Background(faces[0]);
  n->TextColor(text);
  if (border.A != 0) n->Border(1, border);
  // The faces must start with the colour given to Background above, since buttonFace compares the
  // two to see whether the application has changed it.
  nodeWidgets& w = n->sideFor<nodeWidgets>();
  w.faces = faces;
  w.faced = true;
  n->styleFn = buttonFace;
  if (!label.empty()) {
    n->Children([&] {
      node* l = c->newElement(kindText);
      l->ls.text.assign(label);
      l->SingleLine();
      l->MaxLines(1);
    });
  }
  return n;
}

node* toggle(context* c, bool* b, ui::Role role, std::string_view name) {
  node* n = coreRow(c);
  n->ls.shrink = 0;
  n->flags |= flagClicks | flagFocusable | flagHover | flagToggle;
  n->widget.assign(name);
  n->role = role;
  *settingsOf<bool*>(n, "toggle") = b;
  if (!n->valueInput) {
    n->valueInput = toggleInput;
    c->rt->registerInput(n);
  }
  // 2 stands for on and 1 for off. This is the value before the pending input runs; a click
  // changes it later in the pass, and the notice asks for another pass that shows the result.
  n->checked = b && *b ? 2 : 1;
  return n;
}

node* coreCheckboxBase(context* c, bool* b) {
  if (c->checks) c->checks->push_back(b);
  return toggle(c, b, RoleCheckbox, "Checkbox");
}

node* sliderBase(context* c, double* v, double lo, double hi, double step) {
  node* n = c->newElement(kindBox);
  n->flags |= flagFocusable | flagDrag | flagHover;
  n->widget = "Slider";
  sliderSettings* set = settingsOf<sliderSettings>(n, "sliderSettings");
  // Step and Vertical are called on the finished element, too late for this line, so what they put
  // in now becomes shown on the next build. Emptying now lets an option lapse once the view no
  // longer sets it.
  set->shown = set->now;
  set->now = {};
  *settingsOf<sliderValue>(n, "slider") = {v, lo, hi, step};
  if (!n->valueInput) {
    n->valueInput = sliderInput;
    c->rt->registerInput(n);
  }
  n->role = RoleSlider;
  // The same fallback as for the arrow keys in sliderInput, so the announced step matches the one
  // they take.
  n->accStep = step > 0 ? step : (hi - lo) / 100;
  n->Range(lo, hi, v ? *v : 0);
  return n;
}

node* slider(context* c, double* v, double lo, double hi, double step) {
  node* n = sliderBase(c, v, lo, hi, step);
  engine* e = c->rt;
  const Theme* t = c->theme;
  float s = spacing(t);
  int ticks = sliderTicks(lo, hi, step);
  n->Height((ticks >= 1 ? 7 : 5) * s);
  n->MinWidth(20 * s);
  // Half of the resting knob's width of 5 units, so the knob stays inside at both ends.
  // sliderInput measures along the content box that this leaves, which keeps the knob's centre
  // under the pointer.
  n->ls.pad[1] = n->ls.pad[3] = 2.5f * s;
  // The ring is drawn around the knob by paintKnob instead of around the whole element.
  n->FocusRing(false);
  bool rtl = n->ls.dir & 0x1;
  double value = v ? *v : 0;
  double f = lo < hi ? (value - lo) / (hi - lo) : 0;
  // An empty range gives 0 above, and a NaN value is caught here before it can reach the drawing.
  f = std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
  if (rtl) f = 1 - f;
  bool held = n->st && n->st->pressed && n->st->pressButton == 0 && !disabled(n);
  float h = n->AnimateTo(ui::Key("held"), held ? 1 : 0, Animation{std::chrono::milliseconds(150)});
  e->activeRead = true;
  Color accent = e->h->active() ? t->Accent : t->inactiveAccent();
  bool focused = n->FocusVisible();
  Color muted = t->TextMuted, border = t->Border;
  // Captures by value, because painting happens after this function has returned and its locals
  // are gone.
  n->Draw([=](Painter& p, Rect r) {
    float cy = r.Y + 2.5f * s;
    Color tick = muted.Alpha(0.6f);
    for (int i = 0; i < ticks; i++) {
      float x = r.X + 2.5f * s + (r.W - 5 * s) * float(i) / float(ticks < 2 ? 1 : ticks - 1);
      p.Fill({x - 0.5f, cy + 3 * s, 1, 1.5f * s}, tick);
    }
    float kx = r.X + 2.5f * s + float(f) * (r.W - 5 * s);
    Rect knob = knobRect(kx, cy, s, h);
    if (h > 0) p.Fill(knob, Color{255, 255, 255, 255}.Alpha(0.1f * h), knob.H / 2);
    Rect track{r.X, cy - 0.75f * s, r.W, 1.5f * s};
    p.Fill(track, border, 0.75f * s);
    // Right to left, the filled part runs from the knob to the right edge, as low values lie on
    // that side.
    Rect filled = rtl ? Rect{kx, track.Y, r.X + r.W - kx, track.H} : Rect{r.X, track.Y, kx - r.X, track.H};
    if (lo < hi && filled.W > 0) p.Fill(filled, accent, 0.75f * s);
    paintKnob(p, knob, h, focused);
  });
  return n;
}

int sliderTicks(double lo, double hi, double step) {
  if (!(step > 0) || !(hi > lo)) return 0;
  // The small addition makes up for division errors: 0.3 / 0.1 comes out just below 3 and would
  // lose the last tick, where 4 are wanted. More than 61 ticks gives none, and the finite test
  // comes before the conversion to int.
  double n = std::floor((hi - lo) / step + 1e-9) + 1;
  return std::isfinite(n) && n <= 61 ? int(n) : 0;
}

Rect knobRect(float kx, float cy, float s, float held) {
  // Held fully, the knob grows by 35 percent about its centre: with a unit of 4, from 20 × 16 to
  // 27 × 21.6.
  float k = 1 + 0.35f * held;
  float w = 5 * s * k, h = 4 * s * k;
  return {kx - w / 2, cy - h / 2, w, h};
}

void paintKnob(Painter& p, Rect r, float held, bool focused) {
  bool dark = p.CurrentTheme().Dark;
  Color ring = dark ? Color{0, 0, 0, 0xb3} : Color{0, 0, 0, 0x38};
  Color body = dark ? Color{0xe0, 0xe1, 0xe1, 255} : Color{255, 255, 255, 255};
  Color lift = dark ? Color{0, 0, 0, 0x4d} : Color{0, 0, 0, 0x24};
  Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
  float rad = r.H / 2;
  if (held > 0) p.Shadow(r, rad, 0, 8, 14, -3, lift.Alpha(held));
  // The solid body fades out as held goes from 0 to 1 while the ring and the deeper shadow fade
  // in, so both sets are drawn during the animation.
  if (held < 1) {
    p.Shadow(r, rad, 0, 0.5f, 1, 0, black.Alpha(0.08f * (1 - held)));
    p.Shadow(r, rad, 0, 1.5f, 7, 0, black.Alpha(0.1f * (1 - held)));
    p.Fill(r, body.Alpha(1 - held), rad);
  }
  if (held > 0) {
    p.Stroke(r, ring.Alpha(held), rad, 1);
    p.Stroke({r.X + 1, r.Y + 1, r.W - 2, r.H - 2}, white.Alpha(0.25f * held), rad - 1, 1);
  }
  if (focused) p.FocusRing(r, {rad, rad, rad, rad});
}

Path checkPath(float x, float y, float w, float h) {
  Path p;
  p.MoveTo(x + 0.22f * w, y + 0.52f * h).LineTo(x + 0.42f * w, y + 0.71f * h).LineTo(x + 0.78f * w, y + 0.31f * h);
  return p;
}

Element ButtonBase(Context& c, Here at) { return construct(c, at, coreButtonBase); }

Element Button(Context& c, std::string_view label, Here at) {
  return construct(c, at, [label](context* ic) { return button(ic, label, 0); });
}

Element CheckboxBase(Context& c, bool* b, Here at) {
  return construct(c, at, [b](context* ic) { return coreCheckboxBase(ic, b); });
}

Element Slider(Context& c, double* v, double lo, double hi, Here at) {
  // A step of 0 turns snapping off; Step on the returned element can still set one.
  return construct(c, at, [=](context* ic) { return slider(ic, v, lo, hi, 0.0); });
}

// ---- widget options ----

node* node::Step(double step) {
  if (!(step > 0)) return this;
  accStep = step;
  if (st && (widget == "Slider" || widget == "SliderBase")) settingsOf<sliderSettings>(this, "sliderSettings")->now.step = step;
  return this;
}

node* node::Vertical() {
  if (!st || widget != "SliderBase") return this;
  settingsOf<sliderSettings>(this, "sliderSettings")->now.vertical = true;
  orient = ui::Orientation::Vertical;
  return this;
}

node* node::Browse() {
  if (st && widget == "Calendar") settingsOf<calendarSettings>(this, "calendar")->now = true;
  return this;
}

node* node::SplitReset(float v) {
  if (!st || widget != "Split") return this;
  splitResetSettings* s = settingsOf<splitResetSettings>(this, "split");
  s->now = v;
  s->nowSet = true;
  return this;
}

node* node::FillEqually() {
  WidthPercent(100);
  for (node* ch = first; ch; ch = ch->next) {
    const nodeWidgets* w = ch->sideOf<nodeWidgets>();
    if (!w || !w->segment) continue;
    ch->ls.grow = 1;
    // A basis of 0 makes the segments share the full width equally whatever their labels need; one
    // with a basis of its own keeps it. The loop sees the children present at the call, so they
    // must be added first.
    if (ch->ls.basis.u == unit::automatic) ch->ls.basis = {0, unit::percent};
  }
  return this;
}

// The accent of theme t as this frame shows it: the inactive accent while
// the window is not active. The window is asked (and the frame marked as
// depending on its activity) only when the two accents differ.
static Color contextAccent(context* c, const Theme* t) {
  engine* e = c ? c->rt : nullptr;
  if (t->Accent == t->InactiveAccent || !e || !e->h) return t->Accent;
  e->activeRead = true;
  return e->h->active() ? t->Accent : t->inactiveAccent();
}

node* node::Selected(bool s) {
  if (!s) {
    // Clearing the selection leaves the colours alone; only selecting sets the accent background
    // and its text colour.
    checked = 1;
    return this;
  }
  checked = 2;
  const Theme* t = themed ? themed : (c ? c->theme : nullptr);
  if (!t) return this;
  Background(contextAccent(c, t));
  fill = fillSolid;
  TextColor(t->AccentText);
  return this;
}

// ---- routers ----

routeEntry& Router::current() {
  // The history starts at "/" on first use. Callers rely on this for a valid entry at index at.
  if (entries.empty()) {
    entries.push_back(std::make_shared<routeEntry>());
    entries.back()->loc = "/";
    at = 0;
  }
  return *entries[size_t(at)];
}

std::optional<std::string> Router::resolve(std::string_view loc) {
  auto ref = base::url::URL::Parse(loc);
  if (!ref.ok()) return std::nullopt;
  auto from = base::url::URL::Parse(entries.empty() ? std::string("/") : entries[size_t(at)]->loc);
  if (!from.ok()) from = base::url::URL::Parse("/");
  // The location is taken relative to the current one: from /a/b, "c?x=1" leads to /a/c?x=1. Only
  // path and query are carried over, so a scheme, host or fragment in the argument has no effect.
  base::url::URL r = from->ResolveReference(*ref);
  base::url::URL out;
  out.Path = base::path::Clean("/" + r.Path);
  std::string s = out.EscapedPath();
  if (!r.RawQuery.empty()) s += "?" + r.RawQuery;
  return s;
}

// Makes an entry that takes over the current page numbers as deep as both paths agree, so that
// shared outer pages keep their state and only the part below changes.
std::shared_ptr<routeEntry> Router::share(const std::string& loc) {
  const routeEntry& cur = current();
  auto e = std::make_shared<routeEntry>();
  e->loc = loc;
  size_t shared = 0;
  if (loc == cur.loc) {
    shared = cur.pages.size();
    e->layouts = cur.layouts;
  } else {
    std::vector<std::string> a = segmentsOf(pathOf(loc)), b = segmentsOf(pathOf(cur.loc));
    for (size_t i = 0; i < cur.pages.size() && i < cur.layouts.size(); i++) {
      // layouts holds, for each level, how many leading segments its page had fixed before it
      // opened a nested view. At /files/a under files/{path...} this is 1, so /files/b keeps the
      // outer page, while /mail/a does not. A level that opened no nested view has -1 or no value
      // and ends the sharing.
      int n = cur.layouts[i];
      if (n < 0 || size_t(n) > a.size() || size_t(n) > b.size() || !std::equal(a.begin(), a.begin() + n, b.begin()))
        break;
      shared = i + 1;
    }
    e->layouts.assign(cur.layouts.begin(), cur.layouts.begin() + std::min(shared, cur.layouts.size()));
  }
  e->pages.assign(cur.pages.begin(), cur.pages.begin() + shared);
  return e;
}

void Router::moved() {
  std::shared_ptr<engine> e = rt.lock();
  if (!e || e->closed) return;
  // Inside a frame another pass will show the new page; outside one a new frame has to be
  // requested. A router whose engine is gone, or that was never shown, just changes its history.
  if (e->inFrame)
    e->consumed = true;
  else
    e->requestFrame();
}

void Router::Push(std::string_view loc) {
  std::optional<std::string> to = resolve(loc);
  if (!to || *to == current().loc) return;
  auto e = share(*to);
  // Pushing from the middle of the history discards the entries ahead of the current one.
  entries.resize(size_t(at) + 1);
  entries.push_back(std::move(e));
  at = int(entries.size()) - 1;
  // The history is held to 100 entries. Adding a 101st drops the oldest, raises base by 1 and
  // brings at from 100 to 99, so at still points to the new entry.
  if (entries.size() > 100) {
    size_t drop = entries.size() - 100;
    entries.erase(entries.begin(), entries.begin() + long(drop));
    base += int(drop);
    at -= int(drop);
  }
  moved();
}

void Router::Replace(std::string_view loc) {
  std::optional<std::string> to = resolve(loc);
  if (!to) return;
  if (entries.empty()) {
    current().loc = *to;
  } else {
    if (*to == entries[size_t(at)]->loc) return;
    auto e = share(*to);
    // If only the query differs the title is kept, so there is no gap until the page sets it
    // again.
    if (pathOf(*to) == pathOf(entries[size_t(at)]->loc)) e->title = entries[size_t(at)]->title;
    entries[size_t(at)] = std::move(e);
  }
  moved();
}

void Router::Go(int steps) {
  // Creates the first entry if there is none; the upper bound of the clamp below would otherwise
  // be -1. The sum is made in 64 bits so that a very large step cannot overflow.
  current();
  int64_t t = std::clamp<int64_t>(int64_t(at) + steps, 0, int64_t(entries.size()) - 1);
  if (t == at) return;
  at = int(t);
  moved();
}

std::string Router::Path() { return pathOf(current().loc); }
std::string Router::Location() { return current().loc; }
std::string Router::Title() { return current().title; }

std::string Router::Query(std::string_view name) {
  auto u = base::url::URL::Parse(current().loc);
  return u.ok() ? u->Query().Get(name) : std::string();
}

uint64_t Router::pageOf(routeEntry& e, int level) {
  if (e.pages.size() <= size_t(level)) e.pages.resize(size_t(level) + 1, 0);
  // Numbers are given out on first need and count upwards, with 0 meaning none yet. Two entries
  // have the same number only if share copied it, and this is what makes them the same page.
  if (e.pages[size_t(level)] == 0) e.pages[size_t(level)] = ++pages;
  return e.pages[size_t(level)];
}

node* coreView(Router* r, context* ic, const PageFunc& page) {
  r->rt = ic->rt->weak_from_this();
  r->current();
  node* n = routerBox(ic);
  handleOf(n).Bind(*r);
  ic->routers++;
  // Back and forward keys: inside the router, and anywhere for the first
  // router of the pass.
  constexpr platform::Key keyBack = 76, keyForward = 77;
  bool back = elementShortcut(n, 0, keyBack);
  // The shortcut call stands before the || so that it runs every time. The other way round, a
  // first match would skip the call and leave this key unregistered for the next frame.
  back = elementShortcut(n, platform::ModCommand, platform::keys::LeftBracket) || back;
  bool forward = elementShortcut(n, 0, keyForward);
  forward = elementShortcut(n, platform::ModCommand, platform::keys::RightBracket) || forward;
  if (ic->routers == 1) {
    Context& pc = *ic->rt->pub;
    back = pc.Shortcut(0, keyBack) || back;
    back = pc.Shortcut(platform::ModCommand, platform::keys::LeftBracket) || back;
    forward = pc.Shortcut(0, keyForward) || forward;
    forward = pc.Shortcut(platform::ModCommand, platform::keys::RightBracket) || forward;
  }
  // Moving before the entry is read below lets this same pass build the page that was asked for.
  if (back) r->Go(-1);
  if (forward) r->Go(1);
  // A shared copy keeps the entry alive while its page is built, even if the page pushes or
  // replaces locations and the history lets go of it.
  std::shared_ptr<routeEntry> entry = r->entries[size_t(r->at)];
  buildLevel(r, ic, n, r->view, entry, 0, nullptr, page);
  return n;
}

node* coreView(Route* r, context* ic, const PageFunc& page) {
  if (r->rest < 0 || !r->router || !r->entry) throw Misuse("ui: Route.View with no {name...} in the pattern matched");
  node* n = routerBox(ic);
  std::vector<int>& lay = r->entry->layouts;
  if (lay.size() <= size_t(r->level)) lay.resize(size_t(r->level) + 1, -1);
  // Records how many segments are fixed up to this nested view, which is what Router::share
  // compares later. Levels not reached yet are filled with -1.
  lay[size_t(r->level)] = r->offset + r->rest;
  // A nested view keeps its transition state with its element, unlike the top level, which uses
  // the router's own. If that storage is not available a temporary stands in, and the page is
  // shown without a transition.
  routeView* v = coreLocal<routeView>(n, ui::Key("view"), [] { return routeView{}; });
  routeView none;
  buildLevel(r->router, ic, n, v ? *v : none, r->entry, r->level + 1, r, page);
  return n;
}

Element Router::View(Context& c, const PageFunc& page, Here at) {
  return construct(c, at, [&](context* ic) { return coreView(this, ic, page); });
}

Element Route::View(Context& c, const PageFunc& page, Here at) {
  return construct(c, at, [&](context* ic) { return coreView(this, ic, page); });
}

// Compares the segments of this level one by one. files/{id}/{path...} on files/7/a/b gives id = 7
// and path = a/b and sets rest to 2, the number of segments before the open end. Names are
// gathered in got first, so a failed match leaves the earlier params and rest as they were.
bool Route::Match(std::string_view pattern) {
  std::vector<std::string> pat = segmentsOf(pattern);
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i < pat.size(); i++) {
    const std::string& s = pat[i];
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      std::string inner = s.substr(1, s.size() - 2);
      if (inner.size() > 2 && inner.ends_with("...")) {
        if (i + 1 != pat.size())
          throw Misuse("ui: {" + inner + "} does not end the pattern " + std::string(pattern));
        // The open end also matches nothing: if no segments are left its value is empty and the
        // match still succeeds.
        got.emplace_back(inner.substr(0, inner.size() - 3), joined(segments, i));
        params = std::move(got);
        rest = int(std::min(i, segments.size()));
        return true;
      }
      if (i >= segments.size()) return false;
      got.emplace_back(std::move(inner), segments[i]);
      continue;
    }
    if (i >= segments.size() || segments[i] != s) return false;
  }
  if (pat.size() != segments.size()) return false;
  params = std::move(got);
  // Without an open end there is nothing to hand to a nested page, and -1 makes Route::View throw.
  rest = -1;
  return true;
}

std::string Route::Param(std::string_view name) const {
  // Searches backwards, and this level before the outer ones, so the innermost use of a name wins.
  // An unknown name gives an empty string.
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->first == name) return it->second;
  for (auto it = base.rbegin(); it != base.rend(); ++it)
    if (it->first == name) return it->second;
  return {};
}

std::string Route::Query(std::string_view name) const {
  if (!entry) return {};
  auto u = base::url::URL::Parse(entry->loc);
  return u.ok() ? u->Query().Get(name) : std::string();
}

// The path from this level's offset on: a page nested under files sees /a/b for /files/a/b.
std::string Route::Path() const { return "/" + joined(segments, 0); }

void Route::Title(std::string_view t) {
  if (entry) entry->title.assign(t);
}

Element Route::Page() const {
  std::shared_ptr<engine> e = router ? router->rt.lock() : nullptr;
  // The handle is given out only during the frame and epoch in which the page was built; otherwise
  // the result is an empty element.
  if (!e || e->closed || !e->inFrame || pageEpoch != e->epoch) return {};
  return page;
}

ui::Router* Context::Router() const {
  context* ic = usable();
  if (!ic) return nullptr;
  return ic->router;
}

}  // namespace ruvo::ui
