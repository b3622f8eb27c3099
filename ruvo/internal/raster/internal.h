// The software renderer's drawing core: coverage of rounded and continuous
// shapes, the band renderer's clip stack, paints, blenders and the routines
// that draw fills, borders, holes, images, video frames and spinners.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/atlas.h"
#include "ruvo/internal/scene/clip.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::raster {

using scene::Affine;
using scene::IntRect;
using scene::Op;
using scene::Rect;
using Vec4 = std::array<float, 4>;
using Vec3 = std::array<float, 3>;

// Float channel to byte: 0 for v ≤ 0 or NaN, 255 for v ≥ 1, else ⌊255v + 0.5⌋.
// Written without branches (the selects become min/max instructions): for
// v ≤ 0 the sum is at most 0.5 and truncates to 0, for v ≥ 1 it is at least
// 255.5 and is capped, NaN fails both comparisons and gives 0.
inline uint8_t q(float v) {
  float t = 255.0f * v + 0.5f;
  t = t > 0.0f ? t : 0.0f;
  t = t < 255.0f ? t : 255.0f;
  return uint8_t(int(t));
}

// Exact rounded division by 255 in integers.
inline uint32_t div255(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }

// Wide loops are built for AVX-512, AVX2 and the baseline, chosen at load
// time; the ThreadSanitizer build has the baseline only (its chooser would
// run before the sanitizer is up).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RUVO_SPAN_CLONES [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#else
#define RUVO_SPAN_CLONES
#endif

inline constexpr float contExtent = 1.528665f;

// One continuous corner.
struct contCorner {
  float r = 0, e = 0, eff = 0, cx = 0, cy = 0;

  float dist(float u, float v) const;
  // (estimate, inner) inset of the curve at depth v inside the horizontal edge.
  std::pair<float, float> inset(float v) const;
};

contCorner newContCorner(float r, float rh, float rv, float w, float h);

struct cornerGrid;
struct shapeGrid;

// One rectangle with its corners.
struct shape {
  Rect r;
  std::array<float, 4> radii{};
  bool continuous = false;
  std::array<contCorner, 4> corners{};
  // The values of each continuous corner kept by a cornerMemo, or null
  // (computed each time).
  std::array<cornerGrid*, 4> grids{};
  // Whether every side is longer than the extents of its two corners by 4
  // or more: a point within one corner's extent lies outside the others'
  // and nearer its own two sides than the far ones (set with the grids).
  bool roomy = false;
  // The coverage of a shape that is not roomy, kept by a cornerMemo for
  // every shape of its size and corners whose pixel centres lie at the
  // same distances from its sides, or null; its first column and row.
  shapeGrid* cells = nullptr;
  int64_t cx0 = 0, cy0 = 0;

  std::pair<float, bool> contDist(float x, float y) const;
  // contDist at pixel-centre sample k of contCoverage (0: the centre, 1: a
  // sixteenth right, 2: a sixteenth down), through the grids.
  std::pair<float, bool> contDistAt(float x, float y, int k) const;
};

// The values one continuous corner takes at pixels, which lie whole pixels
// apart: contCorner::dist at the three samples of contCoverage (k = 0 the
// pixel centre, 1 a sixteenth right of it, 2 a sixteenth below) and the
// inset at the tops or bottoms of rows. Each coordinate runs f + i − 4 for
// i in [0, n) from its offset f in [0, 1). Filled as asked; NaN marks a
// dist not yet computed.
struct cornerGrid {
  contCorner c;
  // Offsets of u at the centre and a sixteenth on, of v at the centre and
  // a sixteenth on, of the rows' v.
  std::array<float, 5> f{};
  int64_t n = 0;
  std::array<std::vector<float>, 5> axes;
  std::array<std::vector<float>, 3> d;
  std::vector<std::pair<float, float>> in;
  std::vector<uint8_t> known;
  // contCoverage at pixel centres of roomy shapes, by the centre's cell:
  // its samples' coordinates are the grid's, the centre's at (i, j) and
  // the sixteenth-on ones at a cell whose offsets from it tag says (0xff:
  // not yet computed).
  std::vector<float> cov;
  std::vector<uint8_t> covTag;
  uint64_t used = 0;
  // c.dist(u, v) at sample k, from the grid when u and v are exactly its
  // coordinates.
  float dist(int k, float u, float v);
  // c.inset(v) likewise.
  std::pair<float, float> inset(float v);
  // contCoverage(s, x, y) of a roomy shape s whose point (x, y) lies within
  // this corner's extent, u and v the point's distances from its sides.
  float coverage(const shape& s, float x, float y, float u, float v, bool left, bool top);
  size_t bytes() const;
};

// contCoverage at the pixel centres around a continuous shape that is not
// roomy, where one pixel's coverage may depend on several corners: each
// centre's coverage is a function of the corners and of its distances
// from the four sides (and a sixteenth on, right and down), so a pixel
// takes its kept value only where those eight distances are exactly the
// ones it was computed at (the first shape's). Filled as asked.
struct shapeGrid {
  int64_t nx = 0, ny = 0;
  // Per column the distances from the left and right sides at the centre
  // and a sixteenth right of it; per row from the top and bottom.
  std::array<std::vector<float>, 4> xs, ys;
  std::vector<float> cov;
  std::vector<uint8_t> known;
  uint64_t used = 0;
  // contCoverage(s, x, y) at the centre of column i and row j (the grid's),
  // left, right, top and bottom its distances from the sides.
  float coverage(const shape& s, float x, float y, int64_t i, int64_t j, float left, float right, float top,
                 float bottom);
  size_t bytes() const;
};

