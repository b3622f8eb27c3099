// Scrollbars: the geometry record custom-drawn views share with the
// toolkit's own scroll containers, its thumb arithmetic, and the bars of a
// scrolling element (track and thumb rectangles in its coordinates).
#pragma once

#include <array>
#include <utility>

#include "ruvo/ui/theme.h"

namespace ruvo::ui {

// One bar along the right edge (vertical) or bottom edge (horizontal) of Box.
struct Scrollbar {
  Rect Box;
  bool Horizontal = false;
  float View = 0, Content = 0, Offset = 0;
  ui::ScrollbarStyle Style;  // unresolved; resolved when painted

  // The content exceeds the view by more than half a point.
  bool Scrolls() const { return View + 0.5f < Content; }
  // The thumb's start along the axis (in Box's coordinates) and its length.
  std::pair<float, float> Thumb() const { return thumb(Style); }
  // The offset that puts the thumb's start at p along the axis.
  float OffsetAt(float p) const;

  std::pair<float, float> thumb(const ui::ScrollbarStyle& st) const;
  // The thumb rectangle, centred across the track strip (resolved style).
  Rect thumbRect(const ui::ScrollbarStyle& resolved) const;
};

// What the caller knows about the pointer; Color, when set, replaces the
// thumb colours (its alpha scaled by the resolved thumb alpha).
struct ScrollbarState {
  bool Dragging = false, Hovered = false;
  ui::Color Color;
};

// The two bars of a scrolling element whose box is (x, y, w, h): which are
// present, their thumbs and tracks.
struct elementBars {
  bool vertical = false, horizontal = false;
  Rect vThumb, hThumb, vTrack, hTrack;
};
// bars: bit 0x10 horizontal, 0x20 vertical wanted; insets top, right,
// bottom, left; style resolved.
elementBars scrollBars(uint8_t bars, bool rtl, float x, float y, float w, float h, double contentW, double contentH,
                       double scrollX, double scrollY, const std::array<float, 4>& insets,
                       const ui::ScrollbarStyle& style);

}  // namespace ruvo::ui
