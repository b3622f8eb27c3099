// Joined glyph runs: one atlas image whose coverage is the sum of a run of
// overlapping glyphs, and the ink test that decides which glyphs join.
#include <algorithm>
#include <cmath>
#include <string>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

// Merges glyph images that already lie in the atlases into one image. GlyphRun fetches each
// glyph's image, builds a key, and returns the image stored in runs when there is one; otherwise
// addGlyphs sums the pixels and the result goes into atlas space from alloc. Shares compares two
// placed images pixel by pixel. Shares and GlyphRun hold mu while they read atlas pixels, and
// addGlyphs takes no lock itself, so its caller must hold it.
bool System::JoinsGlyphs() {
  std::lock_guard<std::mutex> g(mu);
  return eng().join();
}

namespace {

// px and py count from the glyph's own corner in the atlas. A pixel past the end of the atlas
// counts as empty, and a subpixel image is inked when one of its first three channels is non-zero.
bool inked(const scene::Atlas& a, const GlyphImage& g, int px, int py) {
  size_t bpp = size_t(a.BPP);
  size_t off = (size_t(g.Y) + size_t(py)) * size_t(a.W) * bpp + (size_t(g.X) + size_t(px)) * bpp;
  if (off + bpp > a.Pix.size()) return false;
  if (g.Subpixel) return a.Pix[off] || a.Pix[off + 1] || a.Pix[off + 2];
  return a.Pix[off] != 0;
}

}  // namespace

// Intersects the two pixel rectangles and stops at the first pixel inked in both. With a at x 10,
// 8 wide, and b at 16, 6 wide, columns 16 and 17 are tested: 6 and 7 of a, 0 and 1 of b.
bool System::Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by) {
  if (!a.OK || !b.OK || a.Colored || b.Colored || a.Subpixel != b.Subpixel) return false;
  int ax0 = clampInt(ax), ay0 = clampInt(ay), bx0 = clampInt(bx), by0 = clampInt(by);
  int x0 = std::max(ax0, bx0), y0 = std::max(ay0, by0);
  int x1 = std::min(ax0 + int(a.W), bx0 + int(b.W)), y1 = std::min(ay0 + int(a.H), by0 + int(b.H));
  if (x0 >= x1 || y0 >= y1) return false;
  std::lock_guard<std::mutex> g(mu);
  const scene::Atlas& at = a.Subpixel ? *ColorAtlas : *MaskAtlas;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      if (inked(at, a, x - ax0, y - ay0) && inked(at, b, x - bx0, y - by0)) return true;
  return false;
}

bitmap addGlyphs(const std::vector<GlyphImage>& imgs, const std::vector<float>& xs, double floor0,
                 const scene::Atlas& mask, const scene::Atlas& color) {
  bitmap out;
  bool have = false;
  int ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
  std::vector<std::pair<int, int>> at(imgs.size());
  for (size_t i = 0; i < imgs.size(); i++) {
    const GlyphImage& g = imgs[i];
    if (!g.OK) continue;
    // Positions are relative to floor0: with floor0 100, x 107.6 and Left -1 the glyph starts at
    // column 6.
    int x = clampInt(std::floor(double(xs[i])) - floor0) + clampInt(g.Left);
    int y = clampInt(g.Top);
    at[i] = {x, y};
    if (!have) {
      ux0 = x, uy0 = y, ux1 = x + g.W, uy1 = y + g.H;
      have = true;
    } else {
      ux0 = std::min(ux0, x), uy0 = std::min(uy0, y);
      ux1 = std::max(ux1, x + int(g.W)), uy1 = std::max(uy1, y + int(g.H));
    }
  }
  if (!have || ux0 >= ux1 || uy0 >= uy1) return out;
  bool sub = false;
  for (const GlyphImage& g : imgs)
    if (g.OK) {
      sub = g.Subpixel;
      break;
    }
  const scene::Atlas& a = sub ? color : mask;
  size_t bpp = sub ? 4 : 1;
  int W = ux1 - ux0, H = uy1 - uy0;
  // Sixteen bits keep overlaps from wrapping: 200 + 100 is held as 300 and clamped to 255 only
  // when written out.
  std::vector<uint16_t> acc(size_t(W) * size_t(H) * bpp, 0);
  for (size_t i = 0; i < imgs.size(); i++) {
    const GlyphImage& g = imgs[i];
    if (!g.OK) continue;
    for (int y = 0; y < g.H; y++)
      for (int x = 0; x < g.W; x++)
        for (size_t c = 0; c < bpp; c++) {
          size_t src = (size_t(g.Y) + size_t(y)) * size_t(a.W) * bpp + (size_t(g.X) + size_t(x)) * bpp + c;
          if (src >= a.Pix.size()) continue;
          size_t dst = (size_t(at[i].second - uy0 + y) * size_t(W) + size_t(at[i].first - ux0 + x)) * bpp + c;
          acc[dst] = uint16_t(acc[dst] + a.Pix[src]);
        }
  }
  out.left = ux0;
  out.top = uy0;
  out.w = W;
  out.h = H;
  out.subpixel = sub;
  out.pix.resize(acc.size());
  for (size_t i = 0; i < acc.size(); i++) out.pix[i] = uint8_t(std::min<int>(acc[i], 255));
  return out;
}

