// Glyph images in the two shared atlases: requests, subpixel placement,
// rasterisation with strokes and shadows, masks with transient space, and
// making room when a frame overflowed an atlas.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// Scales are compared in steps of 1/256, so 1.0 and 1.001 both give 256 and share cached images.
// Zero, negative and NaN scales fail the test for v > 0 and give 0. The upper cap comes before the
// cast because converting a double out of range is undefined.
uint32_t scaleKey(float scale) {
  double v = std::round(double(scale) * 256.0);
  if (!(v > 0)) return 0;
  if (v > 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(v);
}

uint16_t u16(int v) { return uint16_t(std::clamp(v, 0, 65535)); }

// Reduces a shade to one the font tells apart, so that requests with the same result share a cache
// entry. Shade 4 stays 4 on a font that thickens, becomes 3 on one that is only shaded, and 0 on
// one that is neither.
Shade effectiveShade(const Font& f, Shade s) {
  if (s == 4 && f.thickens) return 4;
  if (f.shaded) {
    if (s == 5) return 5;
    return s > 3 ? 3 : s;
  }
  return 0;
}

// One value from 0 to 1 per pixel, whatever the format: the fourth byte of a colour pixel, the
// largest of the three channels of a subpixel one. Pixels missing from a short buffer count as 0.
std::vector<float> coverage(const bitmap& b) {
  std::vector<float> c(size_t(b.w) * size_t(b.h), 0);
  for (size_t i = 0; i < c.size(); i++) {
    uint8_t v;
    if (b.color)
      v = i * 4 + 3 < b.pix.size() ? b.pix[i * 4 + 3] : 0;
    else if (b.subpixel)
      v = i * 4 + 2 < b.pix.size() ? std::max({b.pix[i * 4], b.pix[i * 4 + 1], b.pix[i * 4 + 2]}) : 0;
    else
      v = i < b.pix.size() ? b.pix[i] : 0;
    c[i] = float(v) / 255.0f;
  }
  return c;
}

}  // namespace

// Splits a pen position into one of n steps within the pixel and a carry of whole pixels. The
// engine is asked once per font, scale key and subpixel flag. The count is raised to at least 1
// because callers divide by it.
System::placed System::place(const FontPtr& f, bool sub, float scale, float x) {
  placeKey k{f.get(), scaleKey(scale), sub};
  auto it = places.find(k);
  if (it == places.end()) {
    auto [n, round] = eng().positions(f, sub, scale);
    it = places.emplace(k, placement{std::max(n, 1), round}).first;
  }
  const placement& p = it->second;
  // A pen position that is not a finite number takes the first position.
  double fx = std::isfinite(x) ? double(x) - std::floor(double(x)) : 0.0;
  if (p.round) {
    // With n = 4, x = 10.95 gives floor(3.8 + 0.5) = 4, which is past the last step, so it becomes
    // step 0 of the next pixel with carry 1.
    int kk = int(std::floor(double(p.n) * fx + 0.5));
    if (kk >= p.n) return {0, p.n, 1};
    return {kk, p.n, 0};
  }
  // Without rounding, 10.30 gives int(1.2) = 1, a quarter pixel. The cap is needed because a tiny
  // negative x minus its floor can round to exactly 1.
  int kk = std::min(p.n - 1, int(fx * double(p.n)));
  return {std::max(kk, 0), p.n, 0};
}

// Only an atlas at version 0 grows here; later an overflow is noted and left to MakeRoom. The
// extra 1 in width and height leaves a gap between cells. The rise of failed is how glyph() tells
// an overflow from a glyph with nothing to draw.
std::tuple<int, int, bool> System::alloc(int which, int w, int h) {
  scene::Atlas& a = which ? *ColorAtlas : *MaskAtlas;
  if (a.Version() == 0)
    while ((a.W < w + 1 || a.H < h + 1) && a.Grow()) {
    }
  auto r = a.Alloc(w, h);
  if (!std::get<2>(r)) {
    full[which] = true;
    want[which] += int64_t(w + 1) * int64_t(h + 1);
    wantSize[which][0] = std::max(wantSize[which][0], w + 1);
    wantSize[which][1] = std::max(wantSize[which][1], h + 1);
    failed++;
  }
  return r;
}

