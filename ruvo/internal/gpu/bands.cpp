// Band planning of rings and shadows, and corner splitting of shapes with
// continuous corners: the same instance drawn under several scissors, so
// that hollow middles are not shaded and straight middles take the cheap
// square path.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {

rounded::spanResult rounded::span(float v, float d) const {
  float top = y - d, bottom = y + h + d, left = x - d, right = x + w + d;
  if (v < top || v > bottom || right <= left || std::isnan(v)) return {};
  float rl, rr, t;
  if (v < y + h / 2) {
    rl = r[0], rr = r[1], t = v - top;
  } else {
    rl = r[3], rr = r[2], t = bottom - v;
  }
  auto insetOf = [&](float rad) {
    rad = std::max(rad + d, 0.0f);
    if (rad <= t) return 0.0f;
    return rad - std::sqrt(std::max(rad * rad - (rad - t) * (rad - t), 0.0f));
  };
  float x0 = left + insetOf(rl), x1 = right - insetOf(rr);
  return {x0 < x1, x0, x1};
}

rounded::spanResult rounded::widest(float y0, float y1, float d) const {
  return span(std::min(std::max(y + h / 2, y0), y1), d);
}

rounded::spanResult rounded::narrowest(float y0, float y1, float d) const {
  spanResult a = span(y0, -d), b = span(y1, -d);
  if (!a.ok || !b.ok) return {};
  float x0 = std::max(a.x0, b.x0), x1 = std::min(a.x1, b.x1);
  return {x0 < x1, x0, x1};
}

namespace {

// The strips a band draws; empty ones are left for the caller to skip.
std::array<Scissor, 2> strips(const band& b, int& n) {
  if (b.holeL < b.holeR) {
    n = 2;
    return {Scissor{b.left, b.top, b.holeL, b.bottom}, Scissor{b.holeR, b.top, b.right, b.bottom}};
  }
  n = 1;
  return {Scissor{b.left, b.top, b.right, b.bottom}, Scissor{}};
}

int32_t floorI(float v) { return toInt32(std::floor(double(v))); }
int32_t ceilI(float v) { return toInt32(std::ceil(double(v))); }

}  // namespace

int64_t bandsCost(std::span<const band> bands) {
  int64_t cost = 0;
  for (const band& b : bands) {
    int n;
    auto ss = strips(b, n);
    for (int i = 0; i < n; i++)
      if (!ss[size_t(i)].Empty()) cost += ss[size_t(i)].Area() + 4096;
  }
  return cost;
}

