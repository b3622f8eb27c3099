// Effect ops, the blurred backdrop copy behind them, and blurred images.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "base/cpu.h"
#include "ruvo/internal/raster/internal.h"
#include "ruvo/internal/scene/rows.h"

namespace ruvo::raster {

namespace {

inline float qf(float v) { return float(q(v)) / 255.0f; }

// Waits for another member of the team to get done: a few hundred pauses,
// then giving the processor up between looks.
template <class Done>
void waitUntil(Done done) {
  for (int spins = 0; !done(); spins++) {
#ifdef __SSE2__
    if (spins < 256) {
      _mm_pause();
      continue;
    }
#endif
    std::this_thread::yield();
  }
}

// Four lanes of floats; each operation on them is the scalar one lane by
// lane, so results are the same bit for bit.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint8_t v4b __attribute__((vector_size(4)));

[[gnu::always_inline]] inline v4f splat(float f) { return v4f{f, f, f, f}; }
[[gnu::always_inline]] inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

// q() of four channels at once, as ints.
[[gnu::always_inline]] inline v4i q4(v4f v) {
  const v4f zero{0, 0, 0, 0}, top{255, 255, 255, 255};
  v4f t = top * v + splat(0.5f);
#ifdef __SSE2__
  // maxps answers its second operand for NaN and for two zeros, so these
  // are the selects below.
  t = v4f(_mm_min_ps(_mm_max_ps(__m128(t), __m128(zero)), __m128(top)));
#else
  t = t > zero ? t : zero;
  t = t < top ? t : top;
#endif
  return __builtin_convertvector(t, v4i);
}
// qf() of four channels.
[[gnu::always_inline]] inline v4f qf4(v4f v) { return __builtin_convertvector(q4(v), v4f) / splat(255.0f); }

// A pixel's four bytes as floats, each byte / 255 (in the pixel's order),
// read from u, the table of byte / 255.
[[gnu::always_inline]] inline v4f unitsOf(const uint8_t* p, const float* u) {
  return v4f{u[p[0]], u[p[1]], u[p[2]], u[p[3]]};
}

float opacityOf(const Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

}  // namespace

// ---- the backdrop copy ----

int backdropLanes = 0;

void backdrop::read(const Image& frame, const IntRect& area, int down, int radius, float sigma,
                    std::vector<float>* into) {
  img.Area = area;
  img.Down = down = std::max(down, 1);
  img.Sigma = sigma;
  img.Radius = radius = std::max(radius, 0);
  int64_t aw = std::max<int64_t>(area.Dx(), 0), ah = std::max<int64_t>(area.Dy(), 0);
  img.W = int((aw + down - 1) / down);
  img.H = int((ah + down - 1) / down);
  size_t n = size_t(img.W) * size_t(img.H) * 4;
  std::vector<float>& pix = into ? *into : img.Pix;
  if (n == 0) {
    pix.clear();
    return;
  }
  // The buffers only grow: a smaller copy fills their start (readers take
  // W × H texels), so the copies of a frame's levels, large and small, set
  // no memory twice.
  if (pix.size() < n) pix = std::vector<float>(n);
  out = pix.data();
  dst = &frame;
  if (radius == 0) {
    run(0, img.H, int64_t(down) * img.W * down);
    return;
  }
  if (tmp.size() < n) tmp = std::vector<float>(n);
  setWeights(radius, sigma);
  // Taps across a row: the texels k to the right and k to the left.
  acrossTaps.resize(2 * size_t(radius) + 1);
  acrossTaps[0] = 0;
  for (int64_t k = 1; k <= radius; k++) acrossTaps[size_t(k)] = 4 * k, acrossTaps[size_t(radius + k)] = -4 * k;
  // Banded where the ring fits beside the cache and the kernel is no taller
  // than the copy. A band blurs across the R rows above and below it again,
  // so there are two bands a worker (one held up leaves less undone) only
  // where each is 6 rings tall, one a worker where each is 3, and none
  // where the bands would be shorter: the passes in strips share such a
  // copy out more finely.
  const int64_t R = radius, W4 = 4 * int64_t(img.W), H = img.H;
  // Two output rows at a time read 2R + 2 rows.
  ringRows = 2 * R + 2;
  // Rows averaged and blurred across (the ring's) and down, per output row.
  const int64_t perRow = (int64_t(down) * down + 2 * R + 1) * img.W + (2 * R + 1) * img.W;
  const int64_t P = std::min<int64_t>(procs > 0 ? procs : processors(), 8);
  const int64_t workers = std::clamp<int64_t>(H * perRow / 65536, 1, P);
  bandCount = workers == 1 ? 1 : H >= 6 * ringRows * workers ? 2 * workers : H >= 3 * ringRows * workers ? workers : 0;
  banded = bandCount > 0 && 2 * R + 1 <= H && ringRows * W4 * int64_t(sizeof(float)) <= kRingBytes;
  if (banded) {
    bandRows = (H + bandCount - 1) / bandCount;
    bandCount = (H + bandRows - 1) / bandRows;
    run(3, bandCount, perRow * (bandRows + 2 * R));
    return;
  }
  // Each row averaged and blurred across at once, then down in blocks of
  // columns and rows (downBlocks).
  downTaps.resize(2 * size_t(R) + 1);
  downTaps[0] = 0;
  for (int64_t k = 1; k <= R; k++) downTaps[size_t(k)] = k * W4, downTaps[size_t(R + k)] = -k * W4;
  // Both in one team run: the rows first, then the blocks, each block
  // starting once the rows it reads are done (parts are taken in order, so
  // every row is taken, by a worker that is running it, before any block).
  downBlocks();
  if (++readNo == 0 || rowsMade < img.H) {
    rowsMade = std::max<int64_t>(img.H, rowsMade);
    made = std::make_unique<std::atomic<uint32_t>[]>(size_t(rowsMade));
    for (int64_t r = 0; r < rowsMade; r++) made[size_t(r)].store(0, std::memory_order_relaxed);
    readNo = 1;
  }
  const int64_t blocks = stripCount * blockCount;
  const int64_t rowCost = (int64_t(down) * down + 2 * int64_t(radius) + 1) * img.W;
  const int64_t blockCost = (2 * int64_t(radius) + 1) * img.W * img.H / blocks;
  stripWorkers = std::clamp<int64_t>(std::max(img.H * rowCost, blocks * blockCost) / 65536, 1, P);
  pass = 4;
  runLines(stripWorkers, img.H + blocks);
}

void backdrop::setWeights(int radius, float sigma) {
  weights.resize(size_t(radius) + 1);
  for (int i = 0; i <= radius; i++) weights[size_t(i)] = scene::BlurWeight(i, sigma);
  float side = 0;
  for (int i = 1; i <= radius; i++) side += weights[size_t(i)];
  total = weights[0] + 2 * side;
}

float* backdrop::paddedRow(int64_t member) {
  // R texels before and after the row's W, for across.
  const size_t pad = 4 * size_t(img.Radius), W4 = 4 * size_t(img.W);
  std::vector<float>& row = rows[size_t(member)];
  if (row.size() < W4 + 2 * pad) row.resize(W4 + 2 * pad);
  return row.data() + pad;
}

void backdrop::downBlocks() {
  // A block is a strip of columns run down a range of rows: the 2R + 1
  // input rows of one output row are short pieces that stay in the
  // worker's cache from one output row to the next, where whole rows
  // (tens of kilobytes each) would be fetched again for every output row.
  // Strips of 64 floats (16 texels) and up, blocks tall enough that the
  // R rows above and below are read again rarely, and enough blocks to
  // keep eight workers busy.
  const int64_t W4 = 4 * int64_t(img.W), H = img.H, R = img.Radius;
  stripFloats = 256;
  while (stripFloats > 64 && (W4 + stripFloats - 1) / stripFloats < 32) stripFloats /= 2;
  stripCount = (W4 + stripFloats - 1) / stripFloats;
  blockRows = std::max<int64_t>(4 * R, 64);
  while (blockRows > 16 && stripCount * ((H + blockRows - 1) / blockRows) < 64) blockRows /= 2;
  blockCount = (H + blockRows - 1) / blockRows;
}

void backdrop::runLines(int64_t workers, int64_t n) {
  if (workers > 1) {
    if (!lines.work_) lines.work_ = [this](int64_t m, int64_t i) { line(m, i); };
    lines.run(workers, n);
    return;
  }
  for (int64_t i = 0; i < n; i++) line(0, i);
}

void backdrop::run(int p, int64_t nlines, int64_t cost) {
  pass = p;
  int64_t P = procs > 0 ? procs : processors();
  int64_t n = std::min<int64_t>(std::min(nlines * cost / 65536, P), 8);
  ranWorkers = std::max<int64_t>(n, 1);
  runLines(n, nlines);
}

void backdrop::line(int64_t member, int64_t i) {
  const size_t W4 = 4 * size_t(img.W);
  switch (pass) {
    case 0:
      average(*dst, i, out + size_t(i) * W4, member);
      break;
    case 3:
      band(member, i * bandRows, std::min<int64_t>((i + 1) * bandRows, img.H));
      break;
    case 5:
      mendRow(member, i);
      break;
    default: {
      // Rows [0, H): averaged and blurred across into tmp.
      if (i < img.H) {
        float* row = paddedRow(member);
        average(*dst, i, row, member);
        across(tmp.data() + size_t(i) * W4, row);
        made[size_t(i)].store(readNo, std::memory_order_release);
        break;
      }
      i -= img.H;
      const int64_t strip = i % stripCount, block = i / stripCount;
      const int64_t from = strip * stripFloats, to = std::min<int64_t>(from + stripFloats, int64_t(W4));
      const int64_t top = block * blockRows, bottom = std::min<int64_t>(top + blockRows, img.H);
      // The rows the block reads, blurred across by the workers that took
      // them.
      for (int64_t r = std::max<int64_t>(top - img.Radius, 0), last = std::min<int64_t>(bottom + img.Radius, img.H);
           r < last; r++)
        waitUntil([&] { return made[size_t(r)].load(std::memory_order_acquire) == readNo; });
      // The strip's rows lie a row's length apart, which the processor's
      // prefetching does not follow from page to page: the row the pass
      // reaches a few output rows on is asked for ahead.
      const int64_t ahead = img.Radius + 3, lastRow = img.H - 1;
      std::vector<int64_t>& taps = ringTaps[size_t(member)];
      for (int64_t c = top; c < bottom; c++) {
        const float* next = tmp.data() + std::min(c + ahead, lastRow) * int64_t(W4);
        for (int64_t f = from; f < to; f += 16) __builtin_prefetch(next + f);
        down(out, tmp.data(), c, from, to, taps);
      }
      break;
    }
  }
}

namespace {

// float(i) / 255 for every byte, as the division gives it.
const std::array<float, 256>& byteFloats() {
  static const std::array<float, 256> t = [] {
    std::array<float, 256> a{};
    for (int i = 0; i < 256; i++) a[size_t(i)] = float(i) / 255.0f;
    return a;
  }();
  return t;
}

}  // namespace

namespace {

// Texel i of row a of the averaged copy as the float sums give it: each
// byte / 255, summed row by row in the pixel's order (blue, green, red,
// alpha), columns and rows past the area repeating its last; put out as
// red, green, blue, alpha.
void averageTexel(const Image& frame, const IntRect& A, int64_t d, int64_t a, int64_t i, float* out) {
  const float* u = byteFloats().data();
  v4f sum = splat(0);
  int64_t left = A.Min.X + d * i, full = std::min(d, A.Max.X - left);
  for (int64_t j = 0; j < d; j++) {
    int64_t y = std::min(A.Max.Y - 1, A.Min.Y + d * a + j);
    const uint8_t* row = frame.Pix.data() + y * frame.Stride;
    const uint8_t* p = row + 4 * left;
    if (full == d) {
      for (int64_t k = 0; k < d; k++, p += 4) sum += unitsOf(p, u);
      continue;
    }
    for (int64_t k = 0; k < d; k++) {
      if (k >= full) p = row + 4 * (A.Max.X - 1);
      sum += unitsOf(p, u);
      if (k + 1 < full) p += 4;
    }
  }
  v4f v = qf4(sum / splat(float(d * d)));
  store4(out, __builtin_shufflevector(v, v, 2, 1, 0, 3));
}

}  // namespace

namespace {

// Sixteen floats (four texels or pixels) in one vector: one register where
// the processor has 512-bit vectors, two or four elsewhere. The helpers are
// always inlined, so no such vector crosses a call (the warning about the
// calling convention of wide vectors does not apply; the compiler gives it
// at the end of the file).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float v16f __attribute__((vector_size(64)));
typedef int32_t v16i __attribute__((vector_size(64)));
typedef uint8_t v16b __attribute__((vector_size(16)));
typedef uint16_t v16h __attribute__((vector_size(32)));

[[gnu::always_inline]] inline v16f splat16(float f) { return v16f{} + f; }
// Sixteen bytes as ints, through 16-bit lanes (converted in one step the
// compiler takes the bytes apart one by one).
[[gnu::always_inline]] inline v16i widen(v16b b) {
  return __builtin_convertvector(__builtin_convertvector(b, v16h), v16i);
}
[[gnu::always_inline]] inline v16f load16(const float* p) {
  v16f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// qf() of each float, stored at p.
[[gnu::always_inline]] inline void storeQ16(float* p, v16f v) {
  const v16f zero = splat16(0), top = splat16(255);
  v16f t = top * v + splat16(0.5f);
  t = t > zero ? t : zero;
  t = t < top ? t : top;
  v16f r = __builtin_convertvector(__builtin_convertvector(t, v16i), v16f) / top;
  std::memcpy(p, &r, sizeof r);
}
// Four pixels' bytes at p, each / 255 (the quotients of byteFloats), put
// out as red, green, blue, alpha.
[[gnu::always_inline]] inline v16f units16(const uint8_t* p) {
  v16b b;
  std::memcpy(&b, p, sizeof b);
  b = __builtin_shufflevector(b, b, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  return __builtin_convertvector(widen(b), v16f) / splat16(255.0f);
}
// The same of the pixels 0, 2, 4, 6 (even) or 1, 3, 5, 7 of eight at p.
[[gnu::always_inline]] inline v16f unitsEvery2(const uint8_t* p, bool odd) {
  typedef uint8_t v32b __attribute__((vector_size(32)));
  v32b b;
  std::memcpy(&b, p, sizeof b);
  v16b e = odd ? __builtin_shufflevector(b, b, 6, 5, 4, 7, 14, 13, 12, 15, 22, 21, 20, 23, 30, 29, 28, 31)
               : __builtin_shufflevector(b, b, 2, 1, 0, 3, 10, 9, 8, 11, 18, 17, 16, 19, 26, 25, 24, 27);
  return __builtin_convertvector(widen(e), v16f) / splat16(255.0f);
}

// Texels of a copy at full size (one pixel each): n pixels' bytes / 255 as
// red, green, blue, alpha.
RUVO_SPAN_CLONES void unitsRow(float* out, const uint8_t* p, int64_t n) {
  const float* u = byteFloats().data();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v16f v = units16(p + 4 * i);
    std::memcpy(out + 4 * i, &v, sizeof v);
  }
  for (; i < n; i++) {
    const uint8_t* q = p + 4 * i;
    float* o = out + 4 * i;
    o[0] = u[q[2]], o[1] = u[q[1]], o[2] = u[q[0]], o[3] = u[q[3]];
  }
}

// Texels [0, n) of a copy halved, whose two pixels in each of the rows r0
// and r1 lie inside the area: averageTexel's sums (the pixels left and
// right of the first row, then of the second, each / 255, over 4), four
// texels at once, lane by lane in the same order. Returns the texels done
// (a multiple of 4).
RUVO_SPAN_CLONES int64_t halvedRow(float* out, const uint8_t* r0, const uint8_t* r1, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint8_t *a = r0 + 8 * i, *b = r1 + 8 * i;
    v16f sum = unitsEvery2(a, false);
    sum += unitsEvery2(a, true);
    sum += unitsEvery2(b, false);
    sum += unitsEvery2(b, true);
    storeQ16(out + 4 * i, sum / splat16(4.0f));
  }
  return i;
}

// c[x] (+)= row[x] for x in [0, n): a row of pixels added into the column
// sums, or the first row put there.
RUVO_SPAN_CLONES void addColumns(uint16_t* c, const uint8_t* row, int64_t n, bool first) {
  typedef uint8_t v32b __attribute__((vector_size(32)));
  typedef uint16_t v32h __attribute__((vector_size(64)));
  int64_t x = 0;
  for (; x + 32 <= n; x += 32) {
    v32b b;
    std::memcpy(&b, row + x, sizeof b);
    v32h v = __builtin_convertvector(b, v32h);
    if (!first) {
      v32h was;
      std::memcpy(&was, c + x, sizeof was);
      v += was;
    }
    std::memcpy(c + x, &v, sizeof v);
  }
  for (; x < n; x++) c[x] = uint16_t((first ? 0 : c[x]) + row[x]);
}

// The channel sums S of the full texels [0, n) of a texel row of d × d
// pixels (d = 4 or 8), four a texel in the pixels' order, from the d rows
// of pixels at rows[j] (each from the area's left): the d rows added in
// registers and then the d columns, eight pixels (32 bytes) at a time.
// Each sum is at most 64 · 255, so 16 bits hold it. Returns the texels done.
template <int D>
[[gnu::always_inline]] inline int64_t texelSumsOf(uint16_t* S, const uint8_t* const* rows, int64_t n) {
  typedef uint8_t v32b __attribute__((vector_size(32)));
  typedef uint16_t v32h __attribute__((vector_size(64)));
  typedef uint16_t v8h __attribute__((vector_size(16)));
  constexpr int64_t per = 8 / D;  // texels in eight pixels
  int64_t i = 0;
  for (; i + per <= n; i += per) {
    const int64_t off = 4 * D * i;
    v32h acc{};
#pragma GCC unroll 8
    for (int j = 0; j < D; j++) {
      v32b b;
      std::memcpy(&b, rows[j] + off, sizeof b);
      acc += __builtin_convertvector(b, v32h);
    }
    // Eight pixels' four channels to per texels' four: halves added.
    v8h h;
    if constexpr (D == 8) {
      v8h a = __builtin_shufflevector(acc, acc, 0, 1, 2, 3, 4, 5, 6, 7) +
              __builtin_shufflevector(acc, acc, 8, 9, 10, 11, 12, 13, 14, 15);
      v8h b = __builtin_shufflevector(acc, acc, 16, 17, 18, 19, 20, 21, 22, 23) +
              __builtin_shufflevector(acc, acc, 24, 25, 26, 27, 28, 29, 30, 31);
      a += b;
      h = a + __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3);
    } else {
      // Texel 0 in pixels 0 to 3, texel 1 in 4 to 7.
      v8h a = __builtin_shufflevector(acc, acc, 0, 1, 2, 3, 16, 17, 18, 19) +
              __builtin_shufflevector(acc, acc, 4, 5, 6, 7, 20, 21, 22, 23);
      v8h b = __builtin_shufflevector(acc, acc, 8, 9, 10, 11, 24, 25, 26, 27) +
              __builtin_shufflevector(acc, acc, 12, 13, 14, 15, 28, 29, 30, 31);
      h = a + b;
    }
    std::memcpy(S + 4 * i, &h, 4 * per * sizeof(uint16_t));
  }
  return i;
}

RUVO_SPAN_CLONES int64_t texelSums(uint16_t* S, const uint8_t* const* rows, int64_t d, int64_t n) {
  return d == 8 ? texelSumsOf<8>(S, rows, n) : texelSumsOf<4>(S, rows, n);
}

}  // namespace

void backdrop::average(const Image& frame, int64_t a, float* out, int64_t member) {
  averageOf(frame, img.Area, img.Down, img.W, a, out, member);
}

void backdrop::averageOf(const Image& frame, const IntRect& A, int64_t d, int64_t W, int64_t a, float* out,
                         int64_t member) {
  const float* u = byteFloats().data();
  if (d == 1) {
    // One pixel a texel: q(b / 255) is b, so each texel is its bytes / 255.
    const uint8_t* p = frame.Pix.data() + std::min(A.Max.Y - 1, A.Min.Y + a) * frame.Stride + 4 * A.Min.X;
    unitsRow(out, p, W);
    return;
  }
  // The integer sums below hold for 4 × 4 and 8 × 8 texels; of 2 × 2 a
  // quarter of the channels lie half-way. Those are summed in floats, four
  // texels at once where both their columns lie inside the area.
  if (d != 4 && d != 8) {
    int64_t i = 0;
    if (d == 2) {
      const uint8_t* r0 = frame.Pix.data() + std::min(A.Max.Y - 1, A.Min.Y + 2 * a) * frame.Stride + 4 * A.Min.X;
      const uint8_t* r1 = frame.Pix.data() + std::min(A.Max.Y - 1, A.Min.Y + 2 * a + 1) * frame.Stride + 4 * A.Min.X;
      i = halvedRow(out, r0, r1, A.Dx() / 2);
    }
    for (; i < W; i++) averageTexel(frame, A, d, a, i, out + 4 * i);
    return;
  }
  // The texel's bytes summed as integers, S over n = d × d pixels, round
  // to ⌊S / n + 1/2⌋. Scaled by 255 / n, the rounding errors of the float
  // sums come to under 10⁻³, while S / n + 1/2 lies at least 1 / n from an
  // integer unless it is one: they round the same, and a texel with a
  // channel exactly half-way is summed in floats.
  // The texels wholly inside the area at once (texelSums); one cut by the
  // right edge from its columns' sums of d rows (at most 8 · 255: 16
  // bits), then its d columns.
  const int64_t aw = A.Dx(), n = d * d, shift = d == 4 ? 4 : 6;
  std::vector<uint16_t>& col = sums[size_t(member)];
  if (col.size() < size_t(8 * aw + 32)) col.resize(size_t(8 * aw + 32));
  // c: the column sums (the columns of a texel cut by the right edge);
  // ts: the channel sums of the whole texels before it.
  uint16_t *c = col.data(), *ts = col.data() + 4 * aw;
  const uint8_t* rowsAt[8];
  for (int64_t j = 0; j < d; j++)
    rowsAt[j] = frame.Pix.data() + std::min(A.Max.Y - 1, A.Min.Y + d * a + j) * frame.Stride + 4 * A.Min.X;
  const int64_t whole = texelSums(ts, rowsAt, d, aw / d);
  for (int64_t j = 0; j < d; j++)
    addColumns(c + 4 * d * whole, rowsAt[j] + 4 * d * whole, 4 * (aw - d * whole), j == 0);
  for (int64_t i = 0; i < W; i++) {
    int64_t left = d * i, full = std::min(d, aw - left);
    uint32_t S[4] = {0, 0, 0, 0};
    if (i < whole) {
      for (int ch = 0; ch < 4; ch++) S[ch] = ts[4 * i + ch];
    } else {
      const uint16_t* p = c + 4 * left;
      for (int64_t k = 0; k < full; k++, p += 4)
        for (int ch = 0; ch < 4; ch++) S[ch] += p[ch];
      // Columns past the area's right edge repeat its last column.
      for (int64_t k = full; k < d; k++)
        for (int ch = 0; ch < 4; ch++) S[ch] += c[4 * (aw - 1) + ch];
    }
    bool half = false;
    for (int ch = 0; ch < 4; ch++) half |= (S[ch] & uint32_t(n - 1)) == uint32_t(n / 2);
    float* o = out + 4 * i;
    if (half) {
      averageTexel(frame, A, d, a, i, o);
      continue;
    }
    auto byte = [&](int ch) { return u[(S[ch] + uint32_t(n / 2)) >> shift]; };
    o[0] = byte(2), o[1] = byte(1), o[2] = byte(0), o[3] = byte(3);
  }
}

namespace {

// Floats [from, to) (a multiple of 4 apart) of an output line: w0 ·
// in[off0], then + wk · (in[offk] + in[off(R+k)]) for k = 1 to R, over the
// total, rounded to a byte; floats i of the output from floats i + off of
// in. The body is written for one vector width V and built for each
// processor (AVX-512: 16 floats, AVX2: 8, the baseline: 4), every lane
// doing the scalar operations in the same order, so each width gives the
// same floats; a wider vector than the processor's would be taken apart
// through memory.
typedef float v8f __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline V loadV(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// qf() of each float of v, stored at p.
template <class V>
[[gnu::always_inline]] inline void storeQV(float* p, V v) {
  typedef int32_t I __attribute__((vector_size(sizeof(V))));
  const V zero = V{} + 0.0f, top = V{} + 255.0f;
  V t = top * v + 0.5f;
  t = t > zero ? t : zero;
  t = t < top ? t : top;
  V r = __builtin_convertvector(__builtin_convertvector(t, I), V) / top;
  std::memcpy(p, &r, sizeof r);
}

template <class V>
[[gnu::always_inline]] inline void blurTapsOf(float* out, const float* in, const int64_t* off, int64_t from,
                                              int64_t to, const float* w, int64_t R, float total) {
  constexpr int64_t N = int64_t(sizeof(V) / sizeof(float));
  int64_t i = from;
  // Four vectors at a time: each sum is still added up in its own order,
  // but the four chains of additions overlap instead of waiting on one.
  for (; i + 4 * N <= to; i += 4 * N) {
    const float* c = in + i + off[0];
    const V w0 = V{} + w[0];
    V a0 = w0 * loadV<V>(c), a1 = w0 * loadV<V>(c + N);
    V a2 = w0 * loadV<V>(c + 2 * N), a3 = w0 * loadV<V>(c + 3 * N);
    for (int64_t k = 1; k <= R; k++) {
      const V wk = V{} + w[k];
      const float *f = in + i + off[k], *b = in + i + off[R + k];
      a0 += wk * (loadV<V>(f) + loadV<V>(b));
      a1 += wk * (loadV<V>(f + N) + loadV<V>(b + N));
      a2 += wk * (loadV<V>(f + 2 * N) + loadV<V>(b + 2 * N));
      a3 += wk * (loadV<V>(f + 3 * N) + loadV<V>(b + 3 * N));
    }
    const V T = V{} + total;
    storeQV(out + i, a0 / T);
    storeQV(out + i + N, a1 / T);
    storeQV(out + i + 2 * N, a2 / T);
    storeQV(out + i + 3 * N, a3 / T);
  }
  for (; i + N <= to; i += N) {
    V acc = (V{} + w[0]) * loadV<V>(in + i + off[0]);
    for (int64_t k = 1; k <= R; k++)
      acc += (V{} + w[k]) * (loadV<V>(in + i + off[k]) + loadV<V>(in + i + off[R + k]));
    storeQV(out + i, acc / (V{} + total));
  }
  for (; i < to; i += 4) {
    v4f acc = splat(w[0]) * load4(in + i + off[0]);
    for (int64_t k = 1; k <= R; k++) acc += splat(w[k]) * (load4(in + i + off[k]) + load4(in + i + off[R + k]));
    store4(out + i, qf4(acc / splat(total)));
  }
}

void blurTapsBase(float* out, const float* in, const int64_t* off, int64_t from, int64_t to, const float* w,
                  int64_t R, float total) {
  blurTapsOf<v4f>(out, in, off, from, to, w, R, total);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target("avx2")]] void blurTaps256(float* out, const float* in, const int64_t* off, int64_t from,
                                         int64_t to, const float* w, int64_t R, float total) {
  blurTapsOf<v8f>(out, in, off, from, to, w, R, total);
}
[[gnu::target("avx512f")]] void blurTaps512(float* out, const float* in, const int64_t* off, int64_t from,
                                            int64_t to, const float* w, int64_t R, float total) {
  blurTapsOf<v16f>(out, in, off, from, to, w, R, total);
}
#endif

// Two output rows at once, c (into out0) and c + 1 (into out1), floats
// [from, to) (a multiple of 4 apart) of each: in + plus[k] + i is float i
// of row c + k (k from 0 to R + 1) and in + minus[k] + i of row c − k (k
// from 0 to R), each clamped as the rows' offsets say. Row c + 1's pair at
// distance k is rows c + k + 1 and c − k + 1, the rows its neighbour reads
// at distances k + 1 and k − 1: each row read serves both sums, so half as
// many are read. Each sum is blurTaps', term for term. B vectors of V at a
// time.
template <class V, int B>
[[gnu::always_inline]] inline void pairStep(float* out0, float* out1, const float* in, const int64_t* plus,
                                            const int64_t* minus, int64_t i, const float* w, int64_t R,
                                            float total) {
  constexpr int64_t N = int64_t(sizeof(V) / sizeof(float));
  // Unrolled, so the vectors stay in registers.
  V a0[B], a1[B], p[B], m[B];
  const V w0 = V{} + w[0];
#pragma GCC unroll 4
  for (int j = 0; j < B; j++) {
    a0[j] = w0 * loadV<V>(in + plus[0] + i + j * N);
    p[j] = loadV<V>(in + plus[1] + i + j * N);
    a1[j] = w0 * p[j];
    m[j] = loadV<V>(in + minus[0] + i + j * N);
  }
  for (int64_t k = 1; k <= R; k++) {
    const V wk = V{} + w[k];
#pragma GCC unroll 4
    for (int j = 0; j < B; j++) {
      const V mk = loadV<V>(in + minus[k] + i + j * N), pn = loadV<V>(in + plus[k + 1] + i + j * N);
      a0[j] += wk * (p[j] + mk);
      a1[j] += wk * (pn + m[j]);
      p[j] = pn, m[j] = mk;
    }
  }
  const V T = V{} + total;
#pragma GCC unroll 4
  for (int j = 0; j < B; j++) {
    storeQV(out0 + i + j * N, a0[j] / T);
    storeQV(out1 + i + j * N, a1[j] / T);
  }
}

template <class V, int B>
[[gnu::always_inline]] inline void blurPairOf(float* out0, float* out1, const float* in, const int64_t* plus,
                                              const int64_t* minus, int64_t from, int64_t to, const float* w,
                                              int64_t R, float total) {
  constexpr int64_t N = int64_t(sizeof(V) / sizeof(float));
  int64_t i = from;
  for (; i + B * N <= to; i += B * N) pairStep<V, B>(out0, out1, in, plus, minus, i, w, R, total);
  for (; i + N <= to; i += N) pairStep<V, 1>(out0, out1, in, plus, minus, i, w, R, total);
  for (; i < to; i += 4) pairStep<v4f, 1>(out0, out1, in, plus, minus, i, w, R, total);
}

void blurPairBase(float* out0, float* out1, const float* in, const int64_t* plus, const int64_t* minus,
                  int64_t from, int64_t to, const float* w, int64_t R, float total) {
  blurPairOf<v4f, 2>(out0, out1, in, plus, minus, from, to, w, R, total);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target("avx2")]] void blurPair256(float* out0, float* out1, const float* in, const int64_t* plus,
                                         const int64_t* minus, int64_t from, int64_t to, const float* w,
                                         int64_t R, float total) {
  blurPairOf<v8f, 3>(out0, out1, in, plus, minus, from, to, w, R, total);
}
[[gnu::target("avx512f")]] void blurPair512(float* out0, float* out1, const float* in, const int64_t* plus,
                                            const int64_t* minus, int64_t from, int64_t to, const float* w,
                                            int64_t R, float total) {
  blurPairOf<v16f, 4>(out0, out1, in, plus, minus, from, to, w, R, total);
}
#endif

void blurPair(float* out0, float* out1, const float* in, const int64_t* plus, const int64_t* minus, int64_t from,
              int64_t to, const float* w, int64_t R, float total) {
  [[maybe_unused]] const int lanes = base::FloatLanes(backdropLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 16) return blurPair512(out0, out1, in, plus, minus, from, to, w, R, total);
  if (lanes >= 8) return blurPair256(out0, out1, in, plus, minus, from, to, w, R, total);
#endif
  blurPairBase(out0, out1, in, plus, minus, from, to, w, R, total);
}

// The widest of them that the processor has, or backdropLanes' if narrower.
void blurTaps(float* out, const float* in, const int64_t* off, int64_t from, int64_t to, const float* w,
              int64_t R, float total) {
  [[maybe_unused]] const int lanes = base::FloatLanes(backdropLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 16) return blurTaps512(out, in, off, from, to, w, R, total);
  if (lanes >= 8) return blurTaps256(out, in, off, from, to, w, R, total);
#endif
  blurTapsBase(out, in, off, from, to, w, R, total);
}

}  // namespace

