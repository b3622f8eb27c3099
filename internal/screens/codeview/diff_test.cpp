/*
 * Checks the patch parser, the file-pair differ and the conversion to comment blocks, mostly by
 * turning a FileDiff into one string and comparing it with a literal. Parser cases give patch text
 * to ParseUnified and differ cases give two whole texts to DiffFromFiles; both go through show, so
 * status, names, counts and line numbers are compared at once. The random test calls detail::myers
 * directly and replays its script, which accepts whichever of several valid scripts comes out.
 * Large inputs are judged by sizes and counts instead of text.
 */
#include "internal/screens/codeview/diff.h"

#include <gtest/gtest.h>

#include <random>

namespace nadro::codeview {
namespace {

std::string hunkLines(const Hunk& h) {
  std::string s;
  for (const HunkLine& l : h.Lines) {
    s += l.Kind;
    s += l.Text;
    s += "(" + std::to_string(l.Old) + "," + std::to_string(l.New) + (l.NoNewline ? ",nonl" : "") + ")";
    s += '|';
  }
  return s;
}

// One file diff as text: status, names, flags, hunks with their lines.
std::string show(const FileDiff& f) {
  std::string s = std::string(String(f.Status)) + " " + f.OldName + " -> " + f.NewName;
  if (f.Binary) s += " binary";
  s += " +" + std::to_string(f.Added) + " -" + std::to_string(f.Deleted);
  for (const Hunk& h : f.Hunks) {
    // The line feed goes in front of a hunk, so a diff without hunks ends right after its counts.
    s += "\n@" + std::to_string(h.OldStart) + "," + std::to_string(h.OldCount) + " " + std::to_string(h.NewStart) +
         "," + std::to_string(h.NewCount) + " [" + h.Context + "] " + hunkLines(h);
  }
  return s;
}

// One string per file, so the comparison also checks how many files were found; a patch without
// files must equal an empty list.
std::vector<std::string> showAll(const std::vector<FileDiff>& fs) {
  std::vector<std::string> out;
  for (const FileDiff& f : fs) out.push_back(show(f));
  return out;
}

// The counts in a hunk header decide where the hunk ends. With "-1,2 +1" two old lines are still
// due, so "--- x" is the deletion of "-- x"; after " a" both counts are used up and "--- a/g"
// starts the next file. In the "huge counts" case the old start and count stop at 2147483647,
// while the new count, too big even for 64 bits, ends as 0, and the context line is still
// accepted.
TEST(ParseUnified, Records) {
  struct Case {
    std::string name, patch;
    std::vector<std::string> want;
  } cases[] = {
      {"new file",
       "diff --git a/x b/x\nnew file mode 100644\nindex 0000000..e69de29\n--- /dev/null\n+++ b/x\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n",
       {"added x -> x +3 -0\n@0,0 1,3 [] +a(0,1)|+b(0,2)|+c(0,3)|"}},
      {"deleted",
       "diff --git a/x b/x\ndeleted file mode 100644\n--- a/x\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n",
       {"deleted x -> x +0 -1\n@1,1 0,0 [] -a(1,0)|"}},
      {"renamed without rename lines", "diff --git a/old b/new\n", {"renamed old -> new +0 -0"}},
      {"rename lines",
       "diff --git a/p q b/r s\nsimilarity index 90%\nrename from p q\nrename to r s\n",
       {"renamed p q -> r s +0 -0"}},
      {"mode only", "diff --git a/x b/x\nold mode 100644\nnew mode 100755\n", {"modified x -> x +0 -0"}},
      {"binary", "diff --git a/i.png b/i.png\nindex 1..2 100644\nBinary files a/i.png and b/i.png differ\n",
       {"modified i.png -> i.png binary +0 -0"}},
      {"ranges without commas and context",
       "--- a/f\n+++ b/f\n@@ -5 +5 @@ func main() {\n-x\n+y\n",
       {"modified f -> f +1 -1\n@5,1 5,1 [func main() {] -x(5,0)|+y(0,5)|"}},
      {"deleted line that looks like a header, then a new file",
       "--- a/f\n+++ b/f\n@@ -1,2 +1 @@\n--- x\n a\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-1\n+2\n",
       {"modified f -> f +0 -1\n@1,2 1,1 [] --- x(1,0)| a(2,1)|", "modified g -> g +1 -1\n@1,1 1,1 [] -1(1,0)|+2(0,1)|"}},
      {"no newline after a full hunk, empty context line",
       "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n\n-a\n+b\n\\ No newline at end of file\n",
       {"modified f -> f +1 -1\n@1,2 1,2 []  (1,1)|-a(2,0)|+b(0,2,nonl)|"}},
      {"CRLF", "--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n", {"modified f -> f +1 -1\n@1,1 1,1 [] -a(1,0)|+b(0,1)|"}},
      {"names with spaces end in a tab",
       "diff --git a/x y b/x y\n--- a/x y\t\n+++ b/x y\t\n@@ -1 +1 @@\n-a\n+b\n",
       {"modified x y -> x y +1 -1\n@1,1 1,1 [] -a(1,0)|+b(0,1)|"}},
      {"quoted names",
       "diff --git \"a/\\303\\244 \\\"q\\\".txt\" \"b/\\303\\244 \\\"q\\\".txt\"\n--- \"a/\\303\\244 \\\"q\\\".txt\"\n"
       "+++ \"b/\\303\\244 \\\"q\\\".txt\"\n@@ -1 +1 @@\n-a\n+b\n",
       {"modified \xc3\xa4 \"q\".txt -> \xc3\xa4 \"q\".txt +1 -1\n@1,1 1,1 [] -a(1,0)|+b(0,1)|"}},
      {"quoted rename", "diff --git a/t \"b/t\\tu\"\nrename from t\nrename to \"t\\tu\"\n", {"renamed t -> t\tu +0 -0"}},
      {"diff -u with time stamps",
       "--- old.txt\t2024-01-01 00:00:00.000000000 +0000\n+++ new.txt\t2024-01-02 00:00:00.000000000 +0000\n"
       "@@ -1,2 +1,2 @@\n a\n-b\n+c\n",
       {"renamed old.txt -> new.txt +1 -1\n@1,2 1,2 []  a(1,1)|-b(2,0)|+c(0,2)|"}},
      {"invalid header is skipped, lines before any file ignored",
       "junk\n--- a/f\n+++ b/f\n@@ -1 +1\n-a\n@@ -x,y +1,1 @@\n+q\n",
       {"modified f -> f +1 -0\n@0,0 1,1 [] +q(0,1)|"}},
      // A header claiming 2^31 lines allocates nothing and clamps.
      {"huge counts", "--- a/f\n+++ b/f\n@@ -99999999999,2147483648 +1,99999999999999999999 @@\n a\n",
       {"modified f -> f +0 -0\n@2147483647,2147483647 1,0 []  a(2147483647,1)|"}},
      {"no files", "hello\n+x\n", {}},
      {"empty", "", {}},
  };
  // EXPECT instead of ASSERT lets the later cases run after a failed one, and the name tells which
  // row it was.
  for (auto& c : cases) EXPECT_EQ(showAll(ParseUnified(c.patch)), c.want) << c.name;
}

// The parser leaves "x" as the path although the new side is /dev/null. On a hand-built FileDiff
// the old name counts as long as the new one is empty; once both are set the new one wins.
TEST(ParseUnified, PathOfDeletedFileIsOldName) {
  auto f = ParseUnified("diff --git a/x b/x\ndeleted file mode 100644\n--- a/x\n+++ /dev/null\n");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Path(), "x");
  FileDiff g;
  g.OldName = "o";
  EXPECT_EQ(g.Path(), "o");
  g.NewName = "n";
  EXPECT_EQ(g.Path(), "n");
}

// Big and hostile patches stay linear.
TEST(ParseUnified, LargeInputs) {
  // One deleted line of 50 << 20 = 52,428,800 bytes. The text must have exactly that size, so
  // nothing is cut off and the leading "-" is not part of it.
  std::string longLine = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-" + std::string(50 << 20, 'x') + "\n+y\n";
  auto f = ParseUnified(longLine);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Hunks[0].Lines[0].Text.size(), size_t(50 << 20));

