// SVG benchmarks: parsing a set of 100 icons, drawing icons at 24 and 48 px
// at scale 2, and the path coverage rasteriser against cairo filling the same
// polygons.
#include <benchmark/benchmark.h>
#include <cairo/cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ruvo/internal/svg/svg.h"
#include "ruvo/internal/vec/raster.h"

namespace {

using ruvo::svg::Color;
using ruvo::svg::Doc;
using ruvo::svg::Image;

// Generates repeatable SVG icons and star polygons from fixed seeds, then times work on them. The
// icon text feeds the parse benchmark directly and is parsed ahead of the timed loop for the
// drawing one. The three raster benchmarks each rebuild the same polygon list and fill it into a
// 256 x 256 mask of one byte per pixel. One iteration covers a whole set, so the item counts turn
// the times into rates per icon or per polygon.
std::string Num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Icon-like documents in the style of common icon sets: 24 x 24 view box,
// stroked outlines with round joins, a few fills, circles and arcs.
std::vector<std::string> Icons(int n) {
  // Coordinates fall between 2 and 22, which keeps the random points inside the 24-unit view box.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(2, 22);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    std::string s =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
        R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)";
    // Gives 2 to 6 shapes, and the switch below starts at a different kind for each successive
    // icon. Icon 0 gets cases 0 and 1; icon 4 gets 4, 0, 1, 2, 3 and 4 again.
    const int parts = 2 + i % 5;
    for (int k = 0; k < parts; k++) {
      switch ((i + k) % 5) {
        case 0:
          s += "<path d=\"M" + Num(u(rng)) + " " + Num(u(rng)) + " C " + Num(u(rng)) + " " + Num(u(rng)) + " " +
               Num(u(rng)) + " " + Num(u(rng)) + " " + Num(u(rng)) + " " + Num(u(rng)) + " L " + Num(u(rng)) + " " +
               Num(u(rng)) + "\"/>";
          break;
        case 1:
          s += "<circle cx=\"" + Num(u(rng)) + "\" cy=\"" + Num(u(rng)) + "\" r=\"" + Num(u(rng) / 4) + "\"/>";
          break;
        case 2:
          // The height comes out between 5 and 15, so from y 4 the rectangle ends at 19 at the
          // lowest.
          s += "<rect x=\"3\" y=\"4\" width=\"18\" height=\"" + Num(u(rng) / 2 + 4) + "\" rx=\"2\"/>";
          break;
        case 3:
          // The end point is at most 5.5 units away on each axis, a chord of about 7.8, well under
          // the diameter of 20. The radius therefore holds, and the large-arc flag takes the long
          // way round.
          s += "<path d=\"M12 2a10 10 0 1 0 " + Num(u(rng) / 4) + " " + Num(u(rng) / 4) +
               "\" fill=\"currentColor\" fill-opacity=\"0.3\"/>";
          break;
        default:
          s += "<polyline points=\"" + Num(u(rng)) + " " + Num(u(rng)) + " " + Num(u(rng)) + " " + Num(u(rng)) + " " +
               Num(u(rng)) + " " + Num(u(rng)) + "\"/>";
      }
    }
    s += "</svg>";
    out.push_back(std::move(s));
  }
  return out;
}

void BM_Parse100Icons(benchmark::State& st) {
  const auto icons = Icons(100);
  size_t bytes = 0;
  for (const auto& s : icons) bytes += s.size();
  for (auto _ : st) {
    for (const auto& s : icons) {
      auto d = ruvo::svg::Parse(s);
      benchmark::DoNotOptimize(d);
    }
  }
  st.SetBytesProcessed(int64_t(bytes) * st.iterations());
  st.SetItemsProcessed(100 * st.iterations());
}
BENCHMARK(BM_Parse100Icons);

// Draws every icon once per iteration at size px x px (logical) and scale 2.
void BM_DrawIcons(benchmark::State& st) {
  // The argument is the logical size: 24 gives 48 device pixels a side and a buffer of 48 * 48 * 4
  // = 9216 bytes.
  const int px = int(st.range(0)) * 2;
  std::vector<Doc> docs;
  for (const auto& s : Icons(100)) docs.push_back(std::move(ruvo::svg::Parse(s).value()));
  std::vector<uint8_t> buf(size_t(px * px * 4));
  Image img{buf, px * 4, 0, 0, px, px};
  for (auto _ : st) {
    for (const auto& d : docs) {
      // Clearing happens inside the timed loop, so the result includes zeroing the buffer once per
      // icon.
      std::fill(buf.begin(), buf.end(), 0);
      d.Draw(img, Color{0, 0, 0, 255}, false);
    }
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(docs.size()) * st.iterations());
}
BENCHMARK(BM_DrawIcons)->Arg(24)->Arg(48);

// Vertices lie flat as x, y pairs, vertex k at 2k and 2k + 1. The first vertex is not repeated at
// the end.
struct Poly {
  std::vector<float> xy;
};

