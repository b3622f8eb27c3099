/*
 * Records path commands, answers hit tests and bounds from them, and turns them into mask glyphs
 * in a painter's scene. A draw call asks plannedPath for a plan, which flattens the path, snaps
 * its points, measures its mask and derives a key; drawPlan then emits one mask through pathMask
 * or several through pathTiles. Plans are remembered per path, scale, offset and width, so a
 * repeated draw flattens again only when the points are needed. The runtime's single flat record
 * (paths.flat) is shared by these steps: a null pending means it already holds the path being
 * drawn, a set pending means it must be refilled first. Contains works apart from this, with
 * records from a locked pool.
 */
#include "ruvo/ui/path.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/key.h"
#include "ruvo/ui/misuse.h"
#include "ruvo/ui/outline.h"

namespace ruvo::ui {

namespace {

inline float dist(Point a, Point b) {
  float dx = b.X - a.X, dy = b.Y - a.Y;
  return std::sqrt(dx * dx + dy * dy);
}

// Rejects NaN and infinity by throwing Misuse. The setters call it before they store the value, so
// a bad argument leaves that field as it was.
void finite(float v, const char* word) {
  if (!std::isfinite(v)) throw Misuse(std::string("ui: ") + word + " values must be finite");
}

// Scratch records of Contains, shared by every thread.
struct flatPool {
  // Guards only the list. A record that was taken belongs to one caller, so flattening and testing
  // run outside the lock, and the list grows no longer than the largest number of calls that
  // overlapped.
  std::mutex mu;
  std::vector<std::unique_ptr<flatPath>> free;
  std::unique_ptr<flatPath> take() {
    std::lock_guard<std::mutex> g(mu);
    if (free.empty()) return std::make_unique<flatPath>();
    auto f = std::move(free.back());
    free.pop_back();
    return f;
  }
  // The record goes back uncleaned but with its arrays' storage; flatten resets it before the next
  // use.
  void give(std::unique_ptr<flatPath> f) {
    std::lock_guard<std::mutex> g(mu);
    free.push_back(std::move(f));
  }
};

flatPool& pool() {
  // Allocated once and not deleted, so a Contains call made while statics are being destroyed
  // still finds a live pool.
  static flatPool* p = new flatPool;
  return *p;
}

}  // namespace

// ---- building ----

Path& Path::Reset() {
  // Clearing keeps the arrays' storage, which lets wave rebuild its scratch path without
  // allocating each time. Every setting must be put back here, or it would carry over into the
  // next path built in the same object. A miter of 0 means no limit was set.
  cmds.clear();
  trim = {};
  trimmed = false;
  cap = CapRound;
  join = JoinRound;
  rule = NonZero;
  miter = 0;
  dashOffset = 0;
  dash.clear();
  return *this;
}

Path& Path::MoveTo(float x, float y) {
  // The leading number is the op that flatten, Bounds and pathHash switch on: 0 move, 1 line, 2
  // quadratic, 3 cubic, 4 close. Unused points are zeroed because samePath compares the bytes of
  // all three.
  cmds.push_back({0, {Point{x, y}, Point{}, Point{}}});
  return *this;
}

Path& Path::LineTo(float x, float y) {
  cmds.push_back({1, {Point{x, y}, Point{}, Point{}}});
  return *this;
}

Path& Path::QuadTo(float cx, float cy, float x, float y) {
  cmds.push_back({2, {Point{cx, cy}, Point{x, y}, Point{}}});
  return *this;
}

Path& Path::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  cmds.push_back({3, {Point{c1x, c1y}, Point{c2x, c2y}, Point{x, y}}});
  return *this;
}

Path& Path::Close() {
  cmds.push_back({4, {}});
  return *this;
}

Path& Path::Circle(float cx, float cy, float r) {
  // Each quarter arc is one cubic whose control points lie k times r along the tangents. With r =
  // 10 the first arc leaves (cx + 10, cy) towards (cx + 10, cy + 5.52) and arrives at (cx, cy +
  // 10).
  const float k = 0.5522848f;
  MoveTo(cx + r, cy);
  CubeTo(cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r);
  CubeTo(cx - k * r, cy + r, cx - r, cy + k * r, cx - r, cy);
  CubeTo(cx - r, cy - k * r, cx - k * r, cy - r, cx, cy - r);
  CubeTo(cx + k * r, cy - r, cx + r, cy - k * r, cx + r, cy);
  return Close();
}

Path& Path::Cap(LineCap c) {
  cap = c;
  return *this;
}

Path& Path::Join(LineJoin j) {
  if (j == JoinMiter) installMitredReach();
  join = j;
  return *this;
}

Path& Path::FillRule(ui::FillRule r) {
  rule = r;
  return *this;
}

Path& Path::MiterLimit(float limit) {
  finite(limit, "miter limit");
  // The floor of 1 also keeps a set limit distinct from 0, which flatten reads as unset; a limit
  // of 0.5 is stored as 1.
  miter = std::max(limit, 1.0f);
  return *this;
}

// Fractions count along the length of all subpaths together, not of each one. When from is not
// below to, as in Trim(0.8, 0.2), cut keeps no points and nothing is drawn.
Path& Path::Trim(float from, float to) {
  finite(from, "trim");
  finite(to, "trim");
  trim = {std::clamp(from, 0.0f, 1.0f), std::clamp(to, 0.0f, 1.0f)};
  trimmed = true;
  return *this;
}

