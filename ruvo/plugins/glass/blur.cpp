#include "ruvo/plugins/glass/blur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/cpu.h"
#include "base/math.h"

namespace ruvo::plugins::glass {

int blurLanes = 0;

namespace {

// The effect's code for the Metal renderer (blur.metal), joined to the
// renderer's shader, which gives Effect, framePoint and sampleBackdrop.
const unsigned char kBlurMetal[] = {
#include "blur_metal.inc"
};
// The same rule for other renderers (blur.hlsl, blur.glsl).
const unsigned char kBlurHLSL[] = {
#include "blur_hlsl.inc"
};
const unsigned char kBlurGLSL[] = {
#include "blur_glsl.inc"
};

std::shared_ptr<const scene::Effect> makeBlur(bool contained) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = contained ? "blur (contained)" : "blur";
  e->Backdrop = true;
  e->Contained = contained;
  e->SamplesInPlace = true;
  e->Metal.Source.assign(reinterpret_cast<const char*>(kBlurMetal), sizeof kBlurMetal);
  e->HLSL.Source.assign(reinterpret_cast<const char*>(kBlurHLSL), sizeof kBlurHLSL);
  e->GLSL.assign(reinterpret_cast<const char*>(kBlurGLSL), sizeof kBlurGLSL);
  e->Pixels = [] { return std::make_unique<blurPixels>(); };
  return e;
}


// Rounds halves away from zero.
float roundPixel(float v) { return std::round(v); }

}  // namespace

std::shared_ptr<const scene::Effect> BlurEffect() {
  static const auto e = makeBlur(false);
  return e;
}

std::shared_ptr<const scene::Effect> ContainedBlurEffect() {
  static const auto e = makeBlur(true);
  return e;
}

namespace {

// Both effects are made when the program starts.
[[maybe_unused]] const bool kMadeAtStart = (BlurEffect(), ContainedBlurEffect(), true);

}  // namespace

std::vector<blurLevel> blurLevels(float low, float high) {
  low = std::max(low, 0.0f);
  std::vector<blurLevel> out;
  if (!(high > low)) {
    if (low > 0) out.push_back({low, -1, 0});
    return out;
  }
  std::vector<float> thresholds{high};
  while (thresholds.back() > 2) {
    float half = thresholds.back() / 2;
    if (!(half > low)) break;
    thresholds.push_back(half);
  }
  if (low > 0) out.push_back({low, -1, 0});
  float c = low;
  for (auto it = thresholds.rbegin(); it != thresholds.rend(); ++it) {
    float e = *it;
    out.push_back({std::sqrt(e * e - c * c), c, e});
    c = e;
  }
  return out;
}

maskLine maskLineOf(const scene::Rect& r, const ui::LinearGradient& g) {
  constexpr float kPi = 3.14159265358979323846f;
  float a = g.Angle * kPi / 180;
  float dx = std::sin(a), dy = -std::cos(a);
  float len = std::abs(r.W * std::sin(a)) + std::abs(r.H * std::cos(a));
  float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  float sx = cx - dx * len / 2, sy = cy - dy * len / 2;
  float from = g.Start, to = g.End;
  if (from == 0 && to == 0) to = 1;
  maskLine m{sx + dx * len * from, sy + dy * len * from, sx + dx * len * to, sy + dy * len * to};
  if (to - from < 0.5f / std::max(len, 1.0f)) {
    m.x1 = m.x0 + dx * 0.5f;
    m.y1 = m.y0 + dy * 0.5f;
  }
  return m;
}

