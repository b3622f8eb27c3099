// The rectangle a simulator picture takes inside a box.
#pragma once

#include <string_view>

namespace nadro::simplayer {

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
};

// The picture of w × h (width and height exchanged for the landscape
// orientations) scaled uniformly to fit a box of bw × bh and centred in it;
// all 0 when w or h is below 1 or the box is empty.
Rect Fit(float w, float h, std::string_view orientation, float bw, float bh);

}  // namespace nadro::simplayer
