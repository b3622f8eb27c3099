// Outlines of flattened paths for the coverage rasteriser: fills, strokes
// with caps and joins, dashes, and the reach of a stroke's ink.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ruvo/internal/scene/image.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/internal/vec/raster.h"
#include "ruvo/ui/key.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {

struct strokeBufs {
  std::vector<Point> line, dash, head;
  int cuts = 0;
};

inline constexpr int kMaxDashCuts = 65536;

void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0);
bool fillMask(vec::Rasterizer& r, const flatPath& f, std::span<uint8_t> pix, int64_t stride);
void strokeInto(vec::Rasterizer& r, strokeBufs& b, const flatPath& f, float hw, float x0, float y0);
void strokeDashes(vec::Rasterizer& r, strokeBufs& b, std::vector<Point>& line, bool closed, const flatPath& f,
                  float hw, float phase);
// Strokes one polyline; (dx, dy) turns a square dot. Returns line, whose
// storage may have grown.
std::vector<Point>& strokeLine(vec::Rasterizer& r, std::vector<Point>& line, bool closed, const flatPath& f, float hw,
                               float dx, float dy);
void offsetLoop(vec::Rasterizer& r, std::span<const Point> p, const flatPath& f, int capAt, float hw);
void arc(vec::Rasterizer& r, float radius, float ox, float oy, float sweep, float cx, float cy);
void disc(vec::Rasterizer& r, float cx, float cy, float radius);
void appendApart(std::vector<Point>& pts, float x, float y);
// Entry index and length left in it where the phase falls in the pattern.
std::pair<size_t, float> dashAt(const flatPath& f, float phase);
void snapDashPhases(flatPath& f);
// The greatest distance of ink from the centre line at half width hw.
float reach(const flatPath& f, float hw);
float mitredReach(const flatPath& f);

// The mask being made.
struct pathJob {
  const flatPath* f = nullptr;
  int w = 0, h = 0;
  float hw = 0, x0 = 0, y0 = 0;
  bool full = false;
  std::function<text::System::MaskPixels()> rasterize;
};

struct pathCrossing {
  float x = 0;
  int dir = 0;
};

// Seeded 64-bit hash over a stream of little-endian words.
struct keyHash {
  uint64_t h = keySeed();
  unsigned __int128 acc = 0;
  uint64_t buf = 0;
  unsigned bits = 0;
  uint64_t words = 0;

  void word(uint64_t w) {
    unsigned __int128 m = (unsigned __int128)(h ^ w) * 0x9e3779b97f4a7c15ULL;
    h = uint64_t(m) ^ uint64_t(m >> 64);
    words++;
  }
  void put(uint64_t v, unsigned n) {  // n bits of v, n in {8, 32, 64}
    if (n == 64 && bits == 0) return word(v);
    while (n > 0) {
      unsigned take = std::min(n, 64 - bits);
      uint64_t part = take == 64 ? v : (v & ((uint64_t(1) << take) - 1));
      buf |= part << bits;
      bits += take;
      n -= take;
      v = take == 64 ? 0 : v >> take;
      if (bits == 64) {
        word(buf);
        buf = 0;
        bits = 0;
      }
    }
  }
  void u8(uint8_t v) { put(v, 8); }
  void u32(uint32_t v) { put(v, 32); }
  void f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    put(u, 32);
  }
  void u64(uint64_t v) { put(v, 64); }
  // Ends a partial word, so that what follows hashes word by word.
  void align() {
    if (bits == 0) return;
    word(buf);
    buf = 0;
    bits = 0;
  }
  uint64_t sum() const { return mix64(h ^ mix64(buf ^ (uint64_t(bits) << 56) ^ (words << 8))); }
};

// std::round of a value known to be at least 0 and below 2^31, without
// the library call: truncation, then up when the rest is a half or more.
inline float roundUp(float x) {
  float t = float(int32_t(x));
  return t + float(x - t >= 0.5f);
}

// A cached clip image: an alpha mask, and the paint it was last used in.
struct pathClip {
  std::shared_ptr<scene::Image> img;
  uint64_t used = 0;
};

struct maskLayerScratch;

// Where a path's mask goes: its key, size and corner in device pixels, the
// bounds of its snapped vertices, and the fade of a short trimmed stroke.
struct pathPlan {
  bool ok = false;  // false: nothing to draw
  uint64_t key = 0;
  int W = 0, H = 0;
  float hw = 0, x0 = 0, y0 = 0;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  float fade = 1;
};

// A plan kept for a path drawn at a scale, offset and width, so that an
// unchanged path is neither flattened nor hashed again in later paints.
struct pathMemo {
  Path src;
  float scale = 0, dx = 0, dy = 0, w = 0;
  pathPlan plan;
  uint64_t used = 0;  // the paint that last asked
};

// The engine's path scratch, reused by every path operation.
struct pathScratch {
  pathScratch();
  ~pathScratch();

  flatPath flat;
  Path wave;  // the wavy underline being drawn
  pathJob job;
  std::unordered_map<uint64_t, pathMemo> memo;
  // A planned path whose flat form is made only when its mask must be drawn.
  const pathMemo* pending = nullptr;
  vec::Rasterizer raster;
  std::vector<uint8_t> pix;
  strokeBufs stroke;
  std::vector<bool> reached;
  std::vector<pathCrossing> cross;
  uint64_t crowded = 0;
  // Set while painting a mask the painter will come back to in later
  // frames (a spinner's phases): the text system keeps it at once.
  bool keepMasks = false;
  std::vector<uint64_t> large;
  uint64_t largePaint = 0;
  // Clip and mask-layer images by key.
  std::unordered_map<uint64_t, pathClip> clips;
  // The mask-layer scene and its buffers, made on first use.
  std::unique_ptr<maskLayerScratch> layers;
  // Masks and clip images rasterised, for tests and statistics.
  uint64_t rasterized = 0, clipsMade = 0;

  text::System::MaskPixels rasterizePath();
  // The cached clip image of key; null on a miss, after dropping the
  // images not used in this paint or the one before.
  std::shared_ptr<scene::Image> cachedClip(uint64_t key, uint64_t paint);
};

}  // namespace ruvo::ui
