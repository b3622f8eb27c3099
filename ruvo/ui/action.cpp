// Actions: callbacks attached to elements, handles and windows while
// building, run once the pass has built so they may change application state
// freely; the pass they consume is followed by another that shows the result.
#include "ruvo/ui/internal.h"
#include "ruvo/ui/list_internal.h"

namespace ruvo::ui {

namespace {

// The common adder: nothing for a missing callback, a stale element or one
// built outside a frame.
Element on(const Element& e, actionKind kind, platform::Modifiers mods, platform::Key key, std::function<void()> fn) {
  if (!fn || !e.Valid()) return e;
  node* n = nodeOf(e);
  engine* rt = n && n->c ? n->c->rt : nullptr;
  if (!rt || rt->closed || !rt->inFrame) return e;
  if (kind == actionClick) n->flags |= flagClicks;
  action a;
  a.element = e;
  a.kind = kind;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  rt->input.actions.push_back(std::move(a));
  return e;
}

}  // namespace

Element Element::OnClick(std::function<void()> fn) const { return on(*this, actionClick, 0, 0, std::move(fn)); }
Element Element::OnChange(std::function<void()> fn) const { return on(*this, actionChange, 0, 0, std::move(fn)); }
Element Element::OnSubmit(std::function<void()> fn) const { return on(*this, actionSubmit, 0, 0, std::move(fn)); }
Element Element::OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const {
  return on(*this, actionShortcut, mods, key, std::move(fn));
}

void Context::OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const {
  context* c = usable();
  if (!c || !fn) return;
  if (!c->parent || c->parent == c->root) {
    OnWindowShortcut(mods, key, std::move(fn));
    return;
  }
  on(handleOf(c->parent), actionShortcut, mods, key, std::move(fn));
}

void Context::OnWindowShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const {
  context* c = usable();
  if (!c || !fn || c->inert || rt->outsideModal(c->parent)) return;
  action a;
  a.kind = actionWindowShortcut;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  rt->input.actions.push_back(std::move(a));
}

bool engine::outsideModal(const node* n) const {
  if (!focus.modal) return false;
  for (int i = 0; n && i < 1000; i++) {
    if (n->id == focus.modal) return false;
    n = n->popover ? n->popover : n->parent;
  }
  return true;
}

node* engine::actionNode(const action& a) {
  if (a.handle.shared) return boundIn(a.handle, this);
  if (internals::owner(a.element) != arena || !a.element.Valid()) return nullptr;
  return nodeOf(a.element);
}

void engine::runNoticeActions() {
  // A ready action marks its change (or submit) delivered at once: a second
  // action of the kind on the element does not run for it, nor does the
  // next pass run it again.
  std::vector<std::function<void()>> ready;
  for (size_t i = 0; i < input.actions.size() && !closing; i++) {
    action& a = input.actions[i];
    a.ready = false;
    if (a.kind != actionChange && a.kind != actionSubmit) continue;
    node* n = actionNode(a);
    if (!n || !n->st || disabled(n)) continue;
    state* st = n->st;
    bool& delivered = a.kind == actionChange ? st->changeDelivered : st->submitDelivered;
    a.ready = (a.kind == actionChange ? st->changed : st->submitted) && !delivered;
    if (!a.ready) continue;
    delivered = true;
    ready.push_back(a.fn);
  }
  for (auto& fn : ready) {
    if (closing) return;
    consumed = true;
    fn();
  }
}

void engine::runActions() {
  // Walked from a detached list: a callback may add actions, which wait for
  // a pass that builds.
  std::vector<action> list;
  list.swap(input.actions);
  for (action& a : list) {
    if (closing) break;
    bool fired = false;
    if (a.kind == actionWindowShortcut) {
      input.nextRegs.push_back({0, a.mods, a.key, false, 0, false, false});
      for (auto it = input.delivered.begin(); it != input.delivered.end(); ++it) {
        if (it->id == 0 && it->mods == a.mods && it->key == a.key) {
          input.shortcutRepeat = it->repeat;
          input.delivered.erase(it);
          fired = true;
          break;
        }
      }
    } else if (a.kind == actionClick || a.kind == actionShortcut) {
      node* n = actionNode(a);
      if (!n || !n->st || disabled(n)) continue;
      fired = a.kind == actionClick ? n->Clicked() : elementShortcut(n, a.mods, a.key);
    }
    if (!fired) continue;
    consumed = true;
    a.fn();
  }
  // The list's storage takes the next pass's actions, unless a callback
  // queued some meanwhile: a steady frame does not regrow it.
  list.clear();
  if (input.actions.empty()) input.actions.swap(list);
}

}  // namespace ruvo::ui