std::optional<scene::Rect> blurWanted(const scene::Rect& r, float b0, float b1, float lo, const maskLine& line) {
  if (b0 == b1) {
    if (lo < b0) return r;
    return std::nullopt;
  }
  float t = (lo - b0) / (b1 - b0);
  float dx = line.x1 - line.x0, dy = line.y1 - line.y0;
  float px = line.x0 + dx * t, py = line.y0 + dy * t;
  float side = b1 > b0 ? 1.0f : -1.0f;
  // Signed distance (scaled) from the dividing line, positive where the
  // wanted blur rises above lo.
  auto along = [&](float x, float y) { return ((x - px) * dx + (y - py) * dy) * side; };
  std::array<std::array<float, 2>, 4> corners{{{r.X, r.Y}, {r.X + r.W, r.Y}, {r.X + r.W, r.Y + r.H}, {r.X, r.Y + r.H}}};
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  bool any = false;
  auto take = [&](float x, float y) {
    minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    any = true;
  };
  for (size_t i = 0; i < 4; i++) {
    auto [x0, y0] = corners[i];
    auto [x1, y1] = corners[(i + 1) % 4];
    float a0 = along(x0, y0), a1 = along(x1, y1);
    if (a0 > 0) take(x0, y0);
    // The edge crosses the dividing line.
    if ((a0 < 0 && a1 > 0) || (a0 > 0 && a1 < 0) || a0 == 0) {
      float k = a0 == 0 ? 0 : a0 / (a0 - a1);
      take(x0 + (x1 - x0) * k, y0 + (y1 - y0) * k);
    }
  }
  if (!any) return std::nullopt;
  float x0 = std::max(std::floor(minX), r.X), y0 = std::max(std::floor(minY), r.Y);
  float x1 = std::min(std::ceil(maxX), r.X + r.W), y1 = std::min(std::ceil(maxY), r.Y + r.H);
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  return scene::Rect{x0, y0, x1 - x0, y1 - y0};
}

std::vector<blurOp> blurOps(bool plain, const ui::LinearGradient* mask, bool contained, const scene::Rect& r,
                            float blur) {
  std::vector<blurOp> out;
  auto effect = contained ? ContainedBlurEffect() : BlurEffect();
  if (!(r.W > 0 && r.H > 0 && blur > 0)) return out;
  float b0 = blur, b1 = blur;
  maskLine line;
  if (mask) {
    line = maskLineOf(r, *mask);
    b0 = blur * float(mask->From.A) / 255;
    b1 = blur * float(mask->To.A) / 255;
  }
  for (const blurLevel& l : blurLevels(std::min(b0, b1), std::max(b0, b1))) {
    scene::Rect rect = r;
    if (plain && l.lo >= 0) {
      auto trimmed = blurWanted(r, b0, b1, l.lo, line);
      if (!trimmed) continue;
      rect = *trimmed;
    }
    blurOp op;
    op.effect = effect;
    op.rect = rect;
    op.blur = l.blur;
    op.params[0] = {line.x0, line.y0, line.x1, line.y1};
    op.params[1] = {b0, b1, l.lo, l.hi};
    out.push_back(std::move(op));
  }
  return out;
}

void PaintBlur(ui::Painter& p, const ui::LinearGradient* mask, bool contained, float x, float y, float width,
               float height, float blur, const std::array<float, 4>& radii) {
  if (!(width > 0 && height > 0)) return;
  if (p.UserPreferences().ReduceTransparency) {
    p.FillRadii({x, y, width, height}, {radii[0], radii[1], radii[2], radii[3]}, p.CurrentTheme().Background);
    return;
  }
  float s = p.Scale();
  float left = roundPixel(x * s), top = roundPixel(y * s);
  scene::Rect dev{left, top, roundPixel((x + width) * s) - left, roundPixel((y + height) * s) - top};
  bool plain = radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0;
  for (const blurOp& op : blurOps(plain, mask, contained, dev, blur * s)) {
    std::array<std::array<float, 4>, 5> params{radii, op.params[0], op.params[1], op.params[2], op.params[3]};
    p.Effect(op.effect, {op.rect.X / s, op.rect.Y / s, op.rect.W / s, op.rect.H / s},
             {radii[0], radii[1], radii[2], radii[3]}, op.blur, params);
  }
}

void blurPixels::Begin(const scene::EffectOp& op, std::span<const uint32_t>, const scene::Rect&,
                       const std::array<float, 4>&) {
  static std::atomic<uint64_t> begins{0};
  begun_ = ++begins;
  line = op.Params[1];
  band = op.Params[2];
  tone = op.Params[3];
  color = op.Params[4];
}

namespace {

// Whether b holds W × H texels.
bool whole(const scene::BackdropImage* b) {
  return b && b->W > 0 && b->H > 0 && b->Pix.size() >= size_t(b->W) * size_t(b->H) * 4;
}

}  // namespace

[[gnu::always_inline]] inline float blurPixels::weight(float x, float y) const {
  float dx = line[2] - line[0], dy = line[3] - line[1];
  float dd = dx * dx + dy * dy;
  float t = dd == 0 ? 0 : base::Clamp01(((x - line[0]) * dx + (y - line[1]) * dy) / std::max(dd, 0.0001f));
  float wanted = band[0] * (1 - t) + band[1] * t;
  float span = band[3] - band[2];
  return span > 0 ? base::Clamp01((wanted - band[2]) / span) : (wanted > band[2] ? 1.0f : 0.0f);
}

