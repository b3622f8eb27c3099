// The ECMAScript string helpers checked against node over generated texts:
// String.prototype.slice, String.prototype.trim and JSON.stringify.
#include <gtest/gtest.h>

#include <random>

#include "base/utf/utf.h"
#include "internal/logic/links.h"
#include "testing/oracle/oracle.h"

namespace nadro::logic {
namespace {

namespace oracle = testkit::oracle;

TEST(ChatStringsNode, SliceTrimAndJSONMatchNode) {
  const char32_t alphabet[] = {'a',    'Z',    ' ',    '\t',   '\n',   '\r',   0x0B,   0x0C,   '"',
                               '\\',   '/',    0x01,   0x1F,   0x7F,   0x85,   0xA0,   0x1680, 0x180E,
                               0x2000, 0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF,
                               0xE9,   0x4E2D, 0x1F600, 0x10FFFF, '<',  '&'};
  std::mt19937 rng(11);
  std::string input;
  std::vector<std::tuple<std::string, size_t, size_t>> cases;
  for (int i = 0; i < 400; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) base::utf::AppendRune(s, alphabet[rng() % std::size(alphabet)]);
    size_t a = rng() % 14, b = rng() % 14;
    cases.emplace_back(s, a, b);
    input += oracle::Hex(s) + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
  }
  const char* script = R"(
    const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
    const hex = s => Buffer.from(s, 'utf8').toString('hex');
    for (const l of lines) {
      const [h, a, b] = l.split(' ');
      const s = Buffer.from(h, 'hex').toString('utf8');
      console.log(hex(s.slice(+a, +b)) + ' ' + hex(s.trim()) + ' ' + hex(JSON.stringify(s)));
    })";
  auto out = oracle::RunNode(script, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto lines = oracle::Lines(*out);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [s, a, b] = cases[i];
    std::string want = lines[i];
    std::string got = oracle::Hex(chatUTF16Slice(s, a, b)) + " " + oracle::Hex(chatTrim(s)) + " " +
                      oracle::Hex(chatJSONString(s));
    EXPECT_EQ(got, want) << "text " << oracle::Hex(s) << " slice " << a << " " << b;
  }
}

}  // namespace
}  // namespace nadro::logic