// The grids of one band worker, kept between frames: continuous corners of
// the same size and sub-pixel place take their values from one grid, as
// cards of one style do, and the same card does again in the next frame.
// Bounded: grids unused longest go first once kBytes are held.
struct cornerMemo {
  // A key of N floats' bits, compared and hashed as they are.
  template <size_t N>
  struct bitsKey {
    std::array<uint32_t, N> bits{};
    bool operator==(const bitsKey&) const = default;
    struct hash {
      size_t operator()(const bitsKey& k) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint32_t b : k.bits) h = (h ^ b) * 0x100000001b3ull;
        return size_t(h ^ (h >> 29));
      }
    };
  };
  using key = bitsKey<10>;
  std::unordered_map<key, std::unique_ptr<cornerGrid>, key::hash> grids;
  using shapeKey = bitsKey<14>;
  std::unordered_map<shapeKey, std::unique_ptr<shapeGrid>, shapeKey::hash> shapes;
  // Shapes with more cells than this are computed each time.
  static constexpr int64_t kMaxCells = int64_t(1) << 16;
  size_t bytes = 0;
  uint64_t clock = 0;
  static constexpr size_t kBytes = size_t(8) << 20;
  // Corners longer than this (in pixels) are computed each time.
  static constexpr float kMaxExtent = 160;

  // Points a continuous shape's corners at their grids.
  void attach(shape& s);
  // Drops grids until the memo holds at most kBytes; no shape may point
  // into it then.
  void trim();
  cornerGrid* grid(const contCorner& c, const std::array<float, 5>& f);
  // The grids found last, by a few bits of their keys: a frame asks for
  // the same few corners again and again, band after band, and hashing the
  // whole key into the map each time costs more than the fill of a small
  // card's corner rows. Emptied whenever trim lets grids go.
  struct recentGrid {
    key k;
    cornerGrid* g = nullptr;
  };
  static constexpr int kRecentBits = 6;
  std::array<recentGrid, size_t(1) << kRecentBits> recent{};
};

// A negative radius marks continuous corners.
shape newShape(const Rect& rect, const std::array<float, 4>& radii);
float coverage(const shape& s, float x, float y);
float contCoverage(const shape& s, float x, float y);
float inset(const shape& s, int i, float v);
std::pair<int64_t, int64_t> solidSpan(const shape& s, float top, float bottom);
// solidSpan of each row [y, y + 1) for y in [y0, y1), into out.
void solidSpans(const shape& s, int64_t y0, int64_t y1, std::pair<int64_t, int64_t>* out);
// The pixels [a, b) within [lo, hi) of the row whose centres lie at cy that
// the shape covers alike, its coverage there put in *v: the straight part
// of a top or bottom edge between the corners. Empty where the row's two
// round corners differ.
std::pair<int64_t, int64_t> flatRow(const shape& s, float cy, int64_t lo, int64_t hi, float* v);
// Whether the row whose pixel centres lie at cy meets the shape where its
// sides are straight: there coverage(s, cx, cy) at the columns up to left
// and from right on depends on the column alone. -1 for a row that is not
// one, else a key two such rows share when those coverages are the same.
int straightRow(const shape& s, float cy, int64_t left, int64_t right);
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

#ifdef __SSE2__
// q() of four floats, packed into four bytes: max and min take the second
// operand for NaN, as q's selects do, and the conversion truncates.
inline uint32_t packQ4(__m128 v) {
  __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(255.0f), v), _mm_set1_ps(0.5f));
  t = _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  __m128i r = _mm_cvttps_epi32(t);
  r = _mm_packs_epi32(r, r);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
}

// The four bytes of a pixel as floats over 255 (the same quotients as i / 255).
inline __m128 units4(const uint8_t* px) {
  uint32_t d;
  std::memcpy(&d, px, 4);
  const __m128i zero = _mm_setzero_si128();
  __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(d)), zero), zero);
  return _mm_div_ps(_mm_cvtepi32_ps(w), _mm_set1_ps(255.0f));
}

