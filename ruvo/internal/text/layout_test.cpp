#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <limits>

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

}  // namespace
}  // namespace ruvo::text
