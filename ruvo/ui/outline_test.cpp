// Fill and stroke outlines against cairo: the same flattened geometry
// filled and stroked into A8 surfaces, coverage compared per pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ruvo/ui/outline.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {
namespace {

constexpr int kW = 96, kH = 96;

using Coverage = std::vector<uint8_t>;

// Our coverage of the path at scale 1: a fill when width is 0.
Coverage ours(const Path& p, float width) {
  flatPath f;
  p.flatten(f, 1);
  vec::Rasterizer r;
  r.Reset(kW, kH);
  Coverage px(size_t(kW * kH));
  if (width > 0) {
    strokeBufs b;
    strokeInto(r, b, f, width / 2, 0, 0);
    r.Mask(px, kW);
  } else {
    fillInto(r, f, 0, 0);
    fillMask(r, f, px, kW);
  }
  return px;
}

cairo_line_cap_t cairoCap(LineCap c) {
  return c == CapButt ? CAIRO_LINE_CAP_BUTT : c == CapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_ROUND;
}

cairo_line_join_t cairoJoin(LineJoin j) {
  return j == JoinRound ? CAIRO_LINE_JOIN_ROUND : j == JoinMiter ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_BEVEL;
}

// The same flattened polylines in cairo.
void trace(cairo_t* cr, const flatPath& f) {
  for (size_t i = 0; i < f.subpaths(); i++) {
    cairo_move_to(cr, f.pts[size_t(f.begin(i))].X, f.pts[size_t(f.begin(i))].Y);
    for (int j = f.begin(i) + 1; j < f.end(i); j++) cairo_line_to(cr, f.pts[size_t(j)].X, f.pts[size_t(j)].Y);
    if (f.closed[i]) cairo_close_path(cr);
  }
}

// Cairo's coverage of the path, or of what draw paints when given.
Coverage theirs(const Path& p, float width, const std::function<void(cairo_t*)>& draw = nullptr) {
  flatPath f;
  p.flatten(f, 1);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  trace(cr, f);
  if (draw) {
    cairo_new_path(cr);
    draw(cr);
  } else if (width > 0) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, cairoCap(f.cap));
    cairo_set_line_join(cr, cairoJoin(f.join));
    cairo_set_miter_limit(cr, f.miter);
    if (!f.dash.empty()) {
      std::vector<double> d(f.dash.begin(), f.dash.end());
      cairo_set_dash(cr, d.data(), int(d.size()), p.dashOffset);
    }
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, f.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_surface_flush(s);
  Coverage px(size_t(kW * kH));
  const uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) px[size_t(y * kW + x)] = data[y * stride + x];
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return px;
}

// Pixels differing by more than 32 levels (an eighth of full coverage),
// the largest difference, and the total ink of each.
struct Diff {
  int over = 0, worst = 0;
  long inkOurs = 0, inkTheirs = 0;
};

Diff compare(const Coverage& a, const Coverage& b) {
  Diff d;
  for (size_t i = 0; i < a.size(); i++) {
    int e = std::abs(int(a[i]) - int(b[i]));
    d.worst = std::max(d.worst, e);
    if (e > 32) d.over++;
    d.inkOurs += a[i];
    d.inkTheirs += b[i];
  }
  return d;
}

Path zigzag(LineCap cap, LineJoin join) {
  Path p;
  p.MoveTo(12, 70).LineTo(30, 20).LineTo(48, 70).LineTo(66, 25).LineTo(84, 60);
  return p.Cap(cap).Join(join);
}