// Source over of colour c (premultiplied R, G, B, A) at coverage cov onto
// one pixel (B, G, R, A). Inline: the per-pixel routines call it for every
// pixel they draw.
inline void blend(uint8_t* px, float cov, const Vec4& c) {
  float ca = cov * c[3];
  if (!(ca > 0)) return;
  float k = 1 - ca;
  // Byte order: blue, green, red, alpha.
  __m128 s = _mm_set_ps(ca, cov * c[0], cov * c[1], cov * c[2]);
  if (k != 0) s = _mm_add_ps(s, _mm_mul_ps(units4(px), _mm_set1_ps(k)));
  uint32_t out = packQ4(s);
  std::memcpy(px, &out, 4);
}
#else
void blend(uint8_t* px, float cov, const Vec4& c);
#endif
void blendFilled(uint8_t* px, float a, float b, float cov, const Vec4& F, const Vec4& B);
void blendSubpixel(uint8_t* px, float k, const Vec3& s, const Vec3& w);
void blendSpan(uint8_t* row, int64_t first, int64_t end, float cov, const Vec4& c);
// The widest body of blendSpan's translucent loop, in the terms of
// base::FloatLanes: 16 (AVX-512), 8 (AVX2) or 4 (16 bytes at a time), or 0
// for the widest the processor has (a wider one than it has gives that).
// Every width gives the same bytes; tests compare them.
extern int spanLanes;
// An opaque colour (blue, green, red) through a row of n mask bytes onto n
// pixels: each byte d becomes div255(m · C + (255 − m) · d), C = (B, G, R,
// 255), as an opaque glyph's mask is laid inside the clips.
void maskRow(uint8_t* d, const uint8_t* m, int64_t n, const uint8_t bgr[3]);
// blend() of colour c at coverage m / 255 onto each of n pixels whose mask
// byte m is not 0, as a glyph of one translucent colour is laid inside the
// clips.
void maskBlendRow(uint8_t* d, const uint8_t* m, int64_t n, const Vec4& c);
// The widest body of maskRow and maskBlendRow in the terms of
// base::FloatLanes, as spanLanes is for blendSpan: AVX-512 and AVX2 run the
// 32-byte bodies, 4 maskRow's 16-byte one (maskBlendRow a pixel at a time),
// 1 both a pixel at a time, and glyph runs then take the clip's solid
// columns pixel by pixel, as a reference. Every width gives the same bytes;
// tests compare them.
extern int maskLanes;
// The widest body of a picture's untinted rows inside its shape and clip,
// in the terms of base::FloatLanes: 8 and more take eight pixels at a time
// where the columns take side-by-side texels whole (an unscaled picture),
// four pixels at a time elsewhere; 4 takes four everywhere; 1 draws every
// pixel alone, as a reference. Every width gives the same bytes; tests
// compare them.
extern int imageLanes;
// blend() of every pixel [first, end) of a row with one coverage and colour.
void blendRun(uint8_t* row, int64_t first, int64_t end, float cov, const Vec4& c);
// Puts n colours onto a row of pixels with coverage o, as an effect's solid
// run does: stored where o and the colour's alpha are at least 1, else
// blended (the same bytes as blend()).
void putRow(uint8_t* row, const Vec4* colors, int64_t n, float o);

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

// The blurred copy of one image op, valid during one draw.
struct blurredImage {
  std::shared_ptr<scene::Image> img;
  Rect src;
};
using blurredList = std::vector<std::optional<blurredImage>>;

// The taps of bilinear sampling along one axis at one destination column or
// row: the two texels and the weight of the second, as sample() finds them.
struct sampleTap {
  int64_t a, b;
  float t;
};

// The opaque pixels one image op drew at full coverage, in the op's own
// columns and rows: sampling reads nothing but the image and each column's
// and row's taps, so an op over the same image with the same taps (the
// same picture at a whole-pixel shift, as a scrolled one) takes them
// back. Kept by the drawer; each frame at most one op uses a memo, and
// every band writes only its own rows of it.
struct imageMemo {
  uint64_t id = 0, version = 0;
  int64_t w = 0, h = 0;
  bool grayscale = false;
  scene::Color tint;
  std::vector<sampleTap> cols, rows;
  // Per pixel: the bytes drawn, valid where known is 1 (none until the
  // taps were met a second time).
  std::vector<uint32_t> out;
  std::vector<uint8_t> known;
  uint64_t used = 0;
  size_t bytes() const { return out.size() * 5 + (cols.size() + rows.size()) * sizeof(sampleTap); }
};

// An image op's memo in one draw, or null, with the op's first column and
// row, and the taps of its columns from x0 on (ncols of them, or none).
struct imageMemoUse {
  imageMemo* m = nullptr;
  int64_t x0 = 0, y0 = 0;
  const sampleTap* cols = nullptr;
  int64_t ncols = 0;
};

// The taps of an image op at destination column x and row y, as image()
// samples them.
sampleTap imageColumnTap(const Op& op, int64_t x);
sampleTap imageRowTap(const Op& op, int64_t y);
// Whether image() samples the op's packed pixels (not a video frame's
// planes) and draws anything.
bool packedImageOp(const Op& op);

// The blurred coverage of one outer shadow over its whole box (cut to the
// frame), kept by a band worker between frames: shadow() works out a row
// once and takes it from here while the shadow's shape stays the same.
// Colour and opacity are not part of it.
struct shadowMask {
  Rect rect, cast;
  std::array<float, 4> radii{}, castRadii{};
  bool continuous = false;
  float blur = 0;
  int64_t x0 = 0, y0 = 0, w = 0, h = 0;  // the box in frame pixels
  // Per row: the vertical samples' total and least half-width, the solid
  // run (before the clips and the band cut it), the cast's columns and
  // its solid span; whether the row is worked out yet.
  struct row {
    float T = 0;
    int64_t f0 = 0, f1 = 0, c0 = 0, c1 = 0, cs0 = 0, cs1 = 0;
    bool known = false;
  };
  std::vector<row> rows;
  std::vector<float> v;  // w × h coverages (none inside the cast's solid span)
  uint64_t used = 0;     // the draw call that last used it
  size_t bytes() const { return v.size() * sizeof(float) + rows.size() * sizeof(row); }
};

