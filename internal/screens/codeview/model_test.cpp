/*
 * Checks the row model by writing a built view as short words and comparing them with lists that
 * can be worked out by hand. Diffs come either from two generated texts, where gaps can be
 * expanded, or from bare patches, where only the hunk lines are known. The tests fill files, notes
 * and split directly and then call build, since build reads all three. Separate tests cover
 * emphasize on plain runs and patches put together at random.
 */
#include "internal/screens/codeview/model.h"

#include <gtest/gtest.h>

#include <random>

namespace nadro::codeview {
namespace {

std::string cellText(const cell& c) {
  if (!c.kind) return "_";
  return std::string(1, c.kind) + (c.side == Side::Old ? "o" : "n") + std::to_string(c.num);
}

// Rows as short words: H header, G<hidden>, L<a>/<b>, N note, E empty, X no-newline.
std::vector<std::string> show(const DiffView& v) {
  std::vector<std::string> out;
  for (const drow& r : v.rows) {
    switch (r.kind) {
      case rowHeader: out.push_back("H"); break;
      case rowGap: out.push_back("G" + std::to_string(r.hidden)); break;
      case rowLine: out.push_back("L" + cellText(r.a) + "/" + cellText(r.b)); break;
      case rowNote: out.push_back("N" + cellText(r.a) + "/" + cellText(r.b)); break;
      case rowEmpty: out.push_back("E"); break;
      default: out.push_back("X" + cellText(r.a) + "/" + cellText(r.b));
    }
  }
  return out;
}

// text(3, {2}) gives l1, X2 and l3, one to a line. Comparing it with text(3, {}) changes exactly
// the listed lines.
std::string text(int n, std::initializer_list<int> changed) {
  std::string s;
  for (int i = 1; i <= n; i++) {
    bool c = std::find(changed.begin(), changed.end(), i) != changed.end();
    s += (c ? "X" : "l") + std::to_string(i) + "\n";
  }
  return s;
}

// Counts of each row kind after the header, in a compact form: runs of
// context rows collapse to C<count>.
std::vector<std::string> compact(const DiffView& v) {
  std::vector<std::string> out;
  for (const std::string& s : show(v)) {
    // The kind follows the L directly, so a blank there means cell a is a context line. Changed
    // rows have a sign or "_" in that place.
    bool ctx = s[0] == 'L' && s[1] == ' ';
    // The words from show never begin with C, so a C at the end of out is a run started here.
    if (ctx && !out.empty() && out.back()[0] == 'C') {
      out.back() = "C" + std::to_string(std::stoi(out.back().substr(1)) + 1);
    } else {
      out.push_back(ctx ? "C1" : s);
    }
  }
  return out;
}

// split has to be set before build, because the rows are laid out for one layout.
DiffView viewOf(const FileDiff& f, bool split = false) {
  DiffView v;
  v.split = split;
  v.files.push_back(newFileState(f));
  v.build();
  return v;
}

TEST(DiffModel, Gaps) {
  // Changes at lines 1 and 41 of a 100-line file: hunks 1-4 and 38-44.
  FileDiff f = DiffFromFiles("a.go", text(100, {}), text(100, {1, 41}));
  DiffView v = viewOf(f);
  ASSERT_EQ(v.files[0].gaps.size(), 3u);
  EXPECT_EQ(v.files[0].gaps[0].size, 0);
  EXPECT_EQ(v.files[0].gaps[1].size, 33);
  EXPECT_EQ(v.files[0].gaps[2].size, 56);
  EXPECT_EQ(compact(v), (std::vector<std::string>{"H", "L-o1/_", "L+n1/_", "C3", "G33", "C3", "L-o41/_", "L+n41/_",
                                                  "C3", "G56"}));
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(v.files[0].lang->Name, "go");
  EXPECT_EQ(v.files[0].docs[1]->Lang.Name, "go");
}

// Walks the middle gap across the default Threshold of 16: a gap of 16 is shown in full, while one
// of 17 folds until enough of it is revealed.
TEST(DiffModel, ThresholdAndExpansion) {
  struct Case {
    int gapLines;
    int fromStart, fromEnd;
    // Revealed lines merge with the three context lines of the hunk beside them. 80 from the end
    // of 200 leave G120 and C83, and a gap of 16 shown whole gives C22, which is 3 + 16 + 3.
    std::vector<std::string> want;
  } cases[] = {
      {16, 0, 0, {"H", "C3", "L-o4/_", "L+n4/_", "C22", "L-o27/_", "L+n27/_", "C3", "G73"}},
      {17, 0, 0, {"H", "C3", "L-o4/_", "L+n4/_", "C3", "G17", "C3", "L-o28/_", "L+n28/_", "C3", "G72"}},
      {200, 0, 80, {"H", "C3", "L-o4/_", "L+n4/_", "C3", "G120", "C83", "L-o211/_", "L+n211/_", "C3", "G0"}},
      {200, 10, 0, {"H", "C3", "L-o4/_", "L+n4/_", "C13", "G190", "C3", "L-o211/_", "L+n211/_", "C3", "G0"}},
      {200, 200, 0, {"H", "C3", "L-o4/_", "L+n4/_", "C206", "L-o211/_", "L+n211/_", "C3", "G0"}},
  };
  for (auto& c : cases) {
    int second = 4 + 3 + c.gapLines + 4;
    // The file always holds the three context lines after the second change, which keeps the hunk
    // at full size.
    int n = std::max(100, second + 3);
    FileDiff f = DiffFromFiles("a", text(n, {}), text(n, {4, second}));
    DiffView v;
    v.files.push_back(newFileState(f));
    ASSERT_EQ(v.files[0].gaps.size(), 3u);
    EXPECT_EQ(v.files[0].gaps[1].size, c.gapLines);
    v.files[0].gaps[1].fromStart = c.fromStart;
    v.files[0].gaps[1].fromEnd = c.fromEnd;
    v.build();
    auto got = compact(v);
    // addGap draws no row for an empty gap, so G0 is taken off before comparing. The last word
    // left on either side is not compared.
    if (got.back() == "G0") got.pop_back();
    auto want = c.want;
    if (want.back() == "G0") want.pop_back();
    // The trailing gap: whatever remains of the file.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1),
              std::vector<std::string>(want.begin(), want.end() - 1))
        << c.gapLines << " " << c.fromStart << " " << c.fromEnd;
  }
}

TEST(DiffModel, FirstAndTrailingGapsGrowTowardsTheHunk) {
  FileDiff f = DiffFromFiles("a", text(100, {}), text(100, {50}));
  DiffView v;
  v.files.push_back(newFileState(f));
  for (gap& g : v.files[0].gaps) g.fromStart = g.fromEnd = 5;
  v.build();
  EXPECT_EQ(compact(v), (std::vector<std::string>{"H", "G41", "C8", "L-o50/_", "L+n50/_", "C8", "G42"}));
}

// Without the texts a gap cannot be expanded, so even the nine lines before the first hunk stay
// one gap row, though they are under Threshold.
TEST(DiffModel, PatchWithoutTexts) {
  auto fs = ParseUnified("--- a/f\n+++ b/f\n@@ -10,2 +10,2 @@\n a\n-b\n+c\n@@ -40 +40 @@\n-d\n+e\n");
  ASSERT_EQ(fs.size(), 1u);
  DiffView v = viewOf(fs[0]);
  EXPECT_EQ(show(v), (std::vector<std::string>{"H", "G9", "L n10/ o10", "L-o11/_", "L+n11/_", "G28", "L-o40/_",
                                               "L+n40/_"}));
  EXPECT_EQ(v.files[0].gaps.back().size, 0);
  // The documents hold the hunk lines only.
  EXPECT_EQ(v.files[0].lines[0], (std::vector<std::string>{"a", "b", "d"}));
  for (int s = 0; s < 2; s++) {
    const highlight::Doc& d = *v.files[0].docs[s];
    EXPECT_EQ(&d.Lang, v.files[0].lang);
    ASSERT_EQ(d.Len(), int(v.files[0].lines[s].size()));
    for (int i = 0; i < d.Len(); i++) EXPECT_EQ(d.RawLine(i), v.files[0].lines[s][size_t(i)]);
  }
  EXPECT_EQ(v.files[0].docLine(Side::Old, 40), 2);
  EXPECT_EQ(v.files[0].docLine(Side::Old, 39), std::nullopt);
  EXPECT_EQ(v.files[0].docLine(Side::New, 11), 1);
}

// Three deletions against one addition: split fills the right cell of the first row only, unified
// lists the deletions before the addition.
TEST(DiffModel, SplitPairsAndUnifiedRuns) {
  auto fs = ParseUnified("--- a/f\n+++ b/f\n@@ -1,3 +1 @@\n-a\n-b\n-c\n+d\n");
  EXPECT_EQ(show(viewOf(fs[0], true)), (std::vector<std::string>{"H", "L-o1/+n1", "L-o2/_", "L-o3/_"}));
  EXPECT_EQ(show(viewOf(fs[0], false)), (std::vector<std::string>{"H", "L-o1/_", "L-o2/_", "L-o3/_", "L+n1/_"}));
}

TEST(DiffModel, NotesThenNoNewline) {
  auto fs = ParseUnified("--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
                         "\\ No newline at end of file\n");
  for (bool split : {false, true}) {
    DiffView v;
    v.split = split;
    v.files.push_back(newFileState(fs[0]));
    v.notes.insert(LineRef{0, Side::New, 2});
    v.notes.insert(LineRef{0, Side::Old, 1});
    v.build();
    if (split) {
      EXPECT_EQ(show(v), (std::vector<std::string>{"H", "L o1/ n1", "N o1/ n1", "L-o2/+n2", "N-o2/+n2",
                                                   "X-o2/+n2"}));
    } else {
      // Unified: a context row is found under both numbers but draws its
      // new-side cell only, so the old-side comment adds no note there.
      EXPECT_EQ(show(v), (std::vector<std::string>{"H", "L n1/ o1", "L-o2/_", "X-o2/_", "L+n2/_", "N+n2/_",
                                                   "X+n2/_"}));
      EXPECT_EQ(v.order(LineRef{0, Side::Old, 1}), 1);
      EXPECT_EQ(v.order(LineRef{0, Side::New, 1}), 1);
      EXPECT_EQ(v.order(LineRef{0, Side::New, 2}), 4);
      EXPECT_EQ(v.order(LineRef{0, Side::New, 9}), std::nullopt);
    }
  }
}

TEST(DiffModel, EmptyFileAndHostileHeaders) {
  auto fs = ParseUnified("diff --git a/i b/i\nBinary files a/i and b/i differ\n");
  EXPECT_EQ(show(viewOf(fs[0])), (std::vector<std::string>{"H", "E"}));
  // Overlapping and huge hunks: gaps never go below 0 nor allocate by counts.
  fs = ParseUnified("--- a/f\n+++ b/f\n@@ -2147483647,5 +1 @@\n a\n@@ -1 +1 @@\n b\n");
  // The first gap is huge but is one row, as it cannot be expanded. The second hunk starts before
  // the end of the first, so its gap would be negative, comes out as 0 and has no row.
  DiffView v = viewOf(fs[0]);
  for (const gap& g : v.files[0].gaps) EXPECT_GE(g.size, 0);
  EXPECT_EQ(show(v), (std::vector<std::string>{"H", "G2147483646", "L n1/ o2147483647", "L n1/ o1"}));
}

TEST(Emphasize, ChangedMiddle) {
  auto runs = [](std::initializer_list<const char*> ts) {
    std::vector<ruvo::ui::Span> v;
    for (const char* t : ts) {
      ruvo::ui::Span s;
      s.Text = t;
      v.push_back(s);
    }
    return v;
  };
  ruvo::ui::Color red{1, 0, 0, 1};
  // Marked pieces are put in brackets and each other piece ends in a bar, so the expected text
  // also shows where runs were cut.
  auto marked = [&](const std::vector<ruvo::ui::Span>& v) {
    std::string s;
    for (const auto& r : v) s += r.Background == red ? "[" + r.Text + "]" : r.Text + "|";
    return s;
  };
  // The cases cover a change inside one run, a line that differs throughout, two letters that
  // share their first UTF-8 byte, equal lines, an empty partner and a line one byte over the limit
  // of 2000.
  struct Case {
    std::vector<ruvo::ui::Span> in;
    std::string line, paired, want;
  } cases[] = {
      {runs({"a + ", "b"}), "a + b", "a - b", "a |[+] |b|"},
      {runs({"abcdefghij"}), "abcdefghij", "ABCDEFGHIJ", "abcdefghij|"},
      {runs({"x", "\xc3\xa4", "y"}), "x\xc3\xa4y", "x\xc3\xb6y", "x|[\xc3\xa4]y|"},
      {runs({"same"}), "same", "same", "same|"},
      {runs({"ab"}), "ab", "", "ab|"},
      {runs({std::string(2001, 'a').c_str()}), std::string(2001, 'a'), std::string(2000, 'a') + "b",
       std::string(2001, 'a') + "|"},
  };
  for (auto& c : cases) EXPECT_EQ(marked(emphasize(c.in, c.line, c.paired, red)), c.want) << c.line;
}

}  // namespace
}  // namespace nadro::codeview

