/*
 * Turns the sideways movement of each frame into a live order of tabs or groups and an offset for
 * the dragged one. press reads the toolkit's drag state and passes it to step, which keeps the
 * drag between frames; swallowClick later consumes the click that ends it. A frame swaps at most
 * one neighbour, so a long jump catches up over the following frames.
 */
#include "internal/screens/chrome/reorder.h"

#include <cmath>
#include <utility>

namespace nadro::screens::chrome {

float reorder::press(const ruvo::ui::Element& e, const std::string& k, const std::string& h, bool g,
                     const std::vector<std::string>& current, const Widths& widths, const KeyOf& keyOf) {
  auto [mx, my, ok] = e.Dragged();
  (void)my;
  return step(ok, mx, k, h, g, current, widths, keyOf);
}

float reorder::step(bool dragged, float movement, const std::string& k, const std::string& h, bool g,
                    const std::vector<std::string>& current, const Widths& widths, const KeyOf& keyOf) {
  if (!dragged) return 0;
  // Only a change of key starts a new drag; until then current is ignored and the order kept here
  // counts.
  if (k != key) {
    key = k;
    host = h;
    group = g;
    order = current;
    start = current;
    raw = 0;
    dx = 0;
    dragging = false;
  }
  held = true;
  raw += movement;
  if (!dragging) {
    // raw is a signed sum, so 2, 2.9 and -4 stay a click, while 3 and 3 start a drag at offset 6.
    if (std::fabs(raw) < kDragThreshold) return 0;
    dragging = true;
    dx = raw;
  } else {
    dx += movement;
  }
  swallow = key;

  const std::string& entry = group ? host : key;
  size_t i = 0;
  while (i < order.size() && order[i] != entry) ++i;
  if (i == order.size()) return dx;

  // Laid out in its old slot this frame, the element is drawn at the offset
  // it had before a swap; the next frame places it in the new slot with the
  // corrected offset.
  const float shown = dx;
  const float gap = group ? kGroupGap : kTabGap;
  auto widthOf = [&](const std::string& id) {
    auto it = widths.find(keyOf(id));
    return it == widths.end() ? 0.f : it->second;
  };
  if (dx > 0 && i + 1 < order.size()) {
    float d = widthOf(order[i + 1]);
    // With a gap of 2 and a neighbour 40 wide, the swap comes past 21: 21.5 becomes -20.5 in the
    // new slot. A neighbour of unknown width counts as 0 and is not passed.
    if (d != 0 && dx > (gap + d) / 2) {
      std::swap(order[i], order[i + 1]);
      dx -= gap + d;
    }
  } else if (dx < 0 && i > 0) {
    float d = widthOf(order[i - 1]);
    if (d != 0 && -dx > (gap + d) / 2) {
      std::swap(order[i], order[i - 1]);
      dx += gap + d;
    }
  }
  return shown;
}

bool reorder::swallowClick(const std::string& k) {
  if (swallow.empty() || swallow != k) return false;
  swallow.clear();
  return true;
}

}  // namespace nadro::screens::chrome
