/*
 * Pins the text helpers with fixed tables: cuts by UTF-16 width, the text of tool results, lookups
 * in tool inputs, path shortening, shell commands and trimming. Inputs are written as JSON and
 * turned into values by the testvalues helpers, in two forms where the kind of object could
 * matter. Each table row carries a name or its input, which is printed when the row fails.
 */
#include "internal/transcriptui/text.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/transcriptui/testvalues_test.h"

namespace nadro::transcriptui {
namespace {

using testvalues::P;
using testvalues::V;

// Gives an empty string when n is zero.
std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A cut may end below the maximum: 87 letters and an emoji make 89 units, and as the emoji needs
// two, the cut at 88 keeps just the 87 letters. For truncate, line breaks count as units, so
// "short", its line break and 82 letters fill 88. The added mark is not counted in the maximum.
TEST(Text, FirstLineAndTruncateCutByUTF16Units) {
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600: two units
  struct Case {
    std::string name, text;
    size_t max;
    std::string firstLine, truncated;
  } cases[] = {
      {"88 units whole", Rep("a", 88), 88, Rep("a", 88), Rep("a", 88)},
      {"89 units cut", Rep("a", 89), 88, Rep("a", 88) + "…", Rep("a", 88) + "\n…"},
      {"astral counts two", Rep("a", 86) + astral, 88, Rep("a", 86) + astral,
       Rep("a", 86) + astral},
      {"astral never split", Rep("a", 87) + astral, 88, Rep("a", 87) + "…", Rep("a", 87) + "\n…"},
      {"only the first line", "short\n" + Rep("b", 200), 88, "short",
       "short\n" + Rep("b", 82) + "\n…"},
      {"line breaks kept by truncate", "ab\ncd\nef", 5, "ab", "ab\ncd\n…"},
      {"bad bytes count one each", "\xff\xfe" + Rep("a", 3), 4, "\xff\xfe" "aa…",
       "\xff\xfe" "aa\n…"},
      {"no cut inside a sequence", "a\xe2\x82\xac\xe2\x82\xac", 2, "a\xe2\x82\xac…",
       "a\xe2\x82\xac\n…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstLine(c.text, c.max), c.firstLine) << c.name;
    EXPECT_EQ(truncate(c.text, c.max), c.truncated) << c.name;
  }
}

// A text inside five lists or objects is still read and one inside six is not, whichever kind does
// the nesting. An empty output gives way to message, while stdout and stderr are joined by a line
// break.
TEST(Text, ToolResultTextReadsFiveLevelsDeep) {
  struct Case {
    std::string name, json, want;
  } cases[] = {
      {"text", R"("plain")", "plain"},
      {"number", "42", ""},
      {"empty output, message", R"({"output":"","message":"boom"})", "boom"},
      {"output before content", R"({"content":"c","output":"o"})", "o"},
      {"stdout and stderr", R"({"stdout":"out","stderr":"err"})", "out\nerr"},
      {"list skips empties", R"(["a","",{"text":"b"},3])", "a\nb"},
      {"five levels", R"([[[[["deep"]]]]])", "deep"},
      {"six levels", R"([[[[[["deep"]]]]]])", ""},
      {"five objects", R"({"output":{"output":{"output":{"output":{"output":"x"}}}}})", "x"},
      {"six objects", R"({"output":{"output":{"output":{"output":{"output":{"output":"x"}}}}}})",
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolResultText(V(c.json)), c.want) << c.name;
    // The same JSON in the second value form must give the same text.
    EXPECT_EQ(toolResultText(P(c.json)), c.want) << c.name << " (plain)";
  }
}

// A blank text under an earlier key is passed over, and the text that is found keeps its outer
// spaces.
TEST(Text, InputStringAndFilePath) {
  auto [s, ok] = InputString(V(R"({"a":"  \u3000 ","b":"  x "})"), {"a", "b"});
  EXPECT_TRUE(ok);
  EXPECT_EQ(s, "  x ");
  // A list has no members by name, so the key "0" does not reach its first element.
  EXPECT_FALSE(InputString(V(R"(["x"])"), {"0"}).second);
  EXPECT_FALSE(InputString(V(R"({"a":5})"), {"a"}).second);
  // The empty filePath is skipped, and notebookPath comes before path although path stands first
  // in the input.
  EXPECT_EQ(ToolFilePath(V(R"({"path":"p","notebookPath":"nb","filePath":""})")).first, "nb");
  EXPECT_EQ(ToolFilePath(P(R"({"path":"p","file_path":"f"})")).first, "f");
}

TEST(Text, FirstStringValueFollowsEnumerationOrder) {
  // Array-index keys come first in an object's enumeration order.
  EXPECT_EQ(firstStringValue(V(R"({"n":1,"b":"bee","2":"two"})")), "two");
  // Without index keys the order is that of writing, so b comes before a; n is skipped as a
  // number.
  EXPECT_EQ(firstStringValue(V(R"({"n":1,"b":"bee","a":"ay"})")), "bee");
  // In this form a is enumerated before b, so the same JSON gives another answer.
  EXPECT_EQ(firstStringValue(P(R"({"n":1,"b":"bee","a":"ay"})")), "ay");
  EXPECT_EQ(firstStringValue(V(R"(["x"])")), "");
}

// A leading slash makes an empty first part, so "/a/b/c" has four parts and loses the slash, while
// "a/b/c" has three and stays as it is.
TEST(Text, ShortPath) {
  struct Case {
    std::string in, want;
  } cases[] = {{"a/b/c", "a/b/c"},
               {"/a/b/c", "a/b/c"},
               {"a/b/c/d", "b/c/d"},
               {"/home/x/p/q.txt", "x/p/q.txt"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(ShortPath(c.in), c.want) << c.in;
}

// A list of exactly three elements with a shell and -lc yields its third element; other lists are
// joined with spaces, as the row with four elements shows. A null cmd lets command be read, but a
// cmd of a wrong type, such as 5, ends the search with no command.
TEST(Text, ShellCommandText) {
  struct Case {
    std::string name, json, want;
    bool ok;
  } cases[] = {
      {"bash -lc", R"({"cmd":["bash","-lc","  ls -la  "]})", "ls -la", true},
      {"zsh -lc", R"({"command":["zsh","-lc","pwd"]})", "pwd", true},
      {"two elements", R"({"cmd":["ls","-la"]})", "ls -la", true},
      {"four elements", R"({"cmd":["bash","-lc","a","b"]})", "bash -lc a b", true},
      {"non-texts skipped", R"({"cmd":["ls",1,"-l"]})", "ls -l", true},
      {"text input", R"("  make  ")", "make", true},
      {"null cmd falls through", R"({"cmd":null,"command":" git st "})", "git st", true},
      {"number cmd wins", R"({"cmd":5,"command":"git"})", "", false},
      {"chars", R"({"chars":"y\n"})", "y", true},
      {"blank", R"({"command":"  "})", "", false},
      {"number input", "7", "", false},
  };
  for (const Case& c : cases) {
    auto [text, ok] = ShellCommandText(V(c.json));
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST(Text, TrimsECMAScriptWhiteSpace) {
  // U+FEFF and U+2028 are white space; U+0085 is not; a bad byte stops trimming.
  EXPECT_EQ(jsTrim("\xEF\xBB\xBF\xE2\x80\xA8 x \t"), "x");
  // C2 85 is U+0085 in UTF-8.
  EXPECT_EQ(jsTrim("\xC2\x85x\xC2\x85"), "\xC2\x85x\xC2\x85");
  EXPECT_EQ(jsTrimStart("  x  "), "x  ");
  EXPECT_EQ(jsTrimEnd("  x  "), "  x");
  // The spaces around the bad byte go, the byte itself stays.
  EXPECT_EQ(jsTrim(" \xff "), "\xff");
}

}  // namespace
}  // namespace nadro::transcriptui
