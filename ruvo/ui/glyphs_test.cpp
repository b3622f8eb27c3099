#include "ruvo/ui/glyphs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

const Color kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

Font mono(float size, bool thick = false) {
  Font f;
  f.Family = "Mono";
  f.Size = size;
  f.Thicken = thick;
  return f;
}

// A window over the test font engine whose one box runs draw, and the
// glyphs of each glyph operation of the frame.
struct GlyphWindow {
  std::pair<std::unique_ptr<text::System>, text::testEngine*> sys = text::newTestSystem();
  std::function<void(Painter&)> draw;
  float opacity = 1;
  std::unique_ptr<Tester> t;
  explicit GlyphWindow(bool joins = false) {
    sys.second->joins = joins;
    t = NewTester(
        [this](Context& c) {
          Box(c).Size(200, 50).Opacity(opacity).Draw([this](Painter& p, Rect) {
            if (draw) draw(p);
          });
        },
        300, 200, sys.first.get());
  }
  std::vector<std::vector<scene::Glyph>> frame(std::function<void(Painter&)> d) {
    draw = std::move(d);
    t->Frame();
    return glyphOpsOf(enginePeer(*t).facts().scene);
  }
  std::vector<Glyph> shape(std::string_view s, const Font& f = mono(10)) {
    return shapeWith(*sys.first, s, f);
  }
};

TEST(Glyphs, ShapeCarriesClustersDirectionAndFontFlags) {
  GlyphWindow w;
  EXPECT_TRUE(w.shape("").empty());

  // The test engine advances half the size per rune; "ffi" is one glyph of
  // three runes; Hebrew runs right to left.
  std::vector<Glyph> g = w.shape("a ffi b");
  ASSERT_EQ(g.size(), 5u);
  struct Want {
    int cluster;
    float x, advance;
    uint32_t id;
  };
  const Want want[] = {{0, 0, 5, 'a'}, {1, 5, 5, ' '}, {2, 10, 15, 0xFB03}, {5, 25, 5, ' '}, {6, 30, 5, 'b'}};
  for (size_t i = 0; i < g.size(); i++) {
    EXPECT_EQ(g[i].Cluster, want[i].cluster) << i;
    EXPECT_EQ(g[i].X, want[i].x) << i;
    EXPECT_EQ(g[i].Advance, want[i].advance) << i;
    EXPECT_EQ(g[i].id, want[i].id) << i;
    EXPECT_FALSE(g[i].RTL) << i;
    EXPECT_TRUE(g[i].font) << i;
  }

  std::vector<Glyph> h = w.shape("ab \u05d0\u05d1", mono(10, true));
  ASSERT_EQ(h.size(), 5u);
  EXPECT_FALSE(h[0].RTL);
  EXPECT_TRUE(h[3].RTL);
  EXPECT_TRUE(h[4].RTL);
  // Visual order: the second Hebrew letter is drawn first.
  EXPECT_EQ(h[3].Cluster, 4);
  EXPECT_EQ(h[4].Cluster, 3);
  for (const Glyph& x : h) {
    EXPECT_TRUE(x.thick);
    EXPECT_FALSE(x.flat);
  }
}

// Shaped glyphs hold their font: the layout they came from and the system
// that made it gone, the font is still there.
TEST(Glyphs, ShapedGlyphsKeepTheirFontPastTheSystem) {
  auto sys = text::newTestSystem().first;
  std::vector<Glyph> g = shapeWith(*sys, "ab\ncd", mono(12));
  ASSERT_GE(g.size(), 4u);
  std::weak_ptr<const text::Font> kept = g[0].font;
  sys.reset();
  ASSERT_FALSE(kept.expired());
  for (const Glyph& x : g) {
    ASSERT_EQ(x.font, g[0].font);
    EXPECT_EQ(x.font->Size, 12);
  }
  g.clear();
  EXPECT_TRUE(kept.expired());
}

TEST(Glyphs, MetricsAreNaturalWhateverTheLineHeight) {
  GlyphWindow w;
  // The test fonts have ascent 0.8 and descent 0.2 of the size, no gap; a
  // line height of the font must not turn into a gap.
  for (float lh : {0.0f, 0.5f, 3.0f}) {
    Font f = mono(20);
    f.LineHeight = lh;
    EXPECT_EQ(metricsWith(*w.sys.first, f), (FontMetrics{16, 4, 0})) << lh;
  }
}

