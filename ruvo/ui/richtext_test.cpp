#include "ruvo/ui/richtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/inline.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

const Color kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255};

Span run(std::string text) {
  Span s;
  s.Text = std::move(text);
  return s;
}

// One frame of the view; the glyphs of the last glyph operation and the
// fill operations, in order.
struct Painted {
  Window w{300, 100};
  std::vector<scene::Glyph> glyphs;
  std::vector<scene::Op> fills;
  void frame(std::function<void(Context&)> v, float scale = 1) {
    w.host().scale = scale;
    w.frame(std::move(v));
    const scene::Scene& s = w.rt().scene;
    glyphs.clear();
    fills.clear();
    for (const scene::Op& op : s.Ops) {
      if (op.Kind == scene::KindGlyphs) {
        auto r = s.GlyphRange(op.Start, op.End);
        glyphs.assign(r.begin(), r.end());
      }
      // The window's own background is not the text's.
      if (op.Kind == scene::KindFill && !(op.Color == LightTheme().Background)) fills.push_back(op);
    }
  }
};

TEST(RichText, EndsCountRunes) {
  std::vector<text::Span> t = textSpans(std::vector<Span>{run("\u00e9"), run("a"), run("\u4e2d\u6587")});
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].End, 1);
  EXPECT_EQ(t[1].End, 2);
  EXPECT_EQ(t[2].End, 4);
}

TEST(RichText, ColourChangesKeepTheKeyWeightChangesReencode) {
  spanCache c;
  std::vector<Span> spans{run("ab"), run("cd")};
  c.update(spans);
  std::string key = c.key;
  EXPECT_FALSE(c.paints);
  spans[1].Color = kRed;
  c.update(spans);
  EXPECT_EQ(c.key, key);
  EXPECT_TRUE(c.paints);
  spans[1].Weight = 700;
  c.update(spans);
  EXPECT_NE(c.key, key);
}

TEST(RichText, SpansReachLayout) {
  // The test engine advances half the size per rune: a span of size 40
  // widens the paragraph; changing it again relays it out.
  Window w(400, 100);
  float size = 40;
  node* e = nullptr;
  auto view = [&](Context& c) {
    Span big = run("ab");
    big.Size = size;
    e = nodeOf(RichText(c, {run("xy"), big}).FontSize(10));
  };
  w.frame(view);
  EXPECT_EQ(e->tl->Width, 2 * 5 + 2 * 20);
  size = 20;
  w.frame(view);
  EXPECT_EQ(e->tl->Width, 2 * 5 + 2 * 10);
}

