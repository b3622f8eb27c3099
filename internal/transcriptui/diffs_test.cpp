/*
 * Checks the short diffs and change counts against small patches, hunks and tool inputs written
 * inline as JSON. Most diffs are flattened to one string, so a table row shows order, kind, text
 * and line number at once. Many cases sit just past a limit or use a value of the wrong type,
 * since those paths decide what a card leaves out. Where a diff is shortened, counts are checked
 * next to it to show that they cover the full input.
 */
#include "internal/transcriptui/diffs.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/transcriptui/testvalues_test.h"

namespace nadro::transcriptui {
namespace {

using testvalues::J;
using testvalues::P;
using testvalues::V;

// Quotes a text as a JSON string, so patches with line breaks can be placed inside JSON input.
std::string Q(const std::string& s) {
  std::string out;
  jsonx::AppendQuoted(out, s);
  return out;
}

// Compact diff form for tables: "+text@no" / "-text@no" / " text@no".
std::string Show(const Diff& d) {
  std::string out;
  for (const DiffLine& l : d) {
    // Any kind other than "add" and "del" shows as a space. The bar after each line makes empty
    // lines visible.
    out += l.Kind == "add" ? '+' : l.Kind == "del" ? '-' : ' ';
    out += l.Text;
    if (l.No) out += "@" + std::to_string(*l.No);
    out += '|';
  }
  return out;
}

TEST(Diffs, ApplyPatch) {
  // One unbroken run of ten deletions and ten additions, thus a single block, to reach the limits
  // of six and eight within it.
  std::string tenTen;
  for (int i = 0; i < 10; ++i) tenTen += "-o" + std::to_string(i) + "\n";
  for (int i = 0; i < 10; ++i) tenTen += "+n" + std::to_string(i) + "\n";
  struct Case {
    std::string name, patch, want;
  } cases[] = {
      {"five blocks keep four",
       "*** Begin Patch\n*** Update File: a\n-a\n+A\n ctx\n-b\n+B\n@@\n-c\n+C\n*** Update File: b\n"
       "-d\n+D\n ctx\n-e\n+E\n*** End Patch",
       "-a|+A|-b|+B|-c|+C|-d|+D|"},
      {"ten and ten show six then eight", "*** Update File: a\n" + tenTen,
       "-o0|-o1|-o2|-o3|-o4|-o5|+n0|+n1|+n2|+n3|+n4|+n5|+n6|+n7|"},
      {"add file numbered from one", "*** Add File: n.txt\n+x\n+y\n+z",
       "+x@1|+y@2|+z@3|"},
      {"update without header is unnumbered", "*** Update File: a\n-x\n+y", "-x|+y|"},
      {"header 10/12 and context advancing",
       "*** Update File: a\n@@ -10,3 +12,4 @@ fn\n-x\n ctx\n-y\n+z",
       "-x@10|-y@12|+z@13|"},
      {"bare @@ clears numbering", "*** Add File: a\n+x\n@@\n+y", "+x@1|+y|"},
      {"huge header digits are clamped",
       "*** Update File: a\n@@ -99999999999999999999999 +1 @@\n-x\n+y",
       "-x@9007199254740992|+y@1|"},
      {"empty lines flush", "*** Update File: a\n-x\n\n-y", "-x|-y|"},
  };
  // In the first case "@@" and the file lines separate blocks just as context does; the fifth
  // block, e and E, is dropped.
  for (const Case& c : cases) EXPECT_EQ(Show(applyPatchDiff(V(Q(c.patch)))), c.want) << c.name;
  // A patch wrapped in an object is not unwrapped.
  EXPECT_TRUE(applyPatchDiff(V(R"({"patch":"*** Add File: a\n+x"})")).empty());
}

TEST(Diffs, StructuredHunks) {
  const std::string three = R"({"structuredPatch":[
      {"oldStart":3,"newStart":5,"lines":[" keep","-old","+new","+more",7]},
      {"oldStart":20.9,"newStart":21,"lines":["-gone"]},
      {"oldStart":40,"newStart":40,"lines":["+third","-third"]}]})";
  for (const jsonx::Value& meta : {V(three), P(three)}) {
    // The entry 7 is no string and shows as empty context at 8, after two additions at 6 and 7.
    // The start 20.9 is cut to 20, and the third hunk is past the limit of two.
    EXPECT_EQ(Show(structuredPatchDiff(meta)), " keep@5|-old@4|+new@6|+more@7| @8|-gone@20|");
    // The count does include the third hunk: new, more and third against old, gone and third.
    EXPECT_EQ(structuredPatchStats(meta), (DiffStat{3, 3}));
  }
  // Start lines beyond 2^53 either way are clamped before conversion.
  EXPECT_EQ(Show(hunksDiff(V(R"([{"oldStart":1e300,"newStart":-1e300,"lines":["-a","+b"," c"]}])"))),
            "-a@9007199254740992|+b@-9007199254740992| c@-9007199254740991|");
  // At most 24 lines per hunk.
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += std::string(i ? "," : "") + "\"+l\"";
  Diff long_ = hunksDiff(V("[{\"oldStart\":1,\"newStart\":1,\"lines\":[" + lines + "]}]"));
  EXPECT_EQ(long_.size(), 24u);
  // The same 30 lines that are cut to 24 in the diff are all counted here.
  EXPECT_EQ(hunksStats(V("[{\"lines\":[" + lines + "]}]")), (DiffStat{30, 0}));
  // Context alone gives no count at all, not a count of zero.
  EXPECT_FALSE(hunksStats(V(R"([{"lines":[" a"]}])")));
  EXPECT_TRUE(hunksDiff(V(R"([{"lines":[]}])")).empty());
}

