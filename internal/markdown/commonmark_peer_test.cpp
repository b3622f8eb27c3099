// CommonMark 0.31.2's own examples, read by node from the pinned npm package
// that scripts/setup unpacks, each parsed with every extension off and
// written as HTML.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "internal/markdown/htmlwriter_for_test.h"
#include "internal/markdown/parser.h"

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

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

std::vector<Example> loadExamples() {
  std::string dir = std::string(NADRO_SOURCE_DIR) + "/third_party/commonmark-spec-0.31.2";
  // The spec's runner shows tabs as "→".
  std::string js =
      "const s=require(process.argv[1]);"
      "process.stdout.write(JSON.stringify(s.tests.map(t=>({markdown:t.markdown.replace(/\\u2192/g,'\\t'),"
      "html:t.html.replace(/\\u2192/g,'\\t'),section:t.section,number:t.number}))));";
  std::string out = run("node -e \"" + js + "\" '" + dir + "/index.js' 2>/dev/null");
  std::vector<Example> ex;
  if (base::json::Unmarshal(out, ex)) return {};
  return ex;
}

TEST(CommonMark, AllExamplesWithExtensionsOff) {
  auto examples = loadExamples();
  ASSERT_GT(examples.size(), 600u) << "run scripts/setup to fetch commonmark-spec@0.31.2";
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

}  // namespace
}  // namespace nadro::markdown
