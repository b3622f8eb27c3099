// Outer and inset shadows: a rounded box convolved with a Gaussian, exact
// across x through the error function and with four samples along y.
#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

// Evaluates the normal density, whose area is 1; 2.5066283 is the square root of 2π. Sigma divides
// twice, so it must not be zero: every caller here first sends a sigma below 0.5 down an unblurred
// path.
float gaussian(float x, float sigma) {
  float e = -x * x / (2 * sigma * sigma);
  return float(std::exp(double(e)) / (2.5066283 * double(sigma)));
}

// Works on |x| as 1 - 1/p^4 and then restores the sign, so the result is exactly odd. At x = 1, p
// is 1.58689 and the result 0.8423, where erf(1) is 0.8427. Zero gives exactly 0, and so does NaN,
// since both comparisons fail.
float erfApprox(float x) {
  float a = std::fabs(x);
  float p = 1 + a * (0.278393f + a * (0.230389f + 0.078108f * x * x));
  float p2 = p * p;
  float v = 1 - 1 / (p2 * p2);
  return x < 0 ? -v : (x > 0 ? v : 0.0f);
}

// Stores the box as centre and half sizes, the form at and shade work in. The four radii collapse
// to the largest magnitude, so a blurred box has four equal corners even where the sharp shape
// does not. The factor k is 1 / (sigma * √2), which turns a distance into an erf argument: sigma 4
// gives about 0.177.
blurBox newBlurBox(const Rect& r, const std::array<float, 4>& radii, bool continuous, float sigma) {
  blurBox b;
  b.cx = r.X + r.W / 2;
  b.cy = r.Y + r.H / 2;
  b.hw = r.W / 2;
  b.hh = r.H / 2;
  b.sigma = sigma;
  b.k = 0.70710677f / sigma;
  float I = 0;
  for (float v : radii) I = std::max(I, std::fabs(v));
  b.I = I;
  // A zero radius turns the continuous corner off, so cc is filled, and later read, only when cont
  // is set.
  b.cont = continuous && I > 0;
  if (b.cont) b.cc = newContCorner(I, I, I, r.W, r.H);
  return b;
}

// Slices the box for a row lying dy from its centre. The slices span the part of ±3 sigma around
// the row that falls inside the box, and each records a Gaussian weight and the box's half width
// there. T, the sum of the weights, bounds the row's coverage; deep inside a tall box it comes to
// about 0.9986, not 1.
blurBox::samples blurBox::at(float dy) const {
  samples s;
  float low = dy - hh, high = dy + hh;
  // The clamps collapse the interval when the row is out of reach. With hh = 10, sigma = 2 and dy
  // = 20 both ends become 10, so step, all weights and T are 0.
  float from = std::min(high, std::max(low, -3 * sigma));
  float to = std::min(high, std::max(low, 3 * sigma));
  float step = (to - from) / 4;
  s.L = hw;
  for (int n = 0; n < 4; n++) {
    float t = from + step * (float(n) + 0.5f);
    float w = gaussian(t, sigma) * step;
    float r = std::fabs(dy - t);
    float h;
    if (cont) {
      float g = hh - r;
      h = g < cc.e ? hw - cc.inset(g).first : hw;
    } else {
      // Circular corner: u stays 0 until the slice enters the corner band, then measures how deep
      // it is. With hw 20, hh 10, I 4 and r 8, u is -2 and h is 16 + √12, about 19.46.
      float u = std::min((hh - I) - r, 0.0f);
      h = hw - I + std::sqrt(std::max(0.0f, I * I - u * u));
    }
    s.w[size_t(n)] = w;
    s.h[size_t(n)] = h;
    s.T += w;
    // L ends as the narrowest of the slices. It equals hw only if none is narrower, which is what
    // lets shadow use its shared profile.
    s.L = std::min(s.L, h);
  }
  return s;
}

#ifdef __SSE2__
namespace {

// erfApprox of four floats: the same operations in the same order on each.
inline __m128 erfApprox4(__m128 x) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 a = _mm_andnot_ps(sign, x);
  __m128 xx = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.078108f), x), x);
  __m128 inner = _mm_add_ps(_mm_set1_ps(0.230389f), xx);
  __m128 mid = _mm_add_ps(_mm_set1_ps(0.278393f), _mm_mul_ps(a, inner));
  __m128 p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(a, mid));
  __m128 p2 = _mm_mul_ps(p, p);
  __m128 v = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(_mm_set1_ps(1.0f), _mm_mul_ps(p2, p2)));
  // Lanes that are neither below nor above zero get no mask at all and come out as 0, matching the
  // scalar version for zero and NaN.
  __m128 neg = _mm_cmplt_ps(x, _mm_setzero_ps()), pos = _mm_cmpgt_ps(x, _mm_setzero_ps());
  return _mm_or_ps(_mm_and_ps(neg, _mm_xor_ps(v, sign)), _mm_and_ps(pos, v));
}

}  // namespace
#endif

