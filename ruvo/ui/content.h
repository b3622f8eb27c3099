// Content transitions of elements: the arithmetic of rolling changed
// characters of single-line text.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "ruvo/ui/color.h"

namespace ruvo::ui {

// The bytes kept in place when text changes from old to neu: the common
// prefix and the common suffix after it, each shortened so that neither
// splits a character of neu.
std::pair<size_t, size_t> rollKept(std::string_view old, std::string_view neu);
// The number of characters (UTF-8 lead and ASCII bytes) before byte offset i.
size_t charsBefore(std::string_view s, size_t i);

class Painter;
struct node;
struct contentRec;

struct contentStepped {
  contentRec* r = nullptr;
  bool running = false;
  float progress = 1;
};
// Steps the content transition of n once per paint: notes a change of its
// text, picture or bitmap since the previous paint, with the old content's
// place (x, y) and colour c, and asks for paint-only repaints while it runs.
// An element missing a paint starts afresh, without a transition.
contentStepped contentStep(Painter& p, node* n, float x, float y, Color c);

}  // namespace ruvo::ui