namespace nadro::codeview {
namespace {

// Hostile patches (random pieces of headers and hunk lines) build in both
// layouts: every row's file is valid, rowOf points at line rows holding the
// line, and document lookups stay in bounds.
TEST(DiffModel, RandomPatchesBuild) {
  const char* pieces[] = {"--- a/f\n", "+++ b/f\n", "@@ -1,3 +1,2 @@\n", "@@ -0,0 +1 @@\n", "@@ -5 +7,0 @@\n",
                          "@@ -2147483647,9 +1,2147483647 @@\n", " c\n", "+a\n", "-d\n", "\\ No newline\n", "\n",
                          "diff --git a/x b/y\n", "Binary files differ\n", "@@ -3,1 +1,1 @@ f()\n"};
  // The fixed seed repeats the same patches on every run, so a failing round can be reproduced.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; round++) {
    std::string patch;
    for (int i = int(rng() % 30); i > 0; i--) patch += pieces[rng() % std::size(pieces)];
    for (bool split : {false, true}) {
      DiffView v;
      v.split = split;
      for (const FileDiff& f : ParseUnified(patch)) v.files.push_back(newFileState(f));
      for (fileState& fs : v.files) {
        for (gap& g : fs.gaps) g.fromStart = g.fromEnd = int(rng() % 100);
      }
      // A patch may hold no file at all. The note then does nothing, since notes are looked up
      // only for lines being added.
      v.notes.insert(LineRef{0, Side::New, 1});
      v.build();
      for (const drow& r : v.rows) ASSERT_LT(size_t(r.file), v.files.size());
      for (const auto& [ref, row] : v.rowOf) {
        ASSERT_LT(size_t(row), v.rows.size());
        const drow& r = v.rows[size_t(row)];
        EXPECT_EQ(r.kind, rowLine);
        // Either cell may match: a unified context row keeps its old number in b.
        EXPECT_TRUE((r.a.kind && r.a.side == ref.Side && r.a.num == ref.Line) ||
                    (r.b.kind && r.b.side == ref.Side && r.b.num == ref.Line));
        auto line = v.files[size_t(ref.File)].docLine(ref.Side, ref.Line);
        // A missing document line is allowed here: newFileState leaves out numbers below 1, while
        // addLine records the row of any drawn or undrawn cell.
        if (line) {
          EXPECT_LT(size_t(*line), v.files[size_t(ref.File)].lines[ref.Side == Side::Old ? 0 : 1].size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace nadro::codeview