TEST(Outlines, MatchCairo) {
  struct Case {
    std::string name;
    std::function<Path()> path;
    float width;  // 0: fill
    // Pixels allowed past 32 levels, and the ink's allowed relative
    // difference. Wider budgets: discs and dots go through the rasteriser's
    // own cubic flattening (a quarter circle of radius 2.5 becomes two
    // chords, 0.19 px inside the circle); outlines that overlap inside one
    // pixel add their areas there (the rasteriser accumulates signed area,
    // cairo samples the union): dash caps closer than their width, and the
    // inner joins of the many short segments of a flattened circle.
    int over = 3;
    double ink = 0.005;
    // Cairo draws this instead of the same path (where cairo's rules differ
    // from ours: a square-capped lone point is an axis-aligned square here).
    std::function<void(cairo_t*)> reference = nullptr;
  };
  std::vector<Case> cases = {
      {"star non-zero", [] { return Path().MoveTo(48, 6).LineTo(74, 88).LineTo(6, 36).LineTo(90, 36).LineTo(22, 88).Close(); }, 0},
      {"star even-odd",
       [] {
         Path p;
         p.MoveTo(48, 6).LineTo(74, 88).LineTo(6, 36).LineTo(90, 36).LineTo(22, 88).Close();
         return p.FillRule(EvenOdd);
       },
       0},
      {"circle", [] { return Path().Circle(48, 48, 37.5f); }, 0},
      {"curves open (filled closed)",
       [] { return Path().MoveTo(10, 80).QuadTo(48, -20, 86, 80).CubeTo(60, 40, 36, 100, 20, 60); }, 0},
      {"ring of opposite windings",
       [] {
         Path p;
         p.MoveTo(10, 10).LineTo(86, 10).LineTo(86, 86).LineTo(10, 86).Close();
         p.MoveTo(30, 30).LineTo(30, 66).LineTo(66, 66).LineTo(66, 30).Close();
         return p;
       },
       0},
      {"zigzag butt bevel", [] { return zigzag(CapButt, JoinBevel); }, 7},
      {"zigzag round round", [] { return zigzag(CapRound, JoinRound); }, 7},
      {"zigzag square miter", [] { return zigzag(CapSquare, JoinMiter); }, 7},
      {"zigzag miter limit 10", [] { return zigzag(CapButt, JoinMiter).MiterLimit(10); }, 5},
      {"sharp miter under limit 1.5 bevels",
       [] { return Path().MoveTo(10, 80).LineTo(48, 20).LineTo(86, 80).Join(JoinMiter).MiterLimit(1.5f); }, 9},
      {"closed square ring", [] { return Path().MoveTo(20, 20).LineTo(76, 20).LineTo(76, 76).LineTo(20, 76).Close(); }, 8},
      {"closed triangle mitred",
       [] { return Path().MoveTo(20, 80).LineTo(48, 16).LineTo(80, 80).Close().Join(JoinMiter); }, 6},
      {"round dot", [] { return Path().MoveTo(40, 40).LineTo(40, 40); }, 20, 40, 0.025},
      {"square dot", [] { return Path().MoveTo(40, 40).LineTo(40, 40).Cap(CapSquare); }, 20, 3, 0.005,
       [](cairo_t* cr) {
         cairo_rectangle(cr, 30, 30, 20, 20);
         cairo_fill(cr);
       }},
      {"butt dot draws nothing", [] { return Path().MoveTo(40, 40).LineTo(40, 40).Cap(CapButt); }, 20},
      {"hairpin 170 degrees",
       [] {
         Path p;
         float a = 170 * float(M_PI) / 180;
         p.MoveTo(20, 48).LineTo(60, 48).LineTo(60 + 40 * std::cos(a), 48 + 40 * std::sin(a));
         return p.Join(JoinMiter);
       },
       6},
      {"dashed line with offset", [] { return Path().MoveTo(8, 48).LineTo(88, 40).Cap(CapButt).Dash(3, {9, 5}); }, 6},
      {"dashed odd pattern round caps", [] { return zigzag(CapRound, JoinRound).Dash(0, {7, 4, 2}); }, 4, 12, 0.02},
      {"dashed square caps mitred", [] { return zigzag(CapSquare, JoinMiter).Dash(5, {12, 6}); }, 4},
      {"dashed circle through its start", [] { return Path().Circle(48, 48, 30).Cap(CapSquare).Dash(17, {20, 7}); }, 6, 20, 0.01},
      {"dashed closed square joins at the start",
       [] {
         return Path().MoveTo(20, 20).LineTo(76, 20).LineTo(76, 76).LineTo(20, 76).Close().Join(JoinMiter).Cap(CapButt).Dash(
             10, {30, 8});
       },
       6},
      {"short round", [] { return Path().MoveTo(40.3f, 40.2f).LineTo(42.1f, 41.3f); }, 4},
      {"short round 2", [] { return Path().MoveTo(70.3f, 70.2f).LineTo(70.9f, 71.3f); }, 4},
      {"circle stroke", [] { return Path().Circle(48, 48, 30).Cap(CapButt); }, 6, 20, 0.01},
      {"zero-length dashes are dots", [] { return Path().MoveTo(10, 48).LineTo(86, 48).Dash(0, {0, 8}); }, 5, 80, 0.1},
  };
  for (const Case& c : cases) {
    Path p = c.path();
    Diff d = compare(ours(p, c.width), theirs(p, c.width, c.reference));
    EXPECT_LE(d.over, c.over) << c.name << " worst " << d.worst << " ink " << d.inkOurs << " " << d.inkTheirs;
    EXPECT_NEAR(double(d.inkOurs), double(d.inkTheirs), c.ink * double(d.inkTheirs) + 255 * 2) << c.name;
  }
}

// The outline really carries the shape: a shape away from cairo's is caught.
TEST(Outlines, ComparisonCatchesAWrongCap) {
  Path round = Path().MoveTo(20, 48).LineTo(76, 48).Cap(CapRound);
  Path butt = Path().MoveTo(20, 48).LineTo(76, 48).Cap(CapButt);
  Diff d = compare(ours(round, 12), theirs(butt, 12));
  EXPECT_GT(d.over, 20);
}