int blurPixels::sureWeight(int64_t x0, int64_t n, float y) const {
  const float dx = line[2] - line[0], dy = line[3] - line[1];
  const float dd = dx * dx + dy * dy;
  // Pixel centres that are whole halves lie in order along the row.
  if (dd == 0 || n <= 0 || !(std::abs(double(x0)) + double(n) < 4194304.0)) return -1;
  const float along = (y - line[1]) * dy, ddm = std::max(dd, 0.0001f);
  // Each step of the position along the line keeps the order of x, so the
  // positions of the run lie between those of its ends (its first and last
  // pixel, at the centres the rows' weights take).
  auto at = [&](float x) {
    float t = ((x - line[0]) * dx + along) / ddm;
    return t > 0 ? (t < 1 ? t : 1.0f) : 0.0f;
  };
  const int64_t last = n - 1;
  const double ta = at(float(x0) + 0.5f), tb = at((float(x0 + last / 16 * 16) + float(last % 16)) + 0.5f);
  const double b0 = band[0], b1 = band[1], lo = band[2], span = double(band[3]) - double(band[2]);
  if (!std::isfinite(ta) || !std::isfinite(tb) || !std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(lo) ||
      !std::isfinite(span))
    return -1;
  // The wanted blur b0 (1 − t) + b1 t is summed in floats within a few
  // units of the last place of |b0| + |b1| from its value, which lies
  // between its values at the ends; a margin of 10⁻⁶ of the magnitudes
  // more than covers that and the rounding of the difference from lo.
  const double wa = b0 + (b1 - b0) * ta, wb = b0 + (b1 - b0) * tb;
  const double m = 1e-6 * (std::abs(b0) + std::abs(b1) + std::abs(lo) + std::abs(span)) + 1e-30;
  const double least = std::min(wa, wb) - m, most = std::max(wa, wb) + m;
  const float fspan = band[3] - band[2];
  if (fspan > 0) {
    // (wanted − lo) / span at 1 or more is clamped to 1; at 0 or less, to 0.
    if (least - lo >= double(fspan) * (1 + 1e-6)) return 1;
    if (most - lo <= 0) return 0;
    return -1;
  }
  if (least > lo) return 1;
  if (most <= lo) return 0;
  return -1;
}

// Inlined into the row loop; the clamp is written with selects (NaN stays
// NaN, as with std::clamp) so the loop has no branches.
[[gnu::always_inline]] inline std::array<float, 4> blurPixels::toned(std::array<float, 4> c, float w) const {
  // No tone leaves the sample as it is (the sums below would move it by
  // rounding): only the weight.
  if (untoned()) {
    for (int k = 0; k < 4; k++) c[size_t(k)] *= w;
    return c;
  }
  float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  float hi = std::max(c[3], 0.0f);
  for (int k = 0; k < 3; k++) {
    float v = l + (c[size_t(k)] - l) * (1 + tone[0]) + tone[1] * c[3];
    c[size_t(k)] = v < 0.0f ? 0.0f : (hi < v ? hi : v);
  }
  std::array<float, 4> target{color[0], color[1], color[2], 1};
  for (int k = 0; k < 4; k++) c[size_t(k)] = (c[size_t(k)] + (target[size_t(k)] - c[size_t(k)]) * tone[2]) * w;
  return c;
}

