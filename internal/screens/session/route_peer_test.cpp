// The route escaping follows JavaScript's: the pane id is escaped as
// encodeURIComponent does, and the query as URLSearchParams writes it (with
// JSON-looking values sent as JSON strings first). Checked against node.
#include <gtest/gtest.h>

#include "base/strconv.h"
#include "internal/screens/session/route.h"
#include "testing/oracle/oracle.h"

namespace nadro::screens::session {
namespace {

namespace oracle = testkit::oracle;

// Reads one hex-encoded text a line; writes, per text, the escaped pane
// segment and the query of a target whose source is that text, in hex.
constexpr const char* kScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const hex = s => Buffer.from(s, 'utf8').toString('hex');
const looksLikeJSON = v => /^(?:[\t\n\f\r "\[{0-9-]|fa|nu|tr)/.test(v);
const stringify = v => {
  if (!looksLikeJSON(v)) return v;
  try { JSON.parse(v); } catch (e) { return v; }
  return JSON.stringify(v);
};
const out = lines.map(line => {
  const v = Buffer.from(line === '-' ? '' : line, 'hex').toString('utf8');
  const q = new URLSearchParams([['view', 'chat'], ['source', stringify(v)]]).toString();
  return hex(encodeURIComponent(v)) + '\t' + hex(q);
});
process.stdout.write(out.map(l => l + '\n').join(''));
)";

TEST(RouteEscaping, MatchesJavaScript) {
  std::vector<std::string> values;
  for (int c = 1; c < 0x80; ++c) {
    values.push_back(std::string(1, static_cast<char>(c)));
    values.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
  }
  for (const char* v :
       {"a b+c", "100%", "x/y?z#w", "key=value&other", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xF0\x9F\x98\x80 smile", "\xEF\xBB\xBF" "bom", "\xC2\xA0nbsp", "42", "00123", "-1.5e3", "true", "trust",
        "null", "nu", "false", "fa", "[x", "[1,\"<&>\"]", "{\"a\":[1,2]}", "\"q\"", "\"\\u00e9\"", " 7\t",
        "\t\"x\"\r\n", "'()*!~-_.", "Infinity", "NaN"})
    values.push_back(v);

  std::string input;
  for (const auto& v : values) input += (v.empty() ? "-" : oracle::Hex(v)) + "\n";
  auto out = oracle::RunNode(kScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto lines = oracle::Lines(*out);
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    size_t tab = lines[i].find('\t');
    ASSERT_NE(tab, std::string::npos);
    std::string segment = oracle::Unhex(lines[i].substr(0, tab));
    std::string query = oracle::Unhex(lines[i].substr(tab + 1));
    EXPECT_EQ(Href({.PaneID = v}), "/session/" + segment + "?view=chat") << base::Quote(v);
    EXPECT_EQ(Href({.Source = v}), "/session/main?" + query) << base::Quote(v);
  }
}

}  // namespace
}  // namespace nadro::screens::session
