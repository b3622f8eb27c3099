#include "ruvo/ui/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/outline.h"

namespace ruvo::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

flatPath flat(const Path& p, float scale = 1) {
  flatPath f;
  p.flatten(f, scale);
  return f;
}

std::vector<std::vector<Point>> subpaths(const flatPath& f) {
  std::vector<std::vector<Point>> out;
  for (size_t i = 0; i < f.subpaths(); i++) out.emplace_back(f.pts.begin() + f.begin(i), f.pts.begin() + f.end(i));
  return out;
}

Path unitSquare() { return Path().MoveTo(0, 0).LineTo(1, 0).LineTo(1, 1).LineTo(0, 1).Close(); }

TEST(Path, Flattening) {
  struct Case {
    std::string name;
    Path path;
    float scale;
    std::vector<std::vector<Point>> want;
    std::vector<bool> closed;
  };
  std::vector<Case> cases = {
      {"zero path", Path(), 1, {}, {}},
      {"a move alone", Path().MoveTo(3, 4), 1, {}, {}},
      {"move after move", Path().MoveTo(3, 4).MoveTo(5, 6).LineTo(7, 8), 1, {{{5, 6}, {7, 8}}}, {false}},
      {"closed square at scale 2", unitSquare(), 2, {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}, {true}},
      {"a line after a close starts alone", unitSquare().LineTo(5, 5), 1, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {true}},
      {"a line after a close, then another",
       unitSquare().LineTo(5, 5).LineTo(6, 5),
       1,
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{5, 5}, {6, 5}}},
       {true, false}},
      {"a close on an empty subpath", Path().Close().MoveTo(1, 1).LineTo(2, 2).Close().Close(), 1, {{{1, 1}, {2, 2}}}, {true}},
      {"trim 0.25 … 0.75 of the square",
       unitSquare().Trim(0.25f, 0.75f),
       2,
       {{{2, 0}, {2, 2}, {0, 2}}},
       {false}},
      {"trim crossing the closing segment",
       unitSquare().Trim(0.625f, 1),
       1,
       {{{0.5f, 1}, {0, 1}, {0, 0}}},
       {false}},
      {"trim across two subpaths keeps two runs",
       Path().MoveTo(0, 0).LineTo(4, 0).MoveTo(0, 2).LineTo(4, 2).Trim(0.25f, 0.75f),
       1,
       {{{2, 0}, {4, 0}}, {{0, 2}, {2, 2}}},
       {false, false}},
      {"reversed trim keeps nothing", unitSquare().Trim(0.8f, 0.2f), 1, {}, {}},
  };
  for (const Case& c : cases) {
    flatPath f = flat(c.path, c.scale);
    EXPECT_EQ(subpaths(f), c.want) << c.name;
    EXPECT_EQ(f.closed, c.closed) << c.name;
  }
}

TEST(Path, TrimKeptLengthAndDashPhases) {
  flatPath half = flat(unitSquare().Trim(0.25f, 0.75f), 2);
  EXPECT_TRUE(half.trimmed);
  EXPECT_FLOAT_EQ(half.kept, 4);
  EXPECT_EQ(flat(unitSquare().Trim(0.8f, 0.2f)).kept, 0);
  // Dashes keep their places on the untrimmed path: each run's phase is
  // the offset plus its distance from its subpath's start.
  flatPath d = flat(Path().MoveTo(0, 0).LineTo(10, 0).MoveTo(0, 5).LineTo(10, 5).Dash(1, {2, 2}).Trim(0.3f, 0.8f), 2);
  ASSERT_EQ(d.subpaths(), 2u);
  EXPECT_EQ(d.phase, (std::vector<float>{2 + 12, 2 + 0}));
  // Untrimmed: one phase per subpath.
  flatPath u = flat(Path().MoveTo(0, 0).LineTo(10, 0).MoveTo(0, 5).LineTo(10, 5).Dash(1.5f, {2, 2}), 2);
  EXPECT_EQ(u.phase, (std::vector<float>{3, 3}));
  EXPECT_EQ(u.dash, (std::vector<float>{4, 4}));
  EXPECT_EQ(u.period, 8);
}

