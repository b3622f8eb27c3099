// Outlines of flattened paths for the coverage rasteriser: fills, strokes
// with caps and joins, dashes, and the reach of a stroke's ink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/internal/vec/raster.h"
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

// The engine's path scratch, reused by every path operation.
struct pathScratch {
  flatPath flat;
  Path wave;  // the wavy underline being drawn
  pathJob job;
  vec::Rasterizer raster;
  std::vector<uint8_t> pix;
  strokeBufs stroke;
  std::vector<bool> reached;
  std::vector<pathCrossing> cross;
  uint64_t crowded = 0;
  std::vector<uint64_t> large;
  uint64_t largePaint = 0;
  // Masks rasterised, for tests and statistics.
  uint64_t rasterized = 0;

  text::System::MaskPixels rasterizePath();
};

}  // namespace ruvo::ui
