/*
 * Places a flyout beside its anchor and finds the work area for a rectangle. Place takes its terms
 * from Gravities and solves each axis separately through PlaceAxis, so one axis can flip while the
 * other only shifts.
 */
#include "ruvo/internal/platform/window.h"

#include <algorithm>

namespace ruvo::platform {

Flyout::GravityInfo Flyout::Gravities() const {
  // Maps the alignments 0, 1, 2 to the gravities -1, 0, 1.
  const int64_t a = static_cast<int64_t>(Align) - 1;
  switch (Side) {
    case 1:
      return {{a, -1}, {a, 1}, 0, -Gap};
    case 2:
      return {{1, a}, {-1, a}, Gap, 0};
    case 3:
      return {{-1, a}, {1, a}, -Gap, 0};
    default:
      return {{a, 1}, {a, -1}, 0, Gap};
  }
}

namespace {

struct Axis {
  int64_t pos, len;
  bool flipped;
};

Axis PlaceAxis(int64_t s, int64_t L, int64_t n, int64_t g, int64_t f, int64_t o, int64_t w0,
               int64_t W) {
  int64_t p = o + s + (L * (g + 1)) / 2 - (n * (f + 1)) / 2;
  bool flipped = false;
  if (p < w0 || p + n > w0 + W) {
    // Mirrors both gravities and the offset. An anchor at 750, 20 long, with a flyout of 100 and a
    // gap of 4 first gives 774, which overruns 800; mirrored it gives 750 - 4 - 100 = 646.
    int64_t q = s + ((1 - g) * L) / 2 - o - ((1 - f) * n) / 2;
    if (q >= w0 && q + n <= w0 + W) {
      p = q;
      flipped = true;
    }
  }
  // The start edge is clamped last so that it wins when the flyout is larger than the work area;
  // the length is then cut to fit.
  if (p + n > w0 + W) p = w0 + W - n;
  if (p < w0) p = w0;
  int64_t len = std::min(n, w0 + W - p);
  if (len <= 0) len = 1;
  return {p, len, flipped};
}

}  // namespace

Flyout::Placement Flyout::Place(Rect anchor, Size size, Rect workArea) const {
  GravityInfo gi = Gravities();
  Axis x = PlaceAxis(anchor.X, anchor.Width, size.Width, gi.Anchor.X, gi.Flyout.X, gi.OffsetX,
                     workArea.X, workArea.Width);
  Axis y = PlaceAxis(anchor.Y, anchor.Height, size.Height, gi.Anchor.Y, gi.Flyout.Y, gi.OffsetY,
                     workArea.Y, workArea.Height);
  return {{x.pos, y.pos, x.len, y.len}, x.flipped, y.flipped};
}

Rect WorkAreaFor(Rect r, const std::vector<Display>& displays) {
  if (displays.empty()) return {};
  int best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    const Rect& w = displays[i].WorkArea;
    int64_t ox = std::min(r.X + r.Width, w.X + w.Width) - std::max(r.X, w.X);
    int64_t oy = std::min(r.Y + r.Height, w.Y + w.Height) - std::max(r.Y, w.Y);
    int64_t area = (ox < 1 || oy < 1) ? 0 : ox * oy;
    // The strict comparison keeps the first display on equal overlap.
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) {
    int64_t cx = r.X + r.Width / 2, cy = r.Y + r.Height / 2;
    int64_t bestDist = 0;
    for (size_t i = 0; i < displays.size(); ++i) {
      const Rect& b = displays[i].Bounds;
      // Zero while the centre is within the display's span, else the distance to its nearest
      // pixel.
      int64_t dx = std::max<int64_t>({0, b.X - cx, cx - (b.X + b.Width - 1)});
      int64_t dy = std::max<int64_t>({0, b.Y - cy, cy - (b.Y + b.Height - 1)});
      int64_t d = dx * dx + dy * dy;
      if (best < 0 || d < bestDist) {
        best = static_cast<int>(i);
        bestDist = d;
      }
    }
  }
  return displays[static_cast<size_t>(best)].WorkArea;
}

}  // namespace ruvo::platform