namespace {

// Four lanes of floats; each operation below is the scalar one lane by
// lane, so the results are the same bit for bit.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
constexpr int64_t kLanes = 4;

[[gnu::always_inline]] inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline v4f splat(float f) { return v4f{f, f, f, f}; }
[[gnu::always_inline]] inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

// std::floor without the library call: a float of 2^23 or more in size is
// whole, and so is its own floor, as infinities and NaN are theirs.
[[gnu::always_inline]] inline float floorOf(float u) {
  if (!(std::abs(u) < 8388608.0f)) return u;
  float t = float(int32_t(u));
  return t > u ? t - 1 : t;
}

// One backdrop row sampled horizontally at the centres of the pixels
// [x0, x0 + n): the first step of the bilinear sample, four floats (red,
// green, blue, alpha) a pixel. Kept per thread for the rows below it: with
// a downsampled backdrop several pixel rows share a row.
struct spreadRow {
  uint64_t op = 0;  // the Begin it belongs to
  const float* pix = nullptr;
  size_t row = 0;
  int64_t x0 = 0, n = 0;
  std::vector<float> v;
};
thread_local spreadRow spread[2];

// Where the pixels [x0, x0 + n) sample a backdrop row: the float offsets of
// the two texels and the second's weight (the same for every row). Kept per
// thread with the rows.
struct columns {
  uint64_t op = 0;
  int W = 0, down = 0;
  int64_t left = 0, x0 = 0, n = 0;
  std::vector<uint32_t> c0, c1;
  std::vector<float> fx;
  // Every pixel on a texel centre (no fraction), the texels side by side.
  bool whole = false;
};
thread_local columns cols;
// Pixels found beyond a run on each side when the kept columns miss it.
constexpr int64_t kColumnMargin = 64;

// A row's weights, for the untoned rows under a mask line; per thread.
thread_local std::vector<float> rowWeights;

}  // namespace

const float* blurPixels::spreadOf(const scene::BackdropImage* b, size_t r, int64_t x0, int64_t n,
                                  int avoid, bool direct, int* slot) const {
  for (int k = 0; k < 2; k++) {
    const spreadRow& c = spread[k];
    if (k != avoid && c.op == begun_ && c.pix == b->Pix.data() && c.row == r && c.x0 <= x0 &&
        x0 + n <= c.x0 + c.n) {
      *slot = k;
      return c.v.data() + 4 * (x0 - c.x0);
    }
  }
  columns& t = cols;
  const bool same = t.op == begun_ && t.W == b->W && t.down == b->Down && t.left == b->Area.Min.X;
  if (!(same && t.x0 <= x0 && x0 + n <= t.x0 + t.n)) {
    // The rows of a rounded corner widen one after the other: the columns
    // are found for the run, the last ones and a margin on each side within
    // the backdrop's area, so that the next rows' runs lie inside. A pixel's
    // columns depend on its x alone.
    int64_t from = x0, to = x0 + n;
    if (same) from = std::min(from, t.x0), to = std::max(to, t.x0 + t.n);
    const int64_t lo = b->Area.Min.X, hi = lo + int64_t(b->W) * std::max<int64_t>(b->Down, 1);
    from = std::min(from, std::max(from - kColumnMargin, lo));
    to = std::max(to, std::min(to + kColumnMargin, hi));
    const int64_t m = to - from;
    t.op = begun_, t.W = b->W, t.down = b->Down, t.left = b->Area.Min.X, t.x0 = from, t.n = m;
    t.c0.resize(size_t(m)), t.c1.resize(size_t(m)), t.fx.resize(size_t(m));
    const size_t last = size_t(b->W - 1);
    const float lastF = float(last), left = float(b->Area.Min.X);
    const float down = float(std::max(b->Down, 1));
    // Dividing by a power of two is multiplying by its exact reciprocal.
    const bool pow2 = (b->Down & (b->Down - 1)) == 0;
    const float inv = 1 / down;
    auto col = [&](float c) { return c > 0 ? (c >= lastF ? last : size_t(c)) : 0; };
    for (int64_t i = 0; i < m; i++) {
      float x = float(from + i) + 0.5f;
      float u = (pow2 ? (x - left) * inv : (x - left) / down) - 0.5f;
      float fu = floorOf(u);
      t.fx[size_t(i)] = std::isfinite(u - fu) ? u - fu : 0;
      t.c0[size_t(i)] = uint32_t(4 * col(fu));
      t.c1[size_t(i)] = uint32_t(4 * col(fu + 1));
    }
    t.whole = true;
    for (int64_t i = 0; i < m && t.whole; i++)
      t.whole = t.fx[size_t(i)] == 0 && t.c0[size_t(i)] == t.c0[0] + 4 * uint32_t(i);
  }
  const float* in = b->Pix.data() + r * size_t(b->W) * 4;
  // On texel centres the row is the texels themselves.
  if (t.whole && direct) {
    *slot = -1;
    return in + t.c0[size_t(x0 - t.x0)];
  }
  // The row is spread across all the kept columns, for the runs of the
  // rows below that share it.
  const int64_t want = x0;
  x0 = t.x0, n = t.n;
  const uint32_t *c0 = t.c0.data(), *c1 = t.c1.data();
  const float* fx = t.fx.data();
  int k = avoid == 0 ? 1 : 0;
  spreadRow& c = spread[k];
  c.op = begun_, c.pix = b->Pix.data(), c.row = r, c.x0 = x0, c.n = n;
  // Room for the pixels past the end that a group of four reads (their
  // results are dropped).
  if (c.v.size() < size_t(4 * (n + kLanes))) c.v.resize(size_t(4 * (n + kLanes)));
  float* out = c.v.data();
  // (1 - fx) · left texel + fx · right texel, channel by channel; the left
  // texel alone on its centre.
  for (int64_t i = 0; i < n; i++)
    store4(out + 4 * i, fx[i] == 0 ? load4(in + c0[i])
                                   : splat(1 - fx[i]) * load4(in + c0[i]) + splat(fx[i]) * load4(in + c1[i]));
  *slot = k;
  return c.v.data() + 4 * (want - x0);
}

