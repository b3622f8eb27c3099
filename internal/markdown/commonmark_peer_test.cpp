// CommonMark 0.31.2's own examples, read by node from the pinned npm package
// that scripts/setup unpacks, each parsed with every extension off and
// written as HTML.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "internal/markdown/htmlwriter_for_test.h"
#include "internal/markdown/autolink.h"
#include "internal/markdown/math.h"
#include "internal/markdown/parser.h"
#include "testing/shell.h"
#include "testing/paths.h"

namespace nadro::markdown {
namespace {

struct Example {
  std::string markdown, html, section;
  int number = 0;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Example", json::Field("markdown", &Example::markdown), json::Field("html", &Example::html),
                        json::Field("section", &Example::section), json::Field("number", &Example::number));
  }
};

// The examples that read otherwise with the app's configuration: all five
// are bare links the autolink extension finds (602 and 608 a web address
// inside angle brackets with spaces, 606 an e-mail address after "\\+",
// 611 a bare web address, 612 a bare e-mail address).
const char* const kAppDiffers = "602 606 608 611 612 ";

std::vector<Example> loadExamples() {
  std::string dir = std::string(NADRO_SOURCE_DIR) + "/third_party/commonmark-0.31.2";
  // The examples' own runner shows tabs as "→".
  std::string js =
      "const s=require(process.argv[1]);"
      "process.stdout.write(JSON.stringify(s.tests.map(t=>({markdown:t.markdown.replace(/\\u2192/g,'\\t'),"
      "html:t.html.replace(/\\u2192/g,'\\t'),section:t.section,number:t.number}))));";
  std::string out = testkit::ShellOutput("node -e \"" + js + "\" '" + dir + "/index.js' 2>/dev/null");
  std::vector<Example> ex;
  if (base::json::Unmarshal(out, ex)) return {};
  return ex;
}

TEST(CommonMark, AllExamplesWithExtensionsOff) {
  auto examples = loadExamples();
  ASSERT_GT(examples.size(), 600u) << "run scripts/setup to fetch the CommonMark 0.31.2 examples";
  Extensions off{false, false, false, false};
  Parser p(off);
  int passed = 0;
  for (const auto& e : examples) {
    Tree t = p.Parse(e.markdown);
    std::string got = testing::WriteHTML(t);
    if (got == e.html) {
      passed++;
    } else {
      ADD_FAILURE() << "example " << e.number << " (" << e.section << ")\n--- markdown\n"
                    << e.markdown << "--- want\n" << e.html << "--- got\n" << got;
    }
  }
  std::printf("CommonMark 0.31.2: %d of %zu examples pass\n", passed, examples.size());
}

// The same examples with the app's configuration: every extension, math and
// the app's bare link pattern. The examples that then read otherwise, by
// number; printed when the set changes.
TEST(CommonMark, AppConfigurationDiffersOnlyWhereListed) {
  auto examples = loadExamples();
  ASSERT_GT(examples.size(), 600u);
  Parser p;
  p.SetURLMatcher(&MatchAppURL);
  mathExt::Extend(p);
  std::vector<int> differ;
  for (const auto& e : examples)
    if (testing::WriteHTML(p.Parse(e.markdown)) != e.html) differ.push_back(e.number);
  std::string got;
  for (int n : differ) got += std::to_string(n) + " ";
  std::printf("app configuration: %zu of %zu examples read otherwise: %s\n", differ.size(), examples.size(),
              got.c_str());
  EXPECT_EQ(got, kAppDiffers);
}

}  // namespace
}  // namespace nadro::markdown