TEST(Path, CurveSteps) {
  flatPath tiny = flat(Path().MoveTo(1, 1).QuadTo(1, 1, 1, 1));
  EXPECT_EQ(tiny.pts.size(), 3u);  // the start and the minimum of 2 segments
  flatPath huge = flat(Path().MoveTo(0, 0).CubeTo(5000, 0, 5000, 5000, 0, 5000));
  EXPECT_EQ(huge.pts.size(), 65u);
  // Denser displays get more segments: L = 30 at scale 1 (10 steps), 120 at scale 4 (21).
  EXPECT_EQ(flat(Path().MoveTo(0, 0).CubeTo(10, 0, 20, 0, 30, 0)).pts.size(), 11u);
  EXPECT_EQ(flat(Path().MoveTo(0, 0).CubeTo(10, 0, 20, 0, 30, 0), 4).pts.size(), 22u);
}

TEST(Path, Options) {
  EXPECT_EQ(Path().MiterLimit(0.5f).miter, 1);
  EXPECT_EQ(Path().MiterLimit(7).miter, 7);
  EXPECT_EQ(flat(Path()).miter, 4);
  EXPECT_EQ(Path().Dash(0, {4, 2, 1}).dash, (std::vector<float>{4, 2, 1, 4, 2, 1}));
  EXPECT_TRUE(Path().Dash(0, {4, -1}).dash.empty());
  EXPECT_TRUE(Path().Dash(0, {0, 0}).dash.empty());
  EXPECT_TRUE(Path().Dash(0, {-1, kNaN}).dash.empty()) << "entries after a negative one are not examined";
  EXPECT_EQ(Path().Trim(-1, 2).trim, (std::array<float, 2>{0, 1}));
  Path r = Path().MoveTo(1, 1).LineTo(2, 2).Cap(CapSquare).Join(JoinBevel).MiterLimit(3).Dash(2, {1, 1}).Trim(0, 0.5f).FillRule(EvenOdd);
  r.Reset();
  EXPECT_TRUE(r.cmds.empty() && r.dash.empty() && !r.trimmed);
  EXPECT_EQ(int(r.cap) + int(r.join) + int(r.rule), 0);
  EXPECT_EQ(r.miter + r.dashOffset, 0);

  struct Misused {
    std::function<void()> call;
    std::string want;
  };
  std::vector<Misused> misuses = {
      {[] { Path().MiterLimit(kInf); }, "ui: miter limit values must be finite"},
      {[] { Path().Trim(kNaN, 1); }, "ui: trim values must be finite"},
      {[] { Path().Trim(0, kInf); }, "ui: trim values must be finite"},
      {[] { Path().Dash(kNaN, {1}); }, "ui: dash values must be finite"},
      {[] { Path().Dash(0, {1, kInf}); }, "ui: dash values must be finite"},
  };
  for (const Misused& m : misuses) EXPECT_EQ(misuse(m.call), m.want);
  // A failed call leaves the miter limit and trim as they were.
  Path kept = Path().MiterLimit(3).Trim(0.1f, 0.2f);
  misuse([&] { kept.MiterLimit(kNaN); });
  misuse([&] { kept.Trim(0, kNaN); });
  EXPECT_EQ(kept.miter, 3);
  EXPECT_EQ(kept.trim, (std::array<float, 2>{0.1f, 0.2f}));
}