void backdrop::mend(const Image& frame, const scene::Backdrop& kept, std::span<const IntRect> stale,
                    std::vector<float>& avg, std::vector<float>& pix) {
  const scene::IntPoint size = kept.Size();
  const int64_t W = size.X, H = size.Y, R = std::max(kept.Radius, 0);
  const size_t n = size_t(std::max<int64_t>(W, 0)) * size_t(std::max<int64_t>(H, 0)) * 4;
  if (W <= 0 || H <= 0 || avg.size() < n || pix.size() < n) return;
  mends.clear();
  int64_t parts[3] = {0, 0, 0}, cost = 0;
  size_t floats = 0;
  for (const IntRect& t : stale) {
    mendRect m;
    m.in = t.Intersect(IntRect::Of(0, 0, W, H));
    if (m.in.Empty()) continue;
    // The texels' own pixels as an area of their own: a texel depends on
    // its block alone, and the area's last column and row repeat where
    // the kept area's do (a block cut by its edge is cut by this one's).
    m.blocks = kept.BlocksOf(m.in);
    // The texels t feeds, and the rows blurred across that they read.
    m.g = IntRect::Of(t.Min.X - R, t.Min.Y - R, t.Max.X + R, t.Max.Y + R).Intersect(IntRect::Of(0, 0, W, H));
    m.r0 = R == 0 ? m.g.Min.Y : std::max<int64_t>(m.g.Min.Y - R, 0);
    m.r1 = R == 0 ? m.g.Min.Y : std::min<int64_t>(m.g.Max.Y + R, H);
    m.rowsAt = floats;
    floats += size_t((m.r1 - m.r0) * 4 * m.g.Dx());
    m.first = parts[1];
    parts[1] += m.r1 - m.r0;
    if (mends.empty()) mendA = m.in, mendC = m.g;
    mendA = mendA.Union(m.in), mendC = mendC.Union(m.g);
    cost += int64_t(std::max(kept.Down, 1)) * std::max(kept.Down, 1) * m.in.Dx() * m.in.Dy() +
            (2 * R + 1) * 4 * m.g.Dx() * (m.r1 - m.r0 + m.g.Dy());
    mends.push_back(m);
  }
  if (mends.empty()) return;
  // Averaged and blurred down by texel rows, each row of every rectangle
  // by the one member (rectangles may overlap); blurred across by the
  // rectangles' own rows, each into its own rows of downRows.
  parts[0] = mendA.Dy(), parts[2] = mendC.Dy();
  mendKept = &kept;
  dst = &frame;
  mendAvg = avg.data(), mendPix = pix.data();
  if (R > 0) {
    setWeights(int(R), kept.Sigma);
    acrossTaps.resize(2 * size_t(R) + 1);
    acrossTaps[0] = 0;
    for (int64_t k = 1; k <= R; k++) acrossTaps[size_t(k)] = 4 * k, acrossTaps[size_t(R + k)] = -4 * k;
  }
  if (downRows.size() < floats) downRows.resize(floats);
  for (int k = 0; k < 3; k++) mendParts[k] = parts[k], mendDone[k].store(0, std::memory_order_relaxed);
  // One team run for all of it (waking the helpers costs more than a
  // small stage): the rows averaged, then blurred across, then down, a
  // stage's rows waiting for the stage before to be done (the parts are
  // taken in order, so those are all begun by members that are running).
  const int64_t P = std::min<int64_t>(procs > 0 ? procs : processors(), 8);
  const int64_t workers = std::clamp<int64_t>(cost / kMendCost, 1, P);
  ranWorkers = workers;
  pass = 5;
  const int64_t all = parts[0] + parts[1] + parts[2];
  runLines(workers, all);
}

