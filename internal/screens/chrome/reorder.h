// Reordering machine groups and tabs of the strip by dragging them
// sideways: the dragged element follows the pointer, a neighbour swaps
// places with it once the element passes the neighbour's middle, and the
// drop commits the new order to the host tabs (Strip::drop).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ruvo/ui/ui.h"

namespace nadro::screens::chrome {

// Movement below this many points is a click, not a drag.
inline constexpr float kDragThreshold = 5;
// Gaps between neighbours: groups sit in the tab list (gap 6), tabs in
// their capsule with a left margin of 2.
inline constexpr float kGroupGap = 6;
inline constexpr float kTabGap = 2;

// The drag state of one strip, kept frame to frame.
struct reorder {
  std::string key;   // "g:" + host for a group, the tab id for a tab; empty: no drag
  std::string host;  // the dragged group's or tab's machine
  bool group = false;
  std::vector<std::string> order;  // hosts (group drag) or the machine's tab ids
  std::vector<std::string> start;  // order when the drag began
  float raw = 0;                   // movement since the drag began
  float dx = 0;                    // offset from the slot in order
  bool dragging = false;           // past the threshold
  bool held = false;               // an element reported a drag in this frame
  std::string swallow;             // the key whose next click ends a drag
  bool settling = false;           // a drop happened in the previous frame

  using KeyOf = std::function<std::string(const std::string&)>;
  using Widths = std::map<std::string, float, std::less<>>;

  // One frame of a draggable element that reports its drag state through
  // the toolkit; the offset to draw it at (0 when it is not moved).
  float press(const ruvo::ui::Element& e, const std::string& key, const std::string& host, bool group,
              const std::vector<std::string>& current, const Widths& widths, const KeyOf& keyOf);
  // The same from the element's drag state: whether it is dragged and its
  // horizontal movement since the previous frame.
  float step(bool dragged, float movement, const std::string& key, const std::string& host, bool group,
             const std::vector<std::string>& current, const Widths& widths, const KeyOf& keyOf);
  // Whether a click on key is the one that ends a drag (and forgets it).
  bool swallowClick(const std::string& key);
  // What the drawing shows: the order of groups (or of host's tabs) while a
  // drag runs or settles.
  bool ordersGroups() const { return (dragging || settling) && group; }
  bool ordersTabsOf(const std::string& h) const { return (dragging || settling) && !group && host == h; }
};

}  // namespace nadro::screens::chrome