GlyphImage System::rasterize(const FontPtr& f, uint32_t id, Shade shade, bool sub, float scale, float frac) {
  bitmap b = eng().glyph(f, id, shade, sub, scale, frac);
  // An empty or oversized bitmap returns without touching failed, so glyph() caches the negative
  // answer and does not draw it again.
  if (!(b.w > 0 && b.w <= 2048 && b.h > 0 && b.h <= 2048)) return {};
  int which = (b.color || b.subpixel) ? 1 : 0;
  auto [x, y, ok] = alloc(which, b.w, b.h);
  if (!ok) return {};
  int bpp = which ? 4 : 1;
  (which ? ColorAtlas : MaskAtlas)->Put(x, y, b.w, b.h, b.pix.data(), b.pix.size(), b.w * bpp);
  GlyphImage g;
  g.OK = true;
  g.Colored = b.color;
  g.Subpixel = b.subpixel;
  g.Thin = f->thin && !b.color;
  g.X = u16(x), g.Y = u16(y), g.W = u16(b.w), g.H = u16(b.h);
  g.Left = float(b.left);
  g.Top = float(b.top);
  return g;
}

// The result goes to the mask atlas even for a colour glyph, since both filters reduce the source
// to coverage. The size is checked again after filtering because the filters add a margin.
GlyphImage System::rasterizeFiltered(const FontPtr& f, uint32_t id, Shade shade, float scale, float frac,
                                     float stroke, float blur) {
  bitmap b = eng().glyph(f, id, shade, false, scale, frac);
  if (!(b.w > 0 && b.w <= 2048 && b.h > 0 && b.h <= 2048)) return {};
  // A stroke is centred on the outline, so half its width lies on each side.
  bitmap o = stroke > 0 ? strokeBitmap(b, stroke / 2) : blurBitmap(b, blur);
  if (!(o.w > 0 && o.w <= 2048 && o.h > 0 && o.h <= 2048)) return {};
  auto [x, y, ok] = alloc(0, o.w, o.h);
  if (!ok) return {};
  MaskAtlas->Put(x, y, o.w, o.h, o.pix.data(), o.pix.size(), o.w);
  GlyphImage g;
  g.OK = true;
  g.X = u16(x), g.Y = u16(y), g.W = u16(o.w), g.H = u16(o.h);
  g.Left = float(o.left);
  g.Top = float(o.top);
  return g;
}

// Expects mu to be held. The mutex is not recursive, so nothing called from here may use the
// public locking functions.
GlyphImage System::glyph(const FontPtr& f, uint32_t id, Shade shade, bool sub, uint16_t stroke, uint16_t shadow,
                         float scale, float x, const void** entry) {
  if (entry) *entry = nullptr;
  if (!f) return {};
  Shade s = effectiveShade(*f, shade);
  bool sp = sub && subpixel;
  placed pl = place(f, sp, scale, x);
  glyphKey k{f.get(), id, scaleKey(scale), uint8_t(pl.k), s, sp, stroke, shadow};
  if (auto it = glyphs.find(k); it != glyphs.end()) {
    it->second.used = frame;
    if (entry) *entry = &it->second;
    GlyphImage g = it->second.img;
    // The carry goes on the returned copy only: with rounding, pens at 10.0 and 10.95 share one
    // entry but need a Left that differs by 1.
    g.Left += float(pl.carry);
    return g;
  }
  // A glyph that overflowed is not drawn again until BeginFrame or MakeRoom clears this set.
  if (outGlyphs.count(k)) return {};
  uint64_t before = failed;
  float frac = float(pl.k) / float(pl.n);
  GlyphImage g;
  if (stroke)
    g = rasterizeFiltered(f, id, s, scale, frac, float(stroke) / 16, 0);
  else if (shadow)
    g = rasterizeFiltered(f, id, s, scale, frac, 0, float(shadow - 1) / 16);
  else
    g = rasterize(f, id, s, sp, scale, frac);
  // An image without pixels is cached too. After an overflow nothing is cached and the caller's
  // entry stays null.
  if (failed == before) {
    atlasEntry& e = glyphs[k] = atlasEntry{g, frame};
    if (entry) *entry = &e;
  } else
    outGlyphs.insert(k);
  g.Left += float(pl.carry);
  return g;
}

