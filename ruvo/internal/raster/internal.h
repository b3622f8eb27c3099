// The software renderer's drawing core: coverage of rounded and continuous
// shapes, the band renderer's clip stack, paints, blenders and the routines
// that draw fills, borders, holes, images, video frames and spinners.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/clip.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::raster {

using scene::Affine;
using scene::IntRect;
using scene::Op;
using scene::Rect;
using Vec4 = std::array<float, 4>;
using Vec3 = std::array<float, 3>;

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Float channel to byte: 0 for v ≤ 0 or NaN, 255 for v ≥ 1, else ⌊255v + 0.5⌋.
inline uint8_t q(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(255.0f * v + 0.5f);
}

// Exact rounded division by 255 in integers.
inline uint32_t div255(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }

inline constexpr float contExtent = 1.528665f;

// One continuous corner.
struct contCorner {
  float r = 0, e = 0, eff = 0, cx = 0, cy = 0;

  float dist(float u, float v) const;
  // (estimate, inner) inset of the curve at depth v inside the horizontal edge.
  std::pair<float, float> inset(float v) const;
};

contCorner newContCorner(float r, float rh, float rv, float w, float h);

// One rectangle with its corners.
struct shape {
  Rect r;
  std::array<float, 4> radii{};
  bool continuous = false;
  std::array<contCorner, 4> corners{};

  std::pair<float, bool> contDist(float x, float y) const;
};

// A negative radius marks continuous corners.
shape newShape(const Rect& rect, const std::array<float, 4>& radii);
float coverage(const shape& s, float x, float y);
float contCoverage(const shape& s, float x, float y);
float inset(const shape& s, int i, float v);
std::pair<int64_t, int64_t> solidSpan(const shape& s, float top, float bottom);
// The coverage of a shape placed in device space by a transform.
float transformedCoverage(const shape& s, const Affine& t, const Affine& inv, float x, float y);

// The shape of an op: FitRadii of its radii, negated for continuous corners.
shape opShape(const Op& op);

struct paintStop {
  Vec4 c{};
  Vec3 lab{};
  float at = 0;
};

// One op's paint, prepared once.
struct painter {
  uint8_t paint = 0;
  Vec4 c1{}, c2{};
  Vec3 lab1{}, lab2{};
  Vec4 g{};
  std::array<float, 2> origin{};
  std::array<paintStop, scene::kMaxStops> stops{};
  int nstops = 0;

  Vec4 at(float x, float y) const;
  Vec4 stopsAt(float t) const;
  // Whether the painter can give a colour with alpha.
  bool visible() const;
};

painter newPainter(const Op& op, std::span<const scene::Stop> stops, float opacity);
// The fill's painter and, with BorderPaint, the border's.
struct painters {
  painter fill;
  painter border;
  bool hasBorder = false;
};
painters borderPainter(const Op& op, std::span<const scene::Stop> stops, float opacity);
float conicT(float dx, float dy, float start);
float toSRGB(float x);
float srgb(float x);
Vec3 fromOklab(float L, float a, float b);
float dash(const Rect& r, float x, float y, const std::array<float, 4>& w);

void blend(uint8_t* px, float cov, const Vec4& c);
void blendFilled(uint8_t* px, float a, float b, float cov, const Vec4& F, const Vec4& B);
void blendSubpixel(uint8_t* px, float k, const Vec3& s, const Vec3& w);
void blendSpan(uint8_t* row, int64_t first, int64_t end, float cov, const Vec4& c);

// The masked part of a clip: a paint and a mask image.
struct clipMasking {
  painter paint;
  std::shared_ptr<scene::Image> img;
  Rect src, dst;

  float at(float x, float y) const;
  float atFrame(const Affine& t, const Affine& inv, float x, float y) const;
};

clipMasking newClipMasking(const scene::ClipShape& cs);

// One open clip of a band renderer.
struct clip {
  shape sh;
  Affine transform, inverse;
  bool valid = true;
  bool round = false;
  bool masked = false;
  clipMasking mask;
  int64_t spans = -1;
};

inline constexpr int32_t kSpanUnset = INT32_MIN;

// The drawing state of one band worker.
struct renderer {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  std::vector<clip> clips;
  IntRect area;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> profile;
  std::vector<int32_t> spanBuf;

  // Starts a band: target, scene and area (cut to the image), no clips.
  void begin(Image* dst, const scene::Scene* s, const IntRect& area);
  void pushClip(const Op& op);
  void popClip();
  void updateBounds();
  float clipCoverage(int64_t x, int64_t y) const;
  std::pair<int64_t, int64_t> clipSolid(int64_t y);

  void fill(const Op& op);
  void hole(const Op& op);
  void image(const Op& op);
  void spinner(const Op& op);

  uint8_t* pixel(int64_t x, int64_t y) const { return dst->Pix.data() + y * dst->Stride + 4 * x; }
  std::span<const scene::Stop> stops() const;
};

Vec4 borderAt(const painter* bp, scene::Color bc, float x, float y, const Vec4& premul);
Op pulseFill(const Op& op);
Vec4 sampleOp(const Op& op, float u, float v, float du, float dv);
Vec4 sample(const scene::Image& img, float u, float v, float bx, float by, float bw, float bh);
Vec4 sampleNV12(const scene::Image& img, const scene::Surface& s, float u, float v, float bx,
                float by, float bw, float bh);

}  // namespace ruvo::raster
