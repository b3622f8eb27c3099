// Collapsibles (a trigger bound to a bool opening an animated panel),
// accordions (collapsibles walked with the arrow keys) and the disclosure
// chevron drawn beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ruvo/ui/ui.h"

namespace ruvo::ui {

class Path;
struct context;
struct node;

// What a collapsible builder gives: the trigger, the build context, the
// bound bool and the animated openness (0 closed, 1 open).
struct collapsibleParts {
  Element Trigger;
  context* c = nullptr;
  bool* open = nullptr;
  float progress = 0;

  float Progress() const { return progress; }
  // The panel's content element, built by f; none while closed and settled.
  Element Panel(const std::function<void()>& f) const;
};

// The trigger ids of an accordion's items in build order: this build's and
// the previous one's.
struct accordionHeaders {
  std::vector<uint64_t> now, last;
  // Makes this build's list the previous one (AccordionBase does, once per
  // build, before its items).
  void next() {
    last.swap(now);
    now.clear();
  }
};

struct accordionParts {
  Element Root;
  context* c = nullptr;
  accordionHeaders* headers = nullptr;

  // One item: a collapsible whose trigger Up, Down, Home and End move
  // focus among the accordion's triggers.
  collapsibleParts Item(bool* open) const;
};

// A collapsible's trigger, a row bound to *open that a click toggles.
collapsibleParts coreCollapsibleBase(context* c, bool* open);
// The same over a Context (the zero parts without a usable one).
collapsibleParts CollapsibleBase(Context& c, bool* open, Here at = Here::current());
// An accordion root (a column) whose items share the headers record.
accordionParts AccordionBase(Context& c, accordionHeaders* headers, Here at = Here::current());

// The open chevron in the box (x, y, w, h), pointing in reading direction
// at angle 0 and turned by angle degrees about the box centre (the other way
// in right-to-left).
Path disclosurePath(bool rtl, float x, float y, float w, float h, float angle);

}  // namespace ruvo::ui
