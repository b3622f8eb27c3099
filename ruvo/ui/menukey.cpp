// The context-menu key: the menu of a focused list's chosen row, else of
// the focused element or its nearest ancestor with a menu.
#include "ruvo/ui/internal.h"
#include "ruvo/ui/list.h"

namespace ruvo::ui {

namespace {

constexpr uint32_t kMenuTarget = flagContextMenu | flagSelectable | flagTextInput;

}  // namespace

namespace {

// A text input or selectable text with an editor.
bool editorText(const state* s) { return s->editor && (s->flags & (flagTextInput | flagSelectable)); }

// The element a text's menu request goes to: the text itself, or the
// element of its text scope when the text has no menu of its own and the
// scope's element has one and is enabled.
state* menuOwner(engine* e, state* target) {
  if (!editorText(target) || (target->flags & flagContextMenu) || !target->textScope) return target;
  state* sc = e->states.find(target->textScope);
  if (sc && sc != target && (sc->flags & flagContextMenu) && !(sc->flags & flagDisabled)) return sc;
  return target;
}

}  // namespace

state* engine::menuTarget(const std::vector<uint64_t>& chain, size_t& at) {
  for (at = 0; at < chain.size(); at++) {
    state* s = states.find(chain[at]);
    if (!s || (s->flags & flagDisabled)) continue;
    if (s->flags & flagUnselectable) return nullptr;
    if (s->flags & kMenuTarget) return s;
  }
  return nullptr;
}

uint64_t engine::menuText(const std::vector<uint64_t>& chain, size_t at) {
  state* target = states.find(chain[at]);
  if (editorText(target) || (!target->editor && target->textClient)) return target->id;
  for (size_t i = at + 1; i < chain.size(); i++)
    if (state* s = states.find(chain[i]); s && editorText(s)) return s->id;
  return 0;
}

bool engine::menuPress(const std::vector<uint64_t>& chain, float x, float y) {
  // A list selects the row under the press before the menu shows.
  chooseRowAt(chain, x, y);
  size_t at = 0;
  state* target = menuTarget(chain, at);
  if (!target) return false;
  if (editorText(target) || target->textClient) {
    // The text under the press takes focus, not shown as keyboard focus.
    focus.focused = target->id;
    focus.focusVisible = false;
    focus.blinkStart = now();
  }
  if (editorText(target)) {
    // The caret goes to the press unless it lands inside the selection.
    editor* ed = target->editor.get();
    if (ed->layout || (ed->area && ed->area->usable())) {
      auto [lx, ly] = target->local(x, y);
      int pos = ed->hitPosition(lx, ly).first;
      auto [from, to] = ed->selectionRange();
      if (from == to || pos < from || pos > to) {
        ed->commitCompose();
        ed->move(pos, false);
      }
    }
  }
  uint64_t text = menuText(chain, at);
  askMenu(menuOwner(this, target), false, x, y);
  overlay.menu.text = text;
  return true;
}

bool engine::menuRelease() { return false; }

bool engine::menuKey() {
  auto [menu, row] = chosenRowMenu();
  if (menu && row) {
    Rect b = transformRect(row->world, {0, 0, row->w, row->h});
    askMenu(menu, false, row->rtl ? b.X + b.W : b.X, b.Y + b.H);
    overlay.menu.key = true;
    return true;
  }
  std::vector<uint64_t> chain;
  focusChain(chain);
  size_t at = 0;
  state* target = menuTarget(chain, at);
  if (!target) return false;
  Rect b = transformRect(target->world, {0, 0, target->w, target->h});
  float x = target->rtl ? b.X + b.W : b.X, y = b.Y + std::min(b.H, 32.0f);
  // At a text caret: below its bottom-left corner.
  const auto& client = target->textClient ? target->textClient : target->textAdapter;
  if (editorText(target) && client) {
    platform::TextSelection sel = client->Selection();
    int64_t end = sel.Reversed ? sel.Range.Start : sel.Range.End;
    platform::TextInputClient::Bounds c = client->BoundsForRange({end, end});
    if (c.Found) {
      // The client answers in the element's coordinates.
      Rect r = transformRect(target->world, {float(c.Rect.X), float(c.Rect.Y), float(c.Rect.W), float(c.Rect.H)});
      x = r.X;
      y = r.Y + r.H;
    }
  }
  uint64_t text = menuText(chain, at);
  askMenu(menuOwner(this, target), false, x, y);
  overlay.menu.text = text;
  overlay.menu.key = true;
  return true;
}

}  // namespace ruvo::ui
