#include "ruvo/plugins/terminal/row.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/utf/utf.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/load.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"

namespace ruvo::plugins::terminal {
namespace {

using testutil::loadReal;

constexpr float kSize = 13;

// A monospace stand-in with known geometry at size 13: one glyph per code
// point, 8 wide; 'W' 16 and 'M' 32 (too wide for a cell); CJK 13; combining
// marks 0; "=>" one 14-wide ligature. Widths scale with the font size.
std::vector<ui::Glyph> fakeShape(std::string_view text, const ui::Font& f, int* calls) {
  if (calls) ++*calls;
  std::u32string cps = base::utf::Runes(text);
  std::vector<ui::Glyph> out;
  float x = 0, k = f.Size / kSize;
  for (size_t i = 0; i < cps.size(); i++) {
    ui::Glyph g;
    g.Cluster = int(i);
    g.Runes = 1;
    g.id = cps[i];
    float adv = 8;
    if (cps[i] == 'W') adv = 16;
    if (cps[i] == 'M') adv = 32;
    if (cps[i] >= 0x4E00 && cps[i] <= 0x9FFF) adv = 13;
    if (cps[i] >= 0x300 && cps[i] <= 0x36F) adv = 0;
    if (cps[i] == '=' && i + 1 < cps.size() && cps[i + 1] == '>') {
      g.Runes = 2;
      adv = 14;
      i++;
    }
    g.X = x;
    g.Advance = adv * k;
    x += g.Advance;
    out.push_back(g);
  }
  return out;
}

class RowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(loadReal());
    auto t = vt::Terminal::New(12, 2, {});
    ASSERT_TRUE(t.ok());
    term = std::move(*t);
    auto r = vt::RenderState::New();
    ASSERT_TRUE(r.ok());
    rs = std::move(*r);
    vt::RGB fg{200, 200, 200}, bg{0, 0, 0};
    term->SetColors(fg, bg, nullptr, nullptr);
    v.cellW = 8;
    v.cellH = 16;
    v.baseline = 12;
    v.fitW = 8;
    v.scale = 1;
    for (auto& f : v.fonts) f.Size = kSize;
    v.shaper = [this](std::string_view t, const ui::Font& f) { return fakeShape(t, f, &calls); };
  }
  // Feeds bytes to a fresh screen and builds its first row.
  const rowCache& build(std::string_view bytes) {
    term->Write("\x1b[m\x1b[H\x1b[2J");
    term->Write(bytes);
    EXPECT_FALSE(rs->Update(*term));
    v.colors = rs->Colors();
    rs->Rows();
    EXPECT_TRUE(rs->NextRow());
    v.buildRow(row, *rs, rs->RowCells(), rs->Size().first);
    return row;
  }
  ui::Color pal(int i) const { return ui::RGB(v.colors.Palette[i].R, v.colors.Palette[i].G, v.colors.Palette[i].B); }
  static std::vector<float> xs(const glyphRun& r) {
    std::vector<float> out;
    for (auto& g : r.glyphs()) out.push_back(g.X);
    return out;
  }

  std::unique_ptr<vt::Terminal> term;
  std::unique_ptr<vt::RenderState> rs;
  view v;
  rowCache row;
  int calls = 0;
};

const ui::Color kFg = ui::RGB(200, 200, 200);