TEST(Glyphs, ColourLevelsAlphaAndVariants) {
  struct Case {
    std::string name;
    Color c;
    float opacity;
    bool thick, flat;
    uint8_t alpha;
  };
  const Case cases[] = {
      {"black", kBlack, 1, false, false, 255},
      {"white", kWhite, 1, false, false, 255},
      {"transparent keeps its glyphs", Color{0, 0, 0, 0}, 1, false, false, 0},
      {"opacity 0.5", kBlack, 0.5f, false, false, 128},
      {"thickened", kWhite, 1, true, false, 255},
      {"flat", kWhite, 1, false, true, 255},
  };
  for (const Case& k : cases) {
    GlyphWindow w;
    w.opacity = k.opacity;
    Font f = mono(10);
    f.Thicken = k.thick;
    f.Antialiased = k.flat;
    std::vector<Glyph> g = w.shape("ab", f);
    auto ops = w.frame([&](Painter& p) { p.Glyphs(g, 0, 20, k.c); });
    ASSERT_EQ(ops.size(), 1u) << k.name;
    ASSERT_EQ(ops[0].size(), 2u) << k.name;
    for (const scene::Glyph& sg : ops[0]) {
      EXPECT_EQ(sg.Color.A, k.alpha) << k.name;
      EXPECT_EQ(sg.Color.R, k.c.R) << k.name;
    }
    // Glyphs land on the snapped baseline at their pens.
    EXPECT_EQ(ops[0][0].Y, 20 - float('a')) << k.name;
    EXPECT_EQ(ops[0][1].X - ops[0][0].X, 5.0f) << k.name;
  }
}

TEST(Glyphs, VariantFollowsLevelThickAndFlat) {
  // The variant a glyph is asked for shows in which atlas image it gets (a
  // "shaded" test font keeps levels 0 to 3 and the flat variant apart; not
  // thickening, it draws the thickened variant as level 3).
  struct Draw {
    Color c;
    bool thick, flat;
  };
  struct Case {
    std::string name;
    Draw a, b;
    bool same;
  };
  const Case cases[] = {
      {"black and white differ", {kBlack, false, false}, {kWhite, false, false}, false},
      {"grey 128 and grey 140 share level 1",
       {Color{128, 128, 128, 255}, false, false},
       {Color{140, 140, 140, 255}, false, false},
       true},
      {"thickened ignores the colour", {kBlack, true, false}, {kWhite, true, false}, true},
      {"flat is its own variant", {kWhite, false, true}, {kWhite, false, false}, false},
      {"thickened wins over flat", {kBlack, true, true}, {kWhite, true, false}, true},
  };
  for (const Case& k : cases) {
    GlyphWindow w;
    auto glyphs = [&](const Draw& d) {
      Font f = mono(10);
      f.Family = "shaded";
      f.Thicken = d.thick;
      f.Antialiased = d.flat;
      return w.shape("a", f);
    };
    std::vector<Glyph> ga = glyphs(k.a), gb = glyphs(k.b);
    auto ops = w.frame([&](Painter& p) {
      p.Glyphs(ga, 0, 20, k.a.c);
      p.Glyphs(gb, 0, 40, k.b.c);
    });
    ASSERT_EQ(ops.size(), 2u) << k.name;
    bool same = ops[0][0].U == ops[1][0].U && ops[0][0].V == ops[1][0].V;
    EXPECT_EQ(same, k.same) << k.name;
  }
  EXPECT_EQ(colorLevel(kBlack), 0);
  EXPECT_EQ(colorLevel(kWhite), 3);
  EXPECT_EQ(colorLevel(Color{128, 128, 128, 255}), 1);
}

TEST(Glyphs, CullingAgainstTheClip) {
  struct Case {
    std::string name;
    float x;
    float rotate;
    size_t glyphs;
  };
  // The window is 300 points wide; a glyph starting at or past it is out,
  // one whose size plus advance ends before 0 is out.
  const Case cases[] = {
      {"inside", 0, 0, 3},
      {"far right", 400, 0, 0},
      {"straddling the right edge", 291, 0, 2},
      {"far left", -100, 0, 0},
      {"left but within size plus advance", -24, 0, 1},
      {"rotated: nothing culled", 400, 30, 3},
  };
  for (const Case& k : cases) {
    GlyphWindow w;
    std::vector<Glyph> g = w.shape("abc");
    auto ops = w.frame([&](Painter& p) {
      p.Transform(Rotation(k.rotate), 0, 0, [&] { p.Glyphs(g, k.x, 20, kBlack); });
    });
    size_t n = ops.empty() ? 0 : ops[0].size();
    EXPECT_EQ(n, k.glyphs) << k.name;
    // No glyph: no operation at all.
    if (k.glyphs == 0) {
      EXPECT_TRUE(ops.empty()) << k.name;
    }
  }
}

TEST(Glyphs, RunsJoinIntoOneImageWhenTheEngineJoins) {
  GlyphWindow w(true);
  std::vector<Glyph> g = w.shape("abc");
  auto ops = w.frame([&](Painter& p) { p.Glyphs(g, 0, 20, kBlack); });
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].size(), 1u);
}

