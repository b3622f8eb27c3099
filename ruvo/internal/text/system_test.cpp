/*
 * Checks the text system against small engines whose results can be worked out by hand, then the
 * free helpers beneath it. Most system tests build a private System and look into its caches
 * through systemAccess; one goes through the process-wide system and installs an engine factory
 * for its own duration. An engine is moved into its system, so a test that wants its counters
 * first takes a raw pointer, good as long as that system lives. Many checks compare Generation
 * before and after a call, since remembered glyph entries are valid only while it stands still.
 */
#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <limits>
#include <thread>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

TEST(Stub, MetricsAndShaping) {
  auto sys = newSystemWith(newStubEngine());
  Style s;
  // A style with no size set measures as size 14: ascent 0.8 × 14 = 11.2 and descent 0.2 × 14 =
  // 2.8. LineHeight is a factor on the size, so 1.5 gives 21.
  auto m = sys->Metrics(s);
  EXPECT_FLOAT_EQ(m.ascent, 11.2f);
  EXPECT_FLOAT_EQ(m.descent, 2.8f);
  EXPECT_FLOAT_EQ(m.height, 14.0f);
  s.LineHeight = 1.5f;
  EXPECT_FLOAT_EQ(sys->Metrics(s).height, 21.0f);

  Params p;
  p.Text = "abc";
  p.Style.Size = 10;
  p.Width = 7;  // the stub never wraps
  LayoutPtr l = sys->Layout(p);
  ASSERT_EQ(l->Lines.size(), 1u);
  const Line& ln = l->Lines[0];
  ASSERT_EQ(ln.Glyphs.size(), 3u);
  // Each rune advances half the size, 10 / 2 = 5, so the line is 15 wide and stays whole although
  // only 7 was allowed.
  float xs[] = {0, 5, 10};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(ln.Glyphs[i].X, xs[i]);
    EXPECT_FLOAT_EQ(ln.Glyphs[i].Advance, 5);
    EXPECT_EQ(ln.Glyphs[i].Cluster, int(i));
    EXPECT_EQ(ln.Glyphs[i].Runes, 1);
    EXPECT_FLOAT_EQ(ln.Glyphs[i].Y, 8);  // baseline: ascent 0.8 × 10
  }
  EXPECT_FLOAT_EQ(ln.Width, 15);
  EXPECT_FLOAT_EQ(ln.Height, 10);
}

TEST(Stub, RegisterFontFailsWithoutChange) {
  auto sys = newSystemWith(newStubEngine());
  uint64_t g = sys->Generation();
  base::Error err = sys->RegisterFont("data", "X");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "ruvo: this system has no text engine to add fonts to");
  // A failed registration must not raise the generation, or callers would drop remembered glyph
  // entries that are still good.
  EXPECT_EQ(sys->Generation(), g);
}

TEST(System, FontCacheKeys) {
  auto [sys, eng] = newTestSystem();
  systemAccess a(*sys);
  struct {
    Style x, y;
  } same[] = {
      {Style{.Weight = 0}, Style{.Weight = 400}},
      {Style{.Weight = 1000}, Style{.Weight = 999}},
      {Style{.Size = 0}, Style{.Size = 14}},
      {Style{.Size = -3}, Style{.Size = 14}},
      {Style{.Size = std::numeric_limits<float>::quiet_NaN()}, Style{.Size = 14}},
  };
  for (auto& c : same) EXPECT_EQ(a.font(c.x), a.font(c.y));
  EXPECT_NE(a.font(Style{.Size = 12}), a.font(Style{.Size = 14}));
  EXPECT_EQ(a.font(Style{.Family = "missing"}), nullptr);
}

