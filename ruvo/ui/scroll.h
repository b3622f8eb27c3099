// Scrolling: offsets of scroll containers, programmatic and wheel glides,
// scroll-into-view, scroll input and the snapping interface. Internal to
// ruvo/ui.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// A programmatic scroll of a ScrollState: the two channels, the requested
// offsets and animation, whether a new target waits, the frame of the last
// advance and whether the channels were started.
struct scrollGlide {
  channel x, y;
  float toX = 0, toY = 0;
  Animation a;
  bool moved = false;
  uint64_t frame = 0;
  bool placed = false;
};

// A wheel or reveal glide of one container: the displacement accumulated on
// each axis (in the convention of scrollBy) and the part already applied.
struct wheelGlide {
  channel x, y;
  double doneX = 0, doneY = 0;
  bool reveal = false;
};

// The snapping behaviour of a container.
class snapper {
 public:
  virtual ~snapper() = default;
  // One frame of settling or gliding; true while more frames are needed.
  virtual bool frame(engine& rt, state* st, Time now) = 0;
  // Stops settling and gliding and forgets the rest positions.
  virtual void halt() = 0;
  // A notch or scroll step: (glide started, handled).
  virtual std::pair<bool, bool> notch(engine& rt, state* st, float dx, float dy) = 0;
  // The reveal walk jumped to show e.
  virtual void revealed(const node* e) = 0;
  // Free scrolling happened: settle after the delay.
  virtual void scrolled(engine& rt, state* st, std::chrono::nanoseconds delay) = 0;
};

// The wheel glide's animation: 150 ms eased out.
const Animation& wheelAnimation();

inline bool scrollsAny(uint32_t flags) { return (flags & (flagScrollX | flagScrollY)) != 0; }
// The committed scroll ranges of a container.
double rangeX(const state* st);
double rangeY(const state* st);
// Movement bookkeeping: the offsets at the start of the frame's first move.
void noteMove(engine& rt, state* st);
// Drops the programmatic scroll of the tracked ScrollState at its next layout.
void dropTrackGlide(state* st);

// Adopts the position of the node's tracked ScrollState (advancing its
// programmatic scroll); true when the offsets changed.
bool adoptScroll(node* n);
// Clamps the container's offsets to its laid-out ranges and tells the
// tracked ScrollState the offsets and ranges.
void publishScroll(node* n);
// Collects the container's snap areas and keeps or moves its offsets onto
// them (during placement, before the children are moved by the offsets).
void placeSnaps(node* c);
// Runs the queued scroll-into-view requests against the laid-out tree.
void revealAll(engine& rt, node* root);
// The reveal walk of element e.
void revealWalk(engine& rt, node* e, ScrollAlign block, ScrollAlign inl, const Animation* a);
// The offset that aligns a target at p of size s with the viewport
// [lo, hi] from the current offset c.
double alignOffset(ScrollAlign a, double c, double p, double s, double lo, double hi);
// The caret of a custom text input relative to the element's box.
std::pair<bool, Rect> clientCaret(const node* e);

// The placed window position of an element (during and after placement).
std::pair<float, float> placedOrigin(const node* e);
// One axis of the sticky shift.
double stick(double lo, double hi, double ms, double me, double clo, double chi, double vlo, double vhi, bool hasS,
             bool hasE, bool rightToLeft);
// After the commit: every sticky subtree's hit regions move behind the
// others (below the overlay layer's), so sticky elements are hit first.
void liftStickyHits(engine& rt);

// Moves the container by (dx, dy), clamped to its ranges (dx mirrored in a
// right-to-left container); true when an offset changed.
bool scrollBy(state* st, double dx, double dy);
// Whether the container would move by (dx, dy), counting the displacement
// its wheel glide still has to apply.
bool wheelMoves(const state* st, float dx, float dy);

}  // namespace ruvo::ui
