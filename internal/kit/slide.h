// Highlights that glide from one element to another: the sliding pill of a
// segmented control, the segmented control itself, and the row glide that
// follows the hovered or active row of a list. The animations run while
// painting and ask only for repaint frames, never for rebuilds.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/kit/basic.h"
#include "internal/motion/motion.h"

namespace nadro::kit {

// The animated left edge and width of a selection pill, relative to its
// track. The owner keeps it across frames; the zero pill is unmeasured.
class SlidingPill {
 public:
  // Slides to (x, width) over 200 ms when measured and animate is set
  // (jumping under reduced motion); otherwise jumps there.
  void Follow(const Frame& f, float x, float width, bool animate);
  // (x, width, measured) at the frame's time.
  std::tuple<float, float, bool> Rect(const Frame& f);
  bool Moving(const Frame& f);
  bool Measured() const { return measured_; }
  // The next Follow places the pill without sliding.
  void Forget() { measured_ = false; }

  int selected = 0;  // the segment index the pill followed last

 private:
  motion::Tween x_, w_;
  bool measured_ = false;
};

struct Segment {
  std::string Label;  // shown, accessibility label and element key
  SVGPtr Icon;        // shown instead of the label
  Color Mark;
  bool HasMark = false;           // a "*" after the label in Mark
  std::vector<std::string> Keys;  // chord texts of the shortcut tip
  std::function<void(Context&)> Badge;
};

// A segmented control with a sliding pill under its selected segment; the
// index clicked in this frame, or -1. pill may be null (the control keeps
// its own). height 0 leaves the height to the segments.
int SegmentedHeight(Context& c, const Frame& f, SlidingPill* pill, const ui::Key& key, int selected,
                    const std::vector<Segment>& segments, float height);
int Segmented(Context& c, const Frame& f, SlidingPill* pill, const ui::Key& key, int selected,
              const std::vector<Segment>& segments);

// A highlight following one row of a list: emptied by Begin each build,
// given its row by Offer or Track while the rows are built, and animated
// when the container paints. The owner keeps it across frames.
class RowGlide {
 public:
  void Begin() { row_ = Element(); }
  // The first live row offered with flag set wins.
  void Offer(const Element& row, bool flag);
  // Offers the row while it is hovered.
  void Track(const Element& row);
  // Moves the highlight at once with content scrolled by dy.
  void Shift(float dy);
  // Draws the highlight behind the container's children.
  void Paint(const Frame& f, const Element& container, Color color);

 private:
  void paint(ui::Painter& p, ui::Rect r, const Frame& f, const Element& container, Color color);
  motion::Tween y_, h_, alpha_;
  Element row_;
};

}  // namespace nadro::kit
