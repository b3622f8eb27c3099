// Vector pictures in the paint pass: icons rasterised as coverage masks into
// the text system's mask atlas (drawn as one tinted glyph), and full-colour
// pictures rendered into scene images kept per window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ruvo/internal/scene/image.h"
#include "ruvo/internal/text/text.h"

namespace ruvo::ui {

class SVG;

// An icon angle in degrees normalised to [0, 360) and rounded to 1/16°.
float iconAngle(float degrees);
// The canvas that holds a w × h icon turned by a degrees: w × h unturned,
// else the turned bounds made even in their difference from w and h, plus 2.
std::pair<int, int> iconCanvas(int w, int h, float a);

// The icon being rasterised.
struct iconJob {
  const SVG* s = nullptr;
  int w = 0, h = 0, cw = 0, ch = 0;
  float rotate = 0;
  std::function<text::System::MaskPixels()> draw;
};

struct pictureKey {
  uint64_t svg = 0;  // the document's id
  int32_t w = 0, h = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool stretch = false;
  friend bool operator==(const pictureKey&, const pictureKey&) = default;
};
struct pictureKeyHash {
  size_t operator()(const pictureKey& k) const;
};

struct picture {
  std::shared_ptr<scene::Image> img;
  uint64_t used = 0;
};

// Frames a picture may go unused before it is dropped.
inline constexpr uint64_t kPictureIdleFrames = 30;

// The engine's icon and picture state, reused every frame.
struct svgScratch {
  iconJob job;
  std::vector<uint8_t> canvas;  // RGBA, cw × ch
  std::vector<uint8_t> mask;
  std::unordered_map<pictureKey, picture, pictureKeyHash> pictures;
  // Icons and pictures rendered, for tests and statistics.
  uint64_t iconsDrawn = 0, picturesDrawn = 0;

  text::System::MaskPixels rasterizeIcon();
  // The picture of key in this frame, drawn on a miss.
  std::shared_ptr<scene::Image> pictureFor(const SVG& s, const pictureKey& key, uint64_t frame);
  // Drops the pictures unused for more than kPictureIdleFrames frames.
  void trim(uint64_t frame);
};

}  // namespace ruvo::ui