void backdrop::mendRow(int64_t member, int64_t i) {
  int stage = 0;
  while (stage < 2 && i >= mendParts[stage]) i -= mendParts[stage++];
  // The stage before done by every member.
  if (stage > 0) waitUntil([&] { return mendDone[stage - 1].load(std::memory_order_acquire) >= mendParts[stage - 1]; });
  const scene::IntPoint size = mendKept->Size();
  const int64_t W = size.X, H = size.Y, R = std::max(mendKept->Radius, 0);
  if (stage == 0) {
    // Texel row a of each rectangle that holds it, straight into its place
    // in avg.
    const int64_t a = mendA.Min.Y + i;
    for (const mendRect& m : mends)
      if (m.in.Min.Y <= a && a < m.in.Max.Y)
        averageOf(*dst, m.blocks, std::max(mendKept->Down, 1), m.in.Dx(), a - m.in.Min.Y,
                  mendAvg + (size_t(a) * size_t(W) + size_t(m.in.Min.X)) * 4, member);
  } else if (stage == 1) {
    size_t k = 0;
    while (k + 1 < mends.size() && i >= mends[k + 1].first) k++;
    const mendRect& m = mends[k];
    const int64_t gw4 = 4 * m.g.Dx();
    // Row r0 + i − first blurred across: its texels with R more either
    // side, those past the copy's ends repeating its end texels, as
    // across() pads a whole row.
    const int64_t y = m.r0 + (i - m.first);
    std::vector<float>& padded = mendRows[size_t(member)];
    if (padded.size() < size_t(gw4 + 8 * R)) padded.resize(size_t(gw4 + 8 * R));
    const float* in = mendAvg + y * W * 4;
    for (int64_t x = m.g.Min.X - R; x < m.g.Max.X + R; x++)
      std::memcpy(padded.data() + (x - m.g.Min.X + R) * 4, in + std::clamp<int64_t>(x, 0, W - 1) * 4,
                  4 * sizeof(float));
    blurTaps(downRows.data() + m.rowsAt + (y - m.r0) * gw4, padded.data() + 4 * R, acrossTaps.data(), 0, gw4,
             weights.data(), R, total);
  } else {
    // Output row c of each rectangle that feeds it.
    const int64_t c = mendC.Min.Y + i;
    for (const mendRect& m : mends) {
      if (c < m.g.Min.Y || c >= m.g.Max.Y) continue;
      const int64_t gw4 = 4 * m.g.Dx();
      float* out = mendPix + (c * W + m.g.Min.X) * 4;
      if (R == 0) {
        std::memcpy(out, mendAvg + (c * W + m.g.Min.X) * 4, size_t(gw4) * sizeof(float));
        continue;
      }
      // Down: rows c ± k clamped to the copy's first and last.
      std::vector<int64_t>& taps = mendTaps[size_t(member)];
      taps.resize(2 * size_t(R) + 1);
      taps[0] = 0;
      for (int64_t j = 1; j <= R; j++)
        taps[size_t(j)] = (std::min(c + j, H - 1) - c) * gw4,
        taps[size_t(R + j)] = (std::max(c - j, int64_t(0)) - c) * gw4;
      blurTaps(out, downRows.data() + m.rowsAt + (c - m.r0) * gw4, taps.data(), 0, gw4, weights.data(), R, total);
    }
  }
  mendDone[stage].fetch_add(1, std::memory_order_acq_rel);
}

