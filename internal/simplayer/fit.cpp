#include "internal/simplayer/fit.h"

namespace nadro::simplayer {

Rect Fit(float w, float h, std::string_view orientation, float bw, float bh) {
  if (!(w >= 1) || !(h >= 1) || !(bw > 0) || !(bh > 0)) return {};
  float pw = w, ph = h;
  if (orientation == "landscape_left" || orientation == "landscape_right") pw = h, ph = w;
  float rw, rh;
  if (bw / pw <= bh / ph) {
    rw = bw;
    rh = ph * bw / pw;
  } else {
    rw = pw * bh / ph;
    rh = bh;
  }
  return {(bw - rw) / 2, (bh - rh) / 2, rw, rh};
}

}  // namespace nadro::simplayer