// Sums, over the slices, the weight times the Gaussian's integral from -h to h as seen from dx,
// the column centre's offset from the box centre. Far inside a wide slice the two erf values
// approach 1 and -1, so half their difference is 1 and the slice gives its full weight. The
// samples must come from a box of the same sigma, as k does.
float blurBox::shade(const samples& s, float dx) const {
#ifdef __SSE2__
  // The four samples side by side, summed in their order.
  const __m128 h = _mm_loadu_ps(s.h.data()), kv = _mm_set1_ps(k), d = _mm_set1_ps(dx);
  __m128 e = _mm_sub_ps(erfApprox4(_mm_mul_ps(kv, _mm_add_ps(d, h))), erfApprox4(_mm_mul_ps(kv, _mm_sub_ps(d, h))));
  __m128 t = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(s.w.data()), _mm_set1_ps(0.5f)), e);
  alignas(16) float l[4];
  _mm_store_ps(l, t);
  float S = 0;
  for (float v : l) S += v;
  return S;
#else
  float S = 0;
  for (int n = 0; n < 4; n++) {
    float h = s.h[size_t(n)];
    S += s.w[size_t(n)] * 0.5f * (erfApprox(k * (dx + h)) - erfApprox(k * (dx - h)));
  }
  return S;
#endif
}