GlyphImage System::Glyph(const FontPtr& f, uint32_t id, Shade shade, bool sub, float scale, float x) {
  std::lock_guard<std::mutex> g(mu);
  return glyph(f, id, shade, sub, 0, 0, scale, x);
}

GlyphImage System::Glyph(const FontPtr& f, uint32_t id, Shade shade, bool sub, float scale, float x,
                         const void*& entry) {
  std::lock_guard<std::mutex> g(mu);
  return glyph(f, id, shade, sub, 0, 0, scale, x, &entry);
}

void System::Keep(const std::vector<const void*>& entries, uint64_t generation, uint64_t maskAtlas,
                  uint64_t colorAtlas) {
  std::lock_guard<std::mutex> g(mu);
  // The numbers are compared before any pointer is followed, because makeRoom erases entries. The
  // entries must not be null.
  if (generation != gen || maskAtlas != MaskAtlas->Generation() || colorAtlas != ColorAtlas->Generation()) return;
  for (const void* e : entries) static_cast<atlasEntry*>(const_cast<void*>(e))->used = frame;
}

GlyphImage System::StrokeGlyph(const FontPtr& f, uint32_t id, Shade shade, bool sub, float scale, float x,
                               float width) {
  std::lock_guard<std::mutex> g(mu);
  // Width in sixteenths, rounded, from 1 to 2048 (128 pixels). Zero is ruled out because glyph()
  // would then draw the plain glyph. Widths 0 and 1/16 both give 1.
  float v = std::min(std::max(16 * width + 0.5f, 1.0f), 2048.0f);
  // NaN passes through the min and max above, and only this test catches it before the cast.
  if (!(v == v)) v = 1;
  return glyph(f, id, shade, sub, uint16_t(v), 0, scale, x);
}

GlyphImage System::ShadowGlyph(const FontPtr& f, uint32_t id, Shade shade, bool sub, float scale, float x,
                               float blur) {
  std::lock_guard<std::mutex> g(mu);
  float v = std::min(std::max(16 * blur + 0.5f, 0.0f), 1024.0f);
  if (!(v == v)) v = 0;
  return glyph(f, id, shade, sub, 0, uint16_t(uint16_t(v) + 1), scale, x);
}

System::Positions System::Placement(const FontPtr& f, bool sub, float scale) {
  std::lock_guard<std::mutex> g(mu);
  if (!f) return {};
  placeKey k{f.get(), scaleKey(scale), sub && subpixel};
  auto it = places.find(k);
  if (it == places.end()) {
    auto [n, round] = eng().positions(f, k.subpixel, scale);
    it = places.emplace(k, placement{std::max(n, 1), round}).first;
  }
  return {it->second.n, it->second.round};
}

float System::Origin(const FontPtr& f, bool sub, float scale, float x) {
  std::lock_guard<std::mutex> g(mu);
  if (!f || !std::isfinite(x)) return x;
  placed p = place(f, sub && subpixel, scale, x);
  // Repeats the split of place(): 10.30 becomes 10 + 1/4, and 10.95 with rounding becomes 10 + 0 +
  // 1 = 11.
  return float(double(p.k) / double(p.n) + std::floor(double(x)) + p.carry);
}

float System::Baseline(float y) {
  std::lock_guard<std::mutex> g(mu);
  return eng().baseline(y);
}

TextParams System::TextParams() {
  std::lock_guard<std::mutex> g(mu);
  auto [p, sub] = eng().textParams();
  // The flag is stored because glyph(), Origin and Placement combine it with each request; a
  // change in the engine takes effect only after this call.
  subpixel = sub;
  return p;
}

