// Handles: references to elements that outlive the build pass, bound per
// window, with focus requests applied at the end of each pass.
#include <algorithm>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/list_internal.h"

namespace ruvo::ui {

namespace {

// Compares ownership rather than addresses, so it still works on expired pointers and never takes
// a new engine for a dead one that had the same address.
bool sameWindow(const std::weak_ptr<engine>& a, const std::weak_ptr<engine>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The engine of a Context that is open, else null.
engine* openEngine(const Context* c) {
  engine* rt = c ? internals::rt(*c) : nullptr;
  return rt && !rt->closed ? rt : nullptr;
}

// The handle's binding in the engine's window; with create, made when
// missing (taking over a request made while bound nowhere).
std::shared_ptr<refState> binding(const Handle& h, engine* rt, bool create) {
  if (!rt) return nullptr;
  if (!h.shared) {
    if (!create) return nullptr;
    h.shared = std::make_shared<handleState>();
  }
  std::weak_ptr<engine> w = rt->weak_from_this();
  // One binding per engine: later calls for the same window get the same refState back.
  for (const auto& r : h.shared->bindings)
    if (sameWindow(r->window, w)) return r;
  if (!create) return nullptr;
  auto r = std::make_shared<refState>();
  r->window = w;
  // The first binding made takes over the pending request and clears it, so a second window bound
  // later does not take focus as well.
  r->requested = h.shared->pending;
  h.shared->pending = false;
  // The handle's state owns the binding while the engine keeps a weak reference, so a binding goes
  // away with the last copy of its handle.
  h.shared->bindings.push_back(r);
  rt->focus.refs.push_back(r);
  return r;
}

// The element of a binding when it resolves in the current pass.
node* boundNode(const refState& r) {
  if (r.closed || !r.element.Valid()) return nullptr;
  return nodeOf(r.element);
}

}  // namespace

Element Element::Bind(const Handle& h) const {
  node* n = nodeOf(*this);
  if (!n || !n->c || !n->c->rt) return *this;
  std::shared_ptr<refState> r = binding(h, n->c->rt, true);
  if (!r) return *this;
  // Binding the same element again is allowed; a different element in the same pass is misuse. The
  // id is not stored here but in applyFocusRequests, so in the first pass queries still answer
  // false or zero.
  if (node* was = boundNode(*r); was && was != n)
    throw Misuse("ui: Handle bound to two controls in one build");
  r->element = *this;
  return *this;
}

Element Element::Ref(const Handle& h) const { return Bind(h); }

void Handle::focusIn(std::initializer_list<Context*> cs) const {
  if (cs.size() > 1) throw Misuse("ui: Handle.Focus accepts one Context");
  std::shared_ptr<refState> r;
  engine* rt = nullptr;
  if (cs.size() == 1) {
    rt = openEngine(*cs.begin());
    if (!rt) return;
    // Makes the binding even when no element is bound yet; the request then waits in it.
    r = binding(*this, rt, true);
  } else {
    if (!shared) shared = std::make_shared<handleState>();
    // Without a Context the target must be unambiguous: one live binding is used, two or more
    // throw, and none leaves the request pending for the next binding. Closed or destroyed windows
    // do not count.
    for (const auto& b : shared->bindings) {
      std::shared_ptr<engine> e = b->window.lock();
      if (b->closed || !e || e->closed) continue;
      if (r) throw Misuse("ui: Handle.Focus needs a Context when bound in several windows");
      r = b;
      rt = e.get();
    }
    if (!r) {
      shared->pending = true;
      return;
    }
  }
  if (!r || r->closed) return;
  r->requested = true;
  rt->requestFrame();
}

// With a Context only that window's request is withdrawn and a pending one stays; without, both
// the pending request and those of all bindings go. It never creates a binding.
void Handle::cancelIn(std::initializer_list<Context*> cs) const {
  if (cs.size() > 1) throw Misuse("ui: Handle.CancelFocus accepts one Context");
  if (!shared) return;
  if (cs.size() == 1) {
    if (std::shared_ptr<refState> r = binding(*this, openEngine(*cs.begin()), false)) r->requested = false;
    return;
  }
  shared->pending = false;
  for (const auto& b : shared->bindings) b->requested = false;
}

bool Handle::Focused(Context& c) const {
  engine* rt = openEngine(&c);
  std::shared_ptr<refState> r = binding(*this, rt, false);
  if (!r || r->closed || r->id == 0 || r->id != rt->focus.focused) return false;
  rt->focusRead = true;
  // An element that holds focus in a window without it answers false here, whereas FocusWithin
  // ignores the window's focus.
  return rt->windowFocused;
}

bool Handle::FocusWithin(Context& c) const {
  engine* rt = openEngine(&c);
  std::shared_ptr<refState> r = binding(*this, rt, false);
  if (!r || r->closed || r->id == 0) return false;
  rt->withinRead = true;
  state* s = rt->focus.focused ? rt->states.find(rt->focus.focused) : nullptr;
  // Climbs from the focused element through its parents, so the element itself counts as within.
  // The limit of 1000 steps ends the walk even if the parent links formed a loop.
  for (int i = 0; s && i < 1000; i++) {
    if (s->id == r->id) return true;
    if (!s->parent) break;
    s = rt->states.find(s->parent);
  }
  return false;
}

Rect Handle::Bounds(Context& c) const {
  engine* rt = openEngine(&c);
  std::shared_ptr<refState> r = binding(*this, rt, false);
  if (!r || r->closed || r->id == 0) return {};
  // Uses the last recorded id, so the bounds remain available in a pass that did not bind the
  // handle, as long as the state exists.
  state* st = rt->states.find(r->id);
  if (!st) return {};
  scene::Rect b = st->world.Bounds({0, 0, st->w, st->h});
  return {b.X, b.Y, b.W, b.H};
}

void Handle::OnShortcut(Context& c, platform::Modifiers mods, platform::Key key, std::function<void()> fn) const {
  engine* rt = openEngine(&c);
  if (!rt || !rt->inFrame || !fn) return;
  // The state must exist before the handle is copied into the action; otherwise the copy would
  // share nothing with a later Bind on the original.
  if (!shared) shared = std::make_shared<handleState>();
  action a;
  a.handle = *this;
  a.kind = actionShortcut;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  rt->input.actions.push_back(std::move(a));
}

bool Context::Focused(const Handle& h) const { return h.Focused(const_cast<Context&>(*this)); }

bool Context::FocusWithin(const Handle& h) const { return h.FocusWithin(const_cast<Context&>(*this)); }

Element Context::Resolve(const Handle& h) const {
  std::shared_ptr<refState> r = binding(h, openEngine(this), false);
  if (!r || !boundNode(*r)) return {};
  return r->element;
}

void engine::applyFocusRequests() {
  std::erase_if(focus.refs, [](const std::weak_ptr<refState>& w) { return w.expired(); });
  // A copy: focusing may bind nothing new, but stays safe if it does.
  std::vector<std::weak_ptr<refState>> refs = focus.refs;
  for (const auto& w : refs) {
    std::shared_ptr<refState> r = w.lock();
    if (!r || r->closed) continue;
    node* n = boundNode(*r);
    // Recorded even without a request, since Focused, FocusWithin and Bounds look elements up by
    // this id.
    if (n) r->id = n->id;
    if (!r->requested) continue;
    // The request stays set on these exits, so it waits until the element is bound and enabled.
    if (!n || !n->c || n->c->rt != this || !n->st || closed || n->IsDisabled()) continue;
    if (n->st->flags & flagDisabled) {
      // Enabled in this build but not yet committed so: the next frame
      // applies the request.
      requestFrame();
      continue;
    }
    r->id = n->id;
    // Cleared before Focus runs, so a request made during that call is not lost. If the element
    // already has focus, the request just ends here.
    r->requested = false;
    if (focus.focused != n->id) {
      n->Focus({});
      consumed = true;
    }
  }
}

node* boundIn(const Handle& h, engine* rt) {
  std::shared_ptr<refState> r = binding(h, rt, false);
  return r ? boundNode(*r) : nullptr;
}

// Handles may outlive the engine, so their bindings are marked closed rather than just forgotten;
// later focus requests and queries check that mark. Clearing the actions releases the callbacks
// and the handle copies they hold.
void engine::closeRefs() {
  for (const auto& w : focus.refs)
    if (std::shared_ptr<refState> r = w.lock()) {
      r->requested = false;
      r->closed = true;
    }
  focus.refs.clear();
  input.actions.clear();
}

}  // namespace ruvo::ui