// One line of the separable blur. Across a line is a row; down the line is
// also a row of output, summed from the rows above and below it, so every
// pass runs along memory. Each value is w0 · centre, then + wk · (far +
// near) for k = 1 to R in turn, the far samples clamped to the line's ends,
// over the weights' total, rounded to a byte.
void backdrop::across(float* out, float* in) {
  const int64_t R = img.Radius, W4 = 4 * int64_t(img.W);
  // The texels past either end repeat the end ones, so every texel,
  // clamped or not, reads its taps at the same offsets.
  for (int64_t k = 1; k <= R; k++) {
    std::memcpy(in - 4 * k, in, 4 * sizeof(float));
    std::memcpy(in + W4 + 4 * (k - 1), in + W4 - 4, 4 * sizeof(float));
  }
  blurTaps(out, in, acrossTaps.data(), 0, W4, weights.data(), R, total);
}

void backdrop::down(float* d, const float* s, int64_t c, int64_t from, int64_t to, std::vector<int64_t>& taps) {
  const int64_t R = img.Radius, length = img.H;
  const int64_t W4 = 4 * int64_t(img.W);
  float* out = d + W4 * c;
  const float* in = s + W4 * c;
  // Rows c ± k, clamped to the first and last; away from the ends the rows
  // lie W4 floats apart. A row near an end reads the same rows for all
  // its floats: its own taps.
  const int64_t* off = downTaps.data();
  if (!(c >= R && c + R < length)) {
    taps.resize(2 * size_t(R) + 1);
    taps[0] = 0;
    for (int64_t k = 1; k <= R; k++)
      taps[size_t(k)] = (std::min(c + k, length - 1) - c) * W4, taps[size_t(R + k)] = (std::max(c - k, int64_t(0)) - c) * W4;
    off = taps.data();
  }
  blurTaps(out, in, off, from, to, weights.data(), R, total);
}