TEST(Path, ContainsAndBounds) {
  EXPECT_FALSE(Path().Contains(0, 0));
  EXPECT_EQ(Path().Bounds(), Rect{});
  // A figure eight whose loops overlap: winding 2 in the overlap.
  Path eight;
  eight.MoveTo(0, 0).LineTo(20, 0).LineTo(20, 10).LineTo(0, 10).Close();
  eight.MoveTo(10, 5).LineTo(30, 5).LineTo(30, 15).LineTo(10, 15).Close();
  struct Probe {
    float x, y;
    bool nonZero, evenOdd;
  };
  for (Probe p : std::vector<Probe>{{5, 5, true, true}, {15, 7, true, false}, {25, 12, true, true}, {5, 12, false, false}}) {
    EXPECT_EQ(eight.Contains(p.x, p.y), p.nonZero) << p.x << ", " << p.y;
    Path eo = eight;
    EXPECT_EQ(eo.FillRule(EvenOdd).Contains(p.x, p.y), p.evenOdd) << p.x << ", " << p.y;
  }
  // The trim range applies, each kept run taken as closed.
  EXPECT_TRUE(Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close().Contains(3, 3));
  EXPECT_FALSE(Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close().Trim(0, 0.5f).Contains(3, 7));
  EXPECT_EQ(Path().MoveTo(0, 0).QuadTo(5, 20, 10, 0).Bounds(), (Rect{0, 0, 10, 20}));
  EXPECT_EQ(Path().Circle(5, 5, 2).Bounds(), (Rect{3, 3, 4, 4}));
  // Any thread may ask.
  std::vector<std::thread> ts;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 500; i++)
        if (!eight.Contains(5, 5) || eight.Contains(5, 12)) wrong++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Path, DashPositions) {
  flatPath f = flat(Path().MoveTo(0, 0).LineTo(1, 0).Dash(0, {4, 2}));
  struct Case {
    float phase;
    size_t index;
    float left;
  };
  for (Case c : std::vector<Case>{{5, 1, 1}, {0, 0, 4}, {4, 1, 2}, {-1, 1, 1}, {13, 0, 3}}) {
    auto [i, left] = dashAt(f, c.phase);
    EXPECT_EQ(i, c.index) << c.phase;
    EXPECT_FLOAT_EQ(left, c.left) << c.phase;
  }
  f.phase = {5.13f, -0.6f, 13.1f};
  snapDashPhases(f);
  EXPECT_EQ(f.phase, (std::vector<float>{5.25f, 5.5f, 1}));
}

// ---- painting ----

// A window whose mask atlas has room from the start (it otherwise grows
// only after a frame that ran out of room).
struct Drawn {
  Window w{200, 100};
  explicit Drawn(bool roomy = true) {
    while (roomy && w.sys->MaskAtlas->W < 2048 && w.sys->MaskAtlas->Grow()) {
    }
    frame([](Painter&) {});
  }
  const scene::Scene& frame(const std::function<void(Painter&)>& f, float scale = 2) {
    w.host().scale = scale;
    w.frame([&](Context& c) { Box(c).Size(200, 100).Draw([&](Painter& p, Rect) { f(p); }); });
    return w.rt().scene;
  }
  uint64_t made() { return w.rt().paths.rasterized; }
};

std::vector<const scene::Op*> glyphOps(const scene::Scene& s) {
  std::vector<const scene::Op*> out;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == scene::KindGlyphs) out.push_back(&o);
  return out;
}

Path blob(float x) { return Path().MoveTo(x, 10).LineTo(x + 20, 12).LineTo(x + 6, 30).Close(); }

TEST(PathPaint, MasksAreSharedAtWholePixelOffsets) {
  Drawn d;
  uint64_t before = d.made();
  const scene::Scene& s = d.frame(
      [](Painter& p) {
        p.FillPath(blob(10), {255, 0, 0, 255});
        p.FillPath(blob(11), {0, 0, 255, 255});
      },
      1);
  EXPECT_EQ(d.made(), before + 1);
  ASSERT_EQ(s.Glyphs.size(), 2u);
  EXPECT_EQ(s.Glyphs[0].U, s.Glyphs[1].U);
  EXPECT_EQ(s.Glyphs[0].V, s.Glyphs[1].V);
  EXPECT_EQ(s.Glyphs[1].X - s.Glyphs[0].X, 1);
  d.frame([](Painter& p) { p.FillPath(blob(10.3f), {255, 0, 0, 255}); }, 1);
  EXPECT_EQ(d.made(), before + 2) << "a sub-pixel shift is another mask";
  // Seen again in a later frame, the mask moves to the kept area (made
  // once more) and is reused from then on.
  d.frame([](Painter& p) { p.FillPath(blob(12), {255, 0, 0, 255}); }, 1);
  EXPECT_EQ(d.made(), before + 3);
  d.frame([](Painter& p) { p.FillPath(blob(13), {255, 0, 0, 255}); }, 1);
  EXPECT_EQ(d.made(), before + 3);
}