  std::string many = "--- a/f\n+++ b/f\n";
  // The headers leave out the counts, which means one line per side, so "-a" and "+b" fill a hunk
  // and the next "@@" opens another. Without a new "---" line they must stay hunks of a single
  // file.
  for (int i = 1; i <= 100000; i++) many += "@@ -" + std::to_string(i) + " +" + std::to_string(i) + " @@\n-a\n+b\n";
  f = ParseUnified(many);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Hunks.size(), 100000u);
  EXPECT_EQ(f[0].Added, 100000);
}

// The last line gets a line feed too, so a text without a final one has to be written as a
// literal.
std::string lines(std::initializer_list<const char*> ls) {
  std::string s;
  for (const char* l : ls) s += std::string(l) + "\n";
  return s;
}

TEST(DiffFromFiles, Hunks) {
  // The number in the text makes each line unique, so a changed line can be matched in one way
  // only and the expected rows are certain.
  auto numbered = [](int n, std::initializer_list<int> changed) {
    std::string s;
    for (int i = 1; i <= n; i++) {
      bool c = std::find(changed.begin(), changed.end(), i) != changed.end();
      s += (c ? "X" : "l") + std::to_string(i) + "\n";
    }
    return s;
  };
  struct Case {
    std::string name, a, b;
    std::string want;
  } cases[] = {
      {"empty to three", "", lines({"a", "b", "c"}), "modified f -> f +3 -0\n@0,0 1,3 [] +a(0,1)|+b(0,2)|+c(0,3)|"},
      {"equal", lines({"a"}), lines({"a"}), "modified f -> f +0 -0"},
      {"both empty", "", "", "modified f -> f +0 -0"},
      {"six kept lines share a hunk", numbered(20, {}), numbered(20, {5, 12}),
       "modified f -> f +2 -2\n@2,14 2,14 []  l2(2,2)| l3(3,3)| l4(4,4)|-l5(5,0)|+X5(0,5)| l6(6,6)| l7(7,7)| l8(8,8)| "
       "l9(9,9)| l10(10,10)| l11(11,11)|-l12(12,0)|+X12(0,12)| l13(13,13)| l14(14,14)| l15(15,15)|"},
      {"seven kept lines split", numbered(20, {}), numbered(20, {5, 13}),
       "modified f -> f +2 -2\n@2,7 2,7 []  l2(2,2)| l3(3,3)| l4(4,4)|-l5(5,0)|+X5(0,5)| l6(6,6)| l7(7,7)| l8(8,8)|"
       "\n@10,7 10,7 []  l10(10,10)| l11(11,11)| l12(12,12)|-l13(13,0)|+X13(0,13)| l14(14,14)| l15(15,15)| l16(16,16)|"},
      {"trailing line feed is no extra line", "a\n", "a\nb\n", "modified f -> f +1 -0\n@1,1 1,2 []  a(1,1)|+b(0,2)|"},
      {"two line feeds end in an empty line", "a\n", "a\n\n", "modified f -> f +1 -0\n@1,1 1,2 []  a(1,1)|+(0,2)|"},
      {"CRLF equals LF", "a\r\nb\r\n", "a\nb\n", "modified f -> f +0 -0"},
      {"delete all", lines({"a", "b"}), "", "modified f -> f +0 -2\n@1,2 0,0 [] -a(1,0)|-b(2,0)|"},
  };
  for (auto& c : cases) {
    FileDiff f = DiffFromFiles("f", c.a, c.b);
    EXPECT_EQ(show(f), c.want) << c.name;
  }
  // The diff also holds both texts split into lines, besides its hunks. A final line feed adds no
  // empty entry, so "a\nb" and "a\nc\n" give two lines each.
  FileDiff f = DiffFromFiles("p", "a\nb", "a\nc\n");
  EXPECT_EQ(f.OldLines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.NewLines, (std::vector<std::string>{"a", "c"}));
}