GlyphImage System::GlyphRun(const FontPtr& font, const std::vector<uint32_t>& ids, const std::vector<float>& xs,
                            Shade shade, bool sub, float scale) {
  if (ids.empty() || ids.size() != xs.size() || !font) return {};
  for (float x : xs)
    if (!std::isfinite(x) || std::abs(x) > 1e7f) return {};
  std::vector<GlyphImage> imgs;
  imgs.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); i++) imgs.push_back(Glyph(font, ids[i], shade, sub, scale, xs[i]));
  std::lock_guard<std::mutex> g(mu);
  // Reduces the shade to what the font distinguishes, so equal requests share a key: shade 4
  // becomes 3 on a shaded font that does not thicken.
  Shade s;
  if (shade == 4 && font->thickens)
    s = 4;
  else if (font->shaded)
    s = shade == 5 ? 5 : (shade > 3 ? 3 : shade);
  else
    s = 0;
  bool sp = sub && subpixel;
  std::string key;
  double sv = std::round(double(scale) * 256.0);
  if (scale > 0) key += std::to_string(int64_t(std::min(sv, 9e15)));
  key.push_back(char('0' + s));
  if (sp) key.push_back('s');
  // Keys use offsets from the first glyph's whole pixel, so a run starting at 100 and one at 340
  // both begin with offset 0, before place's carry.
  double f0 = std::floor(double(xs[0]));
  for (size_t i = 0; i < ids.size(); i++) {
    placed p = place(font, sp, scale, xs[i]);
    key.push_back(' ');
    key += std::to_string(ids[i]);
    key.push_back('@');
    key += std::to_string(int64_t(std::floor(double(xs[i])) - f0) + p.carry);
    key.push_back('+');
    key += std::to_string(p.k);
  }
  runKey rk{font.get(), std::move(key)};
  if (auto it = runs.find(rk); it != runs.end()) {
    it->second.used = frame;
    return it->second.img;
  }
  // A run that found no room before returns empty here, without summing and allocating again.
  if (outRuns.count(rk)) return {};
  bitmap b = addGlyphs(imgs, xs, f0, *MaskAtlas, *ColorAtlas);
  // Also catches the empty bitmap, whose width is 0.
  if (b.w < 1 || b.w > 4096 || b.h < 1 || b.h > 2048) return {};
  int which = b.subpixel ? 1 : 0;
  auto [x, y, ok] = alloc(which, b.w, b.h);
  if (!ok) {
    outRuns.insert(std::move(rk));
    return {};
  }
  (which ? ColorAtlas : MaskAtlas)->Put(x, y, b.w, b.h, b.pix.data(), b.pix.size(), b.w * (which ? 4 : 1));
  GlyphImage img;
  img.OK = true;
  img.Subpixel = b.subpixel;
  img.Thin = font->thin;
  img.X = uint16_t(x), img.Y = uint16_t(y), img.W = uint16_t(b.w), img.H = uint16_t(b.h);
  // Left counts from the floor of xs[0], not from the exact position.
  img.Left = float(b.left);
  img.Top = float(b.top);
  runs[std::move(rk)] = atlasEntry{img, frame};
  return img;
}

}  // namespace ruvo::text