// The mask cell of glyph g, row by row.
std::vector<uint8_t> cell(Drawn& d, const scene::Glyph& g) {
  const scene::Atlas& a = *d.w.sys->MaskAtlas;
  std::vector<uint8_t> out;
  for (int y = 0; y < int(g.VH); y++)
    for (int x = 0; x < int(g.UW); x++) out.push_back(a.Pix[size_t(g.V + y) * size_t(a.W) + size_t(g.U + x)]);
  return out;
}

TEST(PathPaint, KeptPlansDrawWhatAFreshPainterDraws) {
  // A painter keeps each path's plan between paints and makes its flat
  // form again only when its mask must be drawn (here: when the mask moves
  // to the kept area on its second paint). Every change of the path, its
  // options, width, scale or offset draws what a fresh painter draws.
  const Path base = Path().MoveTo(10, 10).CubeTo(30, 0, 40, 30, 20, 34).LineTo(8, 30).Close();
  struct Case {
    const char* name;
    std::function<void(Painter&)> draw;
  };
  const Color ink{20, 40, 60, 255};
  std::vector<Case> cases = {
      {"fill", [&](Painter& p) { p.FillPath(base, ink); }},
      {"fill even-odd", [&](Painter& p) { p.FillPath(Path(base).FillRule(EvenOdd), ink); }},
      {"point moved a little", [&](Painter& p) { p.FillPath(Path(base).LineTo(8.3f, 30), ink); }},
      {"stroke", [&](Painter& p) { p.StrokePath(base, 2, ink); }},
      {"wider stroke", [&](Painter& p) { p.StrokePath(base, 3, ink); }},
      {"mitred", [&](Painter& p) { p.StrokePath(Path(base).Join(JoinMiter), 2, ink); }},
      {"dashed", [&](Painter& p) { p.StrokePath(Path(base).Dash(1, {3, 2}), 2, ink); }},
      {"trimmed", [&](Painter& p) { p.StrokePath(Path(base).Trim(0.2f, 0.25f).Cap(CapSquare), 6, ink); }},
      {"moved", [&](Painter& p) {
         ui::Transform t;
         t.m = scene::Affine::Translation(5.25f, 3.5f);
         p.Transform(t, 0, 0, [&] { p.FillPath(base, ink); });
       }},
  };
  auto check = [](Drawn& kept, const Case& c, float scale) {
    const scene::Scene& s = kept.frame(c.draw, scale);
    ASSERT_EQ(s.Glyphs.size(), 1u);
    scene::Glyph g = s.Glyphs[0];
    std::vector<uint8_t> px = cell(kept, g);
    Drawn fresh;
    const scene::Scene& t = fresh.frame(c.draw, scale);
    ASSERT_EQ(t.Glyphs.size(), 1u);
    const scene::Glyph& h = t.Glyphs[0];
    EXPECT_EQ(g.X, h.X);
    EXPECT_EQ(g.Y, h.Y);
    EXPECT_EQ(g.W, h.W);
    EXPECT_EQ(g.H, h.H);
    EXPECT_EQ(g.Color.A, h.Color.A);
    EXPECT_EQ(px, cell(fresh, h));
  };
  for (float scale : {1.0f, 2.0f}) {
    Drawn kept;
    for (int round = 0; round < 3; round++)
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(scale) + " round " + std::to_string(round));
        check(kept, c, scale);
      }
    // The same path again and again is planned once and made at most twice
    // (once in the passing area, once kept).
    uint64_t made = kept.made();
    for (int i = 0; i < 3; i++) kept.frame(cases[0].draw, scale);
    EXPECT_EQ(kept.made(), made);
  }
  // Thousands of other paths later (their plans dropped, their entries
  // reused for new paths), the same paths still draw as a fresh painter's.
  Drawn busy;
  for (const Case& c : cases) busy.frame(c.draw, 1);
  for (int round = 0; round < 4; round++)
    busy.frame(
        [&](Painter& p) {
          for (int i = 0; i < 700; i++) p.FillPath(blob(float(round * 700 + i) * 0.25f), ink);
        },
        1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " after many paths");
    check(busy, c, 1);
  }
}