namespace {

// Zero opacity reads as unset and means fully opaque, so it cannot be used to hide an op.
float opacityOf(const Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

// Integer bounds [⌊a⌋, ⌈a + len⌉) cut to [lo, hi).
std::pair<int64_t, int64_t> cut(int64_t lo, int64_t hi, double a, double len) {
  // If the interval misses [lo, hi), the first value is not below the second, and the callers'
  // loops simply do not run.
  return {std::max(lo, scene::FloorInt(a)), std::min(hi, scene::CeilInt(a + len))};
}

}  // namespace

// Picks one of three routes: a plain fill when there is neither blur nor cast, box coverage less
// cast coverage when only the cast exists, and otherwise the blurred box. On the blurred route
// each row gets its solid run blended as spans, its solid cast columns skipped, and only the
// remaining columns evaluated singly.
void renderer::shadow(const Op& op) {
  bool hasCast = op.Cast.W > 0 && op.Cast.H > 0;
  float sigma = op.Blur * 0.5f;
  // The negated comparison also sends a NaN blur down the sharp route. The limit of 0.5
  // corresponds to a Blur of 1.
  if (!(sigma >= 0.5f) && !hasCast) {
    Op f = op;
    f.Kind = scene::KindFill;
    f.Border = {0, 0, 0, 0};
    f.Paint = scene::PaintSolid;
    fill(f);
    return;
  }
  auto radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  shape sh = newShape(op.Rect, radii);
  shape cast = newShape(op.Cast, scene::Corners(scene::FitRadii(op.Cast, op.CastRadii), op.Continuous));
  Vec4 col = op.Color.Premul(opacityOf(op));
  const Rect& R = op.Rect;
  if (!(sigma >= 0.5f)) {
    auto [ry0, ry1] = cut(y0, y1, R.Y, R.H);
    auto [rx0, rx1] = cut(x0, x1, R.X, R.W);
    for (int64_t y = ry0; y < ry1; y++)
      for (int64_t x = rx0; x < rx1; x++) {
        float px = float(x) + 0.5f, py = float(y) + 0.5f;
        float v = coverage(sh, px, py) * (1 - coverage(cast, px, py));
        if (v > 0) blend(pixel(x, y), clipCoverage(x, y) * v, col);
      }
    return;
  }
  // The reach is 3 sigma on each side, the same cutoff at uses. With R.X = 100, R.W = 50 and Blur
  // = 8, sigma is 4 and the columns run over [88, 162).
  float ax = R.X - 3 * sigma, ay = R.Y - 3 * sigma;
  int64_t cx0 = std::max(x0, scene::FloorInt(ax)), cx1 = std::min(x1, scene::CeilInt(ax + R.W + 6 * sigma));
  int64_t ry0 = std::max(y0, scene::FloorInt(ay)), ry1 = std::min(y1, scene::CeilInt(ay + R.H + 6 * sigma));
  if (cx0 >= cx1 || ry0 >= ry1) return;
  blurBox bb = newBlurBox(R, radii, op.Continuous, sigma);
  // A window's worker keeps the coverage of the whole box (cut to the
  // frame), worked out a row at a time as bands first meet it.
  shadowMask* mk = nullptr;
  // The result can be null, when the mask does not fit the budget; the rows are then worked out
  // for this band alone, as without a cache.
  if (shadows)
    mk = shadows->of(op, std::max<int64_t>(0, scene::FloorInt(ax)), std::max<int64_t>(0, scene::FloorInt(ay)),
                std::min(dst->W, scene::CeilInt(ax + R.W + 6 * sigma)),
                std::min(dst->H, scene::CeilInt(ay + R.H + 6 * sigma)));
  // The horizontal profile of the rows whose samples are all full width,
  // over columns [p0, p1): the band's, or the mask's when a row of it is
  // worked out (made at the first such row).
  int64_t p0 = mk ? mk->x0 : cx0, p1 = mk ? mk->x0 + mk->w : cx1;
  bool profiled = false;
  auto makeProfile = [&] {
    profiled = true;
    size_t ncols = size_t(p1 - p0);
    // A fresh vector spares copying the old values, all of which are about to be overwritten. The
    // size never shrinks, so entries past ncols may be stale and must not be read.
    if (profile.capacity() < ncols) profile = std::vector<float>(ncols);
    profile.resize(std::max(profile.size(), ncols));
    int64_t x = p0;
#ifdef __SSE2__
    // Four columns at a time, as below (the columns' floats are exact below
    // 2^24).
    const __m128 kv = _mm_set1_ps(bb.k), hw = _mm_set1_ps(bb.hw), cxv = _mm_set1_ps(bb.cx);
    for (; x + 4 <= p1 && p1 <= (int64_t(1) << 24); x += 4) {
      __m128 c = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(0, 1, 2, 3)), _mm_set1_ps(float(x)));
      __m128 dx = _mm_sub_ps(_mm_add_ps(c, _mm_set1_ps(0.5f)), cxv);
      __m128 e = _mm_sub_ps(erfApprox4(_mm_mul_ps(kv, _mm_add_ps(dx, hw))), erfApprox4(_mm_mul_ps(kv, _mm_sub_ps(dx, hw))));
      _mm_storeu_ps(profile.data() + (x - p0), _mm_mul_ps(_mm_set1_ps(0.5f), e));
    }
#endif
    // Takes the up to three columns left over, or the whole range when the loop above did not run.
    for (; x < p1; x++) {
      float dx = float(x) + 0.5f - bb.cx;
      profile[size_t(x - p0)] = 0.5f * (erfApprox(bb.k * (dx + bb.hw)) - erfApprox(bb.k * (dx - bb.hw)));
    }
  };
  if (!mk) makeProfile();
  // The distance inside an edge at which the blur has levelled off: erfApprox(2.6) is about
  // 0.9995, so that edge costs under 0.0003 of the total. With sigma 4 it is about 14.7 pixels.
  float m = 2.6f / bb.k;
  bool castOn = hasCast;
  int64_t kx0 = 0, kx1 = 0, ky0 = 0, ky1 = 0;
  if (castOn) {
    kx0 = scene::FloorInt(op.Cast.X), kx1 = scene::CeilInt(double(op.Cast.X) + op.Cast.W);
    ky0 = scene::FloorInt(op.Cast.Y), ky1 = scene::CeilInt(double(op.Cast.Y) + op.Cast.H);
  }
  // Row y's samples, solid run and cast columns.
  auto rowOf = [&](int64_t y, blurBox::samples& sm) {
    shadowMask::row r;
    sm = bb.at(float(y) + 0.5f - bb.cy);
    r.T = sm.T;
    // The solid run holds the columns whose centres lie at least m inside the narrowest slice,
    // hence L rather than hw. With cx = 100, L = 50 and m = 14.7, f0 is 65 and the exclusive end
    // f1 is 135. A box narrower than 2m yields no run.
    r.f0 = scene::CeilInt(double(bb.cx - sm.L + m - 0.5f));
    r.f1 = scene::FloorInt(double(bb.cx + sm.L - m - 0.5f)) + 1;
    if (castOn && y >= ky0 && y < ky1) {
      r.c0 = kx0, r.c1 = kx1;
      std::tie(r.cs0, r.cs1) = solidSpan(cast, float(y), float(y + 1));
    }
    return r;
  };
  // The coverage at column x of row y before the clips: the row's total
  // times the profile, or the samples shaded, less the cast.
  auto coverageAt = [&](const blurBox::samples& sm, const shadowMask::row& r, int64_t x, float py) {
    float px = float(x) + 0.5f;
    // The profile was computed for half width hw, so it holds only for rows where L never dropped
    // below that; a row crossing the corners needs its own slices.
    float v = sm.L == bb.hw ? sm.T * profile[size_t(x - p0)] : bb.shade(sm, px - bb.cx);
    if (r.c0 <= x && x < r.c1) v *= 1 - coverage(cast, px, py);
    return v;
  };
  for (int64_t y = ry0; y < ry1; y++) {
    blurBox::samples sm;
    shadowMask::row here;
    const float* kept = nullptr;  // the mask's coverages of row y from column p0
    float py = float(y) + 0.5f;
    if (mk) {
      shadowMask::row& r = mk->rows[size_t(y - mk->y0)];
      float* vs = mk->v.data() + size_t(y - mk->y0) * size_t(mk->w);
      // A row is computed once, over the full mask width rather than the band's, so that other
      // bands and later draws with the same geometry can reuse it. Colour, opacity and clip are
      // applied further down and are not baked in.
      if (!r.known) {
        r = rowOf(y, sm);
        // Must follow the assignment above, which replaces the whole row, this flag included.
        r.known = true;
        shadowRows++;
        if (r.T > 0.002f) {
          if (!profiled) makeProfile();
          for (int64_t x = p0; x < p1; x++)
            vs[x - p0] = r.cs0 <= x && x < r.cs1 ? 0.0f : coverageAt(sm, r, x, py);
        }
      }
      here = r;
      kept = vs;
    } else {
      here = rowOf(y, sm);
      shadowRows++;
    }
    // No column can exceed T, so a faint row is dropped whole. For a mask row its coverages were
    // never filled in either.
    if (here.T <= 0.002f) continue;
    auto [s0, s1] = clipSolid(y);
    // Narrowed to the clip's solid columns as well, because the spans are blended without asking
    // clipCoverage.
    int64_t f0 = std::max({here.f0, cx0, s0});
    int64_t f1 = std::min({here.f1, cx1, s1});
    int64_t c0 = here.c0, c1 = here.c1, cs0 = here.cs0, cs1 = here.cs1;
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    if (c0 < c1) {
      blendSpan(row, f0, std::min(c0, f1), here.T, col);
      blendSpan(row, std::max(c1, f0), f1, here.T, col);
    } else {
      blendSpan(row, f0, f1, here.T, col);
    }
    for (int64_t x = cx0; x < cx1; x++) {
      bool inCast = c0 <= x && x < c1;
      if (f0 <= x && x < f1 && !inCast) {
        // Jumps to the last column already painted, and the loop's increment then steps past it.
        // With a run of [65, 135) and a cast over [80, 120), x goes from 65 to 79, walks the cast,
        // then goes from 120 to 134.
        x = (c0 < c1 && x < c0 && c0 < f1) ? c0 - 1 : f1 - 1;
        continue;
      }
      if (cs0 <= x && x < cs1) {
        x = cs1 - 1;
        continue;
      }
      float v = kept ? kept[x - p0] : coverageAt(sm, here, x, py);
      if (v <= 0.002f) continue;
      if (x < s0 || x >= s1) v *= clipCoverage(x, y);
      blend(row + 4 * x, v, col);
    }
  }
}