namespace {

// Floats [0, n) of a row of pixels: (gy · top + fy · bottom) · w, the
// bilinear sample's second step and the weight, as Color sums them; top · w
// without a bottom row (the pixels lie on texel centres down).
// Built for AVX-512, AVX2 and the baseline, chosen at load time; the
// ThreadSanitizer build has the baseline only (its chooser would run
// instrumented at load time, before the sanitizer's runtime is up).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RUVO_GLASS_CLONES [[gnu::target_clones("avx512f", "avx2", "default")]]
#else
#define RUVO_GLASS_CLONES
#endif
// Sixteen floats in one vector; always inlined into the clones, so no such
// vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float v16f __attribute__((vector_size(64)));

// The body is written for one vector width V and built for each processor
// (AVX-512: 16 floats, AVX2: 8, the baseline: 4), each lane doing the
// scalar operations in the same order: a vector wider than the processor's
// would be taken apart through memory.
typedef float v8f __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline void weighRowOf(float* out, const float* top, const float* bottom, int64_t n, float gy,
                                              float fy, float w) {
  constexpr int64_t N = int64_t(sizeof(V) / sizeof(float));
  const V GY = V{} + gy, FY = V{} + fy, W = V{} + w;
  int64_t i = 0;
  for (; i + N <= n; i += N) {
    V t, b;
    std::memcpy(&t, top + i, sizeof t);
    if (bottom) std::memcpy(&b, bottom + i, sizeof b);
    V v = (bottom ? GY * t + FY * b : t) * W;
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i < n; i++) out[i] = (bottom ? gy * top[i] + fy * bottom[i] : top[i]) * w;
}

void weighRowBase(float* out, const float* top, const float* bottom, int64_t n, float gy, float fy, float w) {
  weighRowOf<v4f>(out, top, bottom, n, gy, fy, w);
}
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target("avx2")]] void weighRow256(float* out, const float* top, const float* bottom, int64_t n, float gy,
                                         float fy, float w) {
  weighRowOf<v8f>(out, top, bottom, n, gy, fy, w);
}
[[gnu::target("avx512f")]] void weighRow512(float* out, const float* top, const float* bottom, int64_t n, float gy,
                                            float fy, float w) {
  weighRowOf<v16f>(out, top, bottom, n, gy, fy, w);
}
#endif

void weighRow(float* out, const float* top, const float* bottom, int64_t n, float gy, float fy, float w) {
  [[maybe_unused]] const int lanes = base::FloatLanes(blurLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 16) return weighRow512(out, top, bottom, n, gy, fy, w);
  if (lanes >= 8) return weighRow256(out, top, bottom, n, gy, fy, w);
#endif
  weighRowBase(out, top, bottom, n, gy, fy, w);
}