TEST(System, LanguageAndGeneration) {
  auto [sys, eng] = newTestSystem();
  systemAccess a(*sys);
  Params p;
  p.Text = "x";
  // Fills the layout and font caches first, so the counts below tell which of them a language
  // change empties: layouts go, fonts stay.
  sys->Layout(p);
  a.font(Style{});
  uint64_t g = sys->Generation();
  // The language starts out empty, so this sets nothing new and must not raise the generation.
  sys->SetLanguage("");
  EXPECT_EQ(sys->Generation(), g);
  sys->SetLanguage("de");
  EXPECT_EQ(sys->Generation(), g + 1);
  EXPECT_EQ(sys->CachedLayouts(), 0u);
  EXPECT_GT(a.fontCacheSize(), 0u);
  EXPECT_EQ(sys->Language(), "de");
}

// Keeps the last settings it was given, so a test can see whether and when they reached the
// engine.
class settingsEngine : public testEngine, public uiFamilySetter, public fontRenderer {
 public:
  std::string ui;
  std::vector<std::string> rendering;
  void setUIFamily(const std::string& f) override { ui = f; }
  void setFontRendering(const std::string& a, const std::string& b, const std::string& c) override {
    rendering = {a, b, c};
  }
};

// An engine whose every font lies at one address and draws glyphs the size
// its UI family names: a font made after the family changed stands where
// the one before did.
class reusedFontEngine : public settingsEngine {
 public:
  Font slot;
  int drawn = 0;
  FontPtr font(const Style&) override {
    slot.Size = 14;
    // Aliasing an empty pointer gives a FontPtr that is not null but owns nothing: dropping it
    // leaves slot alone, and the engine has to outlive it.
    return FontPtr(FontPtr{}, &slot);
  }
  bitmap glyph(const FontPtr&, uint32_t, Shade, bool, float, float) override {
    drawn++;
    bitmap b;
    // The image's width alone tells which family was in force when it was drawn: 9 for "Wide", 4
    // otherwise.
    b.w = b.h = ui == "Wide" ? 9 : 4;
    b.pix.assign(size_t(b.w * b.h), 200);
    return b;
  }
};

// A glyph asked for after the UI family changed is the new family's, even
// when its font has the old one's address.
TEST(System, GlyphsOfTheOldUIFamilyGoWithIt) {
  auto e = std::make_unique<reusedFontEngine>();
  reusedFontEngine* raw = e.get();
  auto sys = newSystemWith(std::move(e));
  systemAccess a(*sys);
  FontPtr before = a.font(Style{});
  GlyphImage g = sys->Glyph(before, 7, Shade{}, false, 1, 0);
  EXPECT_EQ(g.W, 4);
  // The same request again must come from the cache, so drawn stays at 1.
  EXPECT_EQ(sys->Glyph(before, 7, Shade{}, false, 1, 0), g);
  EXPECT_EQ(raw->drawn, 1);
  sys->SetUIFamily("Wide");
  FontPtr after = a.font(Style{});
  // Glyph keys hold the font's address. Unless both addresses are equal, the new glyph would miss
  // the cache anyway and the checks below would prove nothing.
  ASSERT_EQ(after.get(), before.get());
  EXPECT_EQ(sys->Glyph(after, 7, Shade{}, false, 1, 0).W, 9);
  EXPECT_EQ(raw->drawn, 2);
}

TEST(System, SettingsBeforeEngineAreHandedOver) {
  auto e = std::make_unique<settingsEngine>();
  settingsEngine* raw = e.get();
  // Good for one call: the engine is moved out of e, and a second call would return a null one.
  setEngineFactory([&]() -> std::pair<std::unique_ptr<engine>, base::Error> {
    return {std::unique_ptr<engine>(std::move(e)), base::Error()};
  });
  System& s = SharedSystem();
  // The shared system makes its engine lazily; settings given before wait.
  s.SetUIFamily("Inter");
  s.SetFontRendering("a", "b", "c");
  // Pending settings do not count as changes. The numbers here are absolute, so they rely on no
  // earlier test in the process having used the shared system.
  EXPECT_EQ(s.Generation(), 0u);
  s.Preload();
  EXPECT_EQ(raw->ui, "Inter");
  EXPECT_EQ(raw->rendering, (std::vector<std::string>{"a", "b", "c"}));
  s.SetUIFamily("Other");
  EXPECT_EQ(s.Generation(), 1u);
  EXPECT_EQ(raw->ui, "Other");
  // Equal values are no change; one differing string of the three, as below, is enough to raise
  // the generation.
  s.SetFontRendering("a", "b", "c");
  EXPECT_EQ(s.Generation(), 1u);
  s.SetFontRendering("a", "b", "d");
  EXPECT_EQ(s.Generation(), 2u);
  EXPECT_EQ(&s, &SharedSystem());
  // The factory refers to this test's local e, so it must be gone before the function returns.
  setEngineFactory(nullptr);
}