TEST(RichText, RunsWalkSpansInVisualOrder) {
  text::Line line;
  auto store = std::make_shared<text::GlyphStore>();
  // Clusters 0..4 at x 0, 5, ...; spans end at 2 and 3; cluster 4 is past
  // the last span.
  for (int i = 0; i < 5; i++) {
    text::Glyph g;
    g.Cluster = i;
    g.X = float(i) * 5;
    g.Advance = 5;
    store->push_back(g);
  }
  line.Glyphs = text::GlyphSlice(store, 0, 5);
  line.X = 100;
  std::vector<Span> spans{run("ab"), run("c")};
  std::vector<text::Span> styles = textSpans(spans);
  spanPaint sp{&spans, &styles};
  struct Run {
    int k, i, j;
    float left, right;
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> got;
  sp.runs(line, [&](int k, int i, int j, float l, float r) { got.push_back({k, i, j, l, r}); });
  EXPECT_EQ(got, (std::vector<Run>{{0, 0, 2, 100, 110}, {1, 2, 3, 110, 115}, {-1, 3, 5, 115, 125}}));
}

TEST(RichText, SpanColoursPerGlyph) {
  Painted p;
  Span red = run("bc");
  red.Color = kRed;
  Span clear = run("d");
  clear.colorSet = true;  // explicitly transparent: keeps its place, no glyph
  p.frame([&](Context& c) { RichText(c, {run("a"), red, clear, run("e")}).FontSize(14).TextColor(kBlack); });
  ASSERT_EQ(p.glyphs.size(), 4u);
  EXPECT_EQ(p.glyphs[0].Color, (scene::Color{0, 0, 0, 255}));
  EXPECT_EQ(p.glyphs[1].Color, (scene::Color{255, 0, 0, 255}));
  EXPECT_EQ(p.glyphs[2].Color, (scene::Color{255, 0, 0, 255}));
  EXPECT_EQ(p.glyphs[3].Color, (scene::Color{0, 0, 0, 255}));
  // "e" stands after the hidden "d": four advances from "a".
  EXPECT_EQ(p.glyphs[3].X - p.glyphs[0].X, 4 * 7.0f);
}

TEST(RichText, SpanDecorations) {
  struct Case {
    std::string name;
    Span s;
    std::vector<scene::Color> want;  // colours of the decoration fills
  };
  Span plain = run("ab");
  plain.Underline = true;
  plain.Color = kBlue;
  Span hidden = plain;
  hidden.decoColorSet = true;  // a transparent decoration colour on purpose
  Span coloured = plain;
  coloured.DecorationColor = kGreen;
  Span both = coloured;
  both.Strikethrough = true;
  Span none = run("ab");
  none.Color = kBlue;
  const Case cases[] = {
      {"the underline takes the text colour", plain, {{0, 0, 255, 255}}},
      {"an explicit transparent decoration colour draws nothing", hidden, {}},
      {"a decoration colour", coloured, {{0, 255, 0, 255}}},
      {"underline then strike-through", both, {{0, 255, 0, 255}, {0, 255, 0, 255}}},
      {"no decoration", none, {}},
  };
  for (const Case& k : cases) {
    Painted p;
    p.frame([&](Context& c) { RichText(c, {run("x"), k.s}).FontSize(14).TextColor(kBlack); });
    std::vector<scene::Color> got;
    for (const scene::Op& op : p.fills) got.push_back(op.Color);
    EXPECT_EQ(got, k.want) << k.name;
    if (!k.want.empty()) {
      // Under the span's two runes only, not under "x".
      EXPECT_NEAR(p.fills[0].Rect.X, 7, 0.01) << k.name;
      EXPECT_NEAR(p.fills[0].Rect.W, 14, 0.01) << k.name;
    }
  }
}

TEST(RichText, SpanBackgrounds) {
  struct Case {
    std::string name;
    float radius, padX, padY;
    // Where the run starts (the text system pads it by PaddingX), and the
    // fill's reach beyond the run's ends.
    float start, dx, dw;
    bool lineBox;
    float py;
  };
  const Case cases[] = {
      {"square: the line box", 0, 0, 0, 7, 0, 0, true, 0},
      {"radius 4 at size 14: 3.08 to each side", 4, 0, 0, 7, -3.08f, 6.16f, false, 0},
      {"a small radius caps the side", 2, 0, 0, 7, -2, 4, false, 0},
      {"padding", 4, 1, 2, 8, -1, 2, false, 2},
  };
  const float scale = 25;
  for (const Case& k : cases) {
    Painted p;
    Span s = run("bc");
    s.Background = kGreen;
    s.Radius = k.radius;
    s.PaddingX = k.padX;
    s.PaddingY = k.padY;
    node* e = nullptr;
    p.frame([&](Context& c) { e = nodeOf(RichText(c, {run("a"), s}).FontSize(14).TextColor(kBlack)); }, scale);
    ASSERT_EQ(p.fills.size(), 1u) << k.name;
    const scene::Rect& r = p.fills[0].Rect;
    // The run follows one rune (7 points) and is 14 points wide.
    EXPECT_NEAR(r.X / scale, k.start + k.dx, 0.02) << k.name;
    EXPECT_NEAR(r.W / scale, 14 + k.dw, 0.04) << k.name;
    if (k.lineBox) {
      EXPECT_NEAR(r.H / scale, e->h, 0.02) << k.name;
      EXPECT_EQ(p.fills[0].Radii, (std::array<float, 4>{0, 0, 0, 0})) << k.name;
    } else {
      EXPECT_NEAR(r.H / scale, 1.32f * 14 + 2 * k.py, 0.04) << k.name;
      EXPECT_NEAR(r.Y / scale, e->tl->Lines[0].Baseline - 0.98f * 14 - k.py, 0.04) << k.name;
      EXPECT_EQ(p.fills[0].Radii[0], k.radius * scale) << k.name;
    }
  }
}

TEST(RichText, SpanShadowsAndOutlines) {
  // Shadows and outlines of their own for some spans: their glyph
  // operations lie under the fill and hold only those spans' glyphs (the
  // text's own shadow for the rest).
  Window w(300, 100);
  Span shadowed = run("bc");
  shadowed.Shadow = {1, 1, 0, kRed};
  Span outlined = run("d");
  outlined.strokeSet = true;
  outlined.strokeWidth = 1;
  outlined.strokeColor = kBlue;
  Span hidden = run("e");
  hidden.colorSet = true;  // no fill: no shadow either
  hidden.Shadow = {1, 1, 0, kRed};
  w.frame([&](Context& c) {
    Text(c, "x").TextShadow(1, 1, 0, kGreen).TextStroke(1, kGreen);  // installs both passes
    RichText(c, {run("a"), shadowed, outlined, hidden}).FontSize(10).TextColor(kBlack);
  });
  const scene::Scene& s = w.rt().scene;
  std::vector<std::vector<scene::Color>> ops;
  for (const scene::Op& op : s.Ops)
    if (op.Kind == scene::KindGlyphs) {
      std::vector<scene::Color> cs;
      for (const scene::Glyph& g : s.GlyphRange(op.Start, op.End)) cs.push_back(g.Color);
      ops.push_back(cs);
    }
  const scene::Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255}, green{0, 255, 0, 255};
  // "x": shadow, outline, fill; the rich text: shadows, outline, fill.
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[3], (std::vector<scene::Color>{red, red}));
  EXPECT_EQ(ops[4], (std::vector<scene::Color>{blue}));
  EXPECT_EQ(ops[5], (std::vector<scene::Color>{black, black, black, black}));
  EXPECT_EQ(ops[0], (std::vector<scene::Color>{green}));
}