TEST(PathPaint, StrokesThatDrawNothing) {
  Drawn d;
  Path line = Path().MoveTo(10, 10).LineTo(50, 10);
  for (float w : {0.0f, -2.0f, kNaN}) {
    const scene::Scene& s = d.frame([&](Painter& p) { p.StrokePath(line, w, {0, 0, 0, 255}); });
    EXPECT_TRUE(glyphOps(s).empty()) << w;
  }
  const scene::Scene& s = d.frame([&](Painter& p) { p.StrokePolyline({{10, 10}, {40, 10}}, 0, {0, 0, 0, 255}); });
  EXPECT_TRUE(glyphOps(s).empty());
  const scene::Scene& a = d.frame([&](Painter& p) { p.StrokePolyline({{10, 10}, {40, 10}}, 2, {0, 0, 0, 0}); });
  EXPECT_TRUE(glyphOps(a).empty());
}

TEST(PathPaint, TrimFade) {
  struct Case {
    LineCap cap;
    uint8_t alpha;
  };
  // Width 10 at scale 1 with 4 px kept: 40 % of the alpha unless butt-capped.
  for (Case c : std::vector<Case>{{CapRound, 102}, {CapSquare, 102}, {CapButt, 255}}) {
    Drawn d;
    const scene::Scene& s = d.frame(
        [&](Painter& p) { p.StrokePath(Path().MoveTo(20, 20).LineTo(60, 20).Trim(0.5f, 0.6f).Cap(c.cap), 10, {0, 0, 0, 255}); },
        1);
    ASSERT_EQ(s.Glyphs.size(), 1u);
    EXPECT_EQ(s.Glyphs[0].Color.A, c.alpha) << int(c.cap);
  }
}

TEST(PathPaint, PolylineBreaksAtPointsThatAreNotFinite) {
  Drawn d;
  d.frame([](Painter& p) { p.StrokePolyline({{10, 10}, {30, 10}, {kNaN, 5}, {10, 30}, {30, 30}, {50, kInf}}, 2, {0, 0, 0, 255}); });
  const flatPath& f = d.w.rt().paths.flat;
  ASSERT_EQ(f.subpaths(), 2u);
  EXPECT_EQ(f.end(0) - f.begin(0), 2);
  EXPECT_EQ(f.end(1) - f.begin(1), 2);
  EXPECT_FALSE(f.closed[0] || f.closed[1]);
}

TEST(PathPaint, LargeFillsUseTilesWithSharedSolidInteriors) {
  // The window is 400 × 200 px at scale 2; the fill is 6000 px wide, so
  // it always goes through tiles and only the visible ones are made.
  Drawn d;
  uint64_t before = d.made();
  const scene::Scene& s = d.frame([](Painter& p) {
    p.FillPath(Path().MoveTo(-1000, -1000).LineTo(2000, -1000).LineTo(2000, 2000).LineTo(-1000, 2000).Close(),
               {0, 128, 0, 255});
  });
  // Origin −2001: visible columns and rows 3 and 4 of 511 px, all inside.
  EXPECT_EQ(s.Glyphs.size(), 4u);
  EXPECT_EQ(d.made(), before + 1) << "one solid mask for the tile size";
  for (const scene::Glyph& g : s.Glyphs) EXPECT_EQ(g.W, 511);
  // An edge through the visible area: its tiles get their own masks.
  before = d.made();
  const scene::Scene& e = d.frame([](Painter& p) {
    p.FillPath(Path().MoveTo(50, -1000).LineTo(2000, -1000).LineTo(2000, 2000).LineTo(50, 2000).Close(),
               {0, 128, 0, 255});
  });
  EXPECT_GE(e.Glyphs.size(), 1u);
  EXPECT_GT(d.made(), before);
  EXPECT_LE(d.made(), before + 3);
}