TEST(System, FontFamiliesMergeBatches) {
  auto [sys, eng] = newTestSystem();
  eng->system = {{"mono", true, false}, {"Beta", false, false}, {"", false, false}, {"beta", true, false}};
  ASSERT_FALSE(sys->RegisterFont("x", "Mono"));
  auto f = sys->FontFamilies();
  // Names merge without regard to case, and the empty one is dropped. Registered "Mono" replaces
  // the system's "mono", flag included, and comes first; "Beta" and "beta" become one entry with
  // the first spelling, monospaced because one of them was.
  std::vector<FontFamily> want{{"Mono", false, true}, {"Beta", true, false}};
  EXPECT_EQ(f, want);
}

// Reports the font count a test sets and only counts the calls to forget or release, leaving its
// own fonts in place.
class forgettingEngine : public testEngine, public fontForgetter {
 public:
  int count = 0, forgot = 0, released = 0;
  int fontCount() override { return count; }
  void forgetFonts() override { forgot++; }
  void releaseFonts() override { released++; }
};

TEST(System, EndFrameForgetsFontsOverLimit) {
  auto e = std::make_unique<forgettingEngine>();
  auto* raw = e.get();
  auto sys = newSystemWith(std::move(e));
  systemAccess a(*sys);
  Params p;
  p.Text = "abc";
  sys->Layout(p);
  sys->Glyph(a.font(Style{}), 3, 0, false, 1, 0);
  // The limit itself is allowed: 512 fonts keep everything, 513 make the frame's end forget them.
  raw->count = 512;
  sys->EndFrame();
  EXPECT_EQ(raw->forgot, 0);
  EXPECT_EQ(sys->CachedLayouts(), 1u);
  uint64_t g = sys->Generation();
  raw->count = 513;
  sys->EndFrame();
  EXPECT_EQ(raw->forgot, 1);
  // Two frames ended, so two releases: releasing happens under the limit too, unlike forgetting.
  EXPECT_EQ(raw->released, 2);
  EXPECT_EQ(sys->Generation(), g + 1);
  EXPECT_EQ(sys->CachedLayouts(), 0u);
  EXPECT_EQ(a.fontCacheSize(), 0u);
  // Glyph and placement keys hold bare font addresses, which a later font could take over, so
  // these entries must go along with the fonts.
  EXPECT_EQ(a.glyphCacheSize(), 0u);
  EXPECT_EQ(a.placesSize(), 0u);
  EXPECT_EQ(a.marksSize(), 0u);
}

TEST(Helpers, Features) {
  // A tag is four characters packed with the first in the highest byte, and a missing value means
  // 1. The value "x" and the seven-letter tag are dropped without spoiling their neighbours.
  auto f = features("liga=0, tnum, kern=x, toolong=1");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], std::make_pair(uint32_t('l') << 24 | uint32_t('i') << 16 | uint32_t('g') << 8 | 'a', 0u));
  EXPECT_EQ(f[1].second, 1u);
  EXPECT_TRUE(features("").empty());
  // One past the 32-bit maximum is dropped, not wrapped to 0.
  EXPECT_TRUE(features("liga=4294967296").empty());
  EXPECT_EQ(features("liga=4294967295")[0].second, 4294967295u);
}

