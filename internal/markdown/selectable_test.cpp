#include "internal/markdown/selectable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/markdown/diagrams_test_fixture.h"
#include "internal/selection/fake_shaper_test.h"

namespace nadro::markdown {
namespace {

using kit::Win;
namespace platform = ruvo::platform;
namespace keys = ruvo::platform::keys;
using platform::ModCommand;
constexpr platform::Key kKeyC = keys::A + 2;

const std::string T(kCodePad);  // the padding drawn around inline code

TEST(TextUnits, OnePerTextBlockKeyedByNesting) {
  struct Case {
    const char* text;
    bool cells;
    std::vector<Unit> want;
  } cases[] = {
      // The padding on each side of the code is marked: offsets 2 and 7.
      {"a `code` b", true, {{"K.0", "a " + T + "code" + T + " b", "", {2, 7}}}},
      {"# Title\n\npara", true, {{"K.0", "Title", ""}, {"K.1", "para", ""}}},
      // Block 0 of item 1 of the top-level list 0.
      {"- a\n- b\n\n  c", true, {{"K.0.0.0", "a", ""}, {"K.0.1.0", "b", ""}, {"K.0.1.1", "c", ""}}},
      {"> q\n>\n> - i", true, {{"K.0.0", "q", ""}, {"K.0.1.0.0", "i", ""}}},
      {"```\nx = 1\n```\n\n$$\n\\alpha\n$$", true, {{"K.0", "x = 1", ""}, {"K.1", "\\alpha", ""}}},
      {"---\n\n![alt](p.png)\n\n```mermaid\ngraph\n```", true, {}},
      // A missing header cell is an empty unit; rows are lines of tab-separated cells.
      {"|a|b|\n|-|-|\n|c|d|e|",
       true,
       {{"K.0.h0", "a", ""},
        {"K.0.h1", "b", "\t"},
        {"K.0.h2", "", "\t"},
        {"K.0.r0.0", "c", "\n"},
        {"K.0.r0.1", "d", "\t"},
        {"K.0.r0.2", "e", "\t"}}},
      {"|a|\n|-|\n|`c`|", false, {}},
      {"|`a`|\n|-|\n|x `é`|",
       true,
       {{"K.0.h0", T + "a" + T, "", {0, 2}}, {"K.0.r0.0", "x " + T + "é" + T, "\n", {2, 4}}}},
  };
  for (const auto& tc : cases) EXPECT_EQ(TextUnits(ParseWith(tc.text, false), "K", tc.cells), tc.want) << tc.text;
}

TEST(TextUnits, DeepNestingIsWalked) {
  Doc d = ParseWith(std::string(80, '>') + " deep", false);
  auto units = TextUnits(d, "K", true);
  ASSERT_EQ(units.size(), 1u);
  // The quote markers past the cap are text.
  EXPECT_EQ(units[0].Text, std::string(16, '>') + " deep");
  // The parser caps containers at 64: 64 quotes and the paragraph.
  std::string key = "K";
  for (int i = 0; i < 65; i++) key += ".0";
  EXPECT_EQ(units[0].Key, key);
}

TEST(JoinUnits, SeparatorsAndBasesInCodePoints) {
  auto j = JoinUnits(TextUnits(ParseWith("x `y`\n\n|a|b|\n|-|-|\n|c|", false), "K", true));
  std::string want = "x " + T + "y" + T + "\n\na\tb\nc\t";
  EXPECT_EQ(j.Text.Text, want);
  EXPECT_EQ(j.Text.Runes, 13);
  EXPECT_EQ(j.Text.Bases, (std::vector<int>{0, 7, 9, 11, 13}));
  EXPECT_EQ(j.Bases.at("K.1.r0.1"), 13);
  // The pads at their places in the row.
  EXPECT_EQ(j.Text.Pads, (std::vector<int>{2, 4}));
  auto later = JoinUnits(TextUnits(ParseWith("a\n\n`b` `c`", false), "K", true));
  EXPECT_EQ(later.Text.Pads, (std::vector<int>{3, 5, 7, 9}));
  // A later unit of the same key wins in the map.
  auto dup = JoinUnits({{"k", "ab", ""}, {"k", "c", ""}});
  EXPECT_EQ(dup.Bases.at("k"), 4);
  EXPECT_EQ(dup.Text.Text, "ab\n\nc");
}

TEST(TableWidths, MinimumsGrowBySharesUpToTheirMaximum) {
  struct Case {
    std::vector<float> min, max;
    float avail;
    std::vector<float> want;
  } cases[] = {
      {{30, 40}, {50, 100}, 100, {45, 55}},
      // The first column stops at its maximum; the second takes the rest.
      {{30, 40}, {35, 100}, 100, {35, 65}},
      // Every column at its maximum: the rest is spread evenly.
      {{30, 40}, {30, 40}, 100, {45, 55}},
      // Minimums that do not fit stay (the table scrolls).
      {{30, 40}, {60, 60}, 50, {30, 40}},
  };
  for (const auto& tc : cases) {
    auto got = tableWidths(tc.min, tc.max, tc.avail);
    ASSERT_EQ(got.size(), tc.want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], tc.want[i], 1e-3) << tc.avail << " col " << i;
  }
}

// A window rendering one document with a recording Text callback.
struct UnitPage {
  Win w{600, 800};
  Doc doc;
  Options opts;
  std::vector<TextUnit> units;
  std::vector<ui::Rect> sideways;