// The shadow masks of a window's drawer, shared by its band workers: each
// band works out and reads only its own rows, so only finding a mask takes
// the lock. At most kMasks of kBytes in all; a mask the current draw call
// uses is never let go during it. Many: a list's status dots each cast a
// small glow, and a window redrawn whole must not blur them all again.
struct shadowMasks {
  std::mutex mu;
  std::vector<std::unique_ptr<shadowMask>> list;
  uint64_t draw = 0;  // the current draw call
  static constexpr size_t kMasks = 256;
  static constexpr size_t kBytes = size_t(16) << 20;
  // The mask of an outer shadow op over the box, or null when it would not
  // fit.
  shadowMask* of(const Op& op, int64_t bx0, int64_t by0, int64_t bx1, int64_t by1);
};

// The drawing state of one band worker.
struct renderer {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  std::vector<clip> clips;
  IntRect area;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> profile;
  std::vector<int32_t> spanBuf;
  // clipSolid of each row of the area under the clips open now: the row's
  // span, valid while its stamp is clipStamp, which every begin, push and
  // pop moves on. Glyphs, fills and images ask it of the same rows again
  // and again under one set of clips.
  struct solidRow {
    int64_t lo = 0, hi = 0;
    uint64_t stamp = 0;
  };
  std::vector<solidRow> solidRows;
  uint64_t clipStamp = 0;
  // Scratch of fills: one gradient colour per column.
  std::vector<Vec4> paintRow;
  // The side pixels of one fill's rows where its sides are straight, which
  // every such row draws alike (fill.cpp).
  struct sidePixel {
    // What the pixel takes: the opaque border's bytes, the fill alone, the
    // fill then the border, or nothing.
    enum Kind : uint8_t { kBorder, kFill, kFilled, kNone };
    int64_t x;
    float a, b;  // the outer coverage, and the border's share of it
    Kind kind;
  };
  std::vector<sidePixel> sides;
  // Scratch of effects: the colours of one row's solid run.
  std::vector<Vec4> effectRow;
  // Scratch of images: the sampling taps of each column.
  std::vector<sampleTap> imageCols;
  // Blurred image copies of the current draw, by op index, or null.
  const blurredList* blurred = nullptr;
  // Continuous corners seen before.
  cornerMemo corners;
  // Image memos of the current draw, by op index, or null; and the one of
  // the image op being drawn.
  const std::vector<imageMemoUse>* imageMemos = nullptr;
  imageMemoUse imageNow;
  // The shadow masks kept between frames (a window's drawer's), or null;
  // shadow rows whose blur this worker worked out (for tests).
  shadowMasks* shadows = nullptr;
  int64_t shadowRows = 0;
  // Plain fills of one opaque colour among the ops the band draws, outside
  // every clip or inside clips that are neither turned nor masked, in op
  // order: their op index and, for each of their rows [r0, r1), the span
  // their interior replaces with that colour (which hides whatever earlier
  // ops wrote there): the columns the fill's shape and every open clip
  // cover wholly, all within columns [c0, c1); and the index of the op
  // being drawn.
  struct occluder {
    int64_t op = 0;
    int64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    std::vector<std::pair<int64_t, int64_t>> rows;  // row r0 + i's span
  };
  std::vector<occluder> occluders;
  size_t nOccluders = 0;
  int64_t opNow = -1;
  // The clips open at an op while findOccluders walks the ops: the push op
  // and, once an occluder inside it asks, whether the columns it covers
  // wholly can be known (it is neither turned nor masked) and, per row of
  // the band, those that it and every clip around it cover wholly (kept in
  // coverRows from `rows` on).
  struct coverClip {
    int64_t op = 0;
    int8_t solid = -1;  // -1 not yet known
    size_t rows = 0;
  };
  std::vector<coverClip> coverClips;
  std::vector<std::pair<int64_t, int64_t>> coverRows;
  // Whether ops that later occluders hide wholly are left out (off to draw
  // every op as a reference in tests), and how many were (for tests).
  bool cull = true;
  int64_t hiddenOps = 0;
  // The occluders of ops after the one being drawn that meet its rows and
  // columns (found by laterOccluders), which blendUncovered looks through:
  // a band of many small opaque fills would otherwise look through all of
  // them for every row of every fill.
  std::vector<uint32_t> later;
  std::vector<std::pair<int64_t, int64_t>> covers;  // blendUncovered's row
  // Whether the image routines may restore dropped pixels themselves. Off in
  // band runs: the drawer restores them before the bands start, and several
  // workers restoring the same image at once would race.
  bool restoreInPlace = true;
  // Set when a band this worker drew (with checkAlpha) left a pixel whose
  // alpha is below 255; looked at while the band is still in cache.
  bool checkAlpha = false;
  bool seeThrough = false;

  // Starts a band: target, scene and area (cut to the image), no clips.
  void begin(Image* dst, const scene::Scene* s, const IntRect& area);
  void pushClip(const Op& op);
  void popClip();
  void updateBounds();
  float clipCoverage(int64_t x, int64_t y) const;
  // The columns [lo, hi) of row y that every open clip covers wholly.
  std::pair<int64_t, int64_t> clipSolid(int64_t y);
  // clipSolid worked out from the clips.
  std::pair<int64_t, int64_t> clipSolidOf(int64_t y);