// Finds the mask with the same geometry, blur and bounds, or makes an empty one whose rows the
// caller fills. The key has no colour or opacity, so shadows differing only in those share a mask.
// Null means an empty area or no room.
shadowMask* shadowMasks::of(const Op& op, int64_t bx0, int64_t by0, int64_t bx1, int64_t by1) {
  if (bx1 <= bx0 || by1 <= by0) return nullptr;
  int64_t w = bx1 - bx0, h = by1 - by0;
  std::lock_guard<std::mutex> l(mu);
  for (auto& k : list)
    if (k->rect == op.Rect && k->cast == op.Cast && k->radii == op.Radii && k->castRadii == op.CastRadii &&
        k->continuous == op.Continuous && k->blur == op.Blur && k->x0 == bx0 && k->y0 == by0 && k->w == w &&
        k->h == h) {
      // Marking the mask with the current draw keeps it from eviction, as the caller goes on using
      // the pointer after the lock is released.
      k->used = draw;
      return k.get();
    }
  size_t need = size_t(w) * size_t(h) * sizeof(float) + size_t(h) * sizeof(shadowMask::row);
  if (need > kBytes) return nullptr;
  // Room: the masks used longest ago go first, never one this draw uses.
  size_t kept = 0;
  for (const auto& k : list) kept += k->bytes();
  // Newest first, so the oldest is at the back, where removal is cheap. The masks are held by
  // pointer, so sorting does not move them in memory.
  if (list.size() >= kMasks || kept + need > kBytes)
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->used > b->used; });
  while (!list.empty() && list.back()->used != draw && (list.size() >= kMasks || kept + need > kBytes)) {
    kept -= list.back()->bytes();
    list.pop_back();
  }
  if (list.size() >= kMasks || kept + need > kBytes) return nullptr;
  auto k = std::make_unique<shadowMask>();
  k->rect = op.Rect, k->cast = op.Cast, k->radii = op.Radii, k->castRadii = op.CastRadii;
  k->continuous = op.Continuous, k->blur = op.Blur;
  k->x0 = bx0, k->y0 = by0, k->w = w, k->h = h;
  k->rows.assign(size_t(h), {});
  // The zeros matter: solid cast columns and faint rows count as no coverage.
  k->v.assign(size_t(w) * size_t(h), 0.0f);
  k->used = draw;
  list.push_back(std::move(k));
  return list.back().get();
}