Path& Path::Dash(float offset, std::initializer_list<float> pattern) {
  return dashFrom(offset, pattern.begin(), pattern.size());
}

Path& Path::Dash(float offset, const std::vector<float>& pattern) {
  return dashFrom(offset, pattern.data(), pattern.size());
}

// Both Dash overloads end here. The old pattern is dropped first, so a pattern with a negative
// length, an empty one or one that sums to 0 leaves the path with a solid stroke. A value that is
// not finite throws instead.
Path& Path::dashFrom(float offset, const float* p, size_t n) {
  finite(offset, "dash");
  dash.clear();
  dashOffset = offset;
  float sum = 0;
  for (size_t i = 0; i < n; i++) {
    finite(p[i], "dash");
    if (p[i] < 0) return *this;
    sum += p[i];
  }
  if (!(sum > 0)) return *this;
  installDashes();
  dash.insert(dash.end(), p, p + n);
  // Dashes and gaps alternate, so an odd pattern is stored twice to make the count even: {4, 2, 1}
  // becomes 4, 2, 1, 4, 2, 1, and the second round swaps which lengths are dashes.
  if (n % 2 == 1) dash.insert(dash.end(), p, p + n);
  return *this;
}

// ---- queries ----

bool Path::Contains(float x, float y) const {
  if (cmds.empty()) return false;
  std::unique_ptr<flatPath> f = pool().take();
  // Flattened at four times the size, with the point scaled to match. Steps grow with the square
  // root of length, so curves get about twice the segments they would have at scale 1. Fill rule
  // and trim apply; stroke width plays no part.
  flatten(*f, 4);
  bool in = f->contains(4 * x, 4 * y);
  pool().give(std::move(f));
  return in;
}

Rect Path::Bounds() const {
  // Points in use per op; close has none, and the clamp below sends an unknown op to that entry.
  // Curves are measured by their control points, so the box holds the whole curve but may be
  // larger than it. Trim and stroke width are not counted.
  static constexpr int used[5] = {1, 1, 2, 3, 0};
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const pathCmd& c : cmds) {
    for (int i = 0; i < used[std::min<int>(c.op, 4)]; i++) {
      Point p = c.pts[size_t(i)];
      if (!any) {
        x0 = x1 = p.X, y0 = y1 = p.Y, any = true;
        continue;
      }
      x0 = std::min(x0, p.X), y0 = std::min(y0, p.Y);
      x1 = std::max(x1, p.X), y1 = std::max(y1, p.Y);
    }
  }
  if (!any) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- flattening ----

int curveSteps(Point p0, Point p1, Point p2, Point p3) {
  float l = dist(p0, p1) + dist(p1, p2) + dist(p2, p3);
  float v = 2 * std::sqrt(l);
  if (!(v >= 2)) return 2;
  if (v >= 64) return 64;
  return int(v);
}

void flatPath::reset() {
  pts.clear();
  starts.clear();
  closed.clear();
  keptPts.clear();
  keptStarts.clear();
  keptClosed.clear();
  dash.clear();
  phase.clear();
  trimmed = false;
  kept = 0;
  evenOdd = false;
  cap = CapRound;
  join = JoinRound;
  miter = 4;
  period = 0;
}

// Writes the path into f as polylines in units multiplied by s, overwriting what f held. Dash
// lengths and offset are scaled too, so cut and the stroker see one unit throughout.
void Path::flatten(flatPath& f, float s) const {
  f.reset();
  f.cap = cap;
  f.join = join;
  f.evenOdd = rule == EvenOdd;
  if (miter != 0) f.miter = miter;
  for (float d : dash) {
    f.dash.push_back(d * s);
    f.period += d * s;
  }
  // Scaling can bring a valid pattern down to a zero period, for example at s = 0; the stroke is
  // then solid.
  if (!(f.period > 0)) f.dash.clear();

  Point cur{}, first{};
  size_t start = 0;
  // Ends the subpath that began at start. With fewer than two points it has no segment, so its
  // points are removed again; later code can thus rely on each listed subpath having at least two.
  auto finish = [&](bool closed) {
    if (f.pts.size() - start < 2) {
      f.pts.resize(start);
      return;
    }
    f.starts.push_back(int(start));
    f.closed.push_back(closed);
  };
  auto sc = [s](Point p) { return Point{p.X * s, p.Y * s}; };
  for (const pathCmd& c : cmds) {
    switch (c.op) {
      case 0: {
        finish(false);
        start = f.pts.size();
        Point p = sc(c.pts[0]);
        f.pts.push_back(p);
        cur = first = p;
        break;
      }
      case 1: {
        Point p = sc(c.pts[0]);
        f.pts.push_back(p);
        cur = p;
        break;
      }
      case 2: {
        Point p0 = cur, p1 = sc(c.pts[0]), p2 = sc(c.pts[1]);
        int n = curveSteps(p0, p1, p2, p2);
        for (int k = 1; k <= n; k++) {
          float t = float(k) / float(n), u = 1 - t;
          float a = u * u, b = 2 * u * t, d = t * t;
          f.pts.push_back({a * p0.X + b * p1.X + d * p2.X, a * p0.Y + b * p1.Y + d * p2.Y});
        }
        cur = p2;
        break;
      }
      case 3: {
        Point p0 = cur, p1 = sc(c.pts[0]), p2 = sc(c.pts[1]), p3 = sc(c.pts[2]);
        int n = curveSteps(p0, p1, p2, p3);
        for (int k = 1; k <= n; k++) {
          float t = float(k) / float(n), u = 1 - t;
          float a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
          f.pts.push_back({a * p0.X + b * p1.X + cc * p2.X + d * p3.X, a * p0.Y + b * p1.Y + cc * p2.Y + d * p3.Y});
        }
        cur = p3;
        break;
      }
      case 4:
        // A close with no points since the last move or close does nothing, so closing twice adds
        // no subpath.
        if (f.pts.size() > start) {
          finish(true);
          start = f.pts.size();
          cur = first;
        }
        break;
      default:
        break;
    }
  }
  finish(false);
  if (!f.dash.empty()) f.phase.assign(f.starts.size(), dashOffset * s);
  // Must come last: cut needs the finished subpaths, and it replaces the phases just assigned with
  // one for each kept piece.
  if (trimmed) f.cut(trim[0], trim[1], dashOffset * s);
}

