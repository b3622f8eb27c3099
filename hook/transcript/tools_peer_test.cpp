// The text helpers against a reference built on Go's regexp package
// (testdata/textref), over texts assembled at random from fragments that
// the patterns care about.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "hook/transcript/tools.h"
#include "testing/oracle/oracle.h"
#include "testing/paths.h"

namespace hook::transcript {
namespace {

namespace oracle = testkit::oracle;

// Joins 0 to max - 1 fragments, drawn with repeats, so a max of 8 gives at most seven and empty
// text is among the cases. Both max and the fragment list must be non-empty, since each is the
// divisor of a remainder.
std::string Assemble(std::mt19937_64& rng, const std::vector<std::string>& fragments, size_t max) {
  std::string s;
  size_t n = rng() % max;
  for (size_t i = 0; i < n; ++i) s += fragments[rng() % fragments.size()];
  return s;
}

// One call to compare. fn picks the branch in Ours and is also the first word of the request line,
// so it must not contain a space.
struct Case {
  std::string fn;
  std::string input;
};

// Runs our side of a case and gives the result as one string; lists go through JSON so that they
// compare as text too. Any name without a branch here ends up in NormalizeEchoText, so a new kind
// of case needs its own line.
std::string Ours(const Case& c) {
  jsonx::Value text(c.input);
  if (c.fn == "humanize") return HumanizeToolIdentifier(c.input);
  if (c.fn == "patch") return base::json::Marshal(ApplyPatchFilePaths(text)).value();
  if (c.fn == "result") return WebRunResultText(text);
  if (c.fn == "sources") return base::json::Marshal(WebRunSources(text)).value();
  if (c.fn == "unwrap") return UnwrapPastedContent(c.input);
  return NormalizeEchoText(c.input);
}

TEST(GoReference, TextHelpers) {
  // The seed is fixed so that a failing case comes back on the next run. All cases draw from this
  // one generator, so an added draw or fragment changes the cases after it.
  std::mt19937_64 rng(1214);
  const std::vector<std::string> ident = {"mcp", "MCP", "__", "_", "a", "B", "get", "HTTP", "Url",
                                          "2", ".", ":", "-", "x1Y", "tool", " ", "é"};
  const std::vector<std::string> patch = {"*** Add File: ", "*** Update File: ", "*** Delete File: ",
                                          "*** Move File: ", "a.txt", " b c ", "\n", "\r\n", "\r",
                                          "\u2028", "\u2029", "  ", "src/é.go", "+line", "***"};
  // Twenty hyphens are the shortest rule that splits blocks. The shorter "-----" in the list below
  // makes one only when four or more land side by side.
  const std::string dashes(20, '-');
  const std::vector<std::string> web = {
      "Script completed in 1s\n", "Script failed\n", "Wall time: 3s\n", "Output:\n", "Output:",
      "\uE200cite\uE202turn0search1\uE201", "\uE200", "\uE201", "\uE000", "\uF8FF", "\uF900",
      "[wordlim:", " 30", "]", "  ", "\n", dashes, "-----", "Title (https://a.example/x)",
      "Other title  (http://b.example/p?q=(1))", "Spaced (https://c.example/a b)",
      "Published: 2024-01-01; ", "Crawled: now;", "snippet text", "\t", "\u3000",
      "(https://d.example)", "A (ftp://x)", "\U0001F600"};
  const std::vector<std::string> echo = {
      "<pasted_content>", "</pasted_content>", "<pasted_content id=\"1\">", "</pasted_content x>",
      "<\\pasted_content>", "<\\/pasted_content>", "<\\\\pasted_content>", "<pasted_contents>",
      "\n", "text", "[Image #1]", "[image #22]", "[IMAGE #]", "\u201C", "\u201D", "\u2018",
      "\u2019", "\u201A", "\u201E", "\u2013", "\u2014", "\u2026", "  ", "\t", "\u00A0",
      "\u2028", "\uFEFF", "\u200B", ">", "<", "\\"};

  std::vector<Case> cases;
  for (int i = 0; i < 1500; ++i) cases.push_back({"humanize", Assemble(rng, ident, 8)});
  for (int i = 0; i < 800; ++i) cases.push_back({"patch", Assemble(rng, patch, 14)});
  for (int i = 0; i < 800; ++i) cases.push_back({"result", Assemble(rng, web, 12)});
  for (int i = 0; i < 500; ++i) cases.push_back({"sources", Assemble(rng, web, 20)});
  // Results shaped as the tool writes them: blocks of a title line and a
  // snippet, between rules of hyphens.
  const std::vector<std::string> titles = {
      "Title (https://a.example/x)", "  Other title  (http://b.example/p?q=1)  ",
      "Spaced (https://c.example/a b)", "Nested (x) (https://e.example/(y))", "(https://d.example)",
      "A (ftp://x)", "Emoji \U0001F600 (https://f.example/\u00e9)", "T\u3000(https://g.example)"};
  const std::vector<std::string> snippet = {"Published: 2024-01-01; ", "Crawled: now;", "text ",
                                            "\n", "  ", "\U0001F600", "\u00A0", "x;y", "more"};
  for (int i = 0; i < 1000; ++i) {
    std::string r = rng() % 2 ? "Script completed\nOutput:\n" : "";
    size_t blocks = 1 + rng() % 4;
    for (size_t b = 0; b < blocks; ++b) {
      // The rule is 20 to 22 hyphens long, and half the time no newline follows it, so the next
      // title may stand on the same line as the hyphens.
      if (b) r += "\n" + std::string(20 + rng() % 3, '-') + (rng() % 2 ? "\n" : "");
      if (rng() % 3 == 0) r += "\n \n";
      r += titles[rng() % titles.size()] + "\n" + Assemble(rng, snippet, 8);
    }
    cases.push_back({"sources", r});
  }
  for (int i = 0; i < 1500; ++i) cases.push_back({"unwrap", Assemble(rng, echo, 12)});
  for (int i = 0; i < 1500; ++i) cases.push_back({"normalize", Assemble(rng, echo, 12)});

  std::string input;
  // Inputs contain newlines, so they travel as hex, which keeps each case on one line. All 7600
  // cases go to the Go program in a single run.
  for (const Case& c : cases) input += c.fn + " " + oracle::Hex(c.input) + "\n";
  base::Result<std::string> out = oracle::RunGo(NADRO_PACKAGE_DIR + "/testdata/textref/main.go",
                                                NADRO_BUILD_DIR + "/go-oracle/hook-transcript", input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> want = oracle::Lines(*out);
  // Answers are matched to cases by position alone, so a missing or extra line must stop the test
  // before want[i] is read.
  ASSERT_EQ(want.size(), cases.size());
  int failures = 0, sources = 0;
  // Stops after ten mismatches to keep the log readable. The count of sources is then cut short as
  // well, so the final check may fail along with them.
  for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
    std::string got = Ours(cases[i]);
    std::string expected = oracle::Unhex(want[i]);
    if (cases[i].fn == "sources" && expected != "[]") ++sources;
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << cases[i].fn << "(" << cases[i].input << ")\n got: " << got
                    << "\nwant: " << expected;
    }
  }
  // Counted on the reference's answers over the 1500 "sources" cases. Without this floor, two
  // sides that both returned empty lists would pass.
  EXPECT_GT(sources, 100);  // the generated results do list sources
}

}  // namespace
}  // namespace hook::transcript