// Here Cast is the box that receives the shadow and Rect the hole the light comes through:
// coverage is the box times one minus the hole, blurred or sharp. An empty hole shades the whole
// box.
void renderer::insetShadow(const Op& op) {
  const Rect& C = op.Cast;
  auto [ry0, ry1] = cut(y0, y1, C.Y, C.H);
  auto [rx0, rx1] = cut(x0, x1, C.X, C.W);
  if (rx0 >= rx1 || ry0 >= ry1) return;
  Vec4 col = op.Color.Premul(opacityOf(op));
  shape box = newShape(C, scene::Corners(scene::FitRadii(C, op.CastRadii), op.Continuous));
  auto holeRadii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  shape hole = newShape(op.Rect, holeRadii);
  bool hasHole = op.Rect.W > 0 && op.Rect.H > 0;
  float sigma = op.Blur * 0.5f;
  if (!(sigma >= 0.5f) || !hasHole) {
    for (int64_t y = ry0; y < ry1; y++) {
      int64_t h0 = 0, h1 = 0;
      if (hasHole) std::tie(h0, h1) = solidSpan(hole, float(y), float(y + 1));
      float py = float(y) + 0.5f;
      for (int64_t x = rx0; x < rx1; x++) {
        if (h0 <= x && x < h1) {
          x = h1 - 1;
          continue;
        }
        float px = float(x) + 0.5f;
        float v = coverage(box, px, py);
        if (hasHole) v *= 1 - coverage(hole, px, py);
        if (v > 0) blend(pixel(x, y), clipCoverage(x, y) * v, col);
      }
    }
    return;
  }
  blurBox bb = newBlurBox(op.Rect, holeRadii, op.Continuous, sigma);
  float m = 2.6f / bb.k;
  for (int64_t y = ry0; y < ry1; y++) {
    blurBox::samples sm = bb.at(float(y) + 0.5f - bb.cy);
    int64_t u0 = 0, u1 = 0;
    // Only rows whose total is nearly 1 have a middle without visible shadow. The 0.9986 of a deep
    // row passes, leaving 0.0014; otherwise u0 = u1 = 0 skips nothing.
    if (1 - sm.T <= 0.002f) {
      u0 = std::max(rx0, scene::CeilInt(double(bb.cx - sm.L + m - 0.5f)));
      u1 = std::min(rx1, scene::FloorInt(double(bb.cx + sm.L - m - 0.5f)) + 1);
    }
    auto [s0, s1] = clipSolid(y);
    float py = float(y) + 0.5f;
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    for (int64_t x = rx0; x < rx1; x++) {
      if (u0 <= x && x < u1) {
        x = u1 - 1;
        continue;
      }
      float px = float(x) + 0.5f;
      float v = coverage(box, px, py) * (1 - bb.shade(sm, px - bb.cx));
      if (v <= 0.002f) continue;
      if (x < s0 || x >= s1) v *= clipCoverage(x, y);
      blend(row + 4 * x, v, col);
    }
  }
}

}  // namespace ruvo::raster