// Keeps the part of the polylines between the two fractions of their total length. For one open
// line from 0 to 100 with 0.25 and 0.5, lo0 is 25, hi0 is 50, kept is 25 and the result is the
// line from 25 to 50. Kept pieces are open even when they come from a closed subpath.
void flatPath::cut(float from, float to, float o) {
  float total = 0;
  for (size_t i = 0; i < subpaths(); i++) {
    int b = begin(i), e = end(i);
    for (int j = b; j + 1 < e; j++) total += dist(pts[size_t(j)], pts[size_t(j + 1)]);
    if (closed[i]) total += dist(pts[size_t(e - 1)], pts[size_t(b)]);
  }
  trimmed = true;
  kept = std::max(0.0f, total * to - total * from);
  phase.clear();
  keptPts.clear();
  keptStarts.clear();
  keptClosed.clear();
  const float lo0 = total * from, hi0 = total * to;
  float d = 0;
  for (size_t i = 0; i < subpaths(); i++) {
    int b = begin(i), e = end(i), n = e - b;
    int segs = n - 1 + (closed[i] ? 1 : 0);
    // Length at which this subpath starts. Phases are measured from it, so the dashes on a kept
    // piece stay where they were on the untrimmed path: with offset 0, a piece starting 25 into
    // its subpath gets phase 25.
    float d0 = d;
    bool open = false;
    for (int j = 0; j < segs; j++) {
      Point p = pts[size_t(b + j)], q = pts[size_t(j + 1 < n ? b + j + 1 : b)];
      float l = dist(p, q);
      float lo = std::max(lo0, d), hi = std::min(hi0, d + l);
      if (l != 0 && hi > lo) {
        float t0 = (lo - d) / l, t1 = (hi - d) / l;
        if (!open) {
          keptStarts.push_back(int(keptPts.size()));
          keptClosed.push_back(false);
          keptPts.push_back({p.X + t0 * (q.X - p.X), p.Y + t0 * (q.Y - p.Y)});
          if (!dash.empty()) phase.push_back(o + (lo - d0));
        }
        keptPts.push_back({p.X + t1 * (q.X - p.X), p.Y + t1 * (q.Y - p.Y)});
        // The piece goes on into the next segment only if it reached the end of this one;
        // otherwise the next kept stretch starts a new piece.
        open = t1 >= 1;
      } else if (l != 0) {
        open = false;
      }
      d += l;
    }
  }
  // Swapping rather than copying leaves the old arrays as scratch for the next cut.
  pts.swap(keptPts);
  starts.swap(keptStarts);
  closed.swap(keptClosed);
}

// Sums the direction of the edges crossed to the right of the point, treating every subpath as
// closed. Two nested squares drawn the same way give 2 at the centre: inside under the non-zero
// rule, outside under even-odd.
bool flatPath::contains(float x, float y) const {
  int w = 0;
  for (size_t i = 0; i < subpaths(); i++) {
    int b = begin(i), e = end(i);
    for (int j = b; j < e; j++) {
      Point p = pts[size_t(j)], q = pts[size_t(j + 1 < e ? j + 1 : b)];
      // The paired tests are half-open, so a vertex shared by two edges is not counted twice, and
      // a horizontal edge fails them before its zero height could be divided by.
      if ((y >= p.Y) != (y >= q.Y) && x < p.X + (y - p.Y) * (q.X - p.X) / (q.Y - p.Y)) w += q.Y > p.Y ? 1 : -1;
    }
  }
  return evenOdd ? (w & 1) != 0 : w != 0;
}


// ---- painting ----

namespace {

constexpr int kTile = 511;
constexpr int kMaxSingle = 4095;
constexpr float kMaxMask = 4194304;
constexpr size_t kMaxTiles = 4096;
// Limit on the samples in one path's edge tiles. A full tile counts as 512 * 512 = 262144, so 32
// full tiles just fit.
constexpr int64_t kTileBudget = 8388608;
constexpr uint64_t kCrowdedPaints = 120;

// Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 128. NaN and negatives become 0.
uint8_t alphaByte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(std::floor(v * 255 + 0.5f));
}