uint64_t System::TransientUses() {
  std::lock_guard<std::mutex> g(mu);
  return transientUses;
}

// A mask first goes to transient space, which lasts until the next BeginFrame or until makeRoom
// clears it. Asked for in a later frame while still in recent, it is drawn again into permanent
// space; kept skips the first stage.
GlyphImage System::Mask(uint64_t key, const std::function<MaskPixels()>& draw, bool kept) {
  std::lock_guard<std::mutex> g(mu);
  if (auto it = masks.find(key); it != masks.end()) {
    it->second.used = frame;
    return it->second.img;
  }
  if (auto it = transient.find(key); it != transient.end()) {
    transientUses++;
    return it->second;
  }
  if (outMasks.count(key)) return {};
  auto r = recent.find(key);
  // The frame comparison matters after MakeRoom: a transient mask redrawn in the same frame is not
  // a repeat from an earlier one and stays transient.
  bool promote = kept || (r != recent.end() && r->second != frame);
  // Runs with mu held, so draw must not call back into locking functions of the system.
  MaskPixels px = draw();
  if (px.w <= 0 || px.h <= 0) return {};
  std::tuple<int, int, bool> cell;
  if (promote) {
    if (MaskAtlas->Version() == 0)
      while ((MaskAtlas->W < px.w + 1 || MaskAtlas->H < px.h + 1) && MaskAtlas->Grow()) {
      }
    cell = MaskAtlas->Alloc(px.w, px.h);
  } else {
    cell = MaskAtlas->AllocTransient(px.w, px.h);
  }
  auto [x, y, ok] = cell;
  if (!ok) {
    full[0] = true;
    want[0] += int64_t(px.w + 1) * int64_t(px.h + 1);
    wantSize[0][0] = std::max(wantSize[0][0], px.w + 1);
    wantSize[0][1] = std::max(wantSize[0][1], px.h + 1);
    failed++;
    outMasks.insert(key);
    return {};
  }
  MaskAtlas->Put(x, y, px.w, px.h, px.pix.data(), px.pix.size(), px.w);
  GlyphImage img;
  img.OK = true;
  img.X = u16(x), img.Y = u16(y), img.W = u16(px.w), img.H = u16(px.h);
  if (promote) {
    recent.erase(key);
    masks[key] = atlasEntry{img, frame};
  } else {
    transient[key] = img;
    recent[key] = frame;
    transientUses++;
  }
  return img;
}

void System::Unkeep(const std::vector<uint64_t>& keys) {
  std::lock_guard<std::mutex> g(mu);
  for (uint64_t k : keys)
    if (auto it = masks.find(k); it != masks.end() && it->second.used == frame) it->second.used = frame - 1;
}

void System::BeginFrame() {
  std::lock_guard<std::mutex> g(mu);
  MaskAtlas->ResetTransient();
  transient.clear();
  full[0] = full[1] = false;
  want[0] = want[1] = 0;
  wantSize[0][0] = wantSize[0][1] = wantSize[1][0] = wantSize[1][1] = 0;
  outGlyphs.clear();
  outRuns.clear();
  outMasks.clear();
  rooms = 0;
}

bool System::Full() {
  std::lock_guard<std::mutex> g(mu);
  return full[0] || full[1];
}

// Call it when Full() and then paint again: images obtained earlier may have moved or gone.
// Clearing the three out sets lets the failed items be tried once more. From the second call in a
// frame the atlas grows first, as the earlier room was not enough.
void System::MakeRoom() {
  std::lock_guard<std::mutex> g(mu);
  rooms++;
  for (int which = 0; which < 2; which++)
    if (full[which]) makeRoom(which, want[which], wantSize[which][0], wantSize[which][1], rooms > 1);
  full[0] = full[1] = false;
  want[0] = want[1] = 0;
  wantSize[0][0] = wantSize[0][1] = wantSize[1][0] = wantSize[1][1] = 0;
  outGlyphs.clear();
  outRuns.clear();
  outMasks.clear();
}

