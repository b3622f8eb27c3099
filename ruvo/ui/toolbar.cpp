// Toolbar overflow: the items that do not fit are collapsed into the
// overflow list the toolbar's overflow button shows.
#include <algorithm>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/table.h"

namespace ruvo::ui {

namespace {

// Joins the text of the subtree in depth-first order with no separator: children "Save" and "As"
// give "SaveAs".
void innerText(const node* e, std::string& out) {
  if (!e->ls.text.empty()) out += e->ls.text;
  for (const node* c = e->first; c; c = c->next) innerText(c, out);
}

// The collapsed mark tells nodes hidden by the layout from those hidden otherwise; only marked
// nodes are shown again by the next pass.
void collapse(node* c, bool on) {
  nodeWidgets& w = c->sideFor<nodeWidgets>();
  w.collapsed = on;
  if (on)
    c->flags |= flagAbsolute;
  else
    c->flags &= ~flagAbsolute;
  c->hidden = on;
  changedUp(c);
}

}  // namespace

void appendToolbarItems(std::vector<toolbarItem>& items, node* e) {
  if (e->flags & (flagClicks | flagMenuButton)) {
    toolbarItem it;
    it.id = e->id;
    it.label = e->label;
    if (it.label.empty()) innerText(e, it.label);
    it.toggle = e->flags & flagToggle;
    it.checked = e->checked == 2;
    it.menu = e->flags & flagMenuButton;
    it.disabled = disabled(e);
    items.push_back(std::move(it));
    // A clickable node is one item, so clickables nested in it are not listed.
    return;
  }
  for (node* c = e->first; c; c = c->next) appendToolbarItems(items, c);
}

void layoutToolbar(node* e, float x) {
  nodeWidgets* tw = e->sideOf<nodeWidgets>();
  if (!tw || !tw->overflow) return;
  // Undo the last pass first. Nodes still collapsed would fail the filter below and never return
  // when the toolbar widens.
  for (node* c = e->first; c; c = c->next) {
    const nodeWidgets* w = c->sideOf<nodeWidgets>();
    if (w && w->collapsed) collapse(c, false);
  }
  std::vector<node*> items;
  for (node* c = e->first; c; c = c->next)
    if (!(c->flags & flagAbsolute) && !c->hidden) items.push_back(c);
  std::vector<toolbarItem>& list = *tw->overflow;
  list.clear();
  if (items.empty()) return;
  // The last child in the flow is taken as the overflow button.
  node* button = items.back();
  items.pop_back();
  float gap = e->ls.gapX;
  float need = 0;
  for (size_t i = 0; i < items.size(); i++) need += intrinsic(items[i], true) + marginX(items[i]) + (i ? gap : 0);
  if (need <= x + 0.5f) {
    collapse(button, true);
    return;
  }
  // With x = 90, a 20 wide button and gap 4, the budget is 66.5. Items 30 wide reach 30, 64 and
  // 98, so the third and all after it collapse, even narrower ones.
  float budget = x - (intrinsic(button, true) + marginX(button)) - gap + 0.5f;
  float run = 0;
  size_t from = items.size();
  for (size_t i = 0; i < items.size(); i++) {
    run += intrinsic(items[i], true) + marginX(items[i]) + (i ? gap : 0);
    if (run > budget) {
      from = i;
      break;
    }
  }
  bool groupNext = false;
  for (size_t i = from; i < items.size(); i++) {
    size_t at = list.size();
    appendToolbarItems(list, items[i]);
    size_t added = list.size() - at;
    bool several = added > 1;
    // A group starts at a child that added several items, or right after one, but not at the head
    // of the list.
    if (added > 0 && (several || groupNext) && at > 0) list[at].startsGroup = true;
    groupNext = several;
    collapse(items[i], true);
  }
  // The collapsed children held nothing clickable, so the button would open an empty list.
  if (list.empty()) collapse(button, true);
}

}  // namespace ruvo::ui