TEST(Helpers, FamilyListAndGeneric) {
  EXPECT_EQ(familyList(" 'Helvetica Neue' , \"Arial\",, serif "),
            (std::vector<std::string>{"Helvetica Neue", "Arial", "serif"}));
  EXPECT_EQ(generic("UI-Monospace"), "monospace");
  EXPECT_EQ(generic(""), "system-ui");
  EXPECT_EQ(generic("BlinkMacSystemFont"), "system-ui");
  EXPECT_EQ(generic("Arial"), "");
}

TEST(Helpers, AppendUTF16) {
  std::u16string u;
  std::vector<int> idx;
  appendUTF16(u, idx, {U'a', U'\U0001F600', U'b', char32_t(0xD800)});
  EXPECT_EQ(u.size(), 5u);
  // One entry per UTF-16 unit giving its rune, so the pair repeats 1, then a closing entry with
  // the rune count. The test engine's visual reads that last entry to turn the end of a run back
  // into a rune index.
  EXPECT_EQ(idx, (std::vector<int>{0, 1, 1, 2, 3, 4}));
  EXPECT_EQ(u[4], u'\uFFFD');
  // Appended after what is there; out-of-range runes take one unit.
  struct {
    std::vector<char32_t> runes;
    std::u16string units;
    std::vector<int> index;
  } cases[] = {
      {{}, u"x", {7, 0}},
      {{char32_t(0x110000), U'\U0010FFFF'}, u"x\uFFFD\U0010FFFF", {7, 0, 1, 1, 2}},
      {{U'\U00010000', char32_t(0xDFFF), U'\uFFFF'}, u"x\U00010000\uFFFD\uFFFF", {7, 0, 0, 1, 2, 3}},
  };
  for (auto& c : cases) {
    std::u16string got = u"x";
    // The 7 stands for an earlier entry: new ones count this call's runes from 0, whatever the
    // buffers held, and empty input still adds its closing 0.
    std::vector<int> gotIndex{7};
    appendUTF16(got, gotIndex, c.runes);
    EXPECT_EQ(got, c.units);
    EXPECT_EQ(gotIndex, c.index);
  }
}

// Runes of two units past any spare the buffers were sized with: long
// texts of them alone, after long plain text, mixed in and after what the
// buffers held, against a rune-by-rune encoding.
TEST(Helpers, AppendUTF16ManyTwoUnitRunes) {
  auto want = [](std::u16string& units, std::vector<int>& index, const std::vector<char32_t>& runes) {
    for (size_t i = 0; i < runes.size(); i++) {
      char32_t r = runes[i];
      // Replaced before the width test, so an invalid rune takes one unit.
      if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
      if (r > 0xFFFF) {
        // U+1F600 less 0x10000 is 0xF600: the upper bits, 0x3D, give 0xD83D and the low ten,
        // 0x200, give 0xDE00.
        units += char16_t(0xD800 + ((r - 0x10000) >> 10));
        units += char16_t(0xDC00 + ((r - 0x10000) & 0x3FF));
        index.push_back(int(i));
      } else {
        units += char16_t(r);
      }
      index.push_back(int(i));
    }
    index.push_back(int(runes.size()));
  };
  auto repeat = [](std::vector<char32_t> unit, size_t n) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < n; i++) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  // 3500 runes make 4000 units, with all the surplus at the end: room for one unit per rune would
  // run out only halfway through the wide ones.
  std::vector<char32_t> plainThenWide = repeat({U'a'}, 3000);
  for (char32_t r : repeat({U'\U0001F600'}, 500)) plainThenWide.push_back(r);
  const std::vector<char32_t> cases[] = {
      repeat({U'\U0001F600'}, 1),
      repeat({U'\U0001F600'}, 17),
      repeat({U'\U0001F600'}, 1000),
      repeat({U'a', U'\U0001F44D', U'\U0001F3FD', U'\u0645'}, 700),
      repeat({char32_t(0xDFFF), U'\U00010000'}, 300),
      plainThenWide,
  };
  for (size_t k = 0; k < std::size(cases); k++)
    for (bool held : {false, true}) {
      std::u16string got = held ? u"held" : u"", wantUnits = got;
      std::vector<int> gotIndex, wantIndex;
      // Three entries against the four units of "held", so each buffer must be extended from its
      // own length.
      if (held) gotIndex = wantIndex = {9, 9, 9};
      appendUTF16(got, gotIndex, cases[k]);
      want(wantUnits, wantIndex, cases[k]);
      EXPECT_EQ(got, wantUnits) << "case " << k << " held " << held;
      EXPECT_EQ(gotIndex, wantIndex) << "case " << k << " held " << held;
    }
}

