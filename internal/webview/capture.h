// The capture step of a render: a PNG of the window's page cropped to the
// result and brought to the requested pixel density.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace nadro::webview {

// Crops the capture `png` of a window `windowWidth` points wide to the
// top-left w × h points and returns it as PNG at `scale` pixels per point
// (straight alpha, fastest compression). The capture's density is its pixel
// width over the window width; when the crop already has the wanted size
// its pixels are copied, otherwise resampled with the Catmull-Rom kernel.
base::Result<std::vector<uint8_t>> cropToScale(const std::vector<uint8_t>& png, double windowWidth, double w,
                                               double h, double scale);

}  // namespace nadro::webview