TEST(Diffs, CreatedContent) {
  const jsonx::Value meta = V(R"({"type":"create","content":"one\ntwo\n"})");
  // The final newline leaves an empty third piece in the diff, while the count below takes the
  // text as two lines.
  EXPECT_EQ(Show(structuredPatchDiff(meta)), "+one|+two|+|");
  EXPECT_EQ(structuredPatchStats(meta), (DiffStat{2, 0}));
  EXPECT_TRUE(structuredPatchDiff(V(R"({"type":"update","content":"x"})")).empty());
  // An empty hunk list falls through to the content, which is ignored because no type says
  // "create".
  EXPECT_FALSE(structuredPatchStats(V(R"({"structuredPatch":[],"content":"x"})")));
  struct Case {
    std::string text;
    std::optional<DiffStat> want;
  } stats[] = {{"", std::nullopt}, {"\n", DiffStat{1, 0}}, {"a\nb", DiffStat{2, 0}},
               {"a\nb\n\n", DiffStat{3, 0}}};
  for (const Case& c : stats) EXPECT_EQ(contentStats(c.text), c.want) << Q(c.text);
}

TEST(Diffs, EditAndWriteInputs) {
  struct Case {
    std::string name, input, want;
  } edits[] = {
      {"two lines for one", R"({"old_string":"a\nb","new_string":"c"})", "-a|-b|+c|"},
      {"null skipped by coalesce", R"({"old_string":null,"oldText":"x","newString":"y"})",
       "-x|+y|"},
      {"first present of another type", R"({"old_string":5,"oldText":"x","new_text":"y"})", "+y|"},
      {"six and eight", R"({"old_string":"1\n2\n3\n4\n5\n6\n7","new_string":"a\nb\nc\nd\ne\nf\ng\nh\ni"})",
       "-1|-2|-3|-4|-5|-6|+a|+b|+c|+d|+e|+f|+g|+h|"},
      {"first four edits",
       R"({"edits":[{"old_string":"1"},{"old_string":"2"},"skip",{"old_string":"3"},{"old_string":"4"},{"old_string":"5"}]})",
       "-1|-2|-3|"},
      {"nothing", R"({"old_string":"","new_string":""})", ""},
  };
  // "skip" takes the third of four places, so the edits 4 and 5 are not reached. The number 5 in
  // "old_string" hides "oldText", which leaves just the addition.
  for (const Case& c : edits) EXPECT_EQ(Show(editInputDiff(V(c.input))), c.want) << c.name;

  std::string content;
  // No newline follows the last line, so the content splits into exactly 25 pieces.
  for (int i = 0; i < 25; ++i) content += std::string(i ? "\n" : "") + "l" + std::to_string(i);
  Diff w = writeDiff(V("{\"content\":" + Q(content) + "}"));
  // Ten lines and the closing note.
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w.back(), (DiffLine{"context", "… 15 more lines", std::nullopt}));
  // Exactly ten lines fit without a note.
  EXPECT_EQ(writeDiff(V(R"({"content":"1\n2\n3\n4\n5\n6\n7\n8\n9\n10"})")).size(), 10u);
  EXPECT_TRUE(writeDiff(V(R"({"content":""})")).empty());
}

