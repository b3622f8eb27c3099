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
struct textStyle;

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

// The content operations the painter calls for an element whose content
// transition is set; each answers whether it painted the element itself.
// Text at its origin (x, y) (spans: the element paints rich span runs);
// an icon in its content box in colour c; an image element.
bool contentText(Painter& p, node* n, bool spans, float x, float y, const textStyle& ts);
bool contentIcon(Painter& p, node* n, float x, float y, float w, float h, Color c);
bool contentImage(Painter& p, node* n);

// The text morph reaches content transitions through this process-wide
// hook, set once by the morph's installer; until then text changes
// cross-fade or roll. morphContent paints one frame of a running change and
// answers false when it did not paint.
struct morphHooks {
  bool (*morphContent)(Painter& p, node* n, contentRec& r, bool spans, bool running, float x, float y,
                       float progress, const textStyle& ts) = nullptr;
  // Installs the hooks; called once, by the first ContentTransition with Morph.
  void (*install)() = nullptr;
  bool installed = false;
};
morphHooks& contentMorph();

}  // namespace ruvo::ui