bool Builder::planBands(const Scissor& A, const rounded* O, std::span<const rounded> H) {
  bands.clear();
  if (A.Area() <= 4096 || H.empty()) return false;
  int32_t e = A.Top, f = A.Bottom;
  if (O) {
    e = std::max(A.Top, floorI(O->y - 2));
    f = std::min(A.Bottom, ceilI(O->y + O->h + 2));
  }
  int32_t holeTop = INT32_MIN, holeBottom = INT32_MAX;
  float rTop = 0, rBottom = 0;
  Scissor common{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  for (const rounded& k : H) {
    holeTop = std::max(holeTop, ceilI(k.y + 2));
    holeBottom = std::min(holeBottom, floorI(k.y + k.h - 2));
    rTop = std::max({rTop, k.r[0], k.r[1]});
    rBottom = std::max({rBottom, k.r[2], k.r[3]});
    common = common.Intersect(
        Scissor{ceilI(k.x + 2), ceilI(k.y + 2), floorI(k.x + k.w - 2), floorI(k.y + k.h - 2)});
  }
  if (e >= f) return true;
  int64_t estimate = common.Intersect(A).Area();
  if (O) {
    Scissor box{floorI(O->x - 2), floorI(O->y - 2), ceilI(O->x + O->w + 2), ceilI(O->y + O->h + 2)};
    estimate += A.Area() - A.Intersect(box).Area();
    for (float r : O->r) {
      double v = (double(r) + 2) * (double(r) + 2);
      estimate += v > 1e15 ? int64_t(1e15) : (v >= 0 ? int64_t(v) : 0);  // NaN adds nothing
    }
  }
  if (estimate <= 8192) return false;
  int32_t V = int32_t(std::clamp<int64_t>(int64_t(holeTop) + ceilI(rTop), INT32_MIN, INT32_MAX));
  int32_t U =
      int32_t(std::clamp<int64_t>(int64_t(holeBottom) - ceilI(rBottom), INT32_MIN, INT32_MAX));
  if (U < V) V = U = int32_t((int64_t(V) + U) / 2);
  holeTop = std::clamp(holeTop, e, f);
  holeBottom = std::clamp(holeBottom, e, f);
  V = std::clamp(V, e, f);
  U = std::clamp(U, e, f);
  int32_t d = std::max(V - holeTop, holeBottom - U);

  auto addRows = [&](int32_t y0, int32_t y1) {
    if (y1 <= y0) return;
    band b{y0, y1, A.Left, A.Right, 0, 0};
    if (O) {
      auto w = O->widest(float(y0), float(y1), 2);
      if (!w.ok) return;
      b.left = std::max(b.left, floorI(w.x0));
      b.right = std::min(b.right, ceilI(w.x1));
    }
    if (y0 >= holeTop && y1 <= holeBottom) {
      float x0 = -std::numeric_limits<float>::infinity(),
            x1 = std::numeric_limits<float>::infinity();
      bool all = true;
      for (const rounded& k : H) {
        auto n = k.narrowest(float(y0), float(y1), 2);
        if (!n.ok) {
          all = false;
          break;
        }
        x0 = std::max(x0, n.x0);
        x1 = std::min(x1, n.x1);
      }
      if (all) {
        b.holeL = std::max(ceilI(x0), b.left);
        b.holeR = std::min(floorI(x1), b.right);
      }
    }
    if (b.left < b.right) bandsTry.push_back(b);
  };

  int64_t best = A.Area() + 4096;
  int64_t previous = std::numeric_limits<int64_t>::max();
  bool result = false;
  for (int32_t c = 1;; c *= 2) {
    if (c > 32 || (c > 1 && d / c < 8)) break;
    bandsTry.clear();
    if (holeBottom <= holeTop) {
      addRows(e, f);
    } else {
      addRows(e, holeTop);
      for (int32_t z = 0; z < c; z++)
        addRows(holeTop + z * (V - holeTop) / c, holeTop + (z + 1) * (V - holeTop) / c);
      addRows(V, U);
      for (int32_t z = 0; z < c; z++)
        addRows(U + z * (holeBottom - U) / c, U + (z + 1) * (holeBottom - U) / c);
      addRows(holeBottom, f);
    }
    int64_t cost = bandsCost(bandsTry);
    if (cost < best) {
      std::swap(bands, bandsTry);
      best = cost;
      result = true;
    }
    if (cost >= previous) break;
    previous = cost;
  }
  return result;
}

void Builder::addBands(const Instance& in, const scene::Affine& t) {
  for (const band& b : bands) {
    int n;
    auto ss = strips(b, n);
    for (int i = 0; i < n; i++) {
      if (ss[size_t(i)].Empty()) continue;
      split = true;
      splitScissor = ss[size_t(i)];
      addCut(in, 0, t);
    }
  }
  split = false;
  splitScissor = {};
}

// ---- Corners ----

namespace {
constexpr float kReach = 1.528665f;
}

Scissor cornerLines(const scene::Rect& r, float ix, float iy, const F4& rad) {
  float a0 = std::fabs(rad[0]), a1 = std::fabs(rad[1]), a2 = std::fabs(rad[2]),
        a3 = std::fabs(rad[3]);
  float left = std::fmaf(kReach, std::max(a0, a3), r.X + ix + 1);
  float top = std::fmaf(kReach, std::max(a0, a1), r.Y + iy + 1);
  float right = r.X + r.W - std::fmaf(kReach, std::max(a1, a2), 1) - ix;
  float bottom = r.Y + r.H - std::fmaf(kReach, std::max(a2, a3), 1) - iy;
  return {toInt32(std::ceil(double(left))), toInt32(std::ceil(double(top))),
          toInt32(std::floor(double(right))), toInt32(std::floor(double(bottom)))};
}

cornerSplit cornersOf(const Instance& in, bool transformed) {
  if (transformed) return {};
  auto neg = [](const F4& r) { return r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0; };
  bool shadow = in.Params[0] == 1;
  if (!neg(in.Radii) && !(shadow && neg(in.Inner))) return {};
  scene::Rect r{in.Rect[0], in.Rect[1], in.Rect[2], in.Rect[3]};
  cornerSplit c;
  if (shadow) {
    float m = std::max({std::fabs(in.Radii[0]), std::fabs(in.Radii[1]), std::fabs(in.Radii[2]),
                        std::fabs(in.Radii[3])});
    float sigma = in.Params[2];
    c.core = cornerLines(r, 9 * sigma, 3 * sigma, F4{m, m, m, m});
    if (in.UV[2] > 0 && in.UV[3] > 0)
      c.core =
          c.core.Intersect(cornerLines({in.UV[0], in.UV[1], in.UV[2], in.UV[3]}, 0, 0, in.Inner));
    float e = 3 * sigma + 1;
    c.area = {toInt32(std::floor(double(r.X - e))), toInt32(std::floor(double(r.Y - e))),
              toInt32(std::ceil(double(r.X + r.W + e))), toInt32(std::ceil(double(r.Y + r.H + e)))};
    c.reach = 6;
  } else {
    c.core = cornerLines(r, 0, 0, in.Radii);
    c.area = {toInt32(std::floor(double(r.X - 1))), toInt32(std::floor(double(r.Y - 1))),
              toInt32(std::ceil(double(r.X + r.W + 1))), toInt32(std::ceil(double(r.Y + r.H + 1)))};
    c.reach = 1;
  }
  c.ok = true;
  return c;
}

void Builder::addCorners(const Instance& in, Texture img, const scene::Affine& t) {
  cornerSplit k = cornersOf(in, t.Set);
  if (!k.ok) {
    add(img, t, in);
    return;
  }
  Scissor s = split ? splitScissor : stack.back().scissor;
  Scissor a = k.area.Intersect(s);
  int32_t coreTop = std::min(k.core.Top, k.core.Bottom);
  struct region {
    Scissor s;
    bool square;
  };
  std::array<region, 7> regions;
  int np = 0;
  auto put = [&](const Scissor& sc, bool square) {
    if (!sc.Empty()) regions[size_t(np++)] = {sc, square};
  };
  Scissor top{a.Left, a.Top, a.Right, std::min(coreTop, a.Bottom)};
  int32_t m0 = std::max(a.Top, coreTop), m1 = std::min(k.core.Bottom, a.Bottom);
  Scissor bottom{a.Left, std::max(k.core.Bottom, a.Top), a.Right, a.Bottom};
  Scissor middle{a.Left, m0, a.Right, m1};
  int64_t saved = middle.Area();
  std::array<Scissor, 2> mids{};
  const Scissor* bandsOf[2] = {&top, &bottom};
  for (int j = 0; j < 2; j++) {
    const Scissor& b = *bandsOf[j];
    if (b.Empty()) continue;
    int32_t ml = std::max(k.core.Left, b.Left), mr = std::min(k.core.Right, b.Right);
    if (ml < mr) {
      int64_t mid = int64_t(mr - ml) * (b.Bottom - b.Top);
      int64_t sides = (ml > b.Left ? 1 : 0) + (mr < b.Right ? 1 : 0);
      if (mid * k.reach > sides * 16384) {
        put({b.Left, b.Top, ml, b.Bottom}, false);
        put({mr, b.Top, b.Right, b.Bottom}, false);
        mids[size_t(j)] = {ml, b.Top, mr, b.Bottom};
        saved += mid * k.reach;
      } else {
        put(b, false);
      }
    } else {
      put(b, false);
    }
  }
  put(middle, true);
  put(mids[0], true);
  put(mids[1], true);
  if (np == 0 || saved <= int64_t(np - 1) * 16384) {
    add(img, t, in);
    return;
  }
  Instance sq = in;
  sq.Radii = {};
  sq.Inner = {};
  bool wasSplit = split;
  Scissor was = splitScissor;
  for (int i = 0; i < np; i++) {
    split = true;
    splitScissor = regions[size_t(i)].s;
    add(img, t, regions[size_t(i)].square ? sq : in);
  }
  split = wasSplit;
  splitScissor = was;
}

}  // namespace ruvo::gpu