// The alpha factor of a trimmed stroke whose kept length is below its width.
float trimFade(const flatPath& f, float w) {
  // Caps other than butt would show a blob about as wide as the stroke however short the kept part
  // is. Fading lets it appear gradually: 1 pixel kept of a 4 pixel wide stroke gives 0.25. Fills
  // pass a width of 0 and are not faded.
  if (f.trimmed && f.cap != CapButt && w > 0 && w > f.kept) return f.kept / w;
  return 1;
}

// An integer from a float already known to be in range, else the bound.
int clampInt(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return int(v);
}

}  // namespace

// Key of one tile of a mask: the path's key mixed with the tile's offset and size, so tiles of one
// path do not share an entry.
uint64_t tileKey(uint64_t key, int32_t x, int32_t y, int32_t w, int32_t h) {
  keyHash k;
  k.u64(key);
  k.u32(uint32_t(x));
  k.u32(uint32_t(y));
  k.u32(uint32_t(w));
  k.u32(uint32_t(h));
  return k.sum();
}

// The clip taken back through the transform into local coordinates. A transform with no inverse
// yields the clip as it is.
Rect Painter::Visible() const {
  if (!transform.Set) return clip;
  auto [inv, ok] = transform.Inverse();
  if (!ok) return clip;
  return transformRect(inv, clip);
}

// Returns the runtime's shared flat record, so the result lasts only until the next path is
// flattened. An offset that the drawing state does not treat as a real transform is added here, in
// device pixels; refill must repeat the same steps.
flatPath* Painter::flattened(const Path& p) {
  if (!rt || !s) return nullptr;
  flatPath& f = rt->paths.flat;
  p.flatten(f, scale);
  if (transform.Set && untransformed() && (transform.X != 0 || transform.Y != 0)) {
    float dx = transform.X * scale, dy = transform.Y * scale;
    for (Point& v : f.pts) v.X += dx, v.Y += dy;
  }
  return &f;
}

// The drawing calls go through plans kept per path (plannedPath).
void Painter::FillPath(const Path& p, Color c) {
  if (const pathPlan* pl = plannedPath(p, 0)) drawPlan(*pl, nullptr, nullptr, nullptr, c);
}

void Painter::FillPathGradient(const Path& p, const LinearGradient& g) {
  if (const pathPlan* pl = plannedPath(p, 0)) drawPlan(*pl, nullptr, &g, nullptr, g.From);
}

void Painter::FillPathConicGradient(const Path& p, const ConicGradient& g) {
  if (const pathPlan* pl = plannedPath(p, 0)) drawPlan(*pl, nullptr, nullptr, &g, Color{255, 255, 255, 255});
}

void Painter::StrokePath(const Path& p, float width, Color c) {
  float w = width * scale;
  // The negated form turns away a NaN width as well as zero and negative ones. Zero must not pass,
  // since plannedPath takes it to mean a fill.
  if (!(w > 0)) return;
  const pathPlan* pl = plannedPath(p, w);
  if (!pl) return;
  // The fade goes into the alpha before drawPlan applies the opacity: alpha 200 at fade 0.25
  // becomes 50.
  c.A = alphaByte(float(c.A) / 255 * pl->fade);
  drawPlan(*pl, nullptr, nullptr, nullptr, c);
}

void Painter::StrokePathGradient(const Path& p, float width, const LinearGradient& g) {
  float w = width * scale;
  if (!(w > 0)) return;
  const pathPlan* pl = plannedPath(p, w);
  if (!pl) return;
  LinearGradient faded = g;
  faded.From.A = alphaByte(float(g.From.A) / 255 * pl->fade);
  faded.To.A = alphaByte(float(g.To.A) / 255 * pl->fade);
  drawPlan(*pl, nullptr, &faded, nullptr, faded.From);
}

void Painter::StrokePathConicGradient(const Path& p, float width, const ConicGradient& g) {
  float w = width * scale;
  if (!(w > 0)) return;
  const pathPlan* pl = plannedPath(p, w);
  if (!pl) return;
  float saved = opacity;
  // This gradient has a list of stops rather than two colours to adjust, so the fade is applied
  // through the opacity for the one call and then undone.
  opacity *= pl->fade;
  drawPlan(*pl, nullptr, nullptr, &g, Color{255, 255, 255, 255});
  opacity = saved;
}

// Draws a sine line of thickness t between x0 and x1, all in device pixels. The period is 6t and
// the height 0.75t to either side of c0, with segments at most 0.75t long: a span of 48 at t = 2
// gives 32 segments over 4 waves. Points are divided by scale because flatten multiplies by it.
void Painter::wave(float x0, float x1, float centre, float t, Color c) {
  if (!rt || !s || !(scale > 0)) return;
  float c0 = centre + 0.75f * t;
  float span = x1 - x0;
  double nf = std::ceil(double(span) / (0.75 * double(t)));
  int n = nf >= 1 ? int(std::min(nf, 65536.0)) : 1;
  Path& p = rt->paths.wave;
  p.Reset();
  p.MoveTo(x0 / scale, c0 / scale);
  const float k = 2 * std::numbers::pi_v<float> / (6 * t);
  for (int i = 1; i <= n; i++) {
    float x = x0 + float(i) * span / float(n);
    p.LineTo(x / scale, (c0 - 0.75f * t * std::sin(k * (x - x0))) / scale);
  }
  // The decoration's coordinates already hold any translation.
  flatPath& f = rt->paths.flat;
  p.flatten(f, scale);
  drawPathPaint(f, nullptr, nullptr, t, c);
}

