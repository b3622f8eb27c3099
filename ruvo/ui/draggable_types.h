// Value types of draggable elements: their options and the record that
// animates their offset. Included by element.h, after the motion types.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "ruvo/ui/access_types.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

struct DraggableOptions {
  // Horizontal, Vertical, or both: both bits (3) or None.
  Orientation Axis = Orientation::None;
  // Allowed range of the offset; null is unbounded.
  std::shared_ptr<const Rect> Bounds;
  // With bounds: clamp hard instead of pulling against an elastic edge.
  bool Rigid = false;
  // Chooses the resting offset from the projected release offset.
  std::function<Point(Point)> Snap;
  // How the element settles.
  ui::Animation Animation;
};

// The record of a draggable element: its offset animated on x and y.
struct dragRecord {
  std::array<channel, 2> ch;
  uint64_t frame = 0;
  uint8_t axes = 3;
  Rect bounds;
  bool bounded = false, rigid = false;
  bool pressing = false, caught = false;
  Point from;
  Point own;

  // The offset shown: the channel values, held inside rigid bounds.
  Point shown() const;
  bool busy() const { return ch[0].busy() || ch[1].busy(); }
};

}  // namespace ruvo::ui
