// The layer renderer: draws compiled nodes into premultiplied RGBA layers
// through the path rasteriser, with gradients, group opacity, clip paths and
// masks, recycling layers through a free list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ruvo/internal/svg/compile.h"
#include "ruvo/internal/svg/geom.h"
#include "ruvo/internal/svg/stroke.h"
#include "ruvo/internal/vec/raster.h"

namespace ruvo::svg {

// Nesting bound of drawing: nodes, masks and clip chains together. Compiled
// trees nest at most kMaxCompileDepth deep on their own; shared masks and
// clip paths that refer to further ones can chain deeper, and each level may
// hold a layer, so deeper content is not drawn.
constexpr int kMaxDrawDepth = 512;
// Layers one renderer holds at once (each of the canvas size). Content that
// would need a further offscreen layer (group opacity, clip or mask nested
// this deep) is not drawn, which bounds a drawing's memory to this many
// canvases whatever the document's nesting.
constexpr int kMaxLayers = 64;

// Half-open integer rectangle; empty when x0 >= x1 or y0 >= y1.
struct irect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int64_t w() const { return x1 - x0; }
  int64_t h() const { return y1 - y0; }
  irect unite(const irect& o) const;
  irect intersect(const irect& o) const;
  bool operator==(const irect&) const = default;
};

struct layer {
  std::vector<uint8_t> pix;  // w*h*4 bytes, premultiplied RGBA
  irect dirty;
};

inline uint32_t div255(uint32_t x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

struct px4 {
  uint32_t r, g, b, a;
};
px4 premul(double r, double g, double b, double a, double alpha);
// Premultiplied source-over of one pixel, in place.
inline void over(uint8_t* p, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t k = 255 - a;
  const uint32_t v[4] = {r + div255(p[0] * k), g + div255(p[1] * k), b + div255(p[2] * k), a + div255(p[3] * k)};
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v[i] > 255 ? 255 : v[i]);
}

// gradientAt maps a gradient-space point to the parameter t in 0..1.
bool gradientAt(const gradient& g, double x, double y, double& t);
void gradientLUT(const gradient& g, px4 table[256], const rgba& current, double alpha);

class renderer {
 public:
  int64_t w = 0, h = 0;
  rgba current;

  void node(const svg::node& n, svg::layer& dst, double alpha, const matrix& m);
  void content(const svg::node& n, svg::layer& dst, double alpha, const matrix& m);
  void fill(const shape& s, svg::layer& dst, double alpha, const box& bbox, const matrix& m);
  void stroke(const shape& s, svg::layer& dst, double alpha, const box& bbox, const matrix& m);
  bool cover(const polys& p, bool evenOdd, irect& r);
  void paint(svg::layer& dst, const irect& r, const svg::paint& p, double alpha, const box& bbox, const matrix& m);
  void composite(svg::layer& dst, const svg::layer& src, double alpha);
  void scale(svg::layer& l, const std::vector<uint8_t>& mask);
  void clip(svg::layer& l, const clipDef& c, bool hasBox, const box& bbox, const matrix& m);
  std::vector<uint8_t> clipMask(const clipDef& c, bool hasBox, const irect& r, const box& bbox, const matrix& m);
  void clipNode(const svg::node& n, const irect& r, std::vector<uint8_t>& mask, const matrix& m);
  void mask(svg::layer& l, const maskDef& md, bool hasBox, const box& bbox, const matrix& m);
  std::unique_ptr<svg::layer> layer();
  void release(std::unique_ptr<svg::layer> l);
  // Sets the canvas size; a new size drops the free layers.
  void resize(int64_t nw, int64_t nh);
  size_t freeLayers() const { return free_.size(); }
  int peakLayers() const { return peak_; }

 private:
  vec::Rasterizer z_;
  std::vector<uint8_t> cov_;
  polys flat_, dashed_, outline_;
  stroker stroker_;
  std::vector<std::unique_ptr<svg::layer>> free_;
  int depth_ = 0;
  int held_ = 0;  // layers taken and not yet released
  int peak_ = 0;
};

}  // namespace ruvo::svg