namespace {

constexpr size_t kMemoKept = 1024;  // plans past this many are dropped when unused

using memoMap = std::unordered_map<uint64_t, pathMemo>;

// Entries of dropped plans, kept for the next new plans of this thread: a
// path that changes every frame allocates nothing once plans are dropped.
std::vector<memoMap::node_type>& memoSpare() {
  thread_local std::vector<memoMap::node_type> spare;
  return spare;
}

uint32_t bitsOf(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

// Bit for bit, so a plan is only reused for exactly the same description.
bool samePath(const Path& a, const Path& b) {
  auto same = [](float x, float y) { return bitsOf(x) == bitsOf(y); };
  if (a.cmds.size() != b.cmds.size() || a.dash.size() != b.dash.size() || a.trimmed != b.trimmed ||
      a.cap != b.cap || a.join != b.join || a.rule != b.rule || !same(a.miter, b.miter) ||
      !same(a.dashOffset, b.dashOffset) || !same(a.trim[0], b.trim[0]) || !same(a.trim[1], b.trim[1]))
    return false;
  for (size_t i = 0; i < a.dash.size(); i++)
    if (!same(a.dash[i], b.dash[i])) return false;
  for (size_t i = 0; i < a.cmds.size(); i++)
    if (a.cmds[i].op != b.cmds[i].op || std::memcmp(&a.cmds[i].pts, &b.cmds[i].pts, sizeof a.cmds[i].pts) != 0)
      return false;
  return true;
}

uint64_t pathHash(const Path& p, float scale, float dx, float dy, float w) {
  keyHash k;
  k.word(uint64_t(bitsOf(scale)) | uint64_t(bitsOf(w)) << 32);
  k.word(uint64_t(bitsOf(dx)) | uint64_t(bitsOf(dy)) << 32);
  k.word(uint64_t(p.cmds.size()) << 32 | uint64_t(p.cap) << 16 | uint64_t(p.join) << 8 | uint64_t(p.rule));
  for (const pathCmd& c : p.cmds) {
    k.word(uint64_t(c.op) << 32 ^ bitsOf(c.pts[0].X) ^ uint64_t(bitsOf(c.pts[0].Y)) << 33);
    if (c.op >= 2) {
      k.word(uint64_t(bitsOf(c.pts[1].X)) | uint64_t(bitsOf(c.pts[1].Y)) << 32);
      k.word(uint64_t(bitsOf(c.pts[2].X)) | uint64_t(bitsOf(c.pts[2].Y)) << 32);
    }
  }
  if (p.trimmed) k.word(uint64_t(bitsOf(p.trim[0])) | uint64_t(bitsOf(p.trim[1])) << 32);
  // Miter and dashes do not alter a fill, so they are left out of its hash. samePath still
  // compares them, so fills that differ only there replace each other in the map.
  if (w > 0) {
    k.word(uint64_t(bitsOf(p.miter)) | uint64_t(bitsOf(p.dashOffset)) << 32);
    for (float d : p.dash) k.f32(d);
  }
  return k.sum();
}

// Snaps every vertex of f to quarter pixels from the corner of its box
// grown by hw, after finding the bounds; false when a vertex is not finite
// or the box is too large for a mask.
bool snapFlat(flatPath& f, float hw, pathPlan& pl) {
  // Needs at least one point; planFlat returns early when there are no subpaths.
  float minX = f.pts[0].X, minY = f.pts[0].Y, maxX = minX, maxY = minY;
  bool finite = true;
  for (const Point& v : f.pts) {
    finite &= std::isfinite(v.X) & std::isfinite(v.Y);
    minX = std::min(minX, v.X), minY = std::min(minY, v.Y);
    maxX = std::max(maxX, v.X), maxY = std::max(maxY, v.Y);
  }
  if (!finite) return false;
  float sx0 = std::floor(minX - hw), sy0 = std::floor(minY - hw);
  float sw = std::ceil(maxX + hw - sx0) + 1, sh = std::ceil(maxY + hw - sy0) + 1;
  if (!(sw > 0 && sw <= kMaxMask && sh > 0 && sh <= kMaxMask)) return false;
  // Every vertex lies at or right of and below the snapping origin, within
  // 2^22 pixels, so the quarter-pixel offsets are whole numbers below 2^24.
  for (Point& v : f.pts) {
    v.X = sx0 + roundUp(4 * (v.X - sx0)) / 4;
    v.Y = sy0 + roundUp(4 * (v.Y - sy0)) / 4;
  }
  if (hw > 0 && !f.dash.empty())
    if (dashSnapFn snapFn = dashSnapHook.load(std::memory_order_acquire)) snapFn(f);
  // These are the bounds from before snapping; planFlat sizes the mask from them and drawPlan
  // places gradients by them.
  pl.minX = minX, pl.minY = minY, pl.maxX = maxX, pl.maxY = maxY;
  return true;
}

// The plan of a flat path stroked at device width w (0: filled); snaps f.
pathPlan planFlat(flatPath& f, float w) {
  pathPlan pl;
  if (f.starts.empty()) return pl;
  if (!(w > 0)) w = 0;
  float hw = w / 2;
  pl.hw = hw;
  if (!snapFlat(f, hw, pl)) return pl;
  bool dashed = hw > 0 && !f.dash.empty();
  float r = reach(f, hw);
  float x0 = std::floor(pl.minX - r), y0 = std::floor(pl.minY - r);
  float fw = std::ceil(pl.maxX + r - x0) + 1, fh = std::ceil(pl.maxY + r - y0) + 1;
  if (!(fw > 0 && fw <= kMaxMask && fh > 0 && fh <= kMaxMask)) return pl;

  keyHash k;
  if (hw > 0) {
    // The low byte keeps strokes (2) apart from fills (1 or 3). The miter limit counts only for
    // mitred joins, so other strokes that differ in it alone share a mask.
    k.u64(uint64_t(bitsOf(hw)) * 256 + 2);
    k.u8(uint8_t(f.cap));
    k.u8(uint8_t(f.join));
    k.f32(f.join == JoinMiter ? f.miter : 0);
    k.u32(uint32_t(f.dash.size()));
    for (float d : f.dash) k.f32(d);
  } else {
    k.u64(f.evenOdd ? 3 : 1);
  }
  for (size_t i = 0; i < f.subpaths(); i++) {
    k.align();
    for (int j = f.begin(i); j < f.end(i); j++) {
      // Points are hashed relative to x0 and y0, as counts of quarter pixels. A path moved by
      // whole pixels therefore keeps its key, and only the plan's x0 and y0 change.
      float qx = roundUp(4 * (f.pts[size_t(j)].X - x0)), qy = roundUp(4 * (f.pts[size_t(j)].Y - y0));
      k.word(uint64_t(bitsOf(qx)) | uint64_t(bitsOf(qy)) << 32);
    }
    if (dashed && i < f.phase.size()) k.f32(f.phase[i]);
    k.u8(f.closed[i] ? 0xFE : 0xFF);
  }
  pl.ok = true;
  pl.key = k.sum();
  pl.W = int(fw), pl.H = int(fh);
  pl.x0 = x0, pl.y0 = y0;
  return pl;
}

// The flat, snapped form of a kept path, made again from its description.
flatPath& refill(pathScratch& P, const pathMemo& m) {
  flatPath& f = P.flat;
  m.src.flatten(f, m.scale);
  if (m.dx != 0 || m.dy != 0)
    for (Point& v : f.pts) v.X += m.dx, v.Y += m.dy;
  pathPlan ignored;
  // Uses the plan's own half width, since the snapping origin depends on it; another value could
  // give points that do not match the plan's key.
  snapFlat(f, m.plan.hw, ignored);
  return f;
}

}  // namespace

// Finds or makes the plan for p at device width w, 0 meaning a fill. The pointer refers to a map
// entry and may die in a later call, which can drop entries, so use it before asking for another
// plan.
const pathPlan* Painter::plannedPath(const Path& p, float w) {
  if (!rt || !s) return nullptr;
  pathScratch& P = rt->paths;
  float dx = 0, dy = 0;
  if (transform.Set && untransformed() && (transform.X != 0 || transform.Y != 0))
    dx = transform.X * scale, dy = transform.Y * scale;
  uint64_t h = pathHash(p, scale, dx, dy, w);
  if (auto it = P.memo.find(h); it != P.memo.end()) {
    pathMemo& m = it->second;
    if (bitsOf(m.scale) == bitsOf(scale) && bitsOf(m.dx) == bitsOf(dx) && bitsOf(m.dy) == bitsOf(dy) &&
        bitsOf(m.w) == bitsOf(w) && samePath(m.src, p)) {
      m.used = rt->paints;
      P.pending = &m;
      return &m.plan;
    }
    // Same hash, different description: the old entry has to go, because the insert at the end
    // would otherwise keep it and return the wrong plan.
    memoSpare().push_back(P.memo.extract(it));
  }
  // Plans not used in this paint or the one before are dropped when the
  // map is as full as its buckets; when most are in use it grows instead
  // (its buckets double), so sweeps stay rare.
  if (P.memo.size() >= std::max(kMemoKept, P.memo.bucket_count()))
    for (auto it = P.memo.begin(); it != P.memo.end();) {
      // Taken before the extraction, which invalidates the iterator to the removed entry. At paint
      // 10 a plan last used in paint 8 goes and one used in paint 9 stays.
      auto next = std::next(it);
      if (it->second.used + 1 < rt->paints) memoSpare().push_back(P.memo.extract(it));
      it = next;
    }
  flatPath* f = flattened(p);
  float fade = trimFade(*f, w);
  memoMap::node_type node;
  if (std::vector<memoMap::node_type>& spare = memoSpare(); !spare.empty()) {
    node = std::move(spare.back());
    spare.pop_back();
    node.key() = h;
  } else {
    // A node can only be obtained from a map, so with no spare at hand a temporary map makes one.
    memoMap one;
    node = one.extract(one.emplace(h, pathMemo{}).first);
  }
  pathMemo& m = node.mapped();
  m.src = p;  // reuses the spare node's arrays
  m.scale = scale, m.dx = dx, m.dy = dy, m.w = w;
  m.plan = planFlat(*f, w);
  m.plan.fade = fade;
  m.used = rt->paints;
  P.pending = nullptr;  // the flat path is made
  return &P.memo.insert(std::move(node)).position->second.plan;
}

void Painter::drawPathPaint(flatPath& f, const LinearGradient* lin, const ConicGradient* con, float w, Color c) {
  pathPlan pl = planFlat(f, w);
  // The points are already in f. A pending plan left from an earlier call would make the
  // rasterizer refill the shared record over them.
  rt->paths.pending = nullptr;
  drawPlan(pl, &f, lin, con, c);
}

void Painter::drawPlan(const pathPlan& pl, flatPath* fp, const LinearGradient* lin, const ConicGradient* con,
                       Color c) {
  if (!pl.ok) return;
  pathScratch& P = rt->paths;
  if (!fp && !P.pending) fp = &P.flat;  // a new plan: its flat path was just made
  int W = pl.W, H = pl.H;
  float hw = pl.hw, x0 = pl.x0, y0 = pl.y0;
  uint64_t key = pl.key;
  Color tc = c;
  tc.A = alphaByte(float(c.A) / 255 * opacity);
  scene::Glyph tmpl;
  tmpl.Color = tc;
  tmpl.Wide = glyphWide(tc);

  // Tiles need the flat path at once; a single mask only when it is drawn.
  auto flat = [&]() -> const flatPath& {
    if (!fp) {
      fp = &refill(P, *P.pending);
      P.pending = nullptr;
    }
    return *fp;
  };
  size_t before = s->Glyphs.size();
  bool large = W > kTile || H > kTile;
  // The list of large masks covers one paint, so it starts empty at the first path drawn in a new
  // one.
  if (P.largePaint != rt->paints) {
    P.large.clear();
    P.largePaint = rt->paints;
  }
  bool fits = W <= kMaxSingle && H <= kMaxSingle;
  // Masks over 4095 on a side always go to tiles. Those over 511 do so only while crowded is in
  // force, and fall back to a single mask if tiling declines.
  if (!fits || (large && rt->paints <= P.crowded)) {
    if (!pathTiles(key, flat(), W, H, hw, x0, y0, tmpl) && fits) pathMask(key, flat(), W, H, false, hw, x0, y0, tmpl);
  } else if (pathMask(key, fp ? *fp : P.flat, W, H, false, hw, x0, y0, tmpl)) {
    if (large) P.large.push_back(key);
  } else {
    // A mask was refused: for the next 120 paints large paths go straight to tiles. A refusal in
    // paint 1000 lasts through paint 1120.
    P.crowded = rt->paints + kCrowdedPaints;
    rt->text->Unkeep(P.large);
    if (large && !pathTiles(key, flat(), W, H, hw, x0, y0, tmpl)) pathMask(key, flat(), W, H, false, hw, x0, y0, tmpl);
  }
  P.pending = nullptr;
  size_t after = s->Glyphs.size();
  // Nothing was emitted, for example when the path lies outside the clip, so no op is added for an
  // empty range.
  if (after == before) return;
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = int32_t(before);
  op.End = int32_t(after);
  if (lin || con) {
    float w = 2 * hw;
    // The gradient spans the path's box grown by half the stroke: points from 10 to 30 at width 4
    // give a start of 8 and a width of 24.
    op.Rect = {pl.minX - hw, pl.minY - hw, pl.maxX - pl.minX + w, pl.maxY - pl.minY + w};
    op.Opacity = opacity;
    if (lin) {
      gradient(op, *lin);
      op.Wide = wide(lin->From, lin->To, {});
    } else {
      conic(op, con->Stops, con->Oklab, con->Center, con->Angle);
    }
  }
  add(op);
}

bool Painter::pathMask(uint64_t key, const flatPath& f, int w, int h, bool full, float hw, float x0, float y0,
                       const scene::Glyph& tmpl) {
  pathScratch& P = rt->paths;
  P.job.f = &f;
  P.job.w = w, P.job.h = h;
  P.job.hw = hw, P.job.x0 = x0, P.job.y0 = y0;
  P.job.full = full;
  // Built once and reused. It captures only P and reads the job fields at the time it runs, so
  // they must be set before Mask is called, and P must stay where it is in memory.
  if (!P.job.rasterize)
    P.job.rasterize = [&P] {
      if (P.pending) {  // a kept plan: its flat path is made now
        refill(P, *P.pending);
        P.pending = nullptr;
      }
      return P.rasterizePath();
    };
  text::GlyphImage img = rt->text->Mask(key, P.job.rasterize, P.keepMasks);
  P.job.f = nullptr;
  if (!img.OK) return false;
  scene::Glyph g = tmpl;
  g.X = x0, g.Y = y0;
  g.W = img.W, g.H = img.H;
  g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
  s->Glyphs.push_back(g);
  return true;
}

// Draws the visible part of a mask as tiles of at most 511 by 511. True means handled, even if
// nothing was visible. False means too many tiles or samples, decided before any glyph is added,
// so the caller can still draw the path as one mask.
bool Painter::pathTiles(uint64_t key, const flatPath& f, int W, int H, float hw, float x0, float y0,
                        const scene::Glyph& tmpl) {
  const double T = kTile;
  Rect v = untransformed() ? clip : Visible();
  double sc = scale;
  // Rounds up, leaving a smaller last tile: a width of 1200 gives 3 columns of 511, 511 and 178.
  int cols = (W + kTile - 1) / kTile, rows = (H + kTile - 1) / kTile;
  int c0 = clampInt(std::floor((sc * v.X - x0 - 1) / T), 0, cols);
  int c1 = clampInt(std::ceil((sc * (double(v.X) + v.W) - x0 + 1) / T), 0, cols);
  int r0 = clampInt(std::floor((sc * v.Y - y0 - 1) / T), 0, rows);
  int r1 = clampInt(std::ceil((sc * (double(v.Y) + v.H) - y0 + 1) / T), 0, rows);
  if (c1 <= c0 || r1 <= r0) return true;
  size_t nc = size_t(c1 - c0), n = nc * size_t(r1 - r0);
  if (n > kMaxTiles) return false;
  pathScratch& P = rt->paths;
  P.reached.assign(n, false);

  const bool filling = !(hw > 0);
  // Distance from an edge within which a tile may hold part of its outline: the stroke's reach
  // plus 2 pixels of margin.
  const float pad = 2 + reach(f, hw);
  auto forEdges = [&](auto&& visit) {
    for (size_t i = 0; i < f.subpaths(); i++) {
      int b = f.begin(i), e = f.end(i);
      for (int j = b; j + 1 < e; j++)
        visit(Point{f.pts[size_t(j)].X - x0, f.pts[size_t(j)].Y - y0},
              Point{f.pts[size_t(j + 1)].X - x0, f.pts[size_t(j + 1)].Y - y0});
      // A fill closes each subpath by itself; a stroke has this edge only if the subpath was
      // closed.
      if (filling || f.closed[i])
        visit(Point{f.pts[size_t(e - 1)].X - x0, f.pts[size_t(e - 1)].Y - y0},
              Point{f.pts[size_t(b)].X - x0, f.pts[size_t(b)].Y - y0});
    }
  };
  forEdges([&](Point a, Point b) {
    // The uneven clamps make the loop empty for an edge wholly outside the visible rows: above
    // them rb becomes r0 - 1, below them ra becomes r1.
    int ra = clampInt(std::floor((std::min(a.Y, b.Y) - pad) / T), r0, r1);
    int rb = clampInt(std::floor((std::max(a.Y, b.Y) + pad) / T), r0 - 1, r1 - 1);
    for (int i = ra; i <= rb; i++) {
      double ta = 0, tb = 1;
      if (b.Y != a.Y) {
        // Finds the part of the edge inside this row, grown by pad, and marks only the columns it
        // spans. An edge from (0, 0) to (1022, 1022) with pad 2 runs in row 0 from x = 0 to 513,
        // which marks columns 0 and 1. A horizontal edge keeps its full extent.
        ta = (T * i - pad - a.Y) / (double(b.Y) - a.Y);
        tb = (pad + T * (i + 1) - a.Y) / (double(b.Y) - a.Y);
        if (ta > tb) std::swap(ta, tb);
        ta = std::clamp(ta, 0.0, 1.0), tb = std::clamp(tb, 0.0, 1.0);
      }
      double xa = a.X + ta * (double(b.X) - a.X), xb = a.X + tb * (double(b.X) - a.X);
      int ca = clampInt(std::floor((std::min(xa, xb) - pad) / T), c0, c1);
      int cb = clampInt(std::floor((std::max(xa, xb) + pad) / T), c0 - 1, c1 - 1);
      for (int c = ca; c <= cb; c++) P.reached[size_t(i - r0) * nc + size_t(c - c0)] = true;
    }
  });

  int64_t budget = 0;
  for (int r = r0; r < r1; r++)
    for (int c = c0; c < c1; c++)
      if (P.reached[size_t(r - r0) * nc + size_t(c - c0)]) {
        int64_t tw = std::min(W - kTile * c, kTile), th = std::min(H - kTile * r, kTile);
        budget += (tw + 1) * (th + 1);
      }
  if (budget > kTileBudget) return false;

  for (int r = r0; r < r1; r++) {
    int th = std::min(H - kTile * r, kTile);
    bool crossed = false;
    for (int c = c0; c < c1; c++) {
      int tw = std::min(W - kTile * c, kTile);
      float tx = x0 + float(kTile * c), ty = y0 + float(kTile * r);
      if (P.reached[size_t(r - r0) * nc + size_t(c - c0)]) {
        pathMask(tileKey(key, kTile * c, kTile * r, tw, th), f, tw, th, false, hw, tx, ty, tmpl);
        continue;
      }
      // No edge comes near this tile, so it is wholly inside or outside. For a stroke that means
      // blank; for a fill one sample point decides.
      if (!filling) continue;
      float y = float(kTile * r) + 0.5f;
      // Crossings of the sample line are gathered once per row, at the first tile that needs them,
      // and serve the rest of that row.
      if (!crossed) {
        crossed = true;
        P.cross.clear();
        forEdges([&](Point a, Point b) {
          if ((a.Y <= y) == (b.Y <= y)) return;
          P.cross.push_back({a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y), b.Y < a.Y ? -1 : 1});
        });
      }
      float x = float(kTile * c) + 0.5f;
      int wind = 0;
      // Counts crossings to the left where contains counts those to the right. Over closed
      // outlines the two sums are opposite, so the non-zero and parity tests agree.
      for (const pathCrossing& k : P.cross)
        if (k.x < x) wind += k.dir;
      if (f.evenOdd ? (wind & 1) != 0 : wind != 0)
        pathMask(tileKey(0, -1, -1, tw, th), f, tw, th, true, 0, tx, ty, tmpl);
    }
  }
  return true;
}

}  // namespace ruvo::ui