// The same for pixels [0, n) of weights w (four floats each): transparent
// where the weight is not above 0. w holds 16 floats past n (read, unused).
RUVO_GLASS_CLONES void weighRowBy(float* out, const float* top, const float* bottom, const float* w, int64_t n,
                                  float gy, float fy) {
  const v16f GY = v16f{} + gy, FY = v16f{} + fy, zero = v16f{};
  // Sixteen pixels a step: their weights read at once and spread over the
  // four floats of each pixel in registers.
  auto four = [&](int64_t i, v16f W) {
    v16f t, b;
    std::memcpy(&t, top + 4 * i, sizeof t);
    if (bottom) std::memcpy(&b, bottom + 4 * i, sizeof b);
    v16f v = W > zero ? (bottom ? GY * t + FY * b : t) * W : zero;
    std::memcpy(out + 4 * i, &v, sizeof v);
  };
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v16f w16;
    std::memcpy(&w16, w + i, sizeof w16);
    four(i, __builtin_shufflevector(w16, w16, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    four(i + 4, __builtin_shufflevector(w16, w16, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7));
    four(i + 8, __builtin_shufflevector(w16, w16, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11));
    four(i + 12, __builtin_shufflevector(w16, w16, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15));
  }
  for (; i < n; i++)
    for (int64_t k = 0; k < 4; k++)
      out[4 * i + k] =
          w[i] > 0 ? (bottom ? gy * top[4 * i + k] + fy * bottom[4 * i + k] : top[4 * i + k]) * w[i] : 0.0f;
}

// weight() of the pixels [x0, x0 + n) of row y in sixteen lanes: the
// position along the line (m: its start and direction, dy, dd), the wanted
// blur there and the level's band (f) share of it. w has room for 16 floats
// past n. Each sixteen is done in vectors of V (16, 8 or 4 floats, as the
// processor has them), lane k of the sixteen at float(x0 + i) + k.
template <class V>
[[gnu::always_inline]] inline void maskWeightsOf(float* w, int64_t x0, int64_t n, float y,
                                                 const std::array<float, 4>& m, const std::array<float, 4>& f) {
  constexpr int N = int(sizeof(V) / sizeof(float));
  const float dx = m[2] - m[0], dy = m[3] - m[1];
  const float dd = dx * dx + dy * dy;
  const float span = f[3] - f[2];
  const V zero{}, one = zero + 1, DX = zero + dx, DDm = zero + std::max(dd, 0.0001f);
  const V along = zero + (y - m[1]) * dy, X0 = zero + m[0];
  const V B0 = zero + f[0], B1 = zero + f[1], LO = zero + f[2], SPAN = zero + span;
  V lane;
  for (int k = 0; k < N; k++) lane[k] = float(k);
  auto clamp01v = [&](V v) { return v > zero ? (v < one ? v : one) : zero; };
  for (int64_t i = 0; i < n; i += 16)
    for (int s = 0; s < 16; s += N) {
      V x = (zero + float(x0 + i) + (lane + float(s))) + 0.5f;
      V t = dd == 0 ? zero : clamp01v(((x - X0) * DX + along) / DDm);
      V wanted = B0 * (one - t) + B1 * t;
      V W = span > 0 ? clamp01v((wanted - LO) / SPAN) : (wanted > LO ? one : zero);
      std::memcpy(w + i + s, &W, sizeof W);
    }
}

void maskWeightsBase(float* w, int64_t x0, int64_t n, float y, const std::array<float, 4>& m,
                     const std::array<float, 4>& f) {
  maskWeightsOf<v4f>(w, x0, n, y, m, f);
}
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target("avx2")]] void maskWeights256(float* w, int64_t x0, int64_t n, float y, const std::array<float, 4>& m,
                                            const std::array<float, 4>& f) {
  maskWeightsOf<v8f>(w, x0, n, y, m, f);
}
[[gnu::target("avx512f")]] void maskWeights512(float* w, int64_t x0, int64_t n, float y,
                                               const std::array<float, 4>& m, const std::array<float, 4>& f) {
  maskWeightsOf<v16f>(w, x0, n, y, m, f);
}
#endif

void maskWeights(float* w, int64_t x0, int64_t n, float y, const std::array<float, 4>& m,
                 const std::array<float, 4>& f) {
  [[maybe_unused]] const int lanes = base::FloatLanes(blurLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 16) return maskWeights512(w, x0, n, y, m, f);
  if (lanes >= 8) return maskWeights256(w, x0, n, y, m, f);
#endif
  maskWeightsBase(w, x0, n, y, m, f);
}

// Whether floats [0, n) of w all have w[0]'s bits.
bool alike(const float* w, int64_t n) {
  uint32_t first, diff = 0;
  std::memcpy(&first, w, sizeof first);
  for (int64_t i = 0; i < n; i++) {
    uint32_t v;
    std::memcpy(&v, w + i, sizeof v);
    diff |= v ^ first;
  }
  return diff == 0;
}

}  // namespace

