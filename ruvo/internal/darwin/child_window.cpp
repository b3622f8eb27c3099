// Child windows: a child stays above its parent and its siblings keep
// their order; it hides with the parent (or the parent's minimising) and
// comes back with it in the same order; its level is at least the parent's.
// The back end orders children itself; the ordering of a parent's family
// runs once per turn of the main thread however often it is asked for.
#include <algorithm>

#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {
namespace {

bool isFlyout(const window* w) { return w->opts.Flyout.has_value(); }

// Sets the back end's ordering flag for the life of the guard.
struct Ordering {
  Backend* b;
  bool was;
  explicit Ordering(Backend* b) : b(b), was(b->orderingChildren) { b->orderingChildren = true; }
  ~Ordering() { b->orderingChildren = was; }
};

}  // namespace

bool window::isChild() const {
  return parent && !parent->closed && !closed && !host && !isFlyout(this) && !opts.Modal && !sheet;
}

bool window::onScreen() { return !closed && sendBool(win, "isVisible") && !sendBool(win, "isMiniaturized"); }

bool window::hasChildren() {
  for (auto& [nw, w] : b->byNSWindow)
    if (w->parent == this && w->isChild()) return true;
  return false;
}

std::vector<window*> Backend::windowsFrontToBack() {
  std::vector<window*> out;
  withPool([&] {
    id numbers = sendID(cls("NSWindow"), "windowNumbersWithOptions:", 16);
    for (id n : arrayItems(numbers)) {
      id nw = sendID(app, "windowWithWindowNumber:", sendInt(n, "longLongValue"));
      if (!nw) continue;
      auto it = byNSWindow.find(nw);
      if (it != byNSWindow.end()) out.push_back(it->second);
    }
  });
  return out;
}

std::vector<window*> window::children(bool withHidden) {
  std::vector<window*> out;
  for (window* w : b->windowsFrontToBack())
    if (w->parent == this && w->isChild() && w->onScreen()) out.push_back(w);
  if (!withHidden) return out;
  std::vector<window*> hidden;
  for (auto& [nw, w] : b->byNSWindow)
    if (w->parent == this && w->isChild() && w->hiddenWithParent && !w->onScreen()) hidden.push_back(w);
  std::stable_sort(hidden.begin(), hidden.end(), [](window* a, window* c) { return a->hiddenRank < c->hiddenRank; });
  for (window* w : hidden)
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  return out;
}

id window::frontmost(window* shown) {
  auto descends = [](window* w, window* from) {
    for (window* p = w; p && p->isChild(); p = p->parent)
      if (p->parent == from) return true;
    return false;
  };
  for (window* w : b->windowsFrontToBack()) {
    if (w == this) break;
    if (w == shown || !w->onScreen()) continue;
    if (descends(w, this) && !descends(w, shown)) return w->win;
  }
  return win;
}

void window::orderAbove(id other) {
  send(win, "orderWindow:relativeTo:", 1, sendInt(other, "windowNumber"));
}

void window::showAboveParent(bool activate) {
  hiddenWithParent = false;
  hidMiniaturized = false;
  if (isChild() && parent->onScreen()) {
    {
      Ordering o(b);
      orderAbove(parent->frontmost(this));
    }
    if (activate) send(win, "makeKeyWindow");
  } else if (activate) {
    send(win, "makeKeyAndOrderFront:", nullptr);
  } else {
    send(win, "orderFrontRegardless");
  }
  attach();
  orderChildrenLater();
}

void window::orderChildrenLater() {
  if (orderPending || closed || !hasChildren()) return;
  orderPending = true;
  std::shared_ptr<window> keep = self;
  b->post([keep] {
    keep->orderPending = false;
    if (keep->closed || keep->b->orderingChildren || !keep->onScreen() || !keep->hasChildren()) return;
    Ordering o(keep->b);
    keep->orderChildren();
  });
}

id window::orderChildren() {
  id top = win;
  std::vector<window*> kids = children(true);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    window* c = *it;
    c->hiddenWithParent = false;
    c->orderAbove(top);
    c->attach();
    top = c->orderChildren();
  }
  return top;
}

void window::hideChildren() {
  if (b->orderingChildren || !hasChildren()) return;
  Ordering o(b);
  hideTree();
}

void window::hideTree() {
  std::vector<window*> kids = children(false);
  for (size_t i = 0; i < kids.size(); i++) {
    window* c = kids[i];
    c->hiddenWithParent = true;
    c->hiddenRank = static_cast<int64_t>(i);
    send(c->win, "orderOut:", nullptr);
    c->hideTree();
  }
}

void window::applyLevel() {
  if (closed || host || isFlyout(this)) return;
  int64_t level = onTop ? 3 : 0;
  if (parent && !parent->closed && !opts.Modal && !sheet)
    level = std::max(level, sendInt(parent->win, "level"));
  else if (opts.Modal && parent && isFlyout(parent) && !parent->closed && parent->win)
    level = std::max(level, sendInt(parent->win, "level"));
  if (sendInt(win, "level") != level) send(win, "setLevel:", level);
  for (auto& [nw, w] : b->byNSWindow)
    if (w->parent == this && w->isChild()) w->applyLevel();
}

// AppKit child windows: only while the parent is entering or in full
// screen (or is itself attached), and both are on screen.
void window::attach() {
  if (attached || !isChild()) return;
  if (!parent->childrenAttached && !parent->attached) return;
  if (!onScreen() || !parent->onScreen()) return;
  {
    Ordering o(b);
    send(parent->win, "addChildWindow:ordered:", win, 1);
  }
  attached = true;
  attachChildren();
}

void window::attachChildren() {
  std::vector<window*> kids = children(false);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) (*it)->attach();
}

void window::detach() {
  if (!attached) return;
  if (parent) send(parent->win, "removeChildWindow:", win);
  attached = false;
  if (!childrenAttached) {
    std::vector<window*> kids;
    for (auto& [nw, w] : b->byNSWindow)
      if (w->parent == this && w->attached) kids.push_back(w);
    for (window* k : kids) k->detach();
  }
  applyLevel();
}

void window::leftFullScreen() {
  childrenAttached = false;
  if (!attached) {
    std::vector<window*> kids;
    for (auto& [nw, w] : b->byNSWindow)
      if (w->parent == this && w->attached) kids.push_back(w);
    for (window* k : kids) k->detach();
  }
  orderChildrenLater();
}

// The parent is closed by now: its children take their own level.
void window::releaseChildren() {
  std::vector<window*> kids;
  for (auto& [nw, w] : b->byNSWindow)
    if (w->parent == this && !w->closed) kids.push_back(w);
  for (window* w : kids) {
    w->hiddenWithParent = false;
    w->detach();
    w->applyLevel();
  }
}

}  // namespace ruvo::darwin