  UnitPage(std::string_view text, std::optional<Style> style = std::nullopt, float width = 500)
      : doc(ParseWith(text, false)) {
    opts.Key = "m";
    opts.Style = style;
    opts.Width = width;
    opts.TextCells = true;
    opts.Text = [this](ui::Context& c, const TextUnit& u) {
      units.push_back(u);
      return ui::Box(c).Size(10, 10);
    };
    opts.Extent = [](const TextUnit& u) {
      float n = 0;
      for (const auto& s : u.Spans) n += float(base::utf::RuneCount(s.Text));
      return std::pair<float, float>{n * 5, n * 10};
    };
    opts.Sideways = [this](const ui::Element& e) { sideways.push_back(e.Bounds()); };
    w.show([this](ui::Context& c) {
      units.clear();
      sideways.clear();
      Render(c, doc, opts);
    });
  }
  const TextUnit& unit(const std::string& key) {
    for (const auto& u : units)
      if (u.Key == key) return u;
    ADD_FAILURE() << "no unit " << key;
    static TextUnit none;
    return none;
  }
};

TEST(SelectableRoute, WeightsLinksAndCopyLinks) {
  const theme::Theme& th = theme::Default();
  Style s = ChatStyle(th);
  UnitPage p("## [a **b**](https://e.com/x) and `cd`\n\n|**h** x|\n|-|\n|**s** y|");
  const TextUnit& h = p.unit("m.0");
  // Heading 2 is 700: spans without a weight of their own get 600; the
  // strong run keeps its own.
  ASSERT_EQ(h.Spans.size(), 4u);
  EXPECT_EQ(h.Spans[0].Weight, 600);
  EXPECT_EQ(h.Spans[1].Weight, 500);
  EXPECT_EQ(h.Size, 16);
  EXPECT_EQ(h.Font, s.Sans);
  // A link made of two runs is one link; its strong run takes the link colour.
  EXPECT_EQ(h.Spans[1].Color, s.Link);
  ASSERT_EQ(h.Links.size(), 2u);
  EXPECT_EQ(h.Links[0], (selection::Link{0, 3, "https://e.com/x", ""}));
  // The copy link covers the code between its padding: "a b and " is 8,
  // then the padding, "cd", the padding.
  EXPECT_EQ(h.Spans[3].Text, T + "cd" + T);
  EXPECT_EQ(h.Links[1], (selection::Link{9, 11, "", "cd"}));
  EXPECT_EQ(h.Width, 500);

  // Table cells: header 600 drawn at 500, body 400 left alone; strong runs
  // keep their weight either way; cells wrap at their column width less 20.
  const TextUnit& hc = p.unit("m.1.h0");
  EXPECT_EQ(hc.Spans[0].Weight, 500);
  EXPECT_EQ(hc.Spans[1].Weight, 500);
  EXPECT_EQ(hc.Color, s.Heading);
  const TextUnit& bc = p.unit("m.1.r0.0");
  EXPECT_EQ(bc.Spans[0].Weight, 500);
  EXPECT_EQ(bc.Spans[1].Weight, 0);
  EXPECT_EQ(bc.Color, s.CellText);
  // One column: 500 − 2 all to it after min and max (3 code points → 35, 50).
  EXPECT_NEAR(bc.Width, 500 - 2 - 20, 1e-3);
  EXPECT_TRUE(p.sideways.empty());
}

TEST(SelectableRoute, CodeQuoteMathAndForcedColours) {
  const theme::Theme& th = theme::Default();
  Style s = ChatStyle(th);
  UnitPage p("```\nx\n```\n\n> q\n\n$$\nm\n$$");
  const TextUnit& code = p.unit("m.0");
  EXPECT_TRUE(code.Code);
  EXPECT_EQ(code.Font, "JetBrains Mono");
  EXPECT_EQ(code.Width, 0);  // unwrapped, in a scroller
  EXPECT_EQ(code.Color, s.BlockText);
  EXPECT_EQ(p.sideways.size(), 1u);
  EXPECT_EQ(p.unit("m.1.0").Color, s.QuoteText);
  const TextUnit& math = p.unit("m.2");
  EXPECT_TRUE(math.Code);
  EXPECT_EQ(math.Color, s.MathSource);
  EXPECT_NEAR(math.Size, 0.86f * s.Size, 1e-4);

  // Wrapped code wraps at the width less its padding.
  State st;
  st.wrapped["m.0"] = true;
  p.opts.State = &st;
  p.w.settle();
  p.w.t->Frame();
  p.w.settle();
  EXPECT_EQ(p.unit("m.0").Width, 500 - 26);

  // Muted: every unit in the forced colour.
  Color grey{90, 90, 90, 255};
  p.opts.Style = s.Muted(grey);
  p.w.t->Frame();
  p.w.settle();
  ASSERT_FALSE(p.units.empty());
  for (const auto& u : p.units) EXPECT_EQ(u.Color, grey) << u.Key;
}

TEST(SelectableRoute, DocumentLook) {
  Style s = PreviewStyle(theme::Default());
  UnitPage p("# Head\n\n```\nc\n```\n\n|a|\n|-|\n|b|", s);
  const TextUnit& h = p.unit("m.0");
  EXPECT_EQ(h.Size, 21.6f);
  EXPECT_EQ(h.Spans[0].Weight, 450);
  EXPECT_NEAR(h.Spans[0].LetterSpacing, -0.216f, 1e-5);
  const TextUnit& code = p.unit("m.1");
  EXPECT_EQ(code.Size, 12);
  EXPECT_EQ(code.LineHeight, 1.55f);
  EXPECT_EQ(code.Width, 0);
  // Document cells do not wrap; the header is 600 drawn at 500.
  const TextUnit& hc = p.unit("m.2.h0");
  EXPECT_EQ(hc.Width, 0);
  EXPECT_EQ(hc.Spans[0].Weight, 500);
  EXPECT_EQ(hc.Color, s.CellText);
  EXPECT_EQ(p.unit("m.2.r0.0").Size, 13.5f);
}

TEST(SelectableRoute, TableScrollsWhenMinimumsOverflow) {
  // Three columns of 10 code points: minimums 70 each do not fit in 150.
  UnitPage p("|aaaaaaaaaa|bbbbbbbbbb|cccccccccc|\n|-|-|-|", std::nullopt, 150);
  EXPECT_EQ(p.sideways.size(), 1u);
  EXPECT_NEAR(p.unit("m.0.h2").Width, 50, 1e-3);
}

// A scrolling surface of several documents under one Selecting, on the
// fake shaper: every code point 10 wide.
using Docs = std::vector<std::pair<std::string, std::string>>;

struct Pane {
  Pane(const Pane&) = delete;
  Win w{400, 300};
  std::shared_ptr<selection::fakeShaper> sh = std::make_shared<selection::fakeShaper>();
  Selecting sel;
  std::vector<SelectRow> rows;
  std::vector<std::string> opened;
  std::vector<std::string> copied;
  const theme::Theme* th = &theme::Default();
  std::shared_ptr<Diagrams> diagrams;
  State state;

