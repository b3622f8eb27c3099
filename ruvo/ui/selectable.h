// Selectable static text: scopes of selectable boxes, the hidden read-only
// editors behind their texts, and the window's one static-text selection.
#pragma once

#include "ruvo/ui/element.h"

namespace ruvo::ui {

// Whether the selection of the selectable text n shows: the window is
// focused, n is enabled, and n is focused or the window's selection is in
// n's scope with the focused element an enabled text of that scope.
bool selectionShown(const node* n);

}  // namespace ruvo::ui