TEST(Diffs, BashFileEdits) {
  // The second and third hunks have no start lines, so their numbering begins at 0. The third
  // exists to be counted but not shown.
  auto file = [](int i, bool created = false) {
    return "{\"filePath\":\"f" + std::to_string(i) + "\"," + (created ? "\"created\":true," : "") +
           R"("hunks":[{"oldStart":1,"newStart":1,"lines":["-a","+b"]},{"lines":["+c"]},{"lines":["+d"]}]})";
  };
  std::string six;
  for (int i = 0; i < 6; ++i) six += (i ? "," : "") + file(i, i == 0);
  struct Case {
    std::string name, meta;
    size_t listed;
    int64_t more;
  } cases[] = {
      {"six files, moreFiles 3", R"({"bashEditDiff":{"moreFiles":3,"files":[)" + six + "]}}", 4, 5},
      {"fractional and negative", R"({"bashEditDiff":{"moreFiles":-2.5,"files":[)" + file(1) + "]}}", 1,
       0},
      {"huge moreFiles clamped", R"({"bashEditDiff":{"moreFiles":1e300,"files":[)" + file(1) + "]}}",
       1, int64_t{1} << 53},
      {"no qualifying file",
       R"({"bashEditDiff":{"moreFiles":3,"files":[{"filePath":"x","hunks":[]},{"hunks":[{"lines":["+a"]}]}]}})",
       0, 0},
      {"not an object", R"({"bashEditDiff":[1]})", 0, 0},
  };
  // The hunks of "x" are empty and the other file has no path, so neither qualifies and moreFiles
  // 3 is dropped with them. The value -2.5 is raised to 0, and 1e300 is held at 2^53.
  for (const Case& c : cases) {
    auto [edits, more] = bashFileEdits(V(c.meta));
    EXPECT_EQ(edits.size(), c.listed) << c.name;
    EXPECT_EQ(more, c.more) << c.name;
  }
  auto [edits, more] = bashFileEdits(V(R"({"bashEditDiff":{"files":[)" + six + "]}}"));
  ASSERT_EQ(edits.size(), 4u);
  // The diff stops after "c" from the second hunk, yet the stats count b, c and d. Line number 0
  // is still written, since the optional holds a value.
  EXPECT_EQ(J(edits[0]),
            R"({"path":"f0","created":true,"diff":[{"kind":"del","text":"a","no":1},)"
            R"({"kind":"add","text":"b","no":1},{"kind":"add","text":"c","no":0}],)"
            R"("stats":{"add":3,"del":1}})");
  // A missing "created" member means false; just the first file was built with it.
  EXPECT_FALSE(edits[1].Created);
}

TEST(Diffs, DiffStats) {
  EXPECT_EQ(DiffStats(applyPatchDiff(V(Q("*** Update File: a\n-x\n+y\n+z")))), (DiffStat{2, 1}));
  EXPECT_EQ(DiffStats(writeDiff(V(R"({"content":"a"})"))), (DiffStat{1, 0}));
  // A diff of context alone has nothing to count, so the result is empty.
  EXPECT_FALSE(DiffStats(Diff{{"context", "x", 1}}));
}

}  // namespace
}  // namespace nadro::transcriptui