// The ink of each column of a stroke.
std::vector<long> columns(const Coverage& c) {
  std::vector<long> out(kW);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) out[size_t(x)] += c[size_t(y * kW + x)];
  return out;
}

TEST(Outlines, DashCutsStopAtTheLimitAndTheRestIsSolid) {
  // Dashes of 1/2000 px: every on-dash is shorter than 1/64 px, a lone
  // butt-capped point, so dashing leaves nothing until 65,536 boundaries
  // (32.768 px from x = 8) and the rest is one solid stretch.
  Path p = Path().MoveTo(8, 20).LineTo(88, 20).Cap(CapButt).Dash(0, {0.0005f, 0.0005f});
  p.MoveTo(8, 60).LineTo(88, 60);  // the next subpath is solid from its start
  std::vector<long> col = columns(ours(p, 4));
  const long solid = 2 * 4 * 255;
  EXPECT_EQ(col[20], solid / 2) << "only the second subpath";
  EXPECT_EQ(col[39], solid / 2);
  EXPECT_EQ(col[42], solid);
  EXPECT_EQ(col[80], solid);
}

TEST(Outlines, Reach) {
  struct Case {
    std::string name;
    Path path;
    float hw, want, tol;
  };
  Path zig;
  zig.MoveTo(0, 0);
  for (int i = 1; i < 12; i++) zig.LineTo(float(i) * 8, i % 2 ? 40 : 0);
  zig.Join(JoinMiter).MiterLimit(10);
  std::vector<Case> cases = {
      {"round", Path().MoveTo(0, 0).LineTo(10, 0), 5, 5, 0},
      {"square cap", Path().MoveTo(0, 0).LineTo(10, 0).Cap(CapSquare), 5, 7.0710678f, 1e-4f},
      {"right-angle miter", Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).Join(JoinMiter), 5,
       5 * 1.001f * std::sqrt(2.0f), 1e-4f},
      {"straight miter", Path().MoveTo(0, 0).LineTo(10, 0).LineTo(20, 0).Join(JoinMiter), 5, 5 * 1.001f, 1e-5f},
      {"zig-zag under limit 10", zig, 5, 5 * 1.001f * 10 / std::sqrt(0.999f), 0.05f},
      {"hairpin bevels", Path().MoveTo(0, 0).LineTo(10, 0).LineTo(0, 0.5f).Join(JoinMiter), 5, 5 * 1.001f, 1e-5f},
  };
  for (const Case& c : cases) {
    flatPath f;
    c.path.flatten(f, 1);
    float r = reach(f, c.hw);
    if (c.name == "zig-zag under limit 10") {
      EXPECT_LE(r, c.want) << c.name;
      EXPECT_GT(r, 5 * 1.001f * 5) << c.name << ": the sharp mitred joins reach far";
    } else {
      EXPECT_NEAR(r, c.want, c.tol) << c.name;
    }
  }
}

TEST(Outlines, ContainsAgreesWithCairoAwayFromEdges) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(5, 91);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  int checked = 0;
  for (int shape = 0; shape < 20; shape++) {
    Path p;
    p.MoveTo(u(rng), u(rng));
    for (int k = 0; k < 6; k++) {
      if (k % 3 == 2)
        p.CubeTo(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng));
      else
        p.LineTo(u(rng), u(rng));
    }
    p.Close();
    if (shape % 2) p.FillRule(EvenOdd);
    flatPath f;
    p.flatten(f, 4);
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_scale(cr, 0.25, 0.25);
    trace(cr, f);
    cairo_restore(cr);
    cairo_set_fill_rule(cr, shape % 2 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    for (int k = 0; k < 200; k++) {
      float x = u(rng), y = u(rng);
      // Skip points within a quarter point of an edge.
      bool near = false;
      for (size_t i = 0; i < f.subpaths() && !near; i++)
        for (int j = f.begin(i); j < f.end(i) && !near; j++) {
          Point a = f.pts[size_t(j)], b = f.pts[size_t(j + 1 < f.end(i) ? j + 1 : f.begin(i))];
          float px = 4 * x - a.X, py = 4 * y - a.Y, ex = b.X - a.X, ey = b.Y - a.Y;
          float t = std::clamp((px * ex + py * ey) / std::max(ex * ex + ey * ey, 1e-6f), 0.0f, 1.0f);
          near = std::hypot(px - t * ex, py - t * ey) < 1;
        }
      if (near) continue;
      EXPECT_EQ(p.Contains(x, y), bool(cairo_in_fill(cr, x, y))) << "shape " << shape << " at " << x << ", " << y;
      checked++;
    }
  }
  EXPECT_GT(checked, 2000);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ruvo::ui
