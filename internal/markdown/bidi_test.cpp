#include "internal/markdown/bidi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/markdown/render.h"
#include "internal/markdown/selectable.h"
#include "internal/selection/layout.h"
#include "internal/selection/model.h"
#include "internal/theme/fonts.h"
#include "ruvo/ui/glyphs.h"

namespace nadro::markdown {
namespace {

using kit::Win;

const std::string P(kCodePad);
const std::string LRI(kIsolateLTR), FSI(kIsolateFirstStrong), PDI(kIsolateEnd);
const std::string RLO = "\u202E", RLE = "\u202B", RLI = "\u2067", FFFD = "\uFFFD";

// The units one rendering of text hands to its Text callback.
std::vector<TextUnit> rendered(std::string_view text) {
  Win w(600, 400);
  Doc doc = ParseWith(text, false);
  Options o;
  o.Key = "m";
  o.Style = ChatStyle(theme::Default());
  o.Width = 500;
  std::vector<TextUnit> units;
  o.Text = [&units](ui::Context& c, const TextUnit& u) {
    units.push_back(u);
    return ui::Box(c).Size(10, 10);
  };
  w.show([&](ui::Context& c) {
    units.clear();
    Render(c, doc, o);
  });
  return units;
}

std::string joined(const std::vector<ui::Span>& spans) {
  std::string s;
  for (const ui::Span& sp : spans) s += sp.Text;
  return s;
}

// What the drawing shows, and what a copy of the whole unit gives: the
// source as written, controls and all.
TEST(Bidi, CodeAndLinksAreIsolatedAndCopiesKeepTheSource) {
  struct Case {
    const char* what;
    std::string text;
    std::string drawn;
    std::string copied;
  } cases[] = {
      {"an override before inline code", "see " + RLO + "`gnp.exe` now",
       "see " + RLO + P + LRI + "gnp.exe" + PDI + P + " now", "see " + RLO + "gnp.exe now"},
      {"an override inside inline code", "`" + RLO + "gnp.exe`", P + LRI + FFFD + "gnp.exe" + PDI + P,
       RLO + "gnp.exe"},
      {"an override inside a link's text", "[" + RLO + "gnp.exe](https://e.example/f)",
       FSI + FFFD + "gnp.exe" + PDI, RLO + "gnp.exe"},
      {"a link of two runs is one isolate", RLO + "[a **b**](https://e.example/f)",
       RLO + FSI + "a " + "b" + PDI, RLO + "a b"},
      {"right-to-left prose around code", "שלום `run.sh` עולם", "שלום " + P + LRI + "run.sh" + PDI + P + " עולם",
       "שלום run.sh עולם"},
      {"an embedding never closed", RLE + "x `a.b`", RLE + "x " + P + LRI + "a.b" + PDI + P, RLE + "x a.b"},
      // Prose keeps its controls.
      {"an override in prose", "abc " + RLO + "def", "abc " + RLO + "def", "abc " + RLO + "def"},
      // Left-to-right text without controls is drawn as before.
      {"plain text and code", "run `make` [now](https://e.example)", "run " + P + "make" + P + " now",
       "run make now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TextUnit> units = rendered(c.text);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(joined(units[0].Spans), c.drawn);

    Doc doc = ParseWith(c.text, false);
    std::vector<Unit> text = TextUnits(doc, "m", false);
    ASSERT_EQ(text.size(), 1u);
    // Offsets of the drawing and of the selectable text agree.
    EXPECT_EQ(base::utf::RuneCount(text[0].Text), base::utf::RuneCount(c.drawn));
    int n = int(base::utf::RuneCount(text[0].Text));
    EXPECT_EQ(selection::cutRunes(text[0].Text, 0, n, text[0].Pads), c.copied);
  }
}

TEST(Bidi, CopyLinkOfInlineCodeCoversTheCodeAlone) {
  for (std::string text : {std::string("x `gnp.exe`"), RLO + "x `gnp.exe`", "[`gnp.exe`](https://e.example)" + RLO}) {
    SCOPED_TRACE(text);
    std::vector<TextUnit> units = rendered(text);
    ASSERT_EQ(units.size(), 1u);
    const TextUnit& u = units[0];
    std::string drawn = joined(u.Spans);
    const selection::Link* copy = nullptr;
    for (const selection::Link& l : u.Links)
      if (!l.Copy.empty()) copy = &l;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Copy, "gnp.exe");
    EXPECT_EQ(selection::cutRunes(drawn, copy->A, copy->B), "gnp.exe");
  }
}

TEST(Bidi, CodeBlocksDrawTheirControlsAsMarks) {
  std::vector<TextUnit> units = rendered("```\nmv " + RLO + "gnp.exe x\n" + RLI + "ls\n```");
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(joined(units[0].Spans), "mv " + FFFD + "gnp.exe x\n" + FFFD + "ls");
  Doc doc = ParseWith("```\nmv " + RLO + "gnp.exe\n```", false);
  EXPECT_EQ(TextUnits(doc, "m", false)[0].Text, "mv " + RLO + "gnp.exe");
}

TEST(NeutralBidi, EveryControlIsOneMark) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\u202A\u202B\u202C\u202D\u202E", FFFD + FFFD + FFFD + FFFD + FFFD},
      {"\u2066\u2067\u2068\u2069", FFFD + FFFD + FFFD + FFFD},
      {"a\u200Eb\u200Fc\u061Cd", "a" + FFFD + "b" + FFFD + "c" + FFFD + "d"},
      {"\xff" "a", FFFD + "a"},
      {"שלום 👩\u200D💻 \u202F", "שלום 👩\u200D💻 \u202F"},
  };
  for (const Case& c : cases) {
    std::string got = NeutralBidi(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(base::utf::RuneCount(got), base::utf::RuneCount(c.in)) << c.in;
  }
}

// Whether the code points [a, b) of a shaped line stand left to right in
// their stored order.
bool readsInOrder(const std::vector<ui::Glyph>& glyphs, int a, int b) {
  std::vector<float> x(size_t(b - a), -1);
  for (const ui::Glyph& g : glyphs)
    if (g.Cluster >= a && g.Cluster < b) x[size_t(g.Cluster - a)] = g.X;
  for (size_t i = 0; i < x.size(); i++) {
    if (x[i] < 0) return false;
    if (i > 0 && x[i] <= x[i - 1]) return false;
  }
  return true;
}

// The same for the boxes of a wrapped selectable layout.
bool boxesInOrder(const selection::Layout& l, int a, int b) {
  std::vector<float> x(size_t(b - a), -1);
  for (const selection::Line& ln : l.Lines)
    for (const selection::box& bx : ln.boxes)
      for (int i = bx.Start; i < bx.Start + bx.N; i++)
        if (i >= a && i < b) x[size_t(i - a)] = bx.X;
  for (size_t i = 0; i < x.size(); i++) {
    if (x[i] < 0) return false;
    if (i > 0 && x[i] <= x[i - 1]) return false;
  }
  return true;
}

// The code point range of needle in s.
std::pair<int, int> runesOf(std::string_view s, std::string_view needle) {
  size_t at = s.find(needle);
  if (at == std::string_view::npos) return {0, 0};
  int a = int(base::utf::RuneCount(s.substr(0, at)));
  return {a, a + int(base::utf::RuneCount(needle))};
}

// Laid out by the text system with real fonts, a file name in code or a
// link reads in its stored order whatever overrides stand before or in it:
// as one paragraph (the toolkit's rich text) and span by span (the
// selectable layout of the chat).
TEST(BidiLayout, FileNamesKeepTheirVisualOrder) {
  Win w(100, 100);  // the text system of a window
  ASSERT_FALSE(theme::RegisterFonts()) << "scripts/setup puts the fonts in third_party/fonts";
  const Style st = ChatStyle(theme::Default());
  ui::Font mono;
  mono.Family = st.Mono;
  mono.Size = st.Size;

  // The check sees a reversed name: the override applied as written.
  {
    std::string raw = "see " + RLO + "gnp.exe";
    auto [a, b] = runesOf(raw, "gnp.exe");
    EXPECT_FALSE(readsInOrder(ui::Shape(raw, mono), a, b));
    std::string old = "see " + RLO + P + "gnp.exe" + P;  // code between its padding alone
    auto [oa, ob] = runesOf(old, "gnp.exe");
    EXPECT_FALSE(readsInOrder(ui::Shape(old, mono), oa, ob));
  }

  for (std::string text : std::vector<std::string>{
           "see " + RLO + "`gnp.exe` now",
           "`" + RLO + "gnp.exe`",
           RLO + "[gnp.exe](https://e.example/f)",
           "[" + RLO + "gnp.exe](https://e.example/f)",
           RLE + "open `gnp.exe`",
           RLI + "`gnp.exe` " + RLO + "x",
           "שלום " + RLO + " `gnp.exe`",
       }) {
    SCOPED_TRACE(text);
    std::vector<TextUnit> units = rendered(text);
    ASSERT_EQ(units.size(), 1u);
    std::string drawn = joined(units[0].Spans);
    auto [a, b] = runesOf(drawn, "gnp.exe");
    ASSERT_LT(a, b);
    EXPECT_TRUE(readsInOrder(ui::Shape(drawn, mono), a, b));

    selection::systemShaper sh;
    selection::Block blk;
    blk.Spans = units[0].Spans;
    selection::ShapedPtr shaped = selection::Shape(blk, {st.Sans, st.Size, st.LineHeight}, sh);
    EXPECT_TRUE(boxesInOrder(*shaped->Wrap(0), a, b));
  }
}

}  // namespace
}  // namespace nadro::markdown