TEST_F(RowTest, BackgroundSpans) {
  struct tc {
    const char* name;
    const char* bytes;
    std::vector<std::pair<int, int>> spans;  // x0, x1 in palette red or the default fg
    bool red, cursor, filled;
  };
  const tc cases[] = {
      {"inverse cell alone", "a\x1b[7mb\x1b[m c", {{1, 2}}, false, true, false},
      {"inverse cells merged", "\x1b[7mab", {{0, 2}}, false, false, false},
      {"same colour merges, default splits", "\x1b[41mab\x1b[49mc\x1b[41md", {{0, 2}, {3, 4}}, true, false, false},
      {"whole row coloured", "\x1b[41m\x1b[K", {{0, 12}}, true, false, true},
      {"wide cell covers two", "\x1b[41m\xe4\xb8\x80", {{0, 2}}, true, false, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    const rowCache& r = build(c.bytes);
    ui::Color col = c.red ? pal(1) : kFg;
    std::vector<bgSpan> want;
    for (auto [a, b] : c.spans) want.push_back({a, b, col, c.cursor});
    EXPECT_EQ(r.bgs, want);
    EXPECT_EQ(r.filled, c.filled);
    EXPECT_TRUE(r.ok);
  }
}

TEST_F(RowTest, DecorationsExtendOnlyTheLast) {
  const rowCache& r = build("\x1b[4mab\x1b[9mc\x1b[m\x1b[4:3;58:2::1:2:3mde\x1b[m\x1b[53;31mf");
  std::vector<deco> want = {
      {0, 3, 1, kFg},
      {2, 3, decoStrike, kFg},
      {3, 5, 3, ui::RGB(1, 2, 3)},
      {5, 6, decoOverline, pal(1)},
  };
  EXPECT_EQ(r.decos, want);
}

TEST_F(RowTest, MinimumContrastSparesDefaultsAndBoxes) {
  vt::RGB dim{40, 40, 40}, black{0, 0, 0};
  term->SetColors(dim, black, nullptr, nullptr);
  v.contrast = 4.5f;
  // Plain default text keeps its colour; bold text and an RGB colour are
  // lightened just enough; a box line in that colour is drawn as given.
  const rowCache& r = build("a\x1b[1mb\x1b[m\x1b[1;38;2;40;40;40mc\xe2\x94\x80");
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(r.runs[0].c, ui::RGB(40, 40, 40));
  ui::Color lit = r.runs[1].c;
  EXPECT_GE(contrastRatio(lit, ui::RGB(0, 0, 0)), 4.5);
  EXPECT_LT(contrastRatio(lit, ui::RGB(0, 0, 0)), 4.7);
  EXPECT_EQ(r.runs[1].cols(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(r.boxes, (std::vector<boxCell>{{3, U'\u2500', ui::RGB(40, 40, 40)}}));
}

TEST(Contrast, Table) {
  struct tc {
    ui::Color fg, bg;
    float min;
    bool changed;
  };
  const tc cases[] = {
      {ui::RGB(40, 40, 40), ui::RGB(0, 0, 0), 4.5f, true},         // towards white
      {ui::RGB(200, 200, 200), ui::RGB(255, 255, 255), 4.5f, true},  // towards black
      {ui::RGB(255, 255, 255), ui::RGB(0, 0, 0), 4.5f, false},       // already enough
      {ui::RGB(120, 0, 0), ui::RGB(0, 0, 120), 7, true},
  };
  for (const tc& c : cases) {
    ui::Color got = contrasted(c.min, c.fg, c.bg);
    EXPECT_EQ(got != c.fg, c.changed);
    EXPECT_GE(contrastRatio(got, c.bg), c.min);
    if (c.changed) {
      // One bisection step less falls short: the mix is the least that works.
      bool lighter = luminance(got) > luminance(c.fg);
      ui::Color target = lighter ? ui::RGB(255, 255, 255) : ui::RGB(0, 0, 0);
      float t = 0;
      for (; t <= 1; t += 1.0f / 256)
        if (contrastRatio(c.fg.Mix(target, t), c.bg) >= c.min) break;
      EXPECT_LE(contrastRatio(got, c.bg), contrastRatio(c.fg.Mix(target, t + 2.0f / 256), c.bg));
    }
  }
}

TEST_F(RowTest, FaintAndInvisible) {
  const rowCache& r = build("\x1b[2;41ma\x1b[m\x1b[8;42;4mb");
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.runs[0].glyphs().size(), 1u);
  EXPECT_EQ(r.runs[0].c.A, 128);
  EXPECT_EQ(r.bgs, (std::vector<bgSpan>{{0, 1, pal(1), false}, {1, 2, pal(2), false}}));
  EXPECT_EQ(r.decos, (std::vector<deco>{{1, 2, 1, kFg}}));
}

TEST_F(RowTest, PlacementInCells) {
  struct tc {
    const char* name;
    const char* bytes;
    std::vector<std::vector<float>> xs;  // per glyph run
    std::vector<float> dys;
    std::vector<uint16_t> wide;
  };
  // cw 8, mid (12 − 16/2) = 4.
  const tc cases[] = {
      {"spaces inside, trailing spaces dropped", "ab cd   ", {{0, 8, 16, 24, 32}}, {0}, {}},
      {"wide character centred", "\xe4\xb8\x80x", {{1.5f, 16}}, {0}, {0}},
      {"squeezed cluster in its own run", "aWb", {{0}, {8}, {16}}, {0, -2, 0}, {}},
      {"squeeze stops at half size", "M", {{-4}}, {-2}, {}},
      {"two-cell ligature centred", "=>a", {{1, 16}}, {0}, {}},
      {"combining mark stays in its cell", "e\xcc\x81x", {{0, 8, 8}}, {0}, {}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    const rowCache& r = build(c.bytes);
    std::vector<std::vector<float>> got;
    std::vector<float> dys;
    for (auto& run : r.runs) {
      got.push_back(xs(run));
      dys.push_back(run.dy());
    }
    EXPECT_EQ(got, c.xs);
    EXPECT_EQ(dys, c.dys);
    EXPECT_EQ(r.wide, c.wide);
  }
}

TEST_F(RowTest, StyleChangesSplitRunsButSpacesJoin) {
  const rowCache& r = build("ab \x1b[1mcd\x1b[m \x1b[1m e");
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(r.runs[0].cols(), (std::vector<uint16_t>{0, 1}));
  // The plain space after "cd" stays in the bold run.
  EXPECT_EQ(r.runs[1].cols(), (std::vector<uint16_t>{3, 4, 5, 6, 7}));
}

TEST_F(RowTest, ShapingIsCachedByVariantFactorAndText) {
  char32_t ab[] = {'a', 'b'};
  v.shape(ab, 2, 0, 1);
  v.shape(ab, 2, 0, 1);
  EXPECT_EQ(calls, 1);
  v.shape(ab, 2, 1, 1);
  v.shape(ab, 2, 0, 0.5f);
  v.shape(ab, 1, 0, 1);
  EXPECT_EQ(calls, 4);
  // Rebuilding an unchanged row shapes nothing.
  build("hello world");
  int before = calls;
  build("hello world");
  EXPECT_EQ(calls, before);
}

TEST(Lru, EvictsTheLeastRecentlyUsed) {
  lru c(4096);
  for (int i = 0; i < 4096; i++) {
    ui::Glyph g;
    g.Cluster = i;
    c.put(std::to_string(i), {g});
  }
  ASSERT_NE(c.get("0"), nullptr);  // now the most recent; "1" is the oldest
  c.put("new", {});
  EXPECT_EQ(c.size(), 4096u);
  EXPECT_EQ(c.get("1"), nullptr);
  ASSERT_NE(c.get("0"), nullptr);
  EXPECT_EQ((*c.get("0"))[0].Cluster, 0);
  EXPECT_NE(c.get("2"), nullptr);
  EXPECT_NE(c.get("new"), nullptr);
}

TEST(PlacedLru, EvictsTheLeastRecentlyUsedPastItsGlyphs) {
  auto runOf = [](size_t glyphs) {
    auto r = std::make_shared<placedRun>();
    r->glyphs.resize(glyphs);
    r->cols.resize(glyphs);
    return placedRuns{r};
  };
  placedLru c(10);
  c.put("a", runOf(4));
  c.put("b", runOf(4));
  c.put("none", {});  // counts as one glyph
  EXPECT_EQ(c.glyphs(), 9u);
  ASSERT_NE(c.get("a"), nullptr);  // now the most recent; "b" is the oldest
  c.put("c", runOf(3));            // 12 glyphs: "b" goes
  EXPECT_EQ(c.get("b"), nullptr);
  EXPECT_EQ(c.glyphs(), 8u);
  c.put("a", runOf(1));  // replaced in place
  EXPECT_EQ(c.glyphs(), 5u);
  EXPECT_EQ(c.size(), 3u);
  c.put("big", runOf(20));  // over the cap alone: kept, every other entry gone
  EXPECT_EQ(c.size(), 1u);
  ASSERT_NE(c.get("big"), nullptr);
  EXPECT_EQ(c.glyphs(), 20u);
  c.clear();
  EXPECT_EQ(c.glyphs(), 0u);
  EXPECT_EQ(c.get("big"), nullptr);
}

TEST_F(RowTest, RebuildStartsFromEmpty) {
  build("\x1b[4;41mab \x1b[1mcd\xe2\x94\x80\xe4\xb8\x80");
  ASSERT_EQ(row.runs.size(), 2u);
  build("xy");
  ASSERT_EQ(row.runs.size(), 1u);
  EXPECT_EQ(row.runs[0].cols(), (std::vector<uint16_t>{0, 1}));
  EXPECT_TRUE(row.bgs.empty());
  EXPECT_TRUE(row.decos.empty());
  EXPECT_TRUE(row.boxes.empty());
  EXPECT_TRUE(row.wide.empty());
}

// Rows built by a view that placed other runs before (the same cells at
// other columns, in other variants and colours, squeezed) equal rows built
// by a view that placed nothing yet: a placed run is taken only for the
// same cells at the same columns.
TEST_F(RowTest, PlacedRunsEqualFreshOnes) {
  // A font record per variant, so a run taken in the wrong variant shows.
  std::map<std::pair<int, bool>, text::FontPtr> fontOf;
  v.shaper = [&](std::string_view t, const ui::Font& f) {
    auto out = fakeShape(t, f, &calls);
    text::FontPtr& font = fontOf[{f.Weight, f.Italic}];
    if (!font) font = std::make_shared<const text::Font>();
    for (auto& g : out) g.font = font;
    return out;
  };
  for (int i = 0; i < 4; i++) {
    v.fonts[size_t(i)].Weight = (i & 1) ? 700 : 400;
    v.fonts[size_t(i)].Italic = (i & 2) != 0;
  }
  // Everything a run draws, glyph by glyph.
  auto describe = [](const rowCache& r) {
    std::ostringstream o;
    for (const glyphRun& run : r.runs) {
      o << "run " << int(run.c.R) << "," << int(run.c.G) << "," << int(run.c.B) << " dy " << run.dy() << " cols "
        << run.cols().size() << ":";
      for (const ui::Glyph& g : run.glyphs())
        o << " " << g.id << "@" << g.X << "/" << g.Advance << " c" << g.Cluster << "+" << g.Runes << " "
          << g.RTL << g.thick << g.flat << " f" << g.font.get();
      for (uint16_t c : run.cols()) o << " " << c;
      o << "\n";
    }
    return o.str();
  };
  const char* const screens[] = {
      "ab cd xMy",                                   // every later run's cells, elsewhere
      "ab",                                          // a prefix of a placed run
      "ab cd",                                       // a run placed
      "\x1b[31mx\x1b[32mab cd",                      // the same cells a column on
      "\x1b[1mab\x1b[m cd \x1b[3mab\x1b[1m cd",      // the same cells in other variants
      "\x1b[31mab \x1b[32mcd",                       // the same cells in other colours
      "xMy",                                         // a squeezed glyph splits its run
      "M",                                           // a squeezed glyph alone
      "",                                            // nothing drawn: no run
      "e\xcc\x81 \xe4\xb8\x80 =>z",                 // marks, a wide glyph, a ligature
      "e\xcc\x80 \xe4\xb8\x80 =>z",                 // another mark
      "ab cd xMy",
  };
  for (const char* screen : screens) {
    SCOPED_TRACE(::testing::PrintToString(std::string(screen)));
    const std::string warm = describe(build(screen));
    view cold;
    cold.cellW = v.cellW;
    cold.cellH = v.cellH;
    cold.baseline = v.baseline;
    cold.fitW = v.fitW;
    cold.scale = v.scale;
    cold.fonts = v.fonts;
    cold.shaper = v.shaper;
    cold.colors = v.colors;
    rowCache fresh;
    rs->Rows();
    ASSERT_TRUE(rs->NextRow());
    cold.buildRow(fresh, *rs, rs->RowCells(), rs->Size().first);
    EXPECT_EQ(warm, describe(fresh));
    EXPECT_EQ(row.runs.empty(), std::string_view(screen).empty());
  }
}

// A run of the same cells at the same columns shares the glyphs placed
// before, in any colour; a column on, it is placed anew.
TEST_F(RowTest, SameCellsAtTheSameColumnsShareTheirGlyphs) {
  auto placedOf = [&](std::string_view bytes) {
    build(bytes);
    EXPECT_EQ(row.runs.size(), 1u);
    return row.runs.empty() ? nullptr : row.runs[0].placed;
  };
  const auto first = placedOf("ab cd");
  const int before = calls;
  EXPECT_EQ(placedOf("ab cd"), first);
  EXPECT_EQ(placedOf("\x1b[31mab cd"), first);
  EXPECT_EQ(row.runs[0].c, pal(1));
  EXPECT_EQ(calls, before);  // nothing shaped again
  const auto moved = placedOf(" ab cd");
  ASSERT_NE(moved, first);
  // The leading space is drawn too.
  ASSERT_EQ(moved->glyphs.size(), first->glyphs.size() + 1);
  for (size_t k = 0; k < first->glyphs.size(); k++) EXPECT_EQ(moved->glyphs[k + 1].X, first->glyphs[k].X + 8) << k;
  EXPECT_NE(placedOf("\x1b[1mab cd"), first);
}

}  // namespace
}  // namespace ruvo::plugins::terminal

namespace ruvo::plugins::terminal {
namespace {

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every printable ASCII character 8 points wide at size 13.
    v.shaper = [](std::string_view t, const ui::Font& f) {
      std::vector<ui::Glyph> out(t.size());
      for (size_t i = 0; i < t.size(); i++) {
        out[i].Cluster = int(i);
        out[i].Runes = 1;
        out[i].X = float(i) * 8 * f.Size / kSize;
        out[i].Advance = 8 * f.Size / kSize;
      }
      return out;
    };
    v.metrics = [](const ui::Font&) { return ui::FontMetrics{10, 3, 1}; };
  }
  view v;
};

TEST_F(LayoutTest, CellsAndGrid) {
  struct tc {
    const char* name;
    float w, h, s;
    Font font;
    Padding pad;
    int fitW, cellW, cellH, baseline, ox, oy, cols, rows;
  };
  Font wider;
  wider.CellWidth = 1.5f;
  wider.LineHeight = 1.2f;
  Font tall;
  tall.LineHeight = 1e30f;
  const tc cases[] = {
      {"scale 1, default padding", 800, 600, 1, {}, {}, 8, 8, 14, 11, 6, 4, 98, 42},
      {"scale 2", 800, 600, 2, {}, {}, 16, 16, 28, 21, 12, 8, 98, 42},
      {"factors", 800, 600, 1, wider, {}, 8, 12, 17, 12, 6, 4, 65, 34},
      {"no padding", 800, 600, 1, {}, {-1, -1}, 8, 8, 14, 11, 0, 0, 100, 42},
      {"padding in points", 800, 600, 2, {}, {2.5f, 0}, 16, 16, 28, 21, 5, 0, 99, 42},
      {"tiny rectangle", 3, 3, 1, {}, {}, 8, 8, 14, 11, 6, 4, 1, 1},
      {"huge line height clamped", 800, 600, 1, tall, {}, 8, 8, 65535, 32771, 6, 4, 98, 1},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    v.layout(c.w, c.h, c.s, c.font, c.pad);
    EXPECT_EQ(v.fitW, c.fitW);
    EXPECT_EQ(v.cellW, c.cellW);
    EXPECT_EQ(v.cellH, c.cellH);
    EXPECT_EQ(v.baseline, c.baseline);
    EXPECT_EQ(v.ox, c.ox);
    EXPECT_EQ(v.oy, c.oy);
    EXPECT_EQ(v.cols, c.cols);
    EXPECT_EQ(v.rows, c.rows);
  }
}

TEST_F(LayoutTest, Variants) {
  struct tc {
    int weight, regular, bold;
  };
  const tc cases[] = {{0, 400, 700}, {100, 100, 700}, {500, 500, 800}, {700, 700, 900}, {900, 900, 900}};
  for (const tc& c : cases) {
    Font f;
    f.Weight = c.weight;
    f.Features = {"-liga"};
    v.layout(100, 100, 1, f, {});
    EXPECT_EQ(v.fonts[0].Weight, c.regular);
    EXPECT_EQ(v.fonts[2].Weight, c.regular);
    EXPECT_EQ(v.fonts[1].Weight, c.bold);
    EXPECT_EQ(v.fonts[3].Weight, c.bold);
    EXPECT_EQ(std::vector<bool>({v.fonts[0].Italic, v.fonts[1].Italic, v.fonts[2].Italic, v.fonts[3].Italic}),
              (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(v.fonts[3].Features, "kern=0,liga=0");
    EXPECT_EQ(v.fonts[1].Family, "monospace");
  }
}

TEST_F(LayoutTest, NewFontEmptiesTheCaches) {
  v.layout(100, 100, 1, {}, {});
  char32_t a[] = {'a'};
  v.shape(a, 1, 0, 1);
  v.placed.put("a", {});
  v.lines.resize(3);
  v.layout(200, 50, 1, {}, {});  // same font: caches kept
  EXPECT_EQ(v.shaped.size(), 1u);
  EXPECT_EQ(v.placed.size(), 1u);
  EXPECT_EQ(v.lines.size(), 3u);
  Font bigger;
  bigger.Size = 14;
  v.layout(200, 50, 1, bigger, {});
  EXPECT_EQ(v.shaped.size(), 0u);
  EXPECT_EQ(v.placed.size(), 0u);  // placed on the old cell
  EXPECT_TRUE(v.lines.empty());
  v.lines.resize(3);
  v.layout(200, 50, 2, bigger, {});  // a new scale is a new key
  EXPECT_TRUE(v.lines.empty());
}

}  // namespace
}  // namespace ruvo::plugins::terminal

namespace ruvo::plugins::terminal {
namespace {

TEST_F(RowTest, RowsRebuiltOnlyWhenTheirContentChanges) {
  auto sync = [&] {
    EXPECT_FALSE(rs->Update(*term));
    v.syncRows(*rs, 1);
    return v.rowsBuilt;
  };
  term->Write("one\r\ntwo\r\nthree");
  EXPECT_EQ(sync(), 2u);  // every row of a 2-row screen
  EXPECT_EQ(sync(), 2u);  // nothing changed
  term->Write("\r\nfour");  // a one-line scroll
  EXPECT_EQ(sync(), 3u);
  ASSERT_EQ(v.lines.size(), 2u);
  EXPECT_EQ(v.lines[0].runs[0].cols().size(), 5u);  // "three" moved up, not rebuilt
  term->Write("\x1b[1;1Hthree");  // same text written again: the same key
  EXPECT_EQ(sync(), 3u);
  std::array<vt::RGB, 256> pal = v.colors.Palette;
  pal[1] = {1, 2, 3};
  term->SetColors({200, 200, 200}, {0, 0, 0}, nullptr, &pal);  // a palette entry: every row
  EXPECT_EQ(sync(), 5u);
  EXPECT_EQ(v.colors.Palette[1], (vt::RGB{1, 2, 3}));
  v.syncRows(*rs, 4.5f);  // a new minimum contrast: every row
  EXPECT_EQ(v.rowsBuilt, 7u);
}

TEST_F(RowTest, KeyDescribesWhatTheRowDraws) {
  auto keyOf = [&](std::string_view bytes) {
    build(bytes);
    rs->Rows();
    EXPECT_TRUE(rs->NextRow());
    v.rowKey(*rs, rs->RowCells(), rs->Size().first);
    return v.key;
  };
  const std::string ab = keyOf("ab");
  EXPECT_EQ(keyOf("ab"), ab);
  EXPECT_NE(keyOf("ab "), ab);  // a trailing space is drawn (a cursor could sit on it)
  EXPECT_NE(keyOf("\x1b[1mab"), ab);
  EXPECT_NE(keyOf("a\x1b[41mb"), ab);
  EXPECT_NE(keyOf("e\xcc\x81"), keyOf("e\xcc\x80"));
  // A style met again refers back to its first description.
  EXPECT_NE(keyOf("\x1b[31ma\x1b[32mb\x1b[31mc"), keyOf("\x1b[31ma\x1b[32mb\x1b[32mc"));
}

}  // namespace
}  // namespace ruvo::plugins::terminal

namespace ruvo::plugins::terminal {
namespace {

TEST_F(RowTest, RealFontPlacesGlyphsOnColumns) {
  view real;
  Font f;
  f.Family = "DejaVu Sans Mono";
  real.layout(400, 100, 2, f, {});
  ASSERT_GT(real.cellW, 1);
  ASSERT_GE(real.cellH, real.cellW);
  ASSERT_EQ(real.cellW, real.fitW);
  v = std::move(real);
  const rowCache& r = build("ab =>x\x1b[1mW");
  ASSERT_EQ(r.runs.size(), 2u);
  const float cw = float(v.cellW) / 2;
  std::vector<uint16_t> cols;
  for (auto& run : r.runs)
    for (size_t k = 0; k < run.glyphs().size(); k++) {
      cols.push_back(run.cols()[k]);
      EXPECT_NEAR(run.glyphs()[k].X, cw * run.cols()[k], 0.5f) << k;
      EXPECT_EQ(run.dy(), 0);
    }
  EXPECT_EQ(cols, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
}

// The cell of DejaVu Sans Mono against the font file's own tables, read by
// fontTools: the widest printable ASCII advance, and the ascender, descender
// and line gap HarfBuzz reports (OS/2's typographic ones only when the font
// asks for them, hhea's otherwise), scaled and rounded as the grid does.
TEST(LayoutOfARealFont, CellsFollowTheFontTables) {
  const char* script = R"PY(
import math, subprocess, sys
from fontTools.ttLib import TTFont
path = subprocess.run(["fc-match", "-f", "%{file}", "DejaVu Sans Mono"], capture_output=True, text=True).stdout
f = TTFont(path)
if f["name"].getDebugName(1) != "DejaVu Sans Mono":
    sys.exit("fc-match gave " + path)
upem = f["head"].unitsPerEm
os2, hhea = f["OS/2"], f["hhea"]
if os2.fsSelection & (1 << 7) and os2.sTypoAscender:
    asc, desc, gap = os2.sTypoAscender, -os2.sTypoDescender, os2.sTypoLineGap
else:
    asc, desc, gap = hhea.ascent, -hhea.descent, hhea.lineGap
cmap = f.getBestCmap()
adv = max(f["hmtx"][cmap[c]][0] for c in range(0x20, 0x7F))
for line in sys.stdin:
    size, scale, width, height = map(float, line.split())
    a, d, g = size * asc / upem, size * desc / upem, size * max(gap, 0) / upem
    cw = math.ceil(scale * size * adv / upem * width - 0.05)
    ch = math.ceil(scale * height * (a + d + g) - 0.05)
    print(cw, ch, round(scale * a + (ch - scale * (a + d)) / 2))
)PY";
  struct Case {
    float size, scale, width, height;
  };
  // Sizes whose cells are not within rounding of a whole pixel, at both
  // scales, and one with the width and height factors.
  const Case cases[] = {{9, 1, 1, 1},  {9, 2, 1, 1},  {11, 1, 1, 1},   {11, 2, 1, 1},   {12, 1, 1, 1},
                        {12, 2, 1, 1}, {14, 1, 1, 1}, {14, 2, 1, 1},   {16.5f, 1, 1, 1}, {16.5f, 2, 1, 1},
                        {24, 1, 1, 1}, {24, 2, 1, 1}, {12, 2, 1.5f, 1.25f}};
  const std::string in = testing::TempDir() + "/cells.in";
  {
    FILE* w = std::fopen(in.c_str(), "w");
    ASSERT_TRUE(w);
    for (const Case& c : cases) std::fprintf(w, "%g %g %g %g\n", c.size, c.scale, c.width, c.height);
    std::fclose(w);
  }
  const std::string py = testing::TempDir() + "/cells.py";
  {
    FILE* w = std::fopen(py.c_str(), "w");
    ASSERT_TRUE(w);
    std::fputs(script, w);
    std::fclose(w);
  }
  FILE* p = ::popen(("/usr/bin/python3 " + py + " < " + in).c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0) << out;
  std::istringstream lines(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " scale " << c.scale << " factors " << c.width << ", "
                                    << c.height);
    int cellW = 0, cellH = 0, baseline = 0;
    ASSERT_TRUE(lines >> cellW >> cellH >> baseline) << out;
    Font f;
    f.Family = "DejaVu Sans Mono";
    f.Size = c.size;
    f.CellWidth = c.width;
    f.LineHeight = c.height;
    view v;
    v.layout(800, 600, c.scale, f, {});
    EXPECT_EQ(v.cellW, cellW);
    EXPECT_EQ(v.cellH, cellH);
    EXPECT_EQ(v.baseline, baseline);
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal
