#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <limits>
#include <memory>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

TEST(Spans, EncodingOfOneSpan) {
  std::string b = EncodeSpans({Span{.End = 5}});
  ASSERT_EQ(b.size(), 22u);
  EXPECT_EQ(b[0], 5);
  for (size_t i = 1; i < b.size(); i++) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(DecodeSpans(b).size(), 1u);
  EXPECT_TRUE(DecodeSpans(b.substr(0, 21)).empty());
  EXPECT_EQ(EncodeSpans({}), "");
  EXPECT_EQ(EncodeSpans({Span{.End = -4}})[0], 0);
}

TEST(Spans, RoundTripAndBrokenTail) {
  std::vector<Span> in{
      {.End = 300, .Family = "Mono", .Size = 12.5f, .Weight = 700, .Italic = true, .LetterSpacing = 1,
       .SpacingSet = true, .Features = "tnum", .Lang = "ko", .BaselineShift = -2, .PaddingX = 4},
      {.End = 301, .ObjectWidth = 20, .ObjectHeight = 10, .ObjectDescent = 3},
      {.End = 400},
  };
  std::string b = EncodeSpans(in);
  EXPECT_EQ(DecodeSpans(b), in);
  // Cutting into the last span keeps the two before it.
  std::string cut = b.substr(0, b.size() - 3);
  auto got = DecodeSpans(cut);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], in[1]);
  // An integer of eleven continuation bytes is refused.
  EXPECT_TRUE(DecodeSpans(std::string(11, '\x80')).empty());
  // A length past the end is refused.
  EXPECT_TRUE(DecodeSpans(std::string("\x01\x7f", 2)).empty());
}

Params one(std::string text, float width, uint8_t align = 0) {
  Params p;
  p.Text = std::move(text);
  p.Style.Size = 10;
  p.Width = width;
  p.Align = align;
  return p;
}

TEST(Cache, SameParamsSameLayout) {
  auto [sys, eng] = newTestSystem();
  Params p = one("hello world", 100);
  LayoutPtr a = sys->Layout(p);
  uint64_t made = sys->LayoutsMade();
  LayoutPtr b = sys->Layout(p);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sys->LayoutsMade(), made);
  // Shape never looks in the cache.
  LayoutPtr c = sys->Shape(p);
  EXPECT_NE(c, a);
  EXPECT_EQ(sys->LayoutsMade(), made + 1);
}

TEST(Cache, NonFiniteSizeIsTheDefaultSize) {
  auto [sys, eng] = newTestSystem();
  Params p = one("hello", 0);
  p.Style.Size = std::numeric_limits<float>::quiet_NaN();
  LayoutPtr a = sys->Layout(p);
  LayoutPtr b = sys->Layout(p);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sys->CachedLayouts(), 1u);
  p.Style.Size = std::numeric_limits<float>::infinity();
  EXPECT_EQ(sys->Layout(p), a);
  Params d = one("hello", 0);
  d.Style.Size = 0;
  EXPECT_EQ(sys->Layout(d), a);
  EXPECT_FLOAT_EQ(a->Lines[0].Width, 35);  // five runes of half of 14
}

TEST(Cache, ReuseAtWiderWidthMovesLines) {
  auto [sys, eng] = newTestSystem();
  Params p = one("abcdefghijkl", 100, 1);  // natural width 60, centred
  LayoutPtr a = sys->Layout(p);
  ASSERT_EQ(a->Lines.size(), 1u);
  EXPECT_FLOAT_EQ(a->Lines[0].X, 20);
  a->Caret(3);  // fill caret data of the base
  int shapes = eng->shapes;
  uint64_t made = sys->LayoutsMade();
  Params w = p;
  w.Width = 200;
  LayoutPtr b = sys->LayoutFrom(a, w);
  EXPECT_EQ(eng->shapes, shapes);
  EXPECT_EQ(sys->LayoutsMade(), made);
  EXPECT_FLOAT_EQ(b->Lines[0].X, 70);
  for (size_t i = 0; i < b->Lines[0].Glyphs.size(); i++)
    EXPECT_FLOAT_EQ(b->Lines[0].Glyphs[i].X, a->Lines[0].Glyphs[i].X + 50);
  EXPECT_FLOAT_EQ(b->Params.Width, 200);
  // The moved line computes its carets again at its new place.
  EXPECT_FLOAT_EQ(b->Caret(0).x, 70);
  EXPECT_FLOAT_EQ(a->Caret(0).x, 20);
  // Narrower than the natural width: laid out again.
  Params n = p;
  n.Width = 50;
  LayoutPtr c = sys->LayoutFrom(a, n);
  EXPECT_EQ(sys->LayoutsMade(), made + 1);
  EXPECT_GT(c->Lines.size(), 1u);
}

TEST(Cache, ReuseThroughTheUnlimitedEntry) {
  auto [sys, eng] = newTestSystem();
  Params p = one("abc", 0, 2);
  sys->Layout(p);
  uint64_t made = sys->LayoutsMade();
  Params w = p;
  w.Width = 80;
  LayoutPtr b = sys->Layout(w);
  EXPECT_EQ(sys->LayoutsMade(), made);
  EXPECT_FLOAT_EQ(b->Lines[0].X, 65);
}

TEST(Cache, NoReuseAfterWrappingOrWithLineLimit) {
  auto [sys, eng] = newTestSystem();
  Params p = one("aaaa bbbb", 30);
  LayoutPtr a = sys->Layout(p);
  ASSERT_EQ(a->Lines.size(), 2u);
  uint64_t made = sys->LayoutsMade();
  Params w = p;
  w.Width = 300;
  sys->LayoutFrom(a, w);
  EXPECT_EQ(sys->LayoutsMade(), made + 1);

  Params m = one("ab", 100);
  m.MaxLines = 1;
  LayoutPtr b = sys->Layout(m);
  made = sys->LayoutsMade();
  m.Width = 200;
  sys->LayoutFrom(b, m);
  EXPECT_EQ(sys->LayoutsMade(), made + 1);
}

TEST(Cache, IdleEntriesLeaveAfter240Frames) {
  auto [sys, eng] = newTestSystem();
  sys->Layout(one("x", 0));
  for (int i = 0; i < 240; i++) sys->EndFrame();
  EXPECT_EQ(sys->CachedLayouts(), 1u);
  sys->EndFrame();
  EXPECT_EQ(sys->CachedLayouts(), 0u);
  EXPECT_EQ(sys->CachedBytes(), 0);
}

TEST(Cache, HandedOutLayoutOutlivesEviction) {
  auto [sys, eng] = newTestSystem();
  LayoutPtr a = sys->Layout(one("keep me", 0));
  for (int i = 0; i < 300; i++) sys->EndFrame();
  EXPECT_EQ(sys->CachedLayouts(), 0u);
  EXPECT_EQ(a->Lines[0].Glyphs.size(), 7u);
}

// Big layouts with the stub engine (it shapes fast): about 140 bytes a rune.
TEST(Cache, AdmissionOfLargeEntries) {
  auto sys = newSystemWith(newStubEngine());
  std::string big(300000, 'x');  // about 40 MiB
  LayoutPtr l = sys->Layout(one(big, 0));
  EXPECT_EQ(l->Runes.size(), 300000u);
  EXPECT_EQ(sys->CachedLayouts(), 0u);

  // Fill the cache close to the hard limit with entries used this frame.
  std::string nine(70000, 'y');  // about 9.8 MB each: six fit under 64 MiB, seven do not
  for (int i = 0; i < 6; i++) sys->Layout(one(nine + char('a' + i), 0));
  EXPECT_EQ(sys->CachedLayouts(), 6u);
  // A seventh cannot be admitted: nothing idle for 8 frames to evict.
  sys->Layout(one(nine + 'z', 0));
  EXPECT_EQ(sys->CachedLayouts(), 6u);
  for (int i = 0; i < 8; i++) sys->EndFrame();
  // Over the soft budget the idle ones went at frame end.
  EXPECT_EQ(sys->CachedLayouts(), 0u);
  for (int i = 0; i < 6; i++) sys->Layout(one(nine + char('a' + i), 0));
  for (int i = 0; i < 8; i++) {
    sys->Layout(one(nine + char('a' + 5), 0));  // keep the newest in use
  }
  EXPECT_GE(sys->CachedLayouts(), 1u);
  EXPECT_LE(sys->CachedBytes(), int64_t(64) << 20);
}


// A line's glyph store holds every font its glyphs name, as long as the
// layout (or a copy of its lines) lives: with the system and its engine
// gone, each glyph's font is still there and the one it was shaped with.
TEST(Layout, GlyphStoresKeepTheFontsOfTheirGlyphs) {
  struct Case {
    std::string name, text;
    std::vector<Span> spans;
    float width = 0;
    int maxLines = 0;
    bool middle = false;
    uint8_t align = 0;
    float realignTo = 0;  // a wider width the layout is moved to
    size_t fonts = 1;     // distinct fonts among the glyphs
  } cases[] = {
      {.name = "plain", .text = "abc def"},
      {.name = "three fonts in one run",
       .text = "aabbcc",
       .spans = {{.End = 2}, {.End = 4, .Size = 20}, {.End = 6, .Family = "Mono"}},
       .fonts = 3},
      {.name = "both directions",
       .text = "ab \u05d0\u05d1 cd",
       .spans = {{.End = 4, .Size = 12}, {.End = 9, .Size = 16}},
       .fonts = 2},
      {.name = "hyphens at breaks",
       .text = "aa\u00ADbb\u00ADcc",
       .spans = {{.End = 3, .Size = 8}, {.End = 8}},
       .width = 20,
       .fonts = 2},
      {.name = "ellipsis",
       .text = "abcd efgh ijkl",
       .spans = {{.End = 5, .Size = 12}, {.End = 14}},
       .width = 40,
       .maxLines = 1,
       .fonts = 2},
      {.name = "middle ellipsis",
       .text = "abcdefghijklmnop",
       .spans = {{.End = 4, .Size = 12}, {.End = 16, .Size = 8}},
       .width = 60,
       .maxLines = 1,
       .middle = true,
       .fonts = 2},
      {.name = "moved to a wider width",
       .text = "abcd",
       .spans = {{.End = 2, .Size = 12}, {.End = 4}},
       .width = 100,
       .align = 1,
       .realignTo = 200,
       .fonts = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sys, eng] = newTestSystem();
    sys->UseTruncateMiddle();
    Params p = one(c.text, c.width, c.align);
    p.Spans = EncodeSpans(c.spans);
    p.MaxLines = c.maxLines;
    p.TruncateMiddle = c.middle;
    LayoutPtr l = sys->Layout(p);
    if (c.realignTo > 0) {
      Params w = p;
      w.Width = c.realignTo;
      uint64_t made = sys->LayoutsMade();
      LayoutPtr moved = sys->LayoutFrom(l, w);
      ASSERT_EQ(sys->LayoutsMade(), made);  // moved, not laid out again
      ASSERT_NE(moved->Lines[0].X, l->Lines[0].X);
      l = moved;
    }
    // Lines copied out of the layout share its stores.
    auto copied = std::make_shared<Layout>(*l);
    struct seen {
      const Font* font;
      float size;
      std::weak_ptr<const Font> kept;
    };
    std::vector<seen> fonts;
    size_t named = 0;
    for (const Line& ln : l->Lines)
      for (const Glyph& g : ln.Glyphs) {
        if (!g.Font) continue;
        named++;
        const FontPtr& owner = ln.Glyphs.Owner(g.Font);
        ASSERT_EQ(owner.get(), g.Font) << "cluster " << g.Cluster;
        if (std::none_of(fonts.begin(), fonts.end(), [&](const seen& s) { return s.font == g.Font; }))
          fonts.push_back({g.Font, g.Font->Size, owner});
      }
    EXPECT_GT(named, 0u);
    EXPECT_EQ(fonts.size(), c.fonts);
    sys.reset();
    for (const seen& s : fonts) {
      EXPECT_FALSE(s.kept.expired());
      EXPECT_EQ(s.font->Size, s.size);
    }
    // Only the layout and its copy held them.
    l.reset();
    for (const seen& s : fonts) EXPECT_FALSE(s.kept.expired());
    copied.reset();
    for (const seen& s : fonts) EXPECT_TRUE(s.kept.expired());
  }
}

}  // namespace
}  // namespace ruvo::text
