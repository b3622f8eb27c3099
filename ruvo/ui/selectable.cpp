// Selectable static text.
#include "ruvo/ui/selectable.h"

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

bool selectionShown(const node* n) {
  engine* e = n->st ? n->st->rt : nullptr;
  if (!e) return false;
  e->focusRead = true;
  if (!e->windowFocused || disabled(n)) return false;
  return e->focus.focused == n->id;
}

}  // namespace ruvo::ui
