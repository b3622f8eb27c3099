/*
 * Checks selections, find and the layout cache against small in-memory documents and a shaper that
 * records its calls. The selection tests build rows of known text, name the ends by row key and
 * code-point offset, and compare the copied text, the stored anchor and the lengths with values
 * worked out by hand. The find tests do the same for folding, matching and range lookup. The cache
 * test works through the recorded calls: a count that stays put proves a layout was reused, one
 * that grows proves the row was shaped again, so its steps depend on their order.
 */
#include "internal/selection/model.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/selection/fake_shaper_test.h"
#include "internal/selection/rows_test.h"

namespace nadro::selection {
namespace {

TEST(Selection, TextAcrossRows) {
  // The last literal is split because b and c are hex digits: written as one, the escape would
  // take them in as well.
  rowsDoc d({{"r1", "hello world"}, {"r2", ""}, {"r3", "second row"}, {"r4", "a\xff" "bc"}});
  struct tc {
    const char* name;
    Selection sel;
    std::string text;
  } cases[] = {
      {"empty row adds nothing", {{"r1", 6}, {"r3", 6}, true}, "world\n\nsecond"},
      {"backwards is the same", {{"r3", 6}, {"r1", 6}, true}, "world\n\nsecond"},
      {"from a row's very end", {{"r1", 11}, {"r3", 3}, true}, "\n\nsec"},
      {"anchor equals focus", {{"r1", 2}, {"r1", 2}, true}, ""},
      {"inactive", {{"r1", 0}, {"r1", 5}, false}, ""},
      {"missing row", {{"r1", 0}, {"gone", 5}, true}, ""},
      {"offsets past the end are cut", {{"r3", 7}, {"r3", 99}, true}, "row"},
      {"a bad byte is one code point", {{"r4", 1}, {"r4", 3}, true}, "\uFFFDb"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sel.SelectedText(d), c.text);
    auto a = c.sel.AnchorOf(d);
    // A selection without text is checked only for its empty copy, since the length comparison
    // below needs an anchor.
    if (c.text.empty()) continue;
    ASSERT_TRUE(a);
    // The stored length counts code points with the row separators: "world", the blank line and
    // "second" give 5 + 2 + 6 = 13.
    EXPECT_EQ(a->Length, int64_t(base::utf::RuneCount(c.text)));
  }
}

// Rows whose code points at offsets 2 and 5 are padding drawn around "cd"
// (and around "éé" in the second row): a copy leaves the pads out, wherever the
// selection starts and ends; offsets and lengths still count them.
TEST(Selection, PadsAreDrawnButNotCopied) {
  struct padded final : rowsDoc {
    using rowsDoc::rowsDoc;
    RowText Text(int row) const override {
      RowText t = rowsDoc::Text(row);
      // Offsets here are code points, so the second row's pads stay at 2 and 5 although each é
      // takes two bytes.
      t.Pads = {2, 5};
      return t;
    }
  } d({{"r1", "ab|cd|ef"}, {"r2", "xy|éé|z"}});
  struct tc {
    const char* name;
    Selection sel;
    std::string text;
    int len;
  } cases[] = {
      {"whole row", {{"r1", 0}, {"r1", 8}, true}, "abcdef", 8},
      {"from the opening pad", {{"r1", 2}, {"r1", 4}, true}, "c", 2},
      {"to the closing pad", {{"r1", 3}, {"r1", 6}, true}, "cd", 3},
      {"only a pad", {{"r1", 5}, {"r1", 6}, true}, "", 1},
      {"across rows", {{"r1", 4}, {"r2", 6}, true}, "def\n\nxyéé", 4 + 2 + 6},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sel.SelectedText(d), c.text);
    // TextLen takes its ends as given and wants them in document order, so every case here runs
    // forward. The last one counts "d|ef" as 4, the separator as 2 and "xy|éé|" as 6, while its
    // copied text has only 9 code points.
    EXPECT_EQ(TextLen(d, c.sel.Anchor, c.sel.Focus), c.len);
  }
  // The skipped offsets count from the start of the text, not from lo: [1, 7) covers "b|cd|e", and
  // 2 and 5 are the bars in it.
  EXPECT_EQ(cutRunes("ab|cd|ef", 1, 7, std::vector<int>{2, 5}), "bcde");
}

TEST(Selection, OrderInAndCompare) {
  rowsDoc d({{"a", "0123"}, {"b", "xy"}, {"c", "zz"}});
  // The anchor lies after the focus, so Ordered has to swap the ends while their row indexes
  // follow them.
  Selection back{{"c", 1}, {"a", 4}, true};
  auto o = back.Ordered(d);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->start, (Point{"a", 4}));
  EXPECT_EQ(o->end, (Point{"c", 1}));
  EXPECT_EQ(o->si, 0);
  EXPECT_EQ(o->ei, 2);
  struct {
    int row;
    bool ok;
    int a, b;
  } parts[] = {{0, true, 4, 4}, {1, true, 0, 2}, {2, true, 0, 1}};
  // Row 0 is selected from its very end, which still gives a part, the empty {4, 4}; the middle
  // row comes whole and the end row is cut at the focus.
  for (auto p : parts) {
    auto got = back.In(d, p.row);
    ASSERT_EQ(bool(got), p.ok) << p.row;
    EXPECT_EQ(got->a, p.a);
    EXPECT_EQ(got->b, p.b);
  }
  // An end row whose part is empty is not selected.
  EXPECT_FALSE((Selection{{"a", 1}, {"b", 0}, true}.In(d, 1)));
  // Row order decides before offsets do: 9 is past the end of "a", yet the point still precedes
  // the start of "b".
  EXPECT_EQ(Compare(d, {"a", 9}, {"b", 0}), -1);
  EXPECT_EQ(Compare(d, {"b", 2}, {"b", 1}), 1);
  EXPECT_EQ(Compare(d, {"b", 1}, {"b", 1}), 0);
  // 0 does not prove two points equal: a row that can't be found gives it too.
  EXPECT_EQ(Compare(d, {"x", 0}, {"b", 1}), 0);
  EXPECT_EQ(TextLen(d, {"c", 0}, {"a", 0}), -1);
  // "23", "xy" and "z" with two separators between them, 9 in all.
  EXPECT_EQ(TextLen(d, {"a", 2}, {"c", 1}), 2 + 2 + 2 + 2 + 1);

