/*
 * Runs the Core Text engine on real fonts and checks family lookup, shaping, wrapping, bitmaps and
 * decorations. Many tests share one engine from engineOnce, so fonts, kept typesetters and
 * registered data carry over from one test to the next. Tests that count fonts build an engine of
 * their own, and those that go through the text system hand a new engine to newSystemWith.
 * Expected values are mostly relations, such as equal font pointers or wider advances, and the
 * fast paths are held against full typesetting of the same text.
 */
#include "ruvo/internal/text/coretext_darwin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "compat/coretext/coretext.h"
#include "ruvo/internal/text/ctbind_darwin.h"

namespace ruvo::text {
namespace {

std::vector<char32_t> R(std::u32string_view s) { return {s.begin(), s.end()}; }

// The engine is built on the first call and released from its owning pointer, so it lives as long
// as the process. The cast to coreText gives tests the members the general engine type does not
// have, such as typesetters and wrapFonts.
coreText& engineOnce() {
  static coreText* e = [] {
    auto [eng, err] = newCoreText();
    EXPECT_FALSE(err) << err.Message();
    return static_cast<coreText*>(eng.release());
  }();
  return *e;
}

Style st(std::string family, float size = 14) {
  Style s;
  s.Family = std::move(family);
  s.Size = size;
  return s;
}

// Shapes the one character on its own, with no spans and no width limit. The at calls throw when a
// line, run or glyph is missing, so an empty result fails the test instead of reading past the
// end.
float advanceOf(coreText& e, const Style& s, char32_t r) {
  auto l = e.shapeText({r}, s, {}, 0, false, false);
  return l.at(0).runs.at(0).glyphs.at(0).Advance;
}

TEST(CoreText, ResolvesFamiliesGenericsAndWeights) {
  coreText& e = engineOnce();
  FontPtr ui = e.font(Style{}), mono = e.font(st("monospace")), sans = e.font(st("sans-serif"));
  ASSERT_TRUE(ui && mono && sans);
  EXPECT_EQ(ui->Size, 14);
  EXPECT_GT(ui->Ascent, 10);
  EXPECT_EQ(ui, sans);  // both the system font
  // Equal advances for a narrow and a wide letter show a fixed-pitch font; the next check shows
  // the default family is proportional.
  EXPECT_EQ(advanceOf(e, st("monospace"), 'i'), advanceOf(e, st("monospace"), 'M'));
  EXPECT_NE(advanceOf(e, st(""), 'i'), advanceOf(e, st(""), 'M'));
  // A named family before a generic one; a missing one falls through.
  EXPECT_EQ(e.font(st("Nope, DejaVu Sans Mono")), mono);
  // When no name in the list is found, the lookup ends at the default font rather than at null.
  EXPECT_EQ(e.font(st("Nope, Nada")), ui);
  // serif resolves through the platform's stock serif families.
  EXPECT_NE(e.font(st("serif")), ui);
  // Normalisation: size 0 is 14, weight 0 is 400; LineHeight shares the font.
  Style a = st("DejaVu Sans", 0), b = st("DejaVu Sans", 14);
  b.Weight = 400;
  b.LineHeight = 2;
  EXPECT_EQ(e.font(a), e.font(b));
  Style bold = b;
  bold.Weight = 700;
  EXPECT_NE(e.font(bold), e.font(b));
  EXPECT_GT(advanceOf(e, bold, 'M'), advanceOf(e, b, 'M'));
  // Weights need not be multiples of 100: 450 has a trait value of its own. The tolerance only
  // allows for rounding.
  EXPECT_NEAR(weightTrait(450), 0.115, 1e-12);
  EXPECT_NEAR(weightTrait(999), 0.62, 1e-12);
}

// The fonts the engine holds, as the text system asks at every frame's end
// (it forgets them all past 512): each font once however often it is asked
// for, none once forgotten.
TEST(CoreText, CountsTheFontsItHolds) {
  // An engine of its own, because the shared one already holds fonts from other tests and
  // forgetFonts would drop those too.
  auto [eng, err] = newCoreText();
  ASSERT_FALSE(err) << err.Message();
  auto* e = static_cast<coreText*>(eng.get());
  int start = e->fontCount();
  Style sizes[] = {st("DejaVu Sans", 11), st("DejaVu Sans", 12), st("DejaVu Sans", 13)};
  std::vector<FontPtr> held;
  for (const Style& s : sizes) held.push_back(e->font(s));
  int three = e->fontCount();
  // At least three more, not exactly three, since the engine may hold further fonts on behalf of
  // those asked for.
  EXPECT_GE(three, start + 3);
  // s refers into sizes, so the pointer difference is its index and picks the font held for the
  // same style. Getting the same pointer back shows that the second request loads nothing new.
  for (const Style& s : sizes) EXPECT_EQ(e->font(s), held[&s - sizes]);
  EXPECT_EQ(e->fontCount(), three);
  e->forgetFonts();
  EXPECT_EQ(e->fontCount(), 0);
  e->font(sizes[0]);
  EXPECT_GE(e->fontCount(), 1);
  // One style asked for again cannot bring back more than the three styles did.
  EXPECT_LE(e->fontCount(), three);
}

TEST(CoreText, SyntheticItalicSlantsRuns) {
  coreText& e = engineOnce();
  // Noto Sans CJK has no italic face: runs are slanted.
  Style it = st("Noto Sans CJK JP", 20);
  it.Italic = true;
  auto lines = e.shapeText(R(U"l"), it, {}, 0, false, false);
  ASSERT_EQ(lines.size(), 1u);
  const FontPtr& f = lines[0].runs[0].font;
  ASSERT_TRUE(f);
  // In an affine matrix x becomes a*x + c*y + tx, so a nonzero c shifts points sideways in
  // proportion to their height, which is the slant.
  EXPECT_NE(ct::CTFontGetMatrix(f->native).c, 0);
  // An italic span in an upright paragraph gets the same slant.
  Span sp;
  // A span ends before its End index and starts where the one before it stopped. This one covers
  // the first letter only, and the second keeps the upright style.
  sp.End = 1;
  sp.Italic = true;
  auto l2 = e.shapeText(R(U"ll"), st("Noto Sans CJK JP", 20), {sp}, 0, false, false);
  EXPECT_EQ(l2[0].runs[0].font, f);
  EXPECT_NE(l2[0].runs.back().font, f);
}

TEST(CoreText, ShapesAndWrapsMixedScripts) {
  coreText& e = engineOnce();
  struct {
    std::u32string text;
    float width;
    bool rtl;
  } cases[] = {
      {U"The quick brown fox jumps over the lazy dog again and again.", 120, false},
      {U"مرحبا بالعالم Hello world مرحبا", 80, true},
      {U"漢字と仮名が混じった文を折り返します。", 60, false},
      {U"Smile 😀 and wave 👋🏽 at everyone here", 70, false},
  };
  for (auto& c : cases) {
    e.resetScratch();
    auto runes = R(c.text);
    auto lines = e.shape(runes, st(""), {}, c.width, c.rtl, false);
    ASSERT_GT(lines.size(), 1u) << int(c.text[0]);
    // The lines must tile the text: each starts where the last ended, so no character is dropped
    // or laid out twice.
    int next = 0;
    for (auto& l : lines) {
      EXPECT_EQ(l.start, next);
      next = l.end;
      float w = 0;
      for (auto& r : l.runs)
        for (auto& g : r.glyphs) w += g.Advance;
      // Trailing spaces may hang past the width.
      EXPECT_LT(w, c.width + 20);
    }
    // Line ends count code points, not UTF-16 units. The waving hand with its skin tone is two
    // code points but four UTF-16 units, so an index left unconverted would miss this total.
    EXPECT_EQ(next, int(runes.size()));
  }
  // Right-to-left glyphs are flagged, emoji come from a colour font.
  auto ar = e.shape(R(U"abc مرحبا"), st(""), {}, 0, false, false);
  bool rtl = false;
  for (auto& r : ar[0].runs)
    for (auto& g : r.glyphs) rtl = rtl || g.RTL;
  EXPECT_TRUE(rtl);
  auto em = e.shape(R(U"a😀"), st(""), {}, 0, false, false);
  // The text font has no emoji, so the fallback font starts a second run.
  ASSERT_EQ(em[0].runs.size(), 2u);
  EXPECT_TRUE(em[0].runs[1].font->color);
  EXPECT_FALSE(em[0].runs[0].font->color);
}

// Full typesetting: the same text with one empty span, which keeps no
// typesetter and takes no fast path.
std::vector<shapedLine> fully(coreText& e, const std::vector<char32_t>& r, const Style& s, float w) {
  // The span sets nothing but its end, so the style holds unchanged for the whole text.
  Span all;
  all.End = int(r.size());
  return e.shapeText(r, s, {all}, w, false, false);
}

TEST(CoreText, FastPathsGiveTheLinesOfFullTypesetting) {
  coreText& e = engineOnce();
  const std::u32string corpus[] = {
      U"The quick brown fox jumps over the lazy dog.",
      U"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.",
      U"Short words a b c d e f g h i j k l m n o p",
      U"Supercalifragilisticexpialidocious is long; pneumonoultramicroscopic too.",
      U"Café crème à la française, s'il vous plaît: Ørsted, Ñandú.",
      U"Wrap (brackets) and \"quotes\" and end.",
  };
  Style s = st("DejaVu Sans", 13);
  // Counts the comparisons so that a loop that ran short cannot pass unseen: 6 texts at 5 widths
  // make 30.
  int compared = 0;
  for (const auto& text : corpus)
    for (float w : {40.f, 75.f, 120.f, 200.f, 1000.f}) {
      auto r = R(text);
      e.resetScratch();
      auto fast = e.shape(r, s, {}, w, false, false);  // keeps a typesetter
      auto again = e.shape(r, s, {}, w, false, false);  // wraps from the kept one
      auto full = fully(e, r, s, w);
      EXPECT_TRUE(sameLines(fast, full)) << w;
      EXPECT_TRUE(sameLines(again, full)) << w;
      compared++;
    }
  EXPECT_EQ(compared, 30);
  EXPECT_FALSE(e.wrapFonts[e.ctFont(s)].disagreed);
  // The engine keeps its own tally for this font. Asking for at least 16 checks shows that
  // disagreed is false after real comparisons and not for want of them.
  EXPECT_GE(e.wrapFonts[e.ctFont(s)].checked, 16u);

  for (std::u32string num : {U"0", U"42", U"12,345.67", U"-3.5%", U"$1,000"}) {
    auto r = R(num);
    e.resetScratch();
    auto fast = e.shapeNumber(r, s, {}, 0, false);
    // The number path has to yield a result for each of these strings, so that the comparison
    // below has something to compare.
    ASSERT_FALSE(fast.empty());
    EXPECT_TRUE(sameNumber(fast, fully(e, r, s, 0)));
  }
  EXPECT_FALSE((e.numbers[{e.ctFont(s), false}].disagreed));
}

TEST(CoreText, TypesetterKeptAcrossFramesAndReleased) {
  coreText& e = engineOnce();
  // The shared engine may still keep typesetters from earlier tests, which would upset the count
  // of one below.
  e.releaseShaping();
  auto r = R(U"keep this paragraph");
  Style s = st("DejaVu Sans", 12);
  e.shape(r, s, {}, 50, false, false);
  e.shape(r, s, {}, 80, false, false);
  // The two calls differ only in width, so one typesetter serves both: the wrap width is no part
  // of what it is kept under.
  EXPECT_EQ(e.typesetters.size(), 1u);
  // Nine frame ends with no shaping in between are enough for the engine to let an unused
  // typesetter go.
  for (int i = 0; i < 9; i++) e.endFrame();
  EXPECT_EQ(e.typesetters.size(), 0u);
}

TEST(CoreText, BreakRulesAndObjects) {
  coreText& e = engineOnce();
  Style s = st("DejaVu Sans", 10);
  // The long word fills indices 0 to 19 and the space is index 20. A line that keeps the word
  // whole ends at 21, because the space belongs to the line it follows.
  auto r = R(U"aaaaaaaaaaaaaaaaaaaa bb");
  auto broken = e.shape(r, s, {}, 40, false, false);
  auto whole = e.shape(r, s, {}, 40, false, true);
  EXPECT_LT(broken[0].end, 20);  // inside the long word
  EXPECT_EQ(whole[0].end, 21);   // runs on to the break after it
  // The ends 1, 2 and 3 give each character its own span; the middle one puts an object in place
  // of U+FFFC.
  Span text, obj, rest;
  text.End = 1;
  obj.End = 2;
  obj.ObjectWidth = 20;
  obj.ObjectHeight = 12;
  obj.ObjectDescent = 3;
  rest.End = 3;
  auto lines = e.shape(R(U"x\uFFFCy"), s, {text, obj, rest}, 0, false, false);
  // Glyphs are gathered across runs first, because spans with different attributes may split the
  // line into several runs.
  std::vector<Glyph> gs;
  for (auto& run : lines[0].runs) gs.insert(gs.end(), run.glyphs.begin(), run.glyphs.end());
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_FLOAT_EQ(gs[1].Advance, 20);
  EXPECT_FLOAT_EQ(gs[2].X, gs[1].X + 20);
  // A tab interval from the style's tab stop.
  Style tab = s;
  tab.tabStop = 40;
  auto tl = e.shape(R(U"a\tb"), tab, {}, 0, false, false);
  std::vector<Glyph> tg;
  for (auto& run : tl[0].runs) tg.insert(tg.end(), run.glyphs.begin(), run.glyphs.end());
  ASSERT_EQ(tg.size(), 3u);
  // The letter a is narrower than 40 at size 10, so the tab reaches the first stop and b starts
  // exactly there.
  EXPECT_FLOAT_EQ(tg[2].X, 40);
}

TEST(CoreText, RegisteredDataBecomesAFamily) {
  coreText& e = engineOnce();
  // Empty data and unreadable data are told apart by their messages, and neither adds a family.
  EXPECT_EQ(e.registerFont("", "x").Message(), "ruvo: no font data");
  EXPECT_EQ(e.registerFont("junk", "x").Message(), "ruvo: cannot add font: not a font Core Text reads");
  std::ifstream in("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(e.registerFont(bytes, "My CJK"));
  auto fams = e.appFamilies();
  // The count is exact and the engine is shared, so another test that registers a font on it would
  // change this number.
  EXPECT_EQ(fams.size(), 10u);  // one per face
  for (auto& f : fams) EXPECT_EQ(f.Name, "My CJK");
  // Both the given name (any case) and a face's own family resolve to the data.
  FontPtr given = e.font(st("my cjk", 16)), own = e.font(st("Noto Sans Mono CJK KR", 16));
  ASSERT_TRUE(given && own);
  auto l = e.shapeText(R(U"漢字"), st("My CJK", 16), {}, 0, false, false);
  EXPECT_EQ(l[0].runs[0].font, given);
  // Glyph 0 is the missing-glyph shape in OpenType fonts, so a nonzero ID shows that the
  // registered data has the character.
  EXPECT_NE(l[0].runs[0].glyphs[0].ID, 0u);

  // Through the text system: one family, marked registered.
  auto sys = newSystemWith(std::move(newCoreText().first));
  ASSERT_FALSE(sys->RegisterFont(bytes, "My CJK"));
  int mine = 0;
  for (auto& f : sys->FontFamilies())
    if (f.Name == "My CJK") {
      mine++;
      EXPECT_TRUE(f.Registered);
    }
  // The engine lists one entry per face; the system must merge those of the same name.
  EXPECT_EQ(mine, 1);
}

TEST(CoreText, GlyphBitmapsWithPaddingAndInTheAtlas) {
  coreText& e = engineOnce();
  FontPtr f = e.font(st("DejaVu Sans", 20));
  auto l = e.shapeText(R(U"o 😀"), st("DejaVu Sans", 20), {}, 0, false, false);
  // The letter and the space share the first run, while the emoji lies in the last one with its
  // own font.
  uint32_t o = l[0].runs[0].glyphs[0].ID, space = l[0].runs[0].glyphs[1].ID;
  // A space has no ink, so its bitmap holds no pixels at all.
  EXPECT_TRUE(e.glyph(f, space, 0, false, 2, 0).pix.empty());
  for (Shade shade : {Shade(5), Shade(4)}) {
    int p = shade == 4 ? 2 : 1;
    bitmap b = e.glyph(f, o, shade, false, 2, 0.25f);
    ASSERT_GT(b.w, 2 * p);
    ASSERT_EQ(b.pix.size(), size_t(b.w * b.h));
    auto at = [&](int x, int y) { return b.pix[size_t(y * b.w + x)]; };
    int edge = 0, inner = 0;
    for (int y = 0; y < b.h; y++)
      for (int x = 0; x < b.w; x++) {
        // The ring that must stay blank is p - 1 pixels wide. For shade 4, p is 2, so row 0,
        // column 0 and the last row and column hold no ink; for shade 5, p is 1 and no pixel
        // counts as edge.
        bool pad = x < p - 1 || y < p - 1 || x >= b.w - p + 1 || y >= b.h - p + 1;
        (pad ? edge : inner) += at(x, y) != 0;
      }
    EXPECT_EQ(edge, 0) << int(shade);
    EXPECT_GT(inner, 50);
    EXPECT_LT(b.top, 0);  // above the baseline
  }
  FontPtr ef = l[0].runs.back().font;
  bitmap eb = e.glyph(ef, l[0].runs.back().glyphs[0].ID, 0, false, 1, 0);
  EXPECT_TRUE(eb.color);
  // Colour bitmaps take four bytes a pixel, where the masks above take one.
  EXPECT_EQ(eb.pix.size(), size_t(eb.w * eb.h * 4));

  // Through the text system into the atlases.
  auto sys = newSystemWith(std::move(newCoreText().first));
  FontPtr sf = sys->FontOf(st("DejaVu Sans", 20));
  // The ID was shaped by another engine, but glyph IDs are indices into the font itself, so it
  // holds for the same face here.
  GlyphImage img = sys->Glyph(sf, o, 5, false, 2, 0);
  EXPECT_TRUE(img.OK);
  EXPECT_FALSE(img.Colored);
  EXPECT_GE(img.W, 10);
  Params ep;
  ep.Text = "😀";
  auto esys = sys->Layout(ep);
  ASSERT_EQ(esys->Lines.size(), 1u);
  const Glyph& eg = esys->Lines[0].Glyphs[0];
  GlyphImage cimg = sys->Glyph(esys->Lines[0].Glyphs.Owner(eg.Font), eg.ID, 0, false, 1, 0);
  EXPECT_TRUE(cimg.OK);
  EXPECT_TRUE(cimg.Colored);
}

TEST(CoreText, DecorationsSkipDescenders) {
  coreText& e = engineOnce();
  auto sys = newSystemWith(std::move(newCoreText().first));
  Params gp;
  gp.Text = "gap";
  gp.Style = st("DejaVu Sans", 20);
  auto l = sys->Layout(gp);
  ASSERT_EQ(l->Lines.size(), 1u);
  auto under = sys->Decorate(l, 0, 0, 3, 0, 0, 0, 1, LineStyle{});
  auto through = sys->Decorate(l, 0, 0, 3, 1, 0, 0, 1, LineStyle{});
  EXPECT_GE(under.size(), 2u);  // cut around g and p
  ASSERT_EQ(through.size(), 1u);
  // Y grows downwards, so the smaller Top is the higher stroke.
  EXPECT_LT(through[0].Top, under[0].Top);  // above the underline
  auto [m, t] = e.ctUnderline(e.font(st("DejaVu Sans", 20)).get());
  EXPECT_GT(m, 0);
  EXPECT_GT(t, 0);
}

// When FreeType or fontconfig cannot start, the text system says so once
// and lays text out with the stub engine.
TEST(CoreTextStart, FallsBackToTheStubWhenTheLayerCannotStart) {
  for (const char* lib : {"freetype", "fontconfig"}) {
    compat::coretext::FailStartForTest(lib);
    // With no engine passed in, the system has to start one itself. The capture below begins after
    // this line, so the message must come from the first Layout.
    auto sys = newSystemWith(nullptr);
    ::testing::internal::CaptureStderr();
    Params p;
    p.Text = "abc";
    p.Style.Size = 10;
    auto l = sys->Layout(p);
    std::string log = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // logged before this text.
    EXPECT_EQ(log.rfind("ruvo: cannot load ", 0), 0u) << log;
    EXPECT_NE(log.find("CoreText.framework/CoreText"), std::string::npos) << log;
    EXPECT_NE(log.find(": text will not show\n"), std::string::npos) << log;
    ASSERT_EQ(l->Lines.size(), 1u);
    ASSERT_EQ(l->Lines[0].Glyphs.size(), 3u);
    // Two glyphs come before the third and take 10 at size 10, so the stub advances by half the
    // size.
    EXPECT_EQ(l->Lines[0].Glyphs[2].X, 10);
    EXPECT_EQ(sys->RegisterFont("x", "y").Message(), "ruvo: this system has no text engine to add fonts to");
  }
  // The forced failure outlasts the systems built above, so it is lifted here and a new engine
  // must start again.
  compat::coretext::FailStartForTest("");
  auto [eng, err] = newCoreText();
  EXPECT_FALSE(err);
}

}  // namespace
}  // namespace ruvo::text