// Star polygons of many edges across a 256 x 256 mask.
std::vector<Poly> Polygons() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<Poly> out;
  for (int i = 0; i < 50; i++) {
    Poly p;
    // Centres range from 40 to 216 and radii from 20 to 100, so a star can reach from -60 to 316
    // and cross the mask's edges.
    const float cx = 40 + 176 * u(rng), cy = 40 + 176 * u(rng), r = 20 + 80 * u(rng);
    const int n = 5 + i % 40;
    for (int k = 0; k < 2 * n; k++) {
      // Even k lies on the outer radius and odd k at 0.45 of it. With n = 5 there are 10 vertices,
      // 36 degrees apart; for r = 100 they alternate between 100 and 45.
      const float a = float(k) * float(M_PI) / float(n), rr = k % 2 ? r * 0.45f : r;
      p.xy.push_back(cx + rr * std::cos(a));
      p.xy.push_back(cy + rr * std::sin(a));
    }
    out.push_back(std::move(p));
  }
  return out;
}

void BM_RasterOurs(benchmark::State& st) {
  const auto polys = Polygons();
  ruvo::vec::Rasterizer z;
  std::vector<uint8_t> mask(256 * 256);
  for (auto _ : st) {
    for (const auto& p : polys) {
      z.Reset(256, 256);
      z.MoveTo(p.xy[0], p.xy[1]);
      // Starts at 2 because MoveTo has used the first pair.
      for (size_t k = 2; k < p.xy.size(); k += 2) z.LineTo(p.xy[k], p.xy[k + 1]);
      z.Mask(mask, 256);
    }
    benchmark::DoNotOptimize(mask.data());
  }
  st.SetItemsProcessed(int64_t(polys.size()) * st.iterations());
}
BENCHMARK(BM_RasterOurs);

void BM_RasterCairo(benchmark::State& st) {
  const auto polys = Polygons();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 256, 256);
  cairo_t* cr = cairo_create(s);
  for (auto _ : st) {
    for (const auto& p : polys) {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      // OVER has to come back before the fill, since under CLEAR the polygon would erase instead
      // of paint.
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_move_to(cr, p.xy[0], p.xy[1]);
      for (size_t k = 2; k < p.xy.size(); k += 2) cairo_line_to(cr, p.xy[k], p.xy[k + 1]);
      cairo_close_path(cr);
      // cairo_fill also empties the current path, so the next polygon starts afresh.
      cairo_fill(cr);
    }
    // cairo asks for a flush before its pixel memory is read directly.
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  st.SetItemsProcessed(int64_t(polys.size()) * st.iterations());
}
BENCHMARK(BM_RasterCairo);

// FreeType's anti-aliasing rasteriser on the same polygons (26.6 fixed
// point), rendering into a cleared 8-bit bitmap each time.
void BM_RasterFreeType(benchmark::State& st) {
  const auto polys = Polygons();
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) {
    st.SkipWithError("FreeType init failed");
    return;
  }
  std::vector<uint8_t> mask(256 * 256);
  FT_Bitmap bm{};
  bm.rows = 256;
  bm.width = 256;
  // A positive pitch means the buffer's first row is the top one.
  bm.pitch = 256;
  bm.buffer = mask.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  // Points and tags are converted before timing, and neither list grows afterwards, so the
  // pointers handed to FreeType stay valid.
  std::vector<std::vector<FT_Vector>> pts;
  std::vector<std::vector<char>> tags;
  for (const auto& p : polys) {
    std::vector<FT_Vector> v;
    // FreeType's y axis points up: flip so both fill the same pixels.
    for (size_t k = 0; k < p.xy.size(); k += 2)
      v.push_back({FT_Pos(p.xy[k] * 64), FT_Pos((256 - p.xy[k + 1]) * 64)});
    // Tagging every point as on the curve makes FreeType join them with straight edges.
    tags.emplace_back(v.size(), char(FT_CURVE_TAG_ON));
    pts.push_back(std::move(v));
  }
  for (auto _ : st) {
    for (size_t i = 0; i < pts.size(); i++) {
      std::fill(mask.begin(), mask.end(), 0);
      // A contour is given by the index of its last point, so 10 points give 9. The largest star
      // has 88 points, well within a short.
      short end = short(pts[i].size() - 1);
      FT_Outline o{};
      o.n_contours = 1;
      o.n_points = short(pts[i].size());
      o.points = pts[i].data();
      o.tags = tags[i].data();
      o.contours = &end;
      o.flags = FT_OUTLINE_NONE;
      FT_Outline_Get_Bitmap(lib, &o, &bm);
    }
    benchmark::DoNotOptimize(mask.data());
  }
  FT_Done_FreeType(lib);
  st.SetItemsProcessed(int64_t(polys.size()) * st.iterations());
}
BENCHMARK(BM_RasterFreeType);

}  // namespace