void backdrop::band(int64_t member, int64_t top, int64_t bottom) {
  const int64_t R = img.Radius, H = img.H, W4 = 4 * int64_t(img.W), slots = ringRows;
  std::vector<float>& ring = ringBuffers[size_t(member)];
  if (ring.size() < size_t(slots * W4)) ring.resize(size_t(slots * W4));
  float* row = paddedRow(member);
  // Offsets of the rows c + k (k from 0 to R + 1) and c − k (k from 0 to
  // R) in the ring, clamped to the first and last.
  std::vector<int64_t>& off = ringTaps[size_t(member)];
  off.resize(2 * size_t(R) + 3);
  int64_t *plus = off.data(), *minus = off.data() + R + 2;
  float* r = ring.data();
  // Output rows c and c + 1 read rows c − R to c + 1 + R: those not in the
  // ring yet are averaged and blurred across into it, over the slots of
  // rows no longer read.
  int64_t next = std::max<int64_t>(top - R, 0);
  for (int64_t c = top; c < bottom; c += 2) {
    const bool pair = c + 1 < bottom;
    for (const int64_t need = std::min(c + (pair ? 1 : 0) + R, H - 1); next <= need; next++) {
      average(*dst, next, row, member);
      across(r + (next % slots) * W4, row);
    }
    for (int64_t k = 0; k <= R + 1; k++) plus[k] = (std::min(c + k, H - 1) % slots) * W4;
    for (int64_t k = 0; k <= R; k++) minus[k] = (std::max(c - k, int64_t(0)) % slots) * W4;
    if (pair) {
      blurPair(out + c * W4, out + (c + 1) * W4, r, plus, minus, 0, W4, weights.data(), R, total);
      continue;
    }
    // The last row of an odd band alone: its taps as blurTaps reads them.
    for (int64_t k = 1; k <= R; k++) off[size_t(R + k)] = minus[k];
    blurTaps(out + c * W4, r, off.data(), 0, W4, weights.data(), R, total);
  }
}

// ---- backdrops kept between frames ----

void drawer::holdBackdrops(const scene::Scene& s, int64_t unchanged, const scene::Differ* diff) {
  unchangedOps = unchanged;
  // The ops up to a kept copy's effect op are those of the frame it was
  // read in (or confirmed in, the last frame), so the pixels beneath are too.
  // A local copy whose op the Differ follows to one reading the same
  // backdrop has pixels beneath that changed only where the damage says.
  auto follows = [&](keptBackdrop& k) {
    if (!k.local || !diff) return false;
    auto [i, ok] = diff->Follow(k.op);
    if (!ok || i < 0 || size_t(i) >= s.Ops.size()) return false;
    const Op& op = s.Ops[size_t(i)];
    if (op.Kind != scene::KindEffect || op.Transform.Set || op.Start < 0 || size_t(op.Start) >= s.Effects.size())
      return false;
    const scene::EffectOp& e = s.Effects[size_t(op.Start)];
    if (!e.Effect || !e.Effect->Backdrop || !e.Effect->SamplesInPlace || e.Masked()) return false;
    if (!(s.EffectBackdrop(e, s.Width, s.Height, op.Rect) == static_cast<const scene::Backdrop&>(k.img)))
      return false;
    k.op = i;
    k.moved = true;
    return true;
  };
  std::erase_if(keptBackdrops, [&](keptBackdrop& k) {
    k.moved = false;
    k.stale.clear();
    k.held = true;
    k.changed = {};
    bool same = k.w == s.Width && k.h == s.Height && k.drawn == s.Drawn;
    bool drop = !(same && (k.op < unchanged || follows(k)));
    if (drop) {
      spareBackdrop(std::move(k.img.Pix));
      spareBackdrop(std::move(k.avg));
    }
    return drop;
  });
}