TEST(RichText, PainterRichTextAndMeasure) {
  Window w(300, 100);
  std::pair<float, float> drawn, measured;
  std::pair<float, float> context;
  std::vector<Span> spans{run("ab"), run("cd")};
  spans[1].Size = 20;
  spans[1].Color = kRed;
  w.frame([&](Context& c) {
    context = c.MeasureText(0, spans);
    Box(c).Size(100, 50).Draw([&](Painter& p, Rect) {
      measured = p.MeasureText(spans, 0);
      drawn = p.RichText(spans, 5, 5, 0);
    });
  });
  EXPECT_EQ(drawn, measured);
  EXPECT_EQ(drawn, context);
  float base = w.t->h ? LightTheme().FontSize : 0;
  EXPECT_EQ(drawn.first, 2 * (base > 0 ? base : 14) / 2 + 2 * 10);
  // The red span's glyphs are red.
  const scene::Scene& s = w.rt().scene;
  int red = 0;
  for (const scene::Glyph& g : s.Glyphs) red += g.Color == scene::Color{255, 0, 0, 255};
  EXPECT_EQ(red, 2);
}

TEST(RichText, InlineObjectsAreHandedTheirBoxes) {
  Window w(300, 100);
  std::vector<std::pair<int, Rect>> got;
  w.frame([&](Context& c) {
    Span obj = run("\uFFFC");
    obj.ObjectWidth = 20;
    obj.ObjectHeight = 12;
    obj.ObjectDescent = 3;
    obj.BaselineShift = 2;
    RichText(c, {run("ab"), obj}).FontSize(10).DrawObjects([&](Painter&, int cluster, Rect r) {
      got.push_back({cluster, r});
    });
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 2);
  EXPECT_EQ(got[0].second.X, 10);
  EXPECT_EQ(got[0].second.W, 20);
  // Height = object height + shift above the baseline, descent - shift below.
  EXPECT_EQ(got[0].second.H, 15);
}

// ---- inline children ----

TEST(Inline, ParagraphTextAndRanges) {
  Window w(400, 100);
  node *n = nullptr, *bold = nullptr, *hidden = nullptr;
  w.frame([&](Context& c) {
    n = nodeOf(Text(c, "own ")
            .Children([&] {
              bold = nodeOf(Text(c, "bold").Bold());
              hidden = nodeOf(Text(c, "gone").Hidden(true));
            }));
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(n->ls.text, "own bold");
  const nodeEdit* b = bold->sideOf<nodeEdit>();
  const nodeEdit* h = hidden->sideOf<nodeEdit>();
  ASSERT_TRUE(b && h);
  EXPECT_EQ((std::pair{b->runeStart, b->runeEnd}), (std::pair{4, 8}));
  EXPECT_EQ((std::pair{h->runeStart, h->runeEnd}), (std::pair{8, 8}));
  // The runs: the own text, then the bold child's.
  const nodeEdit* ps = n->sideOf<nodeEdit>();
  ASSERT_TRUE(ps);
  ASSERT_EQ(ps->spans.size(), 2u);
  EXPECT_EQ(ps->spans[0].Text, "own ");
  EXPECT_EQ(ps->spans[1].Text, "bold");
  EXPECT_EQ(ps->spans[1].Weight, 700);
}

TEST(Inline, DimmingOfChildren) {
  struct Case {
    std::string name;
    bool disabled, undimmed, themeOff;
    float opacity;
    uint8_t alpha;
  };
  const Case cases[] = {
      {"enabled", false, false, false, 1, 255},
      {"disabled: half", true, false, false, 1, 128},
      {"disabled but undimmed", true, true, false, 1, 255},
      {"disabled, theme without dimming", true, false, true, 1, 255},
      {"disabled at opacity 0.5: a quarter", true, false, false, 0.5f, 64},
  };
  for (const Case& k : cases) {
    Painted p;
    Theme th = LightTheme();
    th.DisableAutoDimming = k.themeOff;
    p.frame([&](Context& c) {
      c.SetTheme(&th);
      Text(c, "go ").TextColor(kBlack).Children([&] {
        Element l = Text(c, "link").TextColor(kBlue).Disabled(k.disabled).DimDisabled(!k.undimmed);
        if (k.opacity < 1) l.Opacity(k.opacity);
      });
    });
    // "go " then "link".
    ASSERT_EQ(p.glyphs.size(), 7u) << k.name;
    EXPECT_EQ(p.glyphs[0].Color.A, 255) << k.name;
    for (size_t i = 3; i < 7; i++) {
      EXPECT_EQ(p.glyphs[i].Color.A, k.alpha) << k.name << " " << i;
      EXPECT_EQ(p.glyphs[i].Color.B, 255) << k.name << " " << i;
    }
  }
}

TEST(Inline, WrappedChildHasTwoFragments) {
  Window w(400, 200);
  node *p = nullptr, *n = nullptr;
  w.frame([&](Context& c) {
    // 14-point text advances 7 per rune: 10 runes per 70-point line.
    p = nodeOf(Text(c, "aaaa ").FontSize(14).Width(70).Children([&] { n = nodeOf(Text(c, "bbbb cccc")); }));
  });
  ASSERT_EQ(n->frags.size(), 2u);
  Rect b{n->x, n->y, n->w, n->h};
  // The box covers both fragments: "bbbb " after "aaaa " on the first
  // line, "cccc" from the start of the second.
  EXPECT_EQ(b.Y, 0);
  EXPECT_EQ(b.X, 0);
  EXPECT_EQ(b.W, 63);  // "bbbb" ends at 63; the space at the break is not selected
  EXPECT_EQ(b.H, p->h);
  EXPECT_EQ(n->frags[0].X, 35);
  EXPECT_EQ(n->frags[1].X, 0);
  EXPECT_GT(n->frags[1].Y, n->frags[0].Y);
  for (const Rect& f : n->frags) {
    EXPECT_GE(f.X, 0);
    EXPECT_GE(f.Y, 0);
    EXPECT_LE(f.X + f.W, b.W + 0.001f);
    EXPECT_LE(f.Y + f.H, b.H + 0.001f);
  }
}

TEST(Inline, AccessibleTextCutsHiddenChildren) {
  Window w(400, 100);
  node* p = nullptr;
  w.frame([&](Context& c) {
    p = nodeOf(Text(c, "a\u00e9 ")
            .Children([&] {
              Text(c, "one ");
              Text(c, "t\u00e9o ").AccessHidden(true);
              Text(c, "three");
            }));
  });
  EXPECT_EQ(accessText(p), "a\u00e9 one three");
}

TEST(Inline, FadedAndOver) {
  Span s = run("x");
  s.Color = Color{10, 20, 30, 200};
  s.Background = Color{1, 2, 3, 101};
  s.Shadow.color = Color{0, 0, 0, 3};
  Span f = faded(s, 0.5f);
  EXPECT_EQ(f.Color.A, 100);
  EXPECT_FALSE(f.colorSet);
  EXPECT_EQ(f.Background.A, 51);  // 50.5 rounds away from zero
  EXPECT_EQ(f.Shadow.color.A, 2);
  EXPECT_TRUE(f.shadowSet);
  Span z = faded(s, 0);
  EXPECT_EQ(z.Color.A, 0);
  EXPECT_TRUE(z.colorSet);  // explicitly transparent now

  Span base;
  base.Font = "Sans";
  base.Color = kRed;
  base.Italic = true;
  base.Background = kGreen;
  base.Radius = 9;
  Span own = run("y");
  own.Underline = true;
  own.Radius = 2;
  Span o = over(own, base);
  EXPECT_EQ(o.Font, "Sans");
  EXPECT_EQ(o.Color, kRed);
  EXPECT_TRUE(o.Italic);
  EXPECT_TRUE(o.Underline);
  EXPECT_EQ(o.Background, kGreen);
  EXPECT_EQ(o.Radius, 2);  // the shape is the span's own
  Span clear = run("z");
  clear.colorSet = true;
  EXPECT_EQ(over(clear, base).Color.A, 0);
}

}  // namespace
}  // namespace ruvo::ui