  Selection all = SelectAll(d);
  EXPECT_EQ(all, (Selection{{"a", 0}, {"c", 2}, true}));
  EXPECT_FALSE(SelectAll(rowsDoc({})).Active);
}

TEST(Selection, ResolveStoredAnchor) {
  rowsDoc d({{"a", "one two"}, {"b", "three"}, {"c", "four"}});
  Selection s{{"a", 4}, {"b", 3}, true};
  TranscriptAnchor anchor = *s.AnchorOf(d);
  // "two", the blank line and "thr".
  EXPECT_EQ(anchor.Length, 3 + 2 + 3);
  struct tc {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;
    bool ok;
  } cases[] = {
      {"unchanged", {{"a", "one two"}, {"b", "three"}, {"c", "four"}}, true},
      {"changed inside", {{"a", "one twoo"}, {"b", "three"}, {"c", "four"}}, false},
      {"changed after the end offset", {{"a", "one two"}, {"b", "three!!"}, {"c", "four"}}, true},
      {"another row changed", {{"a", "one two"}, {"b", "three"}, {"c", "fourteen"}}, true},
      {"row gone", {{"a", "one two"}, {"c", "four"}}, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the length between the ends is compared: "one twoo" makes it 4 + 2 + 3 = 9 against the
    // stored 8 and fails, while text added past the end offset or in a row outside the selection
    // leaves it at 8.
    auto got = Resolve(rowsDoc(c.rows), anchor);
    EXPECT_EQ(bool(got), c.ok);
    if (got) {
      EXPECT_EQ(*got, s);
    }
  }
}

TEST(Selection, LastText) {
  rowsDoc d({{"a", "text  "}, {"b", ""}, {"c", "  more"}, {"d", "x \u3000"}});
  struct tc {
    Point from, to, want;
  } cases[] = {
      {{"a", 0}, {"c", 0}, {"a", 4}},   // to the previous row's end, then over its spaces
      {{"a", 0}, {"c", 2}, {"a", 4}},   // leading spaces of c, the empty row, trailing of a
      {{"a", 5}, {"c", 0}, {"a", 5}},   // never before from
      {{"a", 0}, {"d", 99}, {"d", 1}},  // past the end, then over a wide space
      {{"a", 0}, {"zz", 3}, {"zz", 3}},
  };
  // In row d the offset 99 is first cut to 3, then moves back over U+3000 and the space to 1, just
  // after the x. An end in a missing row comes back unchanged.
  for (const tc& c : cases) EXPECT_EQ(LastText(d, c.from, c.to), c.want) << c.to.Row << c.to.Off;
}

TEST(Find, FoldAndFindAll) {
  struct fold {
    std::string in, out;
    bool same;
  } folds[] = {
      {"plain text 1", "plain text 1", true},
      {"MiXed", "mixed", false},
      {"ÄBÇ", "äbç", false},
      {"a\xff" "B", "a\uFFFDb", false},
  };
  for (const fold& f : folds) EXPECT_EQ(Fold(f.in), f.out) << f.in;

  struct find {
    std::string hay, needle;
    std::vector<Range> want;
  } finds[] = {
      {"aaaa", "aa", {{0, 2}, {2, 4}}},
      {"ñañaña", "ña", {{0, 2}, {2, 4}, {4, 6}}},
      {"x", "", {}},
      {"abc", "d", {}},
      // Each bad byte is one code point, as RowText counts it.
      {"\xff\xfe" "ab\xc3" "ab", "ab", {{2, 4}, {5, 7}}},
  };
  // The search goes on after the end of each match, so "aaaa" holds "aa" at 0 and 2 but not at 1;
  // an empty needle matches nowhere.
  for (const find& f : finds) EXPECT_EQ(FindAll(f.hay, f.needle), f.want) << f.hay;
  // Folding a text with bad bytes keeps the code-point offsets.
  std::string hay = "\xff" "A\xc3" "B";
  // Each bad byte grows to three bytes when folded but stays one code point, so B is still at
  // offset 3 and the range also fits the unfolded text.
  auto folded = FindAll(Fold(hay), Fold("b"));
  EXPECT_EQ(folded, (std::vector<Range>{{3, 4}}));
}

TEST(Find, FindIn) {
  std::vector<Range> r = {{0, 2}, {4, 6}, {8, 10}, {12, 14}};
  struct {
    int a, b;
    size_t from, n;
  } cases[] = {{0, 1, 0, 1}, {2, 4, 0, 0}, {1, 9, 0, 3}, {6, 8, 0, 0}, {9, 100, 2, 2}, {14, 20, 0, 0}};
  for (auto c : cases) {
    // Both the ranges and the query are half-open, so [2, 4) touches {0, 2} and {4, 6} without
    // overlapping either.
    auto got = findIn(r, c.a, c.b);
    EXPECT_EQ(got.size(), c.n) << c.a << "," << c.b;
    if (c.n) {
      // The result is a view into r, so its address shows which range comes first; an empty result
      // has no position to check.
      EXPECT_EQ(got.data(), r.data() + c.from);
    }
  }
}

TEST(Cache, ReshapesOnlyWhenTheBlockChanges) {
  auto sh = std::make_shared<fakeShaper>();
  Cache c;
  c.Shaper = sh;
  Block b;
  b.Spans = {plainSpan("hello world")};
  LayoutPtr l1 = c.Layout("k", b, {}, 300);
  // Shaper calls so far; wrapping and measuring below must not add to them.
  int shaped = int(sh->calls.size());
  EXPECT_EQ(c.Layout("k", b, {}, 300), l1);  // the same layout
  LayoutPtr l2 = c.Layout("k", b, {}, 60);    // a new width: wrapped, not shaped
  EXPECT_EQ(int(sh->calls.size()), shaped);
  EXPECT_NE(l2, l1);
  EXPECT_EQ(l2->shaped, l1->shaped);
  // The 11 code points measure 110, so 60 has room for "hello" but not for both words.
  EXPECT_EQ(l2->Lines.size(), 2u);
  // The widest word first, then the whole text on one line; both come from the shaping already
  // kept.
  EXPECT_EQ(c.Extent("k", b, {}), std::make_pair(50.0f, 110.0f));
  EXPECT_EQ(int(sh->calls.size()), shaped);

  struct change {
    const char* name;
    std::function<void(Block&, Style&)> f;
  } changes[] = {
      {"span colour", [](Block& b, Style&) { b.Spans[0].Color = {1, 2, 3, 255}; }},
      {"style size", [](Block&, Style& s) { s.Size = 14; }},
      {"kind", [](Block& b, Style&) { b.Kind = kCodeBlock; }},
      {"object", [](Block& b, Style&) { b.Objects.push_back({.Span = 0, .W = 5}); }},
  };
  for (const change& ch : changes) {
    SCOPED_TRACE(ch.name);
    // A copy, so that each case differs from b in one thing only.
    Block nb = b;
    Style st;
    ch.f(nb, st);
    int before = int(sh->calls.size());
    LayoutPtr l = c.Layout("k", nb, st, 60);
    EXPECT_GT(int(sh->calls.size()), before);
    EXPECT_EQ(l->shaped->block.Spans, nb.Spans);
    // A key keeps one shaping, so this replaces the changed one and the next case is again
    // compared with b.
    c.Layout("k", b, {}, 60);  // back to the original
  }
  // Another key is its own entry; Drop forgets one key, Reset all.
  int before = int(sh->calls.size());
  LayoutPtr other = c.Layout("other", b, {}, 60);
  EXPECT_GT(int(sh->calls.size()), before);
  // The changes above replaced the entry of "k" in place, leaving one row for each of the two
  // keys.
  EXPECT_EQ(c.Len(), 2u);
  c.Drop("k");
  EXPECT_EQ(c.Len(), 1u);
  before = int(sh->calls.size());
  EXPECT_EQ(c.Layout("other", b, {}, 60), other);
  EXPECT_EQ(int(sh->calls.size()), before);
  c.Layout("k", b, {}, 60);
  EXPECT_GT(int(sh->calls.size()), before);
  // DropIf forgets the keys it names and keeps the rest as they were.
  c.DropIf([](const std::string& key) { return key == "k"; });
  EXPECT_EQ(c.Len(), 1u);
  before = int(sh->calls.size());
  // The same pointer, not just an equal layout: forgetting "k" left this entry untouched.
  EXPECT_EQ(c.Layout("other", b, {}, 60), other);
  EXPECT_EQ(int(sh->calls.size()), before);
  c.Reset();
  before = int(sh->calls.size());
  c.Layout("k", b, {}, 60);
  EXPECT_GT(int(sh->calls.size()), before);
}

}  // namespace
}  // namespace nadro::selection