drawer::keptBackdrop* drawer::keptOf(int64_t i) {
  for (keptBackdrop& k : keptBackdrops)
    if (k.op == i) return &k;
  return nullptr;
}

void drawer::dropBackdrop(int64_t i) {
  std::erase_if(keptBackdrops, [&](keptBackdrop& k) {
    if (k.op != i) return false;
    spareBackdrop(std::move(k.img.Pix));
    spareBackdrop(std::move(k.avg));
    return true;
  });
}

void drawer::refreshBackdrop(const Image& dst, keptBackdrop& k, const IntRect& area) {
  fresh.clear();
  std::erase_if(k.stale, [&](const IntRect& t) {
    if (!k.img.BlocksOf(t).In(area)) return false;
    fresh.push_back(t);
    return true;
  });
  if (fresh.empty()) return;
  // The blurred texels the rectangles feed, kept to find those the mend
  // changes.
  const scene::IntPoint size = k.img.Size();
  const int64_t R = std::max(k.img.Radius, 0);
  IntRect fed;
  for (const IntRect& t : fresh)
    fed = fed.Union(IntRect::Of(t.Min.X - R, t.Min.Y - R, t.Max.X + R, t.Max.Y + R));
  fed = fed.Intersect(IntRect::Of(0, 0, size.X, size.Y));
  const bool whole = k.img.Pix.size() >= size_t(std::max<int64_t>(size.X, 0)) * size_t(std::max<int64_t>(size.Y, 0)) * 4;
  const size_t row = size_t(std::max<int64_t>(fed.Dx(), 0)) * 4;
  auto at = [&](int64_t y) { return k.img.Pix.data() + (size_t(y) * size_t(size.X) + size_t(fed.Min.X)) * 4; };
  if (whole && !fed.Empty()) {
    mendBefore.resize(row * size_t(fed.Dy()));
    for (int64_t y = fed.Min.Y; y < fed.Max.Y; y++)
      std::memcpy(mendBefore.data() + size_t(y - fed.Min.Y) * row, at(y), row * sizeof(float));
  }
  // All averaged first: a texel blurred again reads the averaged texels
  // around it, which another of the rectangles may hold.
  rb.procs = procs;
  rb.mend(dst, k.img, fresh, k.avg, k.img.Pix);
  k.used = draws;
  if (!whole || fed.Empty()) {
    k.changed = k.changed.Union(fed);
    return;
  }
  for (int64_t y = fed.Min.Y; y < fed.Max.Y; y++) {
    const float* now = at(y);
    const float* was = mendBefore.data() + size_t(y - fed.Min.Y) * row;
    if (std::memcmp(now, was, row * sizeof(float)) == 0) continue;
    for (int64_t x = 0; x < fed.Dx(); x++)
      if (std::memcmp(now + 4 * x, was + 4 * x, 4 * sizeof(float)) != 0)
        k.changed = k.changed.Union(IntRect::Of(fed.Min.X + x, y, fed.Min.X + x + 1, y + 1));
  }
}

IntRect drawer::changedPart(const scene::Scene& s, const IntRect& r, std::span<const IntRect> changed,
                            std::span<const IntRect> bounds) const {
  for (const IntRect& c : changed)
    if (c.Overlaps(r)) return r;
  // A mend still to come reads pixels of r drawn now.
  for (const keptBackdrop& k : keptBackdrops)
    for (const IntRect& t : k.stale)
      if (k.img.BlocksOf(t).Overlaps(r)) return r;
  IntRect part;
  for (size_t i = 0; i < s.Ops.size() && i < bounds.size(); i++) {
    const Op& op = s.Ops[i];
    if (op.Kind != scene::KindEffect || !bounds[i].Overlaps(r)) continue;
    if (op.Start < 0 || size_t(op.Start) >= s.Effects.size()) return r;
    const scene::EffectOp& e = s.Effects[size_t(op.Start)];
    if (!e.Effect || !e.Effect->Backdrop) continue;
    const keptBackdrop* k = nullptr;
    for (const keptBackdrop& c : keptBackdrops)
      if (c.op == int64_t(i)) k = &c;
    if (!k || !k->held) return r;
    if (k->changed.Empty()) continue;
    // Mended, it samples in place: the pixels that read a changed texel
    // (its blur already in the texel's value).
    if (!e.Effect->SamplesInPlace || op.Transform.Set || e.Masked()) return r;
    scene::Backdrop b = k->img;
    b.Radius = 0;
    part = part.Union(b.ShownBy(k->changed, r.Intersect(bounds[i])));
  }
  return part;
}

void drawer::spareBackdrop(std::vector<float>&& pix) {
  // The buffer held a kept copy, so the copies and the spares stay within
  // kKeptBackdropBytes (keepBackdrop lets spares go before that is passed);
  // at most kKeptBackdrops spares.
  if (pix.capacity() == 0 || spareBackdrops.size() >= kKeptBackdrops) return;
  spareBackdrops.push_back(std::move(pix));
}

const scene::BackdropImage* drawer::keptBackdropOf(int64_t i) const {
  for (const keptBackdrop& k : keptBackdrops)
    if (k.op == i) return &k.img;
  return nullptr;
}

drawer::keptBackdrop* drawer::keepBackdrop(const scene::Scene& s, int64_t i, const Image& dst,
                                           const scene::Backdrop& bk, bool local) {
  const scene::IntPoint size = bk.Size();
  size_t n = size_t(size.X) * size_t(size.Y) * 4;
  // A local copy keeps its averaged texels beside the blurred ones.
  const size_t need = (local ? 2 : 1) * n * sizeof(float);
  if (n == 0 || need > kKeptBackdropBytes) return nullptr;
  dropBackdrop(i);
  auto held = [](const keptBackdrop& k) { return (k.img.Pix.capacity() + k.avg.capacity()) * sizeof(float); };
  // The copies kept in this draw stay: one pushed out by a later op of the
  // same draw is never drawn from again, so keeping it was wasted work.
  // Without room beside them this copy is not kept.
  size_t bytes = 0, now = 0, nowCount = 0;
  for (const keptBackdrop& k : keptBackdrops) {
    bytes += held(k);
    if (k.used == draws) now += held(k), nowCount++;
  }
  if (nowCount >= kKeptBackdrops || now + need > kKeptBackdropBytes) return nullptr;
  // Room: of the copies kept before, those used longest ago go first.
  std::sort(keptBackdrops.begin(), keptBackdrops.end(), [](const auto& a, const auto& c) { return a.used > c.used; });
  while (!keptBackdrops.empty() && (keptBackdrops.size() >= kKeptBackdrops || bytes + need > kKeptBackdropBytes)) {
    keptBackdrop& last = keptBackdrops.back();
    bytes -= held(last);
    spareBackdrop(std::move(last.img.Pix));
    spareBackdrop(std::move(last.avg));
    keptBackdrops.pop_back();
  }
  // The copy goes into the smallest spare buffer that holds it: a frame
  // whose content moves drops last frame's copies and keeps new ones of
  // the same sizes, without taking fresh memory each time.
  auto take = [&] {
    std::vector<float> pix;
    auto fit = spareBackdrops.end();
    for (auto it = spareBackdrops.begin(); it != spareBackdrops.end(); ++it)
      if (it->capacity() >= n && (fit == spareBackdrops.end() || it->capacity() < fit->capacity())) fit = it;
    if (fit != spareBackdrops.end()) {
      pix = std::move(*fit);
      spareBackdrops.erase(fit);
    }
    return pix;
  };
  std::vector<float> pix = take(), avg = local ? take() : std::vector<float>{};
  // Spares that would take the copy past the bound go.
  size_t spare = 0, mine = std::max(n, pix.capacity()) * sizeof(float);
  if (local) mine += std::max(n, avg.capacity()) * sizeof(float);
  for (const std::vector<float>& v : spareBackdrops) spare += v.capacity() * sizeof(float);
  while (!spareBackdrops.empty() && bytes + mine + spare > kKeptBackdropBytes) {
    spare -= spareBackdrops.back().capacity() * sizeof(float);
    spareBackdrops.pop_back();
  }
  keptBackdrop& k = keptBackdrops.emplace_back();
  k.op = i, k.w = dst.W, k.h = dst.H, k.drawn = s.Drawn, k.used = draws;
  // A spare buffer keeps its last size, so it is mostly resized to what it
  // held before and nothing is filled twice.
  k.img.Pix = std::move(pix);
  k.img.Pix.resize(n);
  k.local = local;
  if (local) {
    k.avg = std::move(avg);
    k.avg.resize(n);
  }
  return &k;
}

// ---- effect ops ----

namespace {

// The bytes (as ints) that put gives the pixel at p for colour c with
// coverage o: the colour where o and its alpha are at least 1, else blend().
[[gnu::always_inline]] inline v4i putPixel(const uint8_t* p, const Vec4& colour, float o, const float* u) {
  v4f c;
  std::memcpy(&c, colour.data(), sizeof c);
  c = __builtin_shufflevector(c, c, 2, 1, 0, 3);
  if (o >= 1 && c[3] >= 1) return q4(c);
  // The colour times the coverage (alpha: their product), plus the
  // destination times what the colour leaves.
  v4f s = v4f{o, o, o, o} * c;
  float ca = s[3];
  if (!(ca > 0)) return v4i{p[0], p[1], p[2], p[3]};
  float k = 1 - ca;
  if (k != 0) s = s + v4f{u[p[0]], u[p[1]], u[p[2]], u[p[3]]} * v4f{k, k, k, k};
  return q4(s);
}

}  // namespace

namespace {

// putPixel of four pixels at once, each lane doing its pixel's operations
// in the same order: colours [0, 4) of c onto the four pixels at p.
[[gnu::always_inline]] inline void putFour(uint8_t* p, const Vec4* c, float o) {
  v16f col;
  std::memcpy(&col, c, sizeof col);
  // Red, green, blue, alpha to the pixels' blue, green, red, alpha.
  col = __builtin_shufflevector(col, col, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const v16f zero = splat16(0), one = splat16(1), top = splat16(255);
  auto alphas = [](v16f v) {
    return __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  };
  auto quantise = [&](v16f v) {
    v16f t = top * v + splat16(0.5f);
    t = t > zero ? t : zero;
    t = t < top ? t : top;
    return __builtin_convertvector(t, v16i);
  };
  // Four stored colours (the usual case of an opaque backdrop) skip the
  // blend.
  const v16f a = alphas(col);
  if (o >= 1 && a[0] >= 1 && a[4] >= 1 && a[8] >= 1 && a[12] >= 1) {
    v16b b = __builtin_convertvector(quantise(col), v16b);
    std::memcpy(p, &b, sizeof b);
    return;
  }
  v16b under;
  std::memcpy(&under, p, sizeof under);
  const v16i dst = widen(under);
  const v16f units = __builtin_convertvector(dst, v16f) / top;
  // The colour times the coverage (alpha: their product), plus the
  // destination times what the colour leaves.
  v16f sv = splat16(o) * col;
  const v16f ca = alphas(sv), k = one - ca;
  const v16f blended = k != zero ? sv + units * k : sv;
  v16i out = ca > zero ? quantise(blended) : dst;
  if (o >= 1) out = a >= one ? quantise(col) : out;
  v16b b = __builtin_convertvector(out, v16b);
  std::memcpy(p, &b, sizeof b);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The same of two pixels in 256-bit vectors, for processors without
// 512-bit ones: sixteen floats there are taken apart lane by lane by the
// compiler. The bytes are packed through 16 bits, which narrowing at once
// would take apart too.
typedef int32_t v8i __attribute__((vector_size(32)));
[[gnu::always_inline, gnu::target("avx2")]] inline v8f alphas8(v8f v) {
  return __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7);
}
[[gnu::always_inline, gnu::target("avx2")]] inline v8i quantise8(v8f v) {
  const v8f zero{}, top = zero + 255.0f;
  v8f t = top * v + 0.5f;
  t = t > zero ? t : zero;
  t = t < top ? t : top;
  return __builtin_convertvector(t, v8i);
}
[[gnu::always_inline, gnu::target("avx2")]] inline void store8(uint8_t* p, v8i v) {
  __m128i half[2];
  std::memcpy(half, &v, sizeof half);
  const __m128i w = _mm_packs_epi32(half[0], half[1]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
}
[[gnu::always_inline, gnu::target("avx2")]] inline void putTwo(uint8_t* p, const Vec4* c, float o) {
  v8f col;
  std::memcpy(&col, c, sizeof col);
  col = __builtin_shufflevector(col, col, 2, 1, 0, 3, 6, 5, 4, 7);
  const v8f zero{}, one = zero + 1.0f, top = zero + 255.0f;
  const v8f a = alphas8(col);
  if (o >= 1 && a[0] >= 1 && a[4] >= 1) {
    store8(p, quantise8(col));
    return;
  }
  const v8i dst = v8i(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  const v8f units = __builtin_convertvector(dst, v8f) / top;
  v8f sv = (zero + o) * col;
  const v8f ca = alphas8(sv), k = one - ca;
  const v8f blended = k != zero ? sv + units * k : sv;
  v8i out = ca > zero ? quantise8(blended) : dst;
  if (o >= 1) out = a >= one ? quantise8(col) : out;
  store8(p, out);
}
#endif

// putRow's pixels [0, n), four at a time, in 512-bit vectors or in 256-bit
// ones; returns how many it put.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define RUVO_PUT_WIDE 1
[[gnu::target("arch=x86-64-v4")]] int64_t putFours(uint8_t* row, const Vec4* colors, int64_t n, float o) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) putFour(row + 4 * i, colors + i, o);
  return i;
}
[[gnu::target("avx2")]] int64_t putFours256(uint8_t* row, const Vec4* colors, int64_t n, float o) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) putTwo(row + 4 * i, colors + i, o), putTwo(row + 4 * i + 8, colors + i + 2, o);
  return i;
}
#endif

}  // namespace

void putRow(uint8_t* row, const Vec4* colors, int64_t n, float o) {
  const float* u = byteFloats().data();
  int64_t i = 0;
#ifdef RUVO_PUT_WIDE
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  const int lanes = base::FloatLanes(backdropLanes);
  if (wide && lanes >= 16)
    i = putFours(row, colors, n, o);
  else if (lanes >= 8)
    i = putFours256(row, colors, n, o);
#endif
#ifdef __SSE2__
  // Four pixels packed to bytes at once (every value lies in 0 to 255).
  // Four that are all stored skip putPixel's tests, four that all leave
  // the destination (coverage times alpha not above 0) are skipped.
  for (; i + 4 <= n; i += 4) {
    uint8_t* p = row + 4 * i;
    const Vec4* c = colors + i;
    v4i a, b, e, d;
    if (o >= 1 && c[0][3] >= 1 && c[1][3] >= 1 && c[2][3] >= 1 && c[3][3] >= 1) {
      auto stored = [](const Vec4& colour) {
        v4f v;
        std::memcpy(&v, colour.data(), sizeof v);
        return q4(__builtin_shufflevector(v, v, 2, 1, 0, 3));
      };
      a = stored(c[0]), b = stored(c[1]), e = stored(c[2]), d = stored(c[3]);
    } else if (!(o * c[0][3] > 0) && !(o * c[1][3] > 0) && !(o * c[2][3] > 0) && !(o * c[3][3] > 0)) {
      continue;
    } else {
      a = putPixel(p, c[0], o, u), b = putPixel(p + 4, c[1], o, u);
      e = putPixel(p + 8, c[2], o, u), d = putPixel(p + 12, c[3], o, u);
    }
    __m128i lo = _mm_packs_epi32(__m128i(a), __m128i(b)), hi = _mm_packs_epi32(__m128i(e), __m128i(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; i++) {
    uint8_t* p = row + 4 * i;
    v4i k = putPixel(p, colors[i], o, u);
    for (int j = 0; j < 4; j++) p[j] = uint8_t(k[j]);
  }
}

void renderer::effect(const Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0) || !px) return;
  float o = opacityOf(op);
  auto radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  shape sh = newShape(op.Rect, radii);
  corners.attach(sh);
  bool rounded = radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
  const Rect& R = op.Rect;
  int64_t ry0 = std::max(y0, scene::FloorInt(R.Y)), ry1 = std::min(y1, scene::CeilInt(double(R.Y) + R.H));
  int64_t rx0 = std::max(x0, scene::FloorInt(R.X)), rx1 = std::min(x1, scene::CeilInt(double(R.X) + R.W));
  const auto* rows = dynamic_cast<const scene::EffectRows*>(px);
  auto put = [](uint8_t* p, float cov, const Vec4& c) {
    if (cov >= 1 && c[3] >= 1) {
      p[0] = q(c[2]), p[1] = q(c[1]), p[2] = q(c[0]), p[3] = 255;
    } else {
      blend(p, cov, c);
    }
  };
  for (int64_t y = ry0; y < ry1; y++) {
    auto [c0, c1] = clipSolid(y);
    auto [s0, s1] = solidSpan(sh, float(y), float(y + 1));
    float cy = float(y) + 0.5f;
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    // Inside the shape's solid span and the clips' the coverage is the
    // opacity alone (the box rule gives exactly 1 there): that run's
    // colours come a row at once.
    int64_t f0 = std::max({rx0, s0, c0}), f1 = std::min({rx1, s1, c1});
    if (f1 <= f0) f0 = f1 = rx1;
    for (int64_t x = rx0; x < rx1; x++) {
      if (x == f0) {
        if (o > 0) {
          if (effectRow.size() < size_t(f1 - f0)) effectRow.resize(size_t(f1 - f0));
          if (rows)
            rows->Colors(f0, f1 - f0, cy, b, effectRow.data());
          else
            for (int64_t i = f0; i < f1; i++) effectRow[size_t(i - f0)] = px->Color(float(i) + 0.5f, cy, b);
          putRow(row + 4 * f0, effectRow.data(), f1 - f0, o);
        }
        x = f1 - 1;
        continue;
      }
      float cx = float(x) + 0.5f;
      float cov = (rounded && s0 <= x && x < s1) ? o : o * coverage(sh, cx, cy);
      if (x < c0 || x >= c1) cov *= clipCoverage(x, y);
      if (!(cov > 0)) continue;
      put(row + 4 * x, cov, px->Color(cx, cy, b));
    }
  }
}

void renderer::maskedEffect(const Op& op, const scene::EffectOp& e, const scene::EffectPixels* px) {
  const scene::Atlas* at = s->MaskAtlas.get();
  if (!at || !px) return;
  if (at->BPP != 1 || at->W <= 0 || at->H <= 0 ||
      at->Pix.size() < size_t(at->W) * size_t(at->H))
    return;
  float o = opacityOf(op);
  const scene::TextParams& tp = s->Text;
  auto textCov = [&](float m, float thin, const Vec4& c) {
    Vec3 st = c[3] > 0 ? Vec3{c[0] / c[3], c[1] / c[3], c[2] / c[3]} : Vec3{0, 0, 0};
    return scene::TextCoverage(m, tp.Contrast, thin, st, tp.GammaRatios);
  };
  for (const scene::Glyph& g : s->GlyphRange(e.Glyphs[0], e.Glyphs[1])) {
    if (g.Colored || g.Subpixel) continue;
    float thin = g.Thin ? 0.5f : 0.0f;
    int64_t P = glyphPos(g.X), Q = glyphPos(g.Y);
    Affine m = op.Transform.Mul(g.Transform);
    if (m.Set) {
      auto [inv, ok] = m.Inverse();
      if (!ok) continue;
      Rect cell = {float(P), float(Q), float(g.UW), float(g.VH)};
      shape box = newShape(cell, {0, 0, 0, 0});
      Rect bb = m.Bounds(cell);
      int64_t ax0 = std::max(x0, scene::FloorInt(bb.X)), ay0 = std::max(y0, scene::FloorInt(bb.Y));
      int64_t ax1 = std::min(x1, scene::CeilInt(double(bb.X) + bb.W));
      int64_t ay1 = std::min(y1, scene::CeilInt(double(bb.Y) + bb.H));
      for (int64_t y = ay0; y < ay1; y++)
        for (int64_t x = ax0; x < ax1; x++) {
          float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
          float cov = transformedCoverage(box, m, inv, cx, cy) * clipCoverage(x, y) * o;
          if (!(cov > 0)) continue;
          auto [u, v] = inv.Point(cx, cy);
          Vec4 mk = atlasSample(*at, g.U, g.V, g.UW, g.VH, u + float(g.U) - float(P),
                                v + float(g.V) - float(Q));
          Vec4 c = px->Color(u, v, nullptr);
          blend(pixel(x, y), textCov(mk[0], thin, c) * cov, c);
        }
      continue;
    }
    // The cell cut to the drawing bounds and to the atlas.
    int64_t left = std::max({x0, P, P - int64_t(g.U)});
    int64_t top = std::max({y0, Q, Q - int64_t(g.V)});
    int64_t right = std::min({x1, P + int64_t(g.UW), P - int64_t(g.U) + at->W});
    int64_t bottom = std::min({y1, Q + int64_t(g.VH), Q - int64_t(g.V) + at->H});
    for (int64_t y = top; y < bottom; y++) {
      auto [s0, s1] = clipSolid(y);
      const uint8_t* arow = at->Pix.data() + size_t(int64_t(g.V) + y - Q) * size_t(at->W);
      for (int64_t x = left; x < right; x++) {
        uint8_t mk = arow[size_t(int64_t(g.U) + x - P)];
        if (mk == 0) continue;
        float cov = (s0 <= x && x < s1) ? o : clipCoverage(x, y) * o;
        if (cov == 0) continue;
        Vec4 c = px->Color(float(x) + 0.5f, float(y) + 0.5f, nullptr);
        blend(pixel(x, y), textCov(float(mk) / 255.0f, thin, c) * cov, c);
      }
    }
  }
}

// ---- blurred images ----

blurredList blurImages(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds) {
  blurredList list;
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const Op& op = s.Ops[i];
    if (op.Kind != scene::KindImage || !(op.Blur > 0) || !op.Image) continue;
    scene::Image& img = *op.Image;
    if (img.W == 0 || img.H == 0) continue;
    if (img.Surface && img.Surface->Format == scene::SurfaceFormat::NV12) continue;
    if (i >= bounds.size() || !bounds[i].Overlaps(area)) continue;
    if (list.empty()) list.resize(s.Ops.size());
    list[i] = blurImage(img, op.Src, op.Blur);
  }
  return list;
}

void blurLine(float* d, const float* s, std::span<const float> w, int64_t step, int64_t start,
              int64_t length, float total) {
  const int64_t R = int64_t(w.size()) - 1;
  for (int64_t j = 0; j < length; j++) {
    int64_t f = start + step * j;
    float acc[4];
    for (int ch = 0; ch < 4; ch++) acc[ch] = w[0] * s[f + ch];
    if (j < R || j + R >= length) {
      for (int64_t k = 1; k <= R; k++) {
        for (int ch = 0; ch < 4; ch++) {
          float a = j + k < length ? s[f + step * k + ch] : 0.0f;
          float b = j - k >= 0 ? s[f - step * k + ch] : 0.0f;
          acc[ch] += w[size_t(k)] * (a + b);
        }
      }
    } else {
      for (int64_t k = 1; k <= R; k++)
        for (int ch = 0; ch < 4; ch++)
          acc[ch] += w[size_t(k)] * (s[f - step * k + ch] + s[f + step * k + ch]);
    }
    for (int ch = 0; ch < 4; ch++) d[f + ch] = qf(acc[ch] / total);
  }
}

void blurLines(float* d, const float* s, std::span<const float> weights, int64_t step,
               int64_t stride, int64_t length, int64_t lines, float total) {
  int64_t n = std::min<int64_t>(
      std::min(length * lines * (2 * int64_t(weights.size()) - 1) / 65536, processors()), 8);
  if (n <= 1) {
    for (int64_t i = 0; i < lines; i++) blurLine(d, s, weights, step, stride * i, length, total);
    return;
  }
  int64_t per = (lines + n - 1) / n;
  std::vector<std::thread> ts;
  for (int64_t t = 0; t < n; t++) {
    int64_t a = t * per, b = std::min(lines, a + per);
    if (a >= b) break;
    ts.emplace_back([=] {
      for (int64_t i = a; i < b; i++) blurLine(d, s, weights, step, stride * i, length, total);
    });
  }
  for (auto& t : ts) t.join();
}

blurredImage blurImage(scene::Image& img, const Rect& src, float blur) {
  blurredImage out;
  out.img = std::make_shared<scene::Image>();
  IntRect a = scene::ImageArea(img.W, img.H, src);
  scene::Backdrop bk = scene::BackdropOf(0, 0, Rect{}, blur);
  const int64_t d = std::max(bk.Down, 1);
  const int R = bk.Radius;
  int64_t W = (std::max<int64_t>(a.Dx(), 0) + d - 1) / d;
  int64_t H = (std::max<int64_t>(a.Dy(), 0) + d - 1) / d;
  out.src = {(src.X - float(a.Min.X)) / float(d), (src.Y - float(a.Min.Y)) / float(d),
             src.W / float(d), src.H / float(d)};
  if (img.Pix.empty() && img.Restore) img.Pix = img.Restore();
  if (W < 1 || H < 1 || img.Pix.size() < size_t(img.W) * size_t(img.H) * 4) {
    out.src = {};
    return out;
  }
  std::vector<float> f(size_t(W * H * 4));
  for (int64_t i = 0; i < H; i++)
    for (int64_t j = 0; j < W; j++) {
      float sum[4] = {0, 0, 0, 0};
      for (int64_t k = 0; k < d; k++) {
        int64_t y = a.Min.Y + d * i + k;
        if (y >= a.Max.Y) continue;
        for (int64_t l = 0; l < d; l++) {
          int64_t x = a.Min.X + d * j + l;
          if (x >= a.Max.X) continue;
          const uint8_t* p = img.Pix.data() + (y * img.W + x) * 4;
          for (int c = 0; c < 4; c++) sum[c] += float(p[c]) / 255.0f;
        }
      }
      for (int c = 0; c < 4; c++) f[size_t((i * W + j) * 4 + c)] = qf(sum[c] / float(d * d));
    }
  if (R > 0) {
    std::vector<float> w(size_t(R) + 1);
    float side = 0;
    for (int i = 0; i <= R; i++) {
      w[size_t(i)] = scene::BlurWeight(i, bk.Sigma);
      if (i > 0) side += w[size_t(i)];
    }
    float total = w[0] + 2 * side;
    std::vector<float> t(f.size());
    blurLines(t.data(), f.data(), w, 4, 4 * W, W, H, total);
    blurLines(f.data(), t.data(), w, 4 * W, 4, H, W, total);
  }
  out.img->W = int(W);
  out.img->H = int(H);
  out.img->Pix.resize(f.size());
  for (size_t i = 0; i < f.size(); i++) out.img->Pix[i] = q(f[i]);
  return out;
}

}  // namespace ruvo::raster
