// The context-menu key: the menu of a focused list's chosen row, else of
// the focused element or its nearest ancestor with a menu.
#include "ruvo/ui/internal.h"
#include "ruvo/ui/list.h"

namespace ruvo::ui {

namespace {

constexpr uint32_t kMenuTarget = flagContextMenu | flagSelectable | flagTextInput;

}  // namespace

void engine::noteChosenRows() {
  input.chosenRows.clear();
  for (ListState* s : input.listsBuilt) {
    const listFrame& f = s->frame;
    if (!f.owner || f.frame != frame) continue;
    int64_t cur = s->current();
    if (cur < 0 || cur >= f.n || s->header_(cur) || !s->selected(cur, s->keyOf(cur))) continue;
    for (const listRow& r : f.rows)
      if (r.i == cur && r.e) {
        input.chosenRows.push_back({f.owner->id, r.e->id});
        break;
      }
  }
  input.listsBuilt.clear();
}

std::pair<state*, state*> engine::chosenRowMenu() {
  for (auto [owner, row] : input.chosenRows) {
    if (owner != focus.focused) continue;
    state* r = states.find(row);
    // The nearest enabled ancestor (or the row itself) with a context menu.
    for (state* s = r; s; s = s->parent ? states.find(s->parent) : nullptr) {
      if ((s->flags & flagContextMenu) && !(s->flags & flagDisabled)) return {s, r};
      if (s->id == owner) break;
    }
  }
  return {nullptr, nullptr};
}

bool engine::menuKey() {
  auto [menu, row] = chosenRowMenu();
  if (menu && row) {
    Rect b = transformRect(row->world, {0, 0, row->w, row->h});
    askMenu(menu, false, row->rtl ? b.X + b.W : b.X, b.Y + b.H);
    overlay.menu.key = true;
    return true;
  }
  state* target = nullptr;
  for (state* s = focus.focused ? states.find(focus.focused) : nullptr; s;
       s = s->parent ? states.find(s->parent) : nullptr) {
    if (s->flags & flagDisabled) continue;
    if (s->flags & flagUnselectable) return false;
    if (s->flags & kMenuTarget) {
      target = s;
      break;
    }
  }
  if (!target) return false;
  Rect b = transformRect(target->world, {0, 0, target->w, target->h});
  if (target->editor && (target->flags & flagTextInput)) {
    // A text input's menu opens below its caret.
    Rect c = transformRect(target->world, target->editor->caretRect(target->h));
    askMenu(target, false, c.X, c.Y + c.H);
  } else {
    askMenu(target, false, target->rtl ? b.X + b.W : b.X, b.Y + std::min(b.H, 32.0f));
  }
  overlay.menu.key = true;
  return true;
}

}  // namespace ruvo::ui