TEST(Helpers, LanguageShapes) {
  std::vector<char32_t> ascii{U'a', U'b'}, e{0xE9};
  EXPECT_TRUE(languageShapes(ascii, "tr-TR"));
  EXPECT_FALSE(languageShapes(ascii, "en"));
  EXPECT_FALSE(languageShapes(ascii, ""));
  // Text and language decide together: U+00E9 counts under "ja" but not "fr", while Turkish counts
  // even for plain ASCII.
  EXPECT_TRUE(languageShapes(e, "ja"));
  EXPECT_FALSE(languageShapes(e, "fr"));
  EXPECT_TRUE(writesHan("zh_Hant-TW"));
}

TEST(Helpers, SpanLookup) {
  std::vector<Span> s{{.End = 2}, {.End = 4, .BaselineShift = 3}, {.End = 6, .ObjectWidth = 5}};
  EXPECT_EQ(spanIndex(s, 0), 0);
  // End is exclusive, so 2 already belongs to the second span; past the last span the index is the
  // span count, 3.
  EXPECT_EQ(spanIndex(s, 2), 1);
  EXPECT_EQ(spanIndex(s, 9), 3);
  // The first span covers 1 but sets nothing besides its End, and spanAt gives null for it.
  EXPECT_EQ(spanAt(s, 1), nullptr);
  EXPECT_EQ(spanAt(s, 3), &s[1]);
  EXPECT_EQ(spanAt(s, 5), &s[2]);
  EXPECT_EQ(spanAt(s, 9), nullptr);
}

TEST(Helpers, DeadFontsDrainOnce) {
  deadFonts d;
  int a = 1, b = 2;
  d.add(&a);
  d.add(&b);
  std::vector<void*> got;
  d.releaseDead([&](void* h) { got.push_back(h); });
  EXPECT_EQ(got, (std::vector<void*>{&a, &b}));
  // A second drain must find the queue empty, or a handle would be released twice.
  d.releaseDead([&](void*) { ADD_FAILURE(); });
}

TEST(Helpers, TrackedFontsQueueTheirHandleWhenDropped) {
  nativeFonts nf;
  int handle = 0;
  FontPtr f = nf.track(Font{.Size = 12, .native = &handle});
  FontPtr copy = f;
  f.reset();
  EXPECT_EQ(nf.get().pending(), 0u);
  // The thread holds the last reference, so the handle is queued from there; the join makes sure
  // that has happened before the drain below.
  std::thread([c = std::move(copy)]() mutable { c.reset(); }).join();
  std::vector<void*> got;
  nf.get().releaseDead([&](void* h) { got.push_back(h); });
  EXPECT_EQ(got, (std::vector<void*>{&handle}));
}

TEST(Helpers, Tables) {
  EXPECT_EQ(NumberIndex('0'), 1);
  EXPECT_EQ(NumberIndex('$'), 16);
  EXPECT_EQ(NumberIndex('a'), 0);
  EXPECT_EQ(NumberIndex(0x660), 0);
  EXPECT_FLOAT_EQ(LinearTable()[255], 1.0f);
  EXPECT_FLOAT_EQ(LinearTable()[0], 0.0f);
  // The sRGB curve, not a straight line: ((128/255 + 0.055) / 1.055)^2.4 is about 0.216.
  EXPECT_NEAR(LinearTable()[128], 0.2158605f, 1e-6);
}

}  // namespace
}  // namespace ruvo::text