TEST(PathPaint, LargeSingleMasksAreListed) {
  Drawn d;
  const Path big = Path().MoveTo(0, 0).LineTo(300, 0).LineTo(300, 50).LineTo(0, 50).Close();
  d.frame([](Painter& p) { p.FillPath(Path().MoveTo(0, 0).LineTo(300, 0).LineTo(300, 50).LineTo(0, 50).Close(), {0, 0, 0, 255}); });
  EXPECT_EQ(d.w.rt().paths.large.size(), 1u);
  const scene::Scene& s =
      d.frame([](Painter& p) { p.FillPath(Path().MoveTo(0, 0).LineTo(100, 0).LineTo(100, 50).Close(), {0, 0, 0, 255}); });
  EXPECT_TRUE(d.w.rt().paths.large.empty()) << "a new paint starts a new list";
  EXPECT_EQ(s.Glyphs.size(), 1u);

  // Without room in the atlas the large mask fails: for the next 120
  // paints large paths go straight to tiles (here the one visible tile).
  Drawn small(false);
  uint64_t at = small.w.rt().paints + 1;
  small.frame([&](Painter& p) { p.FillPath(big, {0, 0, 0, 255}); });
  EXPECT_EQ(small.w.rt().paths.crowded, at + 120);
  const scene::Scene& t = small.frame([&](Painter& p) { p.FillPath(big, {0, 0, 0, 255}); });
  ASSERT_EQ(t.Glyphs.size(), 1u);
  EXPECT_EQ(t.Glyphs[0].W, 511);
  EXPECT_TRUE(small.w.rt().paths.large.empty());
}

TEST(PathPaint, GradientFillRecordsItsPaint) {
  Drawn d;
  LinearGradient g;
  g.From = {255, 0, 0, 255};
  g.To = {0, 0, 255, 255};
  const scene::Scene& s = d.frame([&](Painter& p) { p.StrokePathGradient(Path().MoveTo(10, 10).LineTo(50, 10), 4, g); }, 1);
  auto ops = glyphOps(s);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]->Paint, scene::PaintLinear);
  EXPECT_EQ(ops[0]->Rect, (scene::Rect{8, 8, 44, 4}));
  ASSERT_EQ(s.Glyphs.size(), 1u);
  EXPECT_EQ(s.Glyphs[0].Color, (scene::Color{255, 0, 0, 255}));
}

TEST(PathPaint, WavyUnderlineIsAStrokedWave) {
  Window w;
  w.host().scale = 2;
  size_t plain = 0;
  for (bool wavy : {false, true}) {
    w.frame([&](Context& c) {
      Element t = Text(c, "wavy words").FontSize(12).TextColor({0, 0, 0, 255});
      if (wavy) t.WavyUnderline();
      else t.Underline();
    });
    const scene::Scene& s = w.rt().scene;
    size_t fills = 0;
    for (const scene::Op& o : s.Ops) fills += o.Kind == scene::KindFill;
    if (!wavy) {
      plain = s.Glyphs.size();
      EXPECT_GE(fills, 1u) << "the plain underline is a fill";
      continue;
    }
    // The wave replaces the fill with one more mask glyph, beneath the text.
    ASSERT_EQ(s.Glyphs.size(), plain + 1);
    const scene::Glyph& g = s.Glyphs.back();
    float textBottom = 0;
    for (size_t i = 0; i + 1 < s.Glyphs.size(); i++) textBottom = std::max(textBottom, s.Glyphs[i].Y + s.Glyphs[i].H);
    EXPECT_GT(g.W, 50);
    EXPECT_LT(g.H, 12) << "a wave between its centre and 1.5 thicknesses below, plus the stroke";
    EXPECT_GE(g.Y + g.H, textBottom - 4);
  }
}

}  // namespace
}  // namespace ruvo::ui