// Drops what this frame has not used, sizes the atlas for the rest plus what failed, and packs the
// survivors anew. Expects mu to be held.
void System::makeRoom(int which, int64_t wanted, int wantW, int wantH, bool growFirst) {
  scene::Atlas& a = which ? *ColorAtlas : *MaskAtlas;
  std::vector<GlyphImage*> live;
  auto area = [](const GlyphImage& g) { return int64_t(g.W + 1) * int64_t(g.H + 1); };
  if (which == 0) {
    // The repaint will ask for the transient masks again, so their area is counted before they are
    // cleared.
    for (auto& [k, img] : transient) wanted += area(img);
    transient.clear();
    a.ResetTransient();
    for (auto it = masks.begin(); it != masks.end();) {
      if (it->second.used == frame) {
        live.push_back(&it->second.img);
        ++it;
      } else {
        it = masks.erase(it);
      }
    }
  }
  auto inAtlas = [&](const GlyphImage& g) { return (g.Colored || g.Subpixel) == (which == 1); };
  for (auto it = glyphs.begin(); it != glyphs.end();) {
    const GlyphImage& g = it->second.img;
    // Entries without an image take no space and are kept.
    if (g.OK && inAtlas(g)) {
      if (it->second.used == frame) {
        live.push_back(&it->second.img);
      } else {
        it = glyphs.erase(it);
        continue;
      }
    }
    ++it;
  }
  for (auto it = runs.begin(); it != runs.end();) {
    if (inAtlas(it->second.img)) {
      if (it->second.used == frame) {
        live.push_back(&it->second.img);
      } else {
        it = runs.erase(it);
        continue;
      }
    }
    ++it;
  }
  for (GlyphImage* g : live) wanted += area(*g);
  if (growFirst) a.Grow();
  // Growth aims at twice the wanted area, since packing wastes space: 40000 wanted needs 80000,
  // more than the 65536 of a 256 × 256 atlas. It also covers the widest and tallest failed item,
  // and ends when Grow refuses.
  while ((int64_t(a.W) * a.H < 2 * wanted || a.W < wantW || a.H < wantH) && a.Grow()) {
  }
  std::vector<scene::IntRect> cells;
  cells.reserve(live.size());
  for (GlyphImage* g : live) cells.push_back(scene::IntRect::Of(g->X, g->Y, g->X + g->W, g->Y + g->H));
  auto [pos, ok] = a.Repack(cells);
  if (ok) {
    // Positions come in the order of cells, and live points into the caches, so this updates the
    // stored images in place.
    for (size_t i = 0; i < live.size(); i++) {
      live[i]->X = u16(int(pos[i].X));
      live[i]->Y = u16(int(pos[i].Y));
    }
    return;
  }
  // Even the survivors did not fit. After the reset the atlas no longer holds their pixels, so
  // each cached image pointing into it must go too.
  a.Reset();
  for (auto it = glyphs.begin(); it != glyphs.end();)
    it = (it->second.img.OK && inAtlas(it->second.img)) ? glyphs.erase(it) : std::next(it);
  for (auto it = runs.begin(); it != runs.end();) it = inAtlas(it->second.img) ? runs.erase(it) : std::next(it);
  if (which == 0) masks.clear();
}

