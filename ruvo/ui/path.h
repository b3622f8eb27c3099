// Vector paths: commands with stroke options and a fill rule, flattened
// into device-pixel polylines for masks, strokes and clips.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "ruvo/internal/vec/raster.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

enum class LineCap : uint8_t { CapRound = 0, CapButt = 1, CapSquare = 2 };
using enum LineCap;
enum class LineJoin : uint8_t { JoinRound = 0, JoinMiter = 1, JoinBevel = 2 };
using enum LineJoin;
enum class FillRule : uint8_t { NonZero = 0, EvenOdd = 1 };
using enum FillRule;

struct pathCmd {
  uint8_t op = 0;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  std::array<Point, 3> pts{};
};

struct flatPath;

// A path of drawing commands. The zero value is empty with round caps and
// joins, miter limit 4, no dashes, no trim and the non-zero rule. Builder
// calls change the path in place and return it.
class Path {
 public:
  Path& Reset();
  Path& MoveTo(float x, float y);
  Path& LineTo(float x, float y);
  Path& QuadTo(float cx, float cy, float x, float y);
  Path& CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  Path& Close();
  Path& Circle(float cx, float cy, float r);
  Path& Cap(LineCap c);
  Path& Join(LineJoin j);
  Path& MiterLimit(float limit);
  Path& Dash(float offset, std::initializer_list<float> pattern);
  Path& Dash(float offset, const std::vector<float>& pattern);
  Path& Trim(float from, float to);
  Path& FillRule(ui::FillRule r);

  // Whether the point (points) lies inside the filled path. Safe on any thread.
  bool Contains(float x, float y) const;
  // The box of every stored point, control points included.
  Rect Bounds() const;

  // Into flat at the scale (device pixels per point).
  void flatten(flatPath& flat, float scale) const;

  std::vector<pathCmd> cmds;
  std::array<float, 2> trim{};
  bool trimmed = false;
  LineCap cap = CapRound;
  LineJoin join = JoinRound;
  float miter = 0;
  std::vector<float> dash;
  float dashOffset = 0;
  ui::FillRule rule = NonZero;

 private:
  Path& dashFrom(float offset, const float* p, size_t n);
};

// A path flattened into device-pixel polylines.
struct flatPath {
  std::vector<Point> pts;
  std::vector<int> starts;
  std::vector<bool> closed;
  bool evenOdd = false;
  bool trimmed = false;
  float kept = 0;
  std::vector<Point> keptPts;
  std::vector<int> keptStarts;
  std::vector<bool> keptClosed;
  LineCap cap = CapRound;
  LineJoin join = JoinRound;
  float miter = 4;
  std::vector<float> dash;
  float period = 0;
  std::vector<float> phase;

  size_t subpaths() const { return starts.size(); }
  // Vertex range [begin, end) of subpath i.
  int begin(size_t i) const { return starts[i]; }
  int end(size_t i) const { return i + 1 < starts.size() ? starts[i + 1] : int(pts.size()); }

  // Empties every list (storage kept) and sets the defaults.
  void reset();
  // Keeps the range [from, to] of the total length; o is the dash offset
  // in device pixels.
  void cut(float from, float to, float o);
  // Whether the device point lies inside, every subpath taken as closed.
  bool contains(float x, float y) const;
};

// Segments of a curve with this control polygon (device pixels): 2 … 64.
int curveSteps(Point p0, Point p1, Point p2, Point p3);

// Optional stroke stages, installed on first use of mitred joins and dashes.
struct strokeBufs;
struct pathScratch;
using mitredReachFn = float (*)(const flatPath&);
using dashStrokeFn = void (*)(vec::Rasterizer&, strokeBufs&, std::vector<Point>&, bool, const flatPath&, float, float);
using dashSnapFn = void (*)(flatPath&);
extern std::atomic<mitredReachFn> mitredReachHook;
extern std::atomic<dashStrokeFn> dashStrokeHook;
extern std::atomic<dashSnapFn> dashSnapHook;
void installMitredReach();
void installDashes();

// The seeded key of a path mask tile.
uint64_t tileKey(uint64_t key, int32_t x, int32_t y, int32_t w, int32_t h);

}  // namespace ruvo::ui