TEST(Glyphs, TextLineColoursEachClusterAndSkipsLaterLines) {
  GlyphWindow w;
  text::Params p;
  p.Text = "abc\nde";
  p.Style.Family = "Mono";
  p.Style.Size = 10;
  text::LayoutPtr l = w.sys.first->Layout(p);
  std::vector<int> asked;
  auto ops = w.frame([&](Painter& pa) {
    pa.TextLine(
        l,
        [&](int cluster) {
          asked.push_back(cluster);
          return cluster == 1 ? Color{255, 0, 0, 255} : kBlack;
        },
        10, 20);
    pa.TextLine(nullptr, [](int) { return kBlack; }, 0, 0);
  });
  ASSERT_EQ(ops.size(), 1u);
  // Only the first line; the line feed has no image.
  ASSERT_EQ(ops[0].size(), 3u);
  EXPECT_EQ(ops[0][0].Color, (scene::Color{0, 0, 0, 255}));
  EXPECT_EQ(ops[0][1].Color, (scene::Color{255, 0, 0, 255}));
  EXPECT_EQ(ops[0][2].Color, (scene::Color{0, 0, 0, 255}));
  ASSERT_GE(asked.size(), 3u) << "each drawn cluster's colour is asked for";
  for (int c : asked) EXPECT_LT(c, 4);
}

TEST(Glyphs, VisibleUnderAScaleIsHalfTheClip) {
  GlyphWindow w;
  Rect plain, scaled;
  w.frame([&](Painter& p) {
    p.Clip({10, 10, 100, 40}, 0, [&] {
      plain = p.Visible();
      p.Transform(Scaling(2, 2), 0, 0, [&] { scaled = p.Visible(); });
    });
  });
  EXPECT_EQ(plain, (Rect{10, 10, 100, 40}));
  EXPECT_EQ(scaled, (Rect{5, 5, 50, 20}));
}

// Glyph images are remembered from frame to frame: a glyph painted again is
// neither drawn again nor looked up, its image stays in the atlas while it
// is painted, and an atlas that made room (moving or dropping images) is
// looked up afresh.
TEST(Glyphs, ImagesRememberedAcrossFramesFollowTheAtlas) {
  // Small squares (the test engine's glyph g is g by g), and big ones that
  // overflow the atlas.
  auto squares = [](GlyphWindow& w, uint32_t from, uint32_t to) {
    std::vector<Glyph> gs = w.shape("a");
    std::vector<Glyph> out;
    float x = 0;
    for (uint32_t id = from; id < to; id++) {
      Glyph g = gs.at(0);
      g.id = id;
      g.X = x;
      x += 8;
      out.push_back(g);
    }
    return out;
  };
  // The glyphs a window of its own, remembering nothing, paints now with the
  // same text system.
  auto fresh = [](GlyphWindow& w, const std::function<void(Painter&)>& d) {
    auto t = NewTester(
        [&](Context& c) { Box(c).Size(200, 50).Draw([&](Painter& p, Rect) { d(p); }); }, 300, 200, w.sys.first.get());
    t->Frame();
    return glyphOpsOf(enginePeer(*t).facts().scene);
  };
  struct Case {
    const char* name;
    // Between the first frame and the second: the text system's own frame.
    std::function<void(GlyphWindow&)> between;
    // The second frame paints the big squares too, overflowing the atlas.
    bool overflow;
    int drawnAgain;  // images of the small squares drawn again
  };
  const Case cases[] = {
      {"nothing changed", [](GlyphWindow&) {}, false, 0},
      {"the atlas made room without them: they were dropped",
       [&](GlyphWindow& w) {
         text::System& sys = *w.sys.first;
         sys.BeginFrame();
         for (const Glyph& g : squares(w, 100, 160))
           if (!sys.Full()) sys.Glyph(g.font, g.id, 0, false, 2, 0);
         ASSERT_TRUE(sys.Full());
         sys.MakeRoom();
         sys.EndFrame();
       },
       false, 1},
      // Painted in the frame that made room: kept (and moved), as a look-up
      // would have kept them.
      {"the atlas made room in their frame", [](GlyphWindow&) {}, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GlyphWindow w;
    const std::vector<Glyph> small = squares(w, 5, 10);
    auto paintSmall = [&](Painter& p) { p.Glyphs(small, 10, 20, kBlack); };
    auto first = w.frame(paintSmall);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].size(), small.size());
    std::map<uint32_t, int> before = w.sys.second->drawn;
    k.between(w);
    std::vector<Glyph> big = squares(w, 100, 160);
    std::function<void(Painter&)> second = paintSmall;
    if (k.overflow)
      second = [&](Painter& p) {
        p.Glyphs(small, 10, 20, kBlack);
        p.Glyphs(big, 10, 40, kBlack);
      };
    auto got = w.frame(second);
    ASSERT_FALSE(got.empty());
    for (uint32_t id = 5; id < 10; id++) EXPECT_EQ(w.sys.second->drawn[id] - before[id], k.drawnAgain) << "glyph " << id;
    if (k.overflow) {
      ASSERT_GE(enginePeer(*w.t).facts().paints, 3u) << "the atlas did not overflow";
    }
    // What the text system holds now, at the places it holds it.
    auto want = fresh(w, second);
    EXPECT_EQ(got, want);
    if (!k.overflow && k.drawnAgain == 0) {
      EXPECT_EQ(got, first);
    }
  }
}

}  // namespace
}  // namespace ruvo::ui
