// Glyph images: outlines rendered by FreeType without hinting at the
// pixel size and subpixel origin asked for; colour glyphs (bitmap strikes
// such as Noto Color Emoji's) scaled from their strike with a box filter.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "compat/coretext/native.h"

namespace compat::coretext {

namespace {

// Paints glyphs onto a canvas: DrawGlyphs scales the positions to pixels, drawOne has FreeType
// load and render one glyph through the face's shared FT_Face, and over blends the resulting
// pixels. Positions have y rising from the canvas's bottom while rows are stored top down, so
// drawOne flips through c.h. Outline glyphs are rendered at their final size and copied pixel for
// pixel; strike glyphs are resampled. Size and transform are state of the FT_Face and are set
// again before the load, so two draws must not interleave on one face.
uint8_t u8(double v) { return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Puts one premultiplied pixel over the canvas at column x, row y (top down).
void over(Canvas& c, int x, int y, double r, double g, double b, double a) {
  // Clipping happens here, so a glyph may hang over the canvas's edge without its loops checking.
  if (x < 0 || y < 0 || x >= c.w || y >= c.h || a <= 0) return;
  if (c.rgba) {
    uint8_t* p = c.pix + size_t(y) * size_t(c.stride) + size_t(x) * 4;
    double k = 1 - a;
    // The source is premultiplied already, so just the old pixel is weighted: half-covered red (r
    // 0.5, a 0.5) over white gives red 255 and green 128.
    p[0] = u8(r + p[0] / 255.0 * k);
    p[1] = u8(g + p[1] / 255.0 * k);
    p[2] = u8(b + p[2] / 255.0 * k);
    p[3] = u8(a + p[3] / 255.0 * k);
  } else {
    uint8_t* p = c.pix + size_t(y) * size_t(c.stride) + size_t(x);
    *p = u8(a + *p / 255.0 * (1 - a));
  }
}

// The strike of a bitmap-only face closest above the pixel size.
void selectStrike(FT_Face ft, double ppem) {
  int best = 0;
  for (int i = 0; i < ft->num_fixed_sizes; i++) {
    double s = ft->available_sizes[i].y_ppem / 64.0, bs = ft->available_sizes[best].y_ppem / 64.0;
    // While the best is too small a larger one wins; after that, a smaller one that still reaches
    // ppem. Strikes 32, 64 and 128 at ppem 50 give 64; at ppem 200 the largest, 128.
    bool better = (bs < ppem) ? s > bs : (s >= ppem && s < bs);
    if (better) best = i;
  }
  FT_Select_Size(ft, best);
}

void drawOne(const Font& f, uint16_t id, double ox, double oy, double scale, Canvas& c, const double rgba[4]) {
  FT_Face ft = f.face->n->ft;
  double ppem = f.size * scale;
  // Written as a negation so that NaN is turned away too.
  if (!(ppem > 0) || ppem > 4096) return;
  bool strikes = !FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0;
  double sf = 1;
  // Flooring keeps the fraction at or above zero: ox -0.25 becomes pixel -1 plus 0.75, a delta of
  // 48 sixty-fourths.
  int ix = int(std::floor(ox)), iy = int(std::floor(oy));
  FT_Vector delta{FT_Pos(std::lround((ox - ix) * 64)), FT_Pos(std::lround((oy - iy) * 64))};
  // FT_Matrix lists xx, xy, yx, yy in 16.16 fixed point, hence c before b.
  FT_Matrix m{FT_Fixed(std::lround(f.matrix.a * 65536)), FT_Fixed(std::lround(f.matrix.c * 65536)),
              FT_Fixed(std::lround(f.matrix.b * 65536)), FT_Fixed(std::lround(f.matrix.d * 65536))};
  if (strikes) {
    selectStrike(ft, ppem);
    sf = ppem / (ft->size->metrics.y_ppem > 0 ? double(ft->size->metrics.y_ppem) : ppem);
    FT_Set_Transform(ft, nullptr, nullptr);
  } else {
    FT_Set_Char_Size(ft, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72);
    FT_Set_Transform(ft, &m, &delta);
  }
  FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_RENDER | (f.face->color ? FT_LOAD_COLOR : 0);
  if (FT_Load_Glyph(ft, id, flags) != 0) return;
  FT_GlyphSlot s = ft->glyph;
  const FT_Bitmap& bm = s->bitmap;
  if (bm.width == 0 || bm.rows == 0) return;
  bool bgra = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
  if (!bgra && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
  auto src = [&](int x, int y, double* px) {  // premultiplied r, g, b, a of a source pixel
    const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
    if (bgra) {
      const uint8_t* q = row + x * 4;
      // FreeType stores colour pixels premultiplied, blue first; the text colour and its alpha
      // play no part here.
      px[0] = q[2] / 255.0, px[1] = q[1] / 255.0, px[2] = q[0] / 255.0, px[3] = q[3] / 255.0;
    } else {
      double cov = row[x] / 255.0 * rgba[3];
      px[0] = rgba[0] * cov, px[1] = rgba[1] * cov, px[2] = rgba[2] * cov, px[3] = cov;
    }
  };
  if (!strikes) {
    // bitmap_top counts up from the baseline: height 100, iy 20 and top 12 start at row 68.
    int left = ix + s->bitmap_left, top = c.h - (iy + s->bitmap_top);
    double px[4];
    for (unsigned y = 0; y < bm.rows; y++)
      for (unsigned x = 0; x < bm.width; x++) {
        src(int(x), int(y), px);
        over(c, left + int(x), top + int(y), px[0], px[1], px[2], px[3]);
      }
    return;
  }
  // A strike scaled by sf: each canvas pixel averages the source area it covers.
  double x0 = ox + s->bitmap_left * sf, yTop = oy + s->bitmap_top * sf;
  double w = bm.width * sf, h = bm.rows * sf;
  // Rounded outwards to take in partly covered edge pixels: 3.4 to 5.4 visits columns 3, 4 and 5.
  int cx0 = int(std::floor(x0)), cx1 = int(std::ceil(x0 + w));
  int cy0 = int(std::floor(c.h - yTop)), cy1 = int(std::ceil(c.h - yTop + h));
  for (int cy = std::max(cy0, 0); cy < std::min(cy1, c.h); cy++)
    for (int cx = std::max(cx0, 0); cx < std::min(cx1, c.w); cx++) {
      double sx0 = (cx - x0) / sf, sx1 = (cx + 1 - x0) / sf;
      double sy0 = (cy - (c.h - yTop)) / sf, sy1 = (cy + 1 - (c.h - yTop)) / sf;
      double acc[4] = {0, 0, 0, 0}, area = 0;
      for (int y = std::max(0, int(std::floor(sy0))); y < std::min(int(bm.rows), int(std::ceil(sy1))); y++)
        for (int x = std::max(0, int(std::floor(sx0))); x < std::min(int(bm.width), int(std::ceil(sx1))); x++) {
          double wx = std::min(sx1, x + 1.0) - std::max(sx0, double(x));
          double wy = std::min(sy1, y + 1.0) - std::max(sy0, double(y));
          double px[4];
          src(x, y, px);
          for (int k = 0; k < 4; k++) acc[k] += px[k] * wx * wy;
          area += wx * wy;
        }
      // Dividing by the pixel's whole footprint, not by the area found, fades the glyph's edges: a
      // pixel half outside the strike gets half the alpha.
      double full = (sx1 - sx0) * (sy1 - sy0);
      if (area <= 0 || full <= 0) continue;
      over(c, cx, cy, acc[0] / full, acc[1] / full, acc[2] / full, acc[3] / full);
    }
}

}  // namespace

void DrawGlyphs(const Font& f, const uint16_t* glyphs, const std::pair<double, double>* pos, size_t n, double scale,
                Canvas& c, const double rgba[4]) {
  if (!c.pix || c.w <= 0 || c.h <= 0) return;
  for (size_t i = 0; i < n; i++) drawOne(f, glyphs[i], pos[i].first * scale, pos[i].second * scale, scale, c, rgba);
}

}  // namespace compat::coretext