// Gaussian blur in two passes, rows and then columns. The margin equals the kernel radius, so no
// coverage is cut off: sigma 1 gives 4, and 3 × 3 becomes 11 × 11. With sigma 0 the coverage is
// returned at its old size.
bitmap blurBitmap(const bitmap& src, float sigma) {
  std::vector<float> c = coverage(src);
  int a = sigma > 0 ? int(std::ceil(3 * sigma)) + 1 : 0;
  int W = src.w + 2 * a, H = src.h + 2 * a;
  std::vector<float> buf(size_t(W) * size_t(H), 0);
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) buf[size_t(y + a) * size_t(W) + size_t(x + a)] = c[size_t(y) * size_t(src.w) + size_t(x)];
  if (a > 0) {
    std::vector<float> k(size_t(2 * a + 1));
    float sum = 0;
    for (int i = 0; i <= 2 * a; i++) {
      double d = double(i - a);
      k[size_t(i)] = float(std::exp(-(d * d) / (2.0 * double(sigma) * double(sigma))));
      sum += k[size_t(i)];
    }
    // Weights that sum to 1 keep the total coverage unchanged.
    for (float& v : k) v /= sum;
    std::vector<float> tmp(buf.size(), 0);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        float acc = 0;
        for (int i = -a; i <= a; i++) {
          int sx = x + i;
          if (sx < 0 || sx >= W) continue;
          acc = std::fmaf(k[size_t(i + a)], buf[size_t(y) * size_t(W) + size_t(sx)], acc);
        }
        tmp[size_t(y) * size_t(W) + size_t(x)] = acc;
      }
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        float acc = 0;
        for (int i = -a; i <= a; i++) {
          int sy = y + i;
          if (sy < 0 || sy >= H) continue;
          acc = std::fmaf(k[size_t(i + a)], tmp[size_t(sy) * size_t(W) + size_t(x)], acc);
        }
        buf[size_t(y) * size_t(W) + size_t(x)] = acc;
      }
  }
  bitmap out;
  out.left = src.left - a;
  out.top = src.top - a;
  out.w = W;
  out.h = H;
  out.pix.resize(buf.size());
  for (size_t i = 0; i < buf.size(); i++) out.pix[i] = uint8_t(255.0f * std::clamp(buf[i], 0.0f, 1.0f) + 0.5f);
  return out;
}

// Draws the band within r of the outline, as the overlap of two grown shapes: the glyph and its
// complement. The margin is r rounded up plus one pixel for the soft edge.
bitmap strokeBitmap(const bitmap& src, float r) {
  std::vector<float> c = coverage(src);
  int R = int(std::ceil(double(r)));
  int m = R + 1;
  int W = src.w + 2 * m, H = src.h + 2 * m;
  struct off {
    int dx, dy;
    float d;
  };
  // Offsets of the disc, nearest first (a counting sort over dx² + dy²).
  int maxD = 2 * m * m;
  std::vector<std::vector<off>> byD(size_t(maxD) + 1);
  for (int dy = -m; dy <= m; dy++)
    for (int dx = -m; dx <= m; dx++)
      byD[size_t(dx * dx + dy * dy)].push_back({dx, dy, float(std::sqrt(double(dx * dx + dy * dy)))});
  std::vector<off> disc;
  for (auto& v : byD) disc.insert(disc.end(), v.begin(), v.end());
  while (!disc.empty() && disc.back().d >= r + 1) disc.pop_back();
  bitmap out;
  out.left = src.left - m;
  out.top = src.top - m;
  out.w = W;
  out.h = H;
  out.pix.assign(size_t(W) * size_t(H), 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      float o = 0, in = 0;
      // Offsets at r + 1 or farther were removed because they can add nothing to either value.
      // Nearest first lets the loop stop early, once both have reached 1.
      for (const off& e : disc) {
        int sx = x - m + e.dx, sy = y - m + e.dy;
        // Pixels beyond the source count as empty, so a shape that touches the bitmap's border is
        // stroked there too.
        float cv = (sx >= 0 && sy >= 0 && sx < src.w && sy < src.h) ? c[size_t(sy) * size_t(src.w) + size_t(sx)] : 0;
        if (cv > 0) o = std::max(o, std::min(1.0f, cv + r - e.d));
        if (cv < 1) in = std::max(in, std::min(1.0f, (r + 1) - cv - e.d));
        if (o >= 1 && in >= 1) break;
      }
      // For r = 1 a pixel on the border of a solid square has o = 1 and in = 1, giving 255. Deep
      // inside in is 0, and far outside o is 0, so both give 0.
      float v = o + in - 1;
      out.pix[size_t(y) * size_t(W) + size_t(x)] = v > 0 ? uint8_t(255.0f * v + 0.5f) : 0;
    }
  return out;
}

}  // namespace ruvo::text