// The script applied to the old lines gives the new ones, on random texts.
TEST(DiffFromFiles, ScriptRebuildsNewText) {
  // A fixed seed repeats the same 300 text pairs on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    std::vector<std::string> a, b;
    // Lengths run from 0 to 29, which lets an empty side occur. Just four different letters make
    // repeated lines common, so there are many ways to align the two texts.
    int n = int(rng() % 30), m = int(rng() % 30);
    for (int i = 0; i < n; i++) a.push_back(std::string(1, char('a' + rng() % 4)));
    for (int i = 0; i < m; i++) b.push_back(std::string(1, char('a' + rng() % 4)));
    std::string script = detail::myers(a, b);
    std::vector<std::string> got;
    size_t ai = 0, bi = 0;
    for (char c : script) {
      if (c == ' ') {
        // The bounds are asserted before the read; a wrong script would otherwise index past the
        // end of a vector.
        ASSERT_LT(ai, a.size());
        ASSERT_LT(bi, b.size());
        ASSERT_EQ(a[ai], b[bi]);
        got.push_back(a[ai++]);
        bi++;
      } else if (c == '-') {
        ASSERT_LT(ai, a.size());
        ai++;
      } else {
        ASSERT_LT(bi, b.size());
        got.push_back(b[bi++]);
      }
    }
    // Comparing got with b does not notice old lines the script forgot to delete, so the old side
    // must be used up as well.
    EXPECT_EQ(ai, a.size());
    EXPECT_EQ(got, b);
  }
}