  explicit Pane(Docs docs, std::shared_ptr<Diagrams> d = nullptr) : diagrams(std::move(d)) {
    for (auto& [k, text] : docs) rows.push_back({k, std::make_shared<const Doc>(ParseWith(text, false))});
    sel.cache.Shaper = sh;
    sel.Scrolls = true;
    sel.Controller().OnCopy = [this](const std::string& s) { copied.push_back(s); };
    sel.Controller().Now = [this] { return w.t->Now(); };
    w.show([this](ui::Context& c) {
      c.SetTheme(&th->UI());
      sel.Begin(c, [this](const std::string& u) { opened.push_back(u); }, rows);
      ui::Element s = ui::Scroll(c).FillWidth().Height(300).TrackScroll(&sel.Scroll());
      sel.Surface(s);
      s.Children([&] {
        ui::Column(c).Children([&] {
          float width = sel.Width(400);
          for (const SelectRow& r : rows) {
            Options o;
            o.Key = r.Key;
            o.Width = width;
            o.Diagrams = diagrams;
            o.State = &state;
            sel.Options(o);
            Render(c, *r.Doc, o);
          }
        });
      });
      sel.End(c);
    });
    frame();
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  // The painted piece of a unit.
  std::optional<selection::Painted> piece(const std::string& row, const std::string& unit) {
    const auto& r = sel.rows[size_t(sel.doc.Index(row).first)];
    int base = r.bases.at(unit);
    for (const auto& p : sel.Controller().Painted())
      if (p.Row == row && p.Base == base) return p;
    return std::nullopt;
  }
  // Focuses the surface with a click on the first piece, then selects all.
  void selectAll() {
    auto p = sel.Controller().Painted();
    ASSERT_FALSE(p.empty());
    w.click(p[0].Rect.X + 1, p[0].Rect.Y + 1);
    w.key(keys::A, ModCommand);
  }
  void clickAt(const std::string& row, const std::string& unit, int off) {
    auto p = piece(row, unit);
    ASSERT_TRUE(p) << unit;
    w.click(p->Rect.X + 10.0f * float(off) + 5, p->Rect.Y + 5);
  }
};

// Under the selection controller a press on a rendered diagram card is the
// card's: it opens the lightbox instead of starting a selection.
TEST(Selecting, ADiagramCardTakesItsOwnClick) {
  auto fake = std::make_shared<FakeRaster>();
  Pane s(Docs{{"a", "before\n\n```mermaid\ngraph TD; A-->B\n```"}}, DiagramsOver(fake));
  for (int i = 0; i < 4 && !fake->pending.empty(); i++) {
    fake->answerAll();
    s.frame();
  }
  ASSERT_TRUE(s.w.node(ui::RoleButton, "Open diagram in lightbox"));
  s.w.clickNode(ui::RoleButton, "Open diagram in lightbox");
  s.frame();
  EXPECT_EQ(s.state.expanded, "a.1");
}

// The padding drawn around inline code is not copied: pasted into a
// terminal it would be invisible characters inside a command.
TEST(Selecting, SelectAllCopiesTheJoinedUnitsOfEveryDocument) {
  Pane s(Docs{{"a", "# Title\n\npara `x` end\n\n|h1|`h2`|\n|-|-|\n|c|"}, {"b", "- one\n- `two`"}});
  s.selectAll();
  s.w.key(kKeyC, ModCommand);
  EXPECT_EQ(s.w.host().clipboard, "Title\n\npara x end\n\nh1\th2\nc\t\n\none\n\ntwo");
}

// A line never wraps between inline code and its padding: a pad left at
// the end of a line would draw a sliver of the code's background there.
// Prefixes of every length move the wrap across the code span.
TEST(Selecting, InlineCodeWrapsWithItsPadding) {
  int codeStartsALine = 0;
  for (int n = 20; n <= 60; n++) {
    Pane s(Docs{{"a", std::string(size_t(n), 'x') + " `code` tail of the line"}});
    auto p = s.piece("a", "a.0");
    ASSERT_TRUE(p && p->Layout);
    const std::vector<int>& pads = s.sel.rows[0].text.Pads;
    ASSERT_EQ(pads, (std::vector<int>{n + 1, n + 6}));
    const auto& lines = p->Layout->Lines;
    for (size_t i = 0; i + 1 < lines.size(); i++) {
      int at = lines[i + 1].Start;
      EXPECT_NE(at, pads[0] + 1) << n << ": the opening pad ends line " << i;
      EXPECT_NE(at, pads[1]) << n << ": the closing pad starts line " << i + 1;
      codeStartsALine += at == pads[0];
    }
  }
  EXPECT_GT(codeStartsALine, 0) << "no prefix wrapped the line at the code";
}

TEST(Selecting, InlineCodeCopiesItsCodeAndLinksOpen) {
  Pane s(Docs{{"a", "see `abc` or [go](https://e.com/p)"}});
  // "see " is 4 code points, then the padding; the code starts at 5.
  s.clickAt("a", "a.0", 6);
  EXPECT_EQ(s.copied, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(s.w.host().clipboard, "abc");
  // A click on the padding before the code copies nothing.
  s.clickAt("a", "a.0", 4);
  EXPECT_EQ(s.copied.size(), 1u);
  // "see  abc  or " is 13 code points: the link follows.
  s.clickAt("a", "a.0", 14);
  EXPECT_EQ(s.opened, (std::vector<std::string>{"https://e.com/p"}));
}

TEST(Selecting, SameDocumentsKeepTheSelectionAReplacedOneClearsIt) {
  Pane s(Docs{{"a", "first"}, {"b", "second"}});
  s.selectAll();
  ASSERT_TRUE(s.sel.Controller().Sel.Active);
  // The same documents again, as new row records.
  s.rows = {s.rows[0], s.rows[1]};
  s.frame();
  EXPECT_TRUE(s.sel.Controller().Sel.Active);
  // A document re-made with equal text is another document.
  s.rows[1].Doc = std::make_shared<const Doc>(ParseWith("second", false));
  s.frame();
  EXPECT_FALSE(s.sel.Controller().Sel.Active);
  EXPECT_EQ(s.sel.rows[1].text.Text, "second");
}

TEST(Selecting, ThemeChangeResetsLayoutsAndColours) {
  Pane s(Docs{{"a", "text"}});
  EXPECT_EQ(s.sel.Controller().Colors.Selection, selection::ColorsOf(theme::Default()).Selection);
  size_t shaped = s.sh->calls.size();
  s.frame();
  EXPECT_EQ(s.sh->calls.size(), shaped) << "layouts come from the cache";
  const theme::Theme& light = theme::Lookup("nadro-light");
  s.th = &light;
  s.frame();
  EXPECT_GT(s.sh->calls.size(), shaped) << "a new theme shapes again";
  EXPECT_EQ(s.sel.Controller().Colors.Selection, selection::ColorsOf(light).Selection);
  EXPECT_EQ(s.sel.styled, &light);
}

TEST(Selecting, WheelOverAWideTableScrollsTheDocument) {
  std::string text;
  for (int i = 0; i < 30; i++) text += "para " + std::to_string(i) + "\n\n";
  std::string wide = "|" + std::string(30, 'a') + "|" + std::string(30, 'b') + "|\n|-|-|\n|c|d|\n\n";
  Pane s(Docs{{"a", wide + text}});
  auto p = s.piece("a", "a.0.h0");
  ASSERT_TRUE(p);
  ASSERT_EQ(s.sel.Controller().side.size(), 1u) << "the table scrolls sideways";
  EXPECT_EQ(s.sel.Scroll().Y, 0);
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Scroll;
  e.X = p->Rect.X + 5;
  e.Y = p->Rect.Y + 5;
  e.DY = 40;
  e.Precise = true;
  s.w.move(float(e.X), float(e.Y));
  s.w.send(e);
  EXPECT_GT(s.sel.Scroll().Y, 0);
}

TEST(Selecting, UnknownRowLeavesOptionsAlone) {
  Selecting sel;
  Options o;
  o.Key = "nope";
  sel.Options(o);
  EXPECT_FALSE(o.Text);
  EXPECT_FALSE(o.TextCells);
}

}  // namespace
}  // namespace nadro::markdown
