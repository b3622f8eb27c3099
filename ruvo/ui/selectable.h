// Selectable static text: scopes of selectable boxes, the hidden read-only
// editors behind their texts, and the window's one static-text selection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/ui/node.h"

namespace ruvo::ui {

// A rune offset in a selectable text.
struct textPoint {
  uint64_t id = 0;
  int at = 0;
  friend bool operator==(const textPoint&, const textPoint&) = default;
};

// A selectable text of the frame: its state, scope, layout and where the
// layout starts in the element.
struct selectText {
  uint64_t id = 0, scope = 0;
  state* st = nullptr;
  text::LayoutPtr tl;
};

// The window's static-text selection (scope 0: none) and the frame's
// selectable texts in tree order.
struct selectGroup {
  uint64_t scope = 0;
  textPoint anchor, caret;
  std::pair<textPoint, textPoint> start;
  int unit = 1;  // 1 characters, 2 words, 3 lines
  bool dragging = false;
  float desiredX = 0;
  bool hasDesired = false;
  std::vector<selectText> texts;
  // A text joined a scope in this commit (else the tree is not walked).
  bool seen = false;

  // The index of the text in texts, or -1.
  int indexOf(uint64_t id) const;
  // a before b in tree order, then by offset.
  bool before(const textPoint& a, const textPoint& b) const;
  // (start, end, non-empty), or none (start.id 0) without a valid selection.
  struct bounds {
    textPoint start, end;
    bool nonEmpty = false;
    bool ok = false;
  };
  bounds selectionBounds() const;
};

// Whether the selection of the selectable text n shows: the window is
// focused, n is enabled, and n is focused or the window's selection is in
// n's scope with the focused element an enabled text of that scope.
bool selectionShown(const node* n);

// Frame hooks. prepareSelectable runs for each text element at the start
// of its commit: its scope, its hidden editor and its text. After the
// commit the texts are collected and the selection written into their
// editors.
void prepareSelectable(engine& e, node* n);
void collectSelectable(engine& e, node* root);
void syncTextSelection(engine& e);
// Before each build: while a selection drag rests within 32 points of the
// top or bottom of the nearest vertically scrolling ancestor of the pressed
// text, that ancestor scrolls toward the pointer.
void scrollTextSelection(engine& e);

// Input: a primary press (true when it started a selection), the pointer
// release, keys and edit commands on a focused selectable text (true when
// handled).
bool pressTextSelection(engine& e, state* target, platform::Modifiers mods, int64_t clicks, float x, float y);
void releaseTextSelection(engine& e);
bool textSelectionKey(engine& e, state* focused, platform::Modifiers mods, platform::Key key);
bool textSelectionCommand(engine& e, state* el, const std::string& command);
// A secondary press on a selectable text before its context menu opens:
// the selection stays when the press lies within it (in a focused window,
// its scope's enabled text focused), else collapses to the point; the text
// takes focus. False for an element that is not a selectable text.
bool textSelectionMenu(engine& e, state* el, float x, float y);
// The selected parts of the texts of a scope.
std::vector<SelectedText> selectedTexts(engine& e, uint64_t scope);

}  // namespace ruvo::ui