// The two texts have no line in common, so a full search would need 6000 edits. The result has the
// 3000 deletions at indexes 0 to 2999 and the additions from index 3000 on.
TEST(DiffFromFiles, PastTheBudgetReplacesAll) {
  std::string a, b;
  for (int i = 0; i < 3000; i++) a += "a" + std::to_string(i) + "\n", b += "b" + std::to_string(i) + "\n";
  FileDiff f = DiffFromFiles("f", a, b);
  ASSERT_EQ(f.Hunks.size(), 1u);
  EXPECT_EQ(f.Deleted, 3000);
  EXPECT_EQ(f.Added, 3000);
  EXPECT_EQ(f.Hunks[0].Lines[0].Kind, '-');
  EXPECT_EQ(f.Hunks[0].Lines[3000].Kind, '+');
}

// A deletion that follows an addition starts a new change block, so -d1 +a1 -d2 becomes two
// blocks. The indexes count from 0 into AdditionLines and DeletionLines: the second block adds
// nothing, but still carries addition index 2, where "c2" comes next, and deletion index 2 for
// "d2".
TEST(DiffLines, Blocks) {
  auto f = ParseUnified("--- a/f\n+++ b/f\n@@ -3,4 +3,3 @@\n c\n-d1\n+a1\n-d2\n c2\n");
  ASSERT_EQ(f.size(), 1u);
  logic::DiffLines d = f[0].DiffLines();
  EXPECT_EQ(d.AdditionLines, (std::vector<std::string>{"c", "a1", "c2"}));
  EXPECT_EQ(d.DeletionLines, (std::vector<std::string>{"c", "d1", "d2", "c2"}));
  ASSERT_EQ(d.Hunks.size(), 1u);
  EXPECT_EQ(d.Hunks[0].AdditionStart, 3);
  EXPECT_EQ(d.Hunks[0].DeletionStart, 3);
  struct B {
    std::string type;
    int lines, adds, addIdx, dels, delIdx;
  };
  std::vector<B> want = {{"context", 1, 0, 0, 0, 0}, {"change", 0, 1, 1, 1, 1}, {"change", 0, 0, 2, 1, 2},
                         {"context", 1, 0, 2, 0, 3}};
  // The loop indexes HunkContent by the size of want, so a different size has to stop the test
  // here.
  ASSERT_EQ(d.Hunks[0].HunkContent.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const auto& b = d.Hunks[0].HunkContent[i];
    EXPECT_EQ(b.Type, want[i].type) << i;
    EXPECT_EQ(b.Lines, want[i].lines) << i;
    EXPECT_EQ(b.Additions, want[i].adds) << i;
    EXPECT_EQ(b.AdditionLineIndex, want[i].addIdx) << i;
    EXPECT_EQ(b.Deletions, want[i].dels) << i;
    EXPECT_EQ(b.DeletionLineIndex, want[i].delIdx) << i;
  }
}

// The octal pair \303\244 turns into the two UTF-8 bytes of one letter. Text without a closing
// quote comes back unchanged, and \777, being 511, does not fit a byte, so just its backslash is
// dropped.
TEST(Unquote, Escapes) {
  EXPECT_EQ(detail::unquote("\"a\\\\b\\n\\303\\244\""), "a\\b\n\xc3\xa4");
  EXPECT_EQ(detail::unquote("plain"), "plain");
  EXPECT_EQ(detail::unquote("\"open"), "\"open");
  EXPECT_EQ(detail::unquote("\"\\777\""), "777");
}

}  // namespace
}  // namespace nadro::codeview