  void fill(const Op& op);
  void hole(const Op& op);
  void image(const Op& op);
  void spinner(const Op& op);
  void shadow(const Op& op);
  void insetShadow(const Op& op);
  void glyphs(const Op& op);
  void maskOpaque(const scene::Atlas& a, const scene::Glyph& g, int64_t gx, int64_t gy,
                  int64_t left, int64_t top, int64_t right, int64_t bottom);
  void transformed(const Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void transformedGlyphs(const Op& op);
  void effect(const Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void maskedEffect(const Op& op, const scene::EffectOp& e, const scene::EffectPixels* px);
  void clear(scene::Color c);
  // The last op before `to` and before any clip that replaces every pixel
  // of the band (one opaque colour over all of it), or -1: the clear and
  // the ops before it cannot show.
  int64_t lastCover(std::span<const IntRect> bounds, int64_t to);
  // Finds the band's occluders among ops (cover, to) from `from` on.
  void findOccluders(std::span<const IntRect> bounds, int64_t from, int64_t cover, int64_t to);
  // Finds the occluders after the op being drawn that meet its rows
  // [r0, r1) and columns [c0, c1), for blendUncovered within them.
  void laterOccluders(int64_t r0, int64_t r1, int64_t c0, int64_t c1);
  // blendSpan of row y's pixels [lo, hi) but those that an occluder after
  // the op being drawn replaces; y and [lo, hi) lie within the rows and
  // columns given to laterOccluders last.
  void blendUncovered(int64_t y, int64_t lo, int64_t hi, float cov, const Vec4& c);
  // Whether the occluders after the op being drawn replace every pixel of
  // r (within the band): the op cannot show.
  bool hidden(const IntRect& r);
  // Draws ops [0, to) of the scene into one band: clip pushes and pops
  // always, other ops from `from` on where their bounds meet the band.
  void render(Image* dst, const scene::Scene* s, const IntRect& area,
              std::span<const IntRect> bounds, int64_t from, int64_t to,
              const scene::EffectPixels* px, const scene::BackdropImage* b);

  uint8_t* pixel(int64_t x, int64_t y) const { return dst->Pix.data() + y * dst->Stride + 4 * x; }
  std::span<const scene::Stop> stops() const;
};

// The blur model of shadows: a rounded box convolved with a Gaussian.
float gaussian(float x, float sigma);
float erfApprox(float x);
struct blurBox {
  float cx = 0, cy = 0, hw = 0, hh = 0, k = 0, sigma = 0, I = 0;
  bool cont = false;
  contCorner cc;
  // The four vertical samples at dy: weights, half-widths, total, least width.
  struct samples {
    std::array<float, 4> w{}, h{};
    float T = 0, L = 0;
  };
  samples at(float dy) const;
  float shade(const samples& s, float dx) const;
};
// radii are the fitted radii (negated when continuous).
blurBox newBlurBox(const Rect& r, const std::array<float, 4>& radii, bool continuous, float sigma);
float transformedShadowAt(const Op& op, const shape& s, float x, float y);
// Whether (x, y) lies inside the rounded rectangle.
bool Contains(const Rect& r, const std::array<float, 4>& radii, bool continuous, float x, float y);
// Bilinear filter inside one atlas cell; channels from BPP on are 0.
Vec4 atlasSample(const scene::Atlas& a, int64_t left, int64_t top, int64_t width, int64_t height,
                 float x, float y);
// X or Y of a glyph rounded to the nearest integer, halves away from zero.
int64_t glyphPos(float v);

Vec4 borderAt(const painter* bp, scene::Color bc, float x, float y, const Vec4& premul);
Op pulseFill(const Op& op);
Vec4 sampleOp(const Op& op, float u, float v, float du, float dv);
Vec4 sample(const scene::Image& img, float u, float v, float bx, float by, float bw, float bh);
Vec4 sampleNV12(const scene::Image& img, const scene::Surface& s, float u, float v, float bx,
                float by, float bw, float bh);

// A reusable fork-join over numbered parts, served by the process-wide
// helper threads. Parts are taken in order from one shared counter, by the
// caller and by whichever helpers wake in time; the caller waits only for
// the parts already begun, never for a helper that has not begun one (a
// helper the machine has not run yet finds the run over and leaves).
struct teamCore;
struct share {
  teamCore* core = nullptr;
  int64_t member = 0;
  // Keeps the core for the helper that takes the share: a helper late to a
  // run may outlive its team.
  std::shared_ptr<teamCore> keep;
};

struct team {
  std::function<void(int64_t member, int64_t part)> work_;

  team();
  ~team();
  team(const team&) = delete;
  team& operator=(const team&) = delete;
  // Runs parts [0, parts) on up to `workers` members, the calling thread
  // being member 0; returns when every part is done. A member is never run
  // by two threads at once, and never numbered `workers` or above.
  void run(int64_t workers, int64_t parts);

 private:
  std::shared_ptr<teamCore> core_;
};

// Called by a helper between taking a share and taking its first part; null
// but in tests, which stand for a helper the machine has not run yet.
extern std::atomic<void (*)(int64_t member)> helperTookShare;

// Starts helper threads until n exist (at most 7 ever).
void hire(int64_t n);
// The number of processors the process may use.
int64_t processors();
// The number of helper threads started so far.
int32_t hiredHelpers();

// The vector width of the backdrop blur's sums, and of putRow, in floats:
// 16, 8 or 4, or 0 for the widest the processor has (a wider one than it
// has gives that). Every width gives the same floats and bytes; tests
// compare them.
extern int backdropLanes;

// The downsampled, blurred copy of the frame behind an effect.
struct backdrop {
  scene::BackdropImage img;
  std::vector<float> tmp;
  std::vector<float> weights;
  float total = 0;  // w0 + 2 · (w1 + … + wR), summed in that order
  // One averaged row per team member, blurred across from there: the
  // averaged copy is never written whole.
  std::array<std::vector<float>, 8> rows;
  team lines;
  const Image* dst = nullptr;
  int pass = 0;
  int64_t procs = 0;

  // Reads the copy of the frame's area into img; its texels go to `into`
  // (sized to hold them) instead of img.Pix when given.
  void read(const Image& frame, const IntRect& area, int down, int radius, float sigma,
            std::vector<float>* into = nullptr);
  void run(int pass, int64_t lines, int64_t cost);
  // Lines [0, n) of the current pass: shared out to the team when workers
  // is more than one, else on this thread.
  void runLines(int64_t workers, int64_t n);
  int64_t ranWorkers = 0;  // the workers of the last run, for tests
  void line(int64_t member, int64_t i);
  float* out = nullptr;  // where this read's texels go
  // A copy kept over frames, mended in parts: the texels of the stale
  // rectangles of a copy laid out as `kept` (area, size and blur) averaged
  // again from the frame into avg (its W × H averaged texels); then, from
  // avg, the texels of the blurred copy pix that they feed blurred again.
  // Both give the floats a whole read gives there, for any workers. One
  // team run (pass 5) in three stages: the texel rows averaged, the rows
  // blurred across, the rows blurred down, each stage's parts waiting for
  // the stage before.
  void mend(const Image& frame, const scene::Backdrop& kept, std::span<const IntRect> stale, std::vector<float>& avg,
            std::vector<float>& pix);
  // Part i of mend's run, with member's scratch.
  void mendRow(int64_t member, int64_t i);
  // One stale rectangle: its texels (in), their pixels (blocks), the
  // texels they feed (g), the rows [r0, r1) blurred across that those
  // read (at rowsAt in downRows), and its first part of stage 1.
  struct mendRect {
    IntRect in, blocks, g;
    int64_t r0 = 0, r1 = 0, first = 0;
    size_t rowsAt = 0;
  };
  std::vector<mendRect> mends;
  // The rows of stages 0 and 2 (the rectangles' ins and gs together).
  IntRect mendA, mendC;
  const scene::Backdrop* mendKept = nullptr;
  float *mendAvg = nullptr, *mendPix = nullptr;
  std::array<int64_t, 3> mendParts{};
  std::array<std::atomic<int64_t>, 3> mendDone{};
  // Work (texels of pixels averaged, floats times taps) a worker is
  // worth: waking one costs about as much as a few thousand of them.
  static constexpr int64_t kMendCost = int64_t(1) << 19;
  std::array<std::vector<float>, 8> mendRows;
  std::array<std::vector<int64_t>, 8> mendTaps;
  std::vector<float> downRows;  // the rows blurred across
  // The weights and total of a blur of radius and sigma.
  void setWeights(int radius, float sigma);
  // Column sums of one texel row, per team member.
  std::array<std::vector<uint16_t>, 8> sums;

  // Texel row `row` of the averaged copy, into out (W texels), with
  // member's scratch.
  void average(const Image& frame, int64_t row, float* out, int64_t member);
  // The same of an area A of W texels of d × d pixels.
  void averageOf(const Image& frame, const IntRect& A, int64_t d, int64_t W, int64_t row, float* out,
                 int64_t member);
  // Output row c of the pass down, floats [from, to) (a multiple of 4
  // apart), into d from s; a row within R of an end puts its own taps in
  // `taps`.
  void down(float* d, const float* s, int64_t c, int64_t from, int64_t to, std::vector<int64_t>& taps);
  // The blur across and down at once in bands of bandRows output rows:
  // each member keeps the rows blurred across that its next two output
  // rows read in a ring of ringRows = 2R + 2 rows (row r in slot r mod
  // ringRows), so the copy blurred across is never written whole. Used
  // where the ring stays small beside the processor's cache.
  bool banded = false;
  int64_t bandRows = 0, bandCount = 0, ringRows = 0;
  static constexpr int64_t kRingBytes = int64_t(1) << 20;
  std::array<std::vector<float>, 8> ringBuffers;
  // The taps of an output float: offsets (in floats) of the centre, then
  // of the samples k = 1 to R after it and the R before it; across a row
  // and down the copy blurred across. In a ring, each member's: the rows
  // c + k (k from 0 to R + 1), then c − k (k from 0 to R).
  std::vector<int64_t> acrossTaps, downTaps;
  std::array<std::vector<int64_t>, 8> ringTaps;
  // Output rows [top, bottom) of a band, with member's ring.
  void band(int64_t member, int64_t top, int64_t bottom);
  // The blocks of the pass down: stripCount strips of stripFloats floats
  // across, blockCount blocks of blockRows rows.
  void downBlocks();
  int64_t stripFloats = 0, stripCount = 0, blockRows = 0, blockCount = 0;
  // Without bands the rows blurred across and the blocks down run in one
  // team run of stripWorkers: row r of the copy blurred across is done once
  // made[r] holds this read's number (readNo), and a block waits for the
  // rows it reads.
  std::unique_ptr<std::atomic<uint32_t>[]> made;
  int64_t rowsMade = 0, stripWorkers = 0;
  uint32_t readNo = 0;
  // One row blurred across, in to out (W texels each); in has room for R
  // texels before and after its W, which this fills.
  void across(float* out, float* in);
  // Member's row for average and across, with that room.
  float* paddedRow(int64_t member);
};

blurredList blurImages(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds);
blurredImage blurImage(scene::Image& img, const Rect& src, float blur);
void blurLines(float* d, const float* s, std::span<const float> weights, int64_t step,
               int64_t stride, int64_t length, int64_t lines, float total);
void blurLine(float* d, const float* s, std::span<const float> weights, int64_t step,
              int64_t start, int64_t length, float total);

// What every band of a run shares.
struct bandJob {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  IntRect area;
  std::span<const IntRect> bounds;
  int64_t from = 0, to = 0, rows = 0;
  const scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
};

// The state that draws scene areas, kept between frames.
struct drawer {
  std::vector<std::unique_ptr<renderer>> rs;
  team bands;
  bool bandsSet = false;
  bandJob job;
  backdrop bd;
  std::map<std::shared_ptr<const scene::Effect>, std::unique_ptr<scene::EffectPixels>> fx;
  blurredList blurred;
  scene::TranslationFolder fold;
  // Processor limit (0: all usable processors).
  int64_t procs = 0;
  // Whether the workers leave out what later opaque fills hide (renderer::cull).
  bool cull = true;
  // Pixel bytes one worker draws at a time, in strips of whole rows (at
  // least 8) that stay in cache while every op reaches them.
  int64_t stripBytes = int64_t(1) << 20;
  // Counters of the last drawOps, for tests: workers and bands used; and
  // the bands of the last that drew an effect op.
  int64_t lastWorkers = 0, lastBands = 0, effectBands = 0;
  // Whether every pixel written is looked at for alpha below 255, and
  // whether one was found (by a worker or where a memo put pixels back)
  // since seeThrough was last cleared.
  bool checkAlpha = false;
  bool memoSeeThrough = false;
  void clearSeeThrough();
  bool seeThrough() const;

  // A run of backdrop effects drawn before, kept so that the same run over
  // the same pixels is put back instead of blurred and shaded again: the
  // pixels it read (`in`, over `read`) and those it left (`out`, over
  // `wrote`). Only runs outside every clip whose effects take nothing but
  // their op and parameters (no words, images or transform).
  struct effectMemo {
    IntRect area, read, wrote;
    int64_t w = 0, h = 0;
    std::vector<Op> ops;
    std::vector<scene::EffectOp> effects;
    std::vector<scene::Backdrop> backdrops;
    std::vector<uint8_t> in, out;
    bool valid = false;
    // After a miss the next `skip` runs are drawn without keeping anything,
    // the wait doubling (to 16) while the pixels beneath keep changing.
    int skip = 0, backoff = 0;
    uint64_t used = 0;  // the draw call that last used it
  };
  std::vector<effectMemo> memos;  // at most kMemos
  uint64_t draws = 0;             // draw calls so far
  static constexpr size_t kMemos = 4;
  // The pixels all memos keep, in and out, at most; a memo unused for
  // kMemoDraws draw calls is dropped.
  static constexpr size_t kMemoBytes = size_t(64) << 20;
  static constexpr uint64_t kMemoDraws = 120;
  int64_t memoHits = 0;  // runs put back, for tests
  std::vector<scene::Backdrop> bks;  // memo's scratch: the run's backdrops
  // Image memos, kept between draws (at most kImageBytes; one unused for
  // kMemoDraws draw calls is dropped), and their use in the current draw by
  // op index.
  std::vector<std::unique_ptr<imageMemo>> images;
  std::vector<imageMemoUse> imageUses;
  // The column taps of image ops, found once for every band and kept
  // between draws with what they depend on: the source's and the
  // destination's columns and the image's width (a picture scrolled
  // up or down keeps them). At most kColumnTaps are kept; `used` is the
  // draw call that last used them.
  struct columnTaps {
    std::array<uint32_t, 4> bits{};  // Src.X, Src.W, Rect.X, Rect.W
    int64_t width = 0;
    bool pixelated = false;
    std::vector<sampleTap> taps;
    uint64_t used = 0;
  };
  std::vector<columnTaps> imageCols;
  static constexpr size_t kColumnTaps = 32;
  int64_t columnTapsKept = 0;  // image ops that found their taps kept, for tests
  static constexpr size_t kImageBytes = size_t(48) << 20;
  // Pixels an op may have to be kept.
  static constexpr int64_t kImagePixels = int64_t(1) << 21;
  static constexpr size_t kTapsOnly = 32;
  int64_t imageMemoHits = 0;  // ops that found a memo, for tests
  // Blurred backdrops kept from frame to frame by a window's renderer
  // (keepBackdrops), one per effect op: a copy stays good while the ops up
  // to and with its effect op are unchanged, and a frame that damages only
  // what lies over the effect draws it from here in just the damaged area.
  // The copy of an untransformed effect that samples in place also keeps
  // its texels before the blur (avg): when the pixels beneath change, it
  // follows its op and is blurred again over the texels they reach only.
  struct keptBackdrop {
    int64_t op = 0;               // effect op index
    int64_t w = 0, h = 0;         // frame size
    scene::IntPoint drawn;        // the scene's Drawn size
    scene::BackdropImage img;
    uint64_t used = 0;            // the draw call that last used it
    std::vector<float> avg;       // the averaged texels, W × H, when local
    bool local = false;
    // This frame: the pixels beneath may have changed (the Differ's
    // Stale), and the texel rectangles still to average and blur again.
    bool moved = false;
    std::vector<IntRect> stale;
    // Kept from the frames before (not read in this one), and the texels
    // of the blurred copy whose values this frame's mends changed.
    bool held = false;
    IntRect changed;
  };
  bool keepBackdrops = false;  // and the workers keep shadow masks in shadows
  std::vector<keptBackdrop> keptBackdrops;  // at most kKeptBackdrops
  static constexpr size_t kKeptBackdrops = 8;
  static constexpr size_t kKeptBackdropBytes = size_t(32) << 20;
  shadowMasks shadows;
  int64_t unchangedOps = 0;   // ops of this frame equal to last frame's
  int64_t backdropReads = 0;  // backdrops blurred from the frame, for tests
  // Keeps the copies whose effect op is among the first `unchanged` ops of
  // s (the same as last frame's); with the Differ that compared s, also the
  // local copies whose op it matched to one with the same backdrop (moved:
  // AddBackdrops names their stale texels); drops the rest.
  void holdBackdrops(const scene::Scene& s, int64_t unchanged, const scene::Differ* diff = nullptr);
  // The copy of op i's backdrop that this frame may draw from, or null.
  const scene::BackdropImage* keptBackdropOf(int64_t i) const;
  keptBackdrop* keptOf(int64_t i);
  // Drops op i's copy (its buffers become spares).
  void dropBackdrop(int64_t i);
  // Averages and blurs again the stale texels of k whose pixels lie in
  // area (drawn up to k's op in dst).
  void refreshBackdrop(const Image& dst, keptBackdrop& k, const IntRect& area);
  // The texel rectangles refreshBackdrop takes at once, its scratch; and
  // the blurred texels they feed as they were before.
  std::vector<IntRect> fresh;
  std::vector<float> mendBefore;
  // The part of r whose pixels drawn now may differ from last frame's: r
  // itself when it meets `changed` (where the ops differ from last
  // frame's), holds pixels a mend still to come reads, or lies under a
  // backdrop effect not drawn from a copy kept from before; else the
  // pixels that read the texels this frame's mends changed.
  IntRect changedPart(const scene::Scene& s, const IntRect& r, std::span<const IntRect> changed,
                      std::span<const IntRect> bounds) const;
  // The backdrop that averages whole copies and blurs copies again in
  // parts (bd reads the copies effects draw from).
  backdrop rb;
  // A kept copy for op i's backdrop bk, its buffer sized to the texels for
  // the backdrop to be read straight into (and, local, one for its averaged
  // texels); null when none is kept (it would not fit beside the copies
  // kept in this draw, or at all).
  keptBackdrop* keepBackdrop(const scene::Scene& s, int64_t i, const Image& dst, const scene::Backdrop& bk,
                             bool local = false);
  // The buffers of dropped copies, taken again by the next copies kept
  // (with the kept copies at most kKeptBackdropBytes).
  std::vector<std::vector<float>> spareBackdrops;
  void spareBackdrop(std::vector<float>&& pix);
  // Points the image ops of the draw at memos.
  void matchImages(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds);

  void draw(Image& dst, const scene::Scene& s, const IntRect& r, std::span<const IntRect> bounds);
  // The end of the run of memo-able backdrop effects starting at op i (i
  // itself when there is none).
  int64_t memoRun(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds, int64_t i) const;
  // The run of effect ops [i, j), drawn by drawRun or put back from a memo
  // kept when it was last drawn over the same pixels; false when the run
  // is too large to keep (the caller draws it).
  bool memo(Image& dst, const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds, int64_t i,
            int64_t j, const std::function<void()>& drawRun);
  void drawOps(Image& dst, const scene::Scene& s, const IntRect& area,
               std::span<const IntRect> bounds, int64_t from, int64_t to,
               const scene::EffectPixels* px, const scene::BackdropImage* b);
  void band(int64_t member, int64_t k);
  scene::EffectPixels* pixels(const std::shared_ptr<const scene::Effect>& e);
  int64_t procCount() const { return procs > 0 ? procs : processors(); }
};

// Draws every canvas the scene shows that changed since it was last drawn.
void drawCanvases(const scene::Scene& s);
void restorePixels(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds);
// Whether every pixel of img in r has alpha 255.
bool opaqueArea(const Image& img, const IntRect& r);

}  // namespace ruvo::raster