void blurPixels::Colors(int64_t x0, int64_t n, float y, const scene::BackdropImage* b,
                        std::array<float, 4>* out) const {
  // Under a transform the backdrop row changes along the row: pixel by pixel.
  if (!whole(b) || b->Transform.Set) {
    for (int64_t i = 0; i < n; i++) out[i] = Color(float(x0 + i) + 0.5f, y, b);
    return;
  }
  if (n <= 0) return;
  // Without a mask line, or along one straight down or up (its x stays,
  // so every pixel's position along it is its row's), the weight is the
  // same along the row; a row of no weight is transparent.
  // Along other lines a row whose positions lie wholly past the level's
  // band, or short of it, has the weight 1 or 0 throughout.
  const bool level = line[2] - line[0] == 0;
  const int sure = level ? -1 : sureWeight(x0, n, y);
  const bool flat = level || sure == 1;
  const float flatW = level ? weight(float(x0) + 0.5f, y) : sure == 1 ? 1.0f : 0.0f;
  if ((flat && !(flatW > 0)) || sure == 0) {
    std::memset(static_cast<void*>(out), 0, size_t(n) * sizeof *out);
    return;
  }
  // The two backdrop rows and their weights are the row's own; the sums
  // below are Color's, term for term, so the values are the same.
  float down = float(std::max(b->Down, 1));
  float v = (y - float(b->Area.Min.Y)) / down - 0.5f;
  float fv = std::floor(v);
  float fy = std::isfinite(v - fv) ? v - fv : 0;
  auto row = [&](float r) { return r > 0 ? size_t(std::min<double>(r, b->H - 1)) : 0; };
  const bool plain = untoned();
  // The untoned rows read no float past the run: they may read the
  // backdrop's own texels.
  int slot = -1;
  const float* top = spreadOf(b, row(fv), x0, n, -1, plain, &slot);
  // On texel centres down, the top row alone.
  const float* bottom = fy == 0 ? nullptr : spreadOf(b, row(fv + 1), x0, n, slot, plain, &slot);
  float* o = reinterpret_cast<float*>(out);
  if (flat && plain) {
    weighRow(o, top, bottom, 4 * n, 1 - fy, fy, flatW);
    return;
  }
  const v4f FY = splat(fy), GY = splat(1 - fy), zero = splat(0), one = splat(1);
  const v4f T0 = splat(1 + tone[0]), T1 = splat(tone[1]), T2 = splat(tone[2]);
  const v4f tr = splat(color[0]), tg = splat(color[1]), tb = splat(color[2]);
  const v4f L0 = splat(0.2126f), L1 = splat(0.7152f), L2 = splat(0.0722f);
  // weight() in four lanes: the position along the line, the wanted blur
  // there and the level's share of it.
  const float dx = line[2] - line[0], dy = line[3] - line[1];
  const float dd = dx * dx + dy * dy;
  const v4f DX = splat(dx), DDm = splat(std::max(dd, 0.0001f));
  const v4f along = splat((y - line[1]) * dy), X0 = splat(line[0]);
  const float span = band[3] - band[2];
  const v4f B0 = splat(band[0]), B1 = splat(band[1]), LO = splat(band[2]), SPAN = splat(span);
  auto clamp01v = [&](v4f v) { return v > zero ? (v < one ? v : one) : zero; };
  auto weightsAt = [&](int64_t i) {
    float base = float(x0 + i);
    v4f x = v4f{base, base + 1, base + 2, base + 3} + splat(0.5f);
    v4f t = dd == 0 ? zero : clamp01v(((x - X0) * DX + along) / DDm);
    v4f wanted = B0 * (one - t) + B1 * t;
    return span > 0 ? clamp01v((wanted - LO) / SPAN) : (wanted > LO ? one : zero);
  };
  if (plain) {
    // Untoned under a mask line: the row's weights, then the row at once.
    std::vector<float>& weights = rowWeights;
    if (weights.size() < size_t(n + 32)) weights.resize(size_t(n + 32));
    float* w = weights.data();
    maskWeights(w, x0, n, y, line, band);
    // Weights alike along the row (a line nearly straight down, a row
    // wholly inside the band or past it) weigh it as one.
    if (alike(w, n)) {
      if (w[0] > 0)
        weighRow(o, top, bottom, 4 * n, 1 - fy, fy, w[0]);
      else
        std::memset(static_cast<void*>(out), 0, size_t(n) * sizeof *out);
      return;
    }
    weighRowBy(o, top, bottom, w, n, 1 - fy, fy);
    return;
  }
  for (int64_t i = 0; i < n; i += kLanes) {
    const v4f W = flat ? splat(flatW) : weightsAt(i);
    // The bilinear sample's second step, a pixel at a time.
    v4f px[4];
    for (int64_t j = 0; j < kLanes; j++)
      px[j] = bottom ? GY * load4(top + 4 * (i + j)) + FY * load4(bottom + 4 * (i + j)) : load4(top + 4 * (i + j));
    // Pixels to planes, toned(s, w) lane by lane, planes to pixels.
    v4f t0 = __builtin_shufflevector(px[0], px[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(px[2], px[3], 0, 4, 1, 5);
    v4f t2 = __builtin_shufflevector(px[0], px[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(px[2], px[3], 2, 6, 3, 7);
    v4f R = __builtin_shufflevector(t0, t1, 0, 1, 4, 5), G = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    v4f B = __builtin_shufflevector(t2, t3, 0, 1, 4, 5), A = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    const v4f L = L0 * R + L1 * G + L2 * B;
    const v4f hi = A < zero ? zero : A;
    const v4f lift = T1 * A;
    auto channel = [&](v4f c, v4f target) {
      c = L + (c - L) * T0 + lift;
      c = c < zero ? zero : (hi < c ? hi : c);
      return (c + (target - c) * T2) * W;
    };
    // Pixels of no weight are transparent.
    const v4i keep = W > zero;
    R = keep ? channel(R, tr) : zero;
    G = keep ? channel(G, tg) : zero;
    B = keep ? channel(B, tb) : zero;
    A = keep ? (A + (one - A) * T2) * W : zero;
    v4f rg0 = __builtin_shufflevector(R, G, 0, 4, 1, 5), ba0 = __builtin_shufflevector(B, A, 0, 4, 1, 5);
    v4f rg1 = __builtin_shufflevector(R, G, 2, 6, 3, 7), ba1 = __builtin_shufflevector(B, A, 2, 6, 3, 7);
    px[0] = __builtin_shufflevector(rg0, ba0, 0, 1, 4, 5), px[1] = __builtin_shufflevector(rg0, ba0, 2, 3, 6, 7);
    px[2] = __builtin_shufflevector(rg1, ba1, 0, 1, 4, 5), px[3] = __builtin_shufflevector(rg1, ba1, 2, 3, 6, 7);
    if (n - i >= kLanes)
      std::memcpy(out + i, px, sizeof px);
    else
      for (int64_t j = 0; j < n - i; j++) std::memcpy(out + i + j, &px[j], sizeof px[j]);
  }
}

std::array<float, 4> blurPixels::Color(float x, float y, const scene::BackdropImage* b) const {
  float w = weight(x, y);
  if (!(w > 0) || !whole(b)) return {0, 0, 0, 0};
  // The backdrop, bilinear between texel centres, clamped to its edges.
  auto [mx, my] = b->Transform.Point(x, y);
  float down = float(std::max(b->Down, 1));
  float u = (mx - float(b->Area.Min.X)) / down - 0.5f, v = (my - float(b->Area.Min.Y)) / down - 0.5f;
  float fu = std::floor(u), fv = std::floor(v);
  float fx = std::isfinite(u - fu) ? u - fu : 0, fy = std::isfinite(v - fv) ? v - fv : 0;
  // A position that is not a number reads the first texel.
  auto col = [&](float c) { return c > 0 ? size_t(std::min<double>(c, b->W - 1)) : 0; };
  auto row = [&](float r) { return r > 0 ? size_t(std::min<double>(r, b->H - 1)) : 0; };
  size_t c0 = col(fu), c1 = col(fu + 1), r0 = row(fv), r1 = row(fv + 1);
  auto at = [&](size_t c, size_t r, int k) { return b->Pix[(r * size_t(b->W) + c) * 4 + size_t(k)]; };
  // On a texel centre (no fraction) across or down, the one texel.
  auto across = [&](size_t r, int k) {
    return fx == 0 ? at(c0, r, k) : (1 - fx) * at(c0, r, k) + fx * at(c1, r, k);
  };
  std::array<float, 4> c;
  for (int k = 0; k < 4; k++)
    c[size_t(k)] = fy == 0 ? across(r0, k) : (1 - fy) * across(r0, k) + fy * across(r1, k);
  return toned(c, w);
}

}  // namespace ruvo::plugins::glass
