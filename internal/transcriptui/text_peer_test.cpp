// node as the oracle for the ECMAScript string rules of the text functions:
// white space, UTF-16 lengths, cuts on code points, number printing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "internal/transcriptui/text.h"
#include "testing/oracle/oracle.h"

namespace nadro::transcriptui {
namespace {

namespace oracle = testkit::oracle;

// Per input line (hex of UTF-8, then the maximum): hex of trim, trimStart,
// trimEnd, the length, firstLine and truncate, tab-separated.
constexpr const char* kScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
const hex = s => Buffer.from(s, 'utf8').toString('hex');
const prefix = (s, max) => { let out = '', u = 0; for (const ch of s) { if (u + ch.length > max) break; out += ch; u += ch.length; } return out; };
const out = [];
for (const l of lines) {
  const [h, m] = l.split('\t');
  const s = Buffer.from(h, 'hex').toString('utf8');
  const max = Number(m);
  const first = s.split('\n')[0];
  out.push([hex(s.trim()), hex(s.trimStart()), hex(s.trimEnd()), String(s.length),
            hex(first.length <= max ? first : prefix(first, max) + '\u2026'),
            hex(s.length <= max ? s : prefix(s, max) + '\n\u2026')].join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
)";

// Builds random texts from a pool chosen for the edges of the rules, lets node and the C++
// functions work on the same texts, and compares six results per text. U+0085 and U+200B are in
// the pool because ECMAScript does not trim them, and U+1F600 and U+10FFFF because each takes two
// UTF-16 units.
TEST(TextOracle, StringRulesMatchNode) {
  const std::vector<char32_t> pool = {'a', 'b', ' ', '\t', '\n', '\r', 0x0B, 0x85, 0xA0,
                                      0x1680, 0x2000, 0x200A, 0x200B, 0x2028, 0x2029, 0x202F,
                                      0x205F, 0x3000, 0xFEFF, 0xE9, 0x20AC, 0x1F600, 0x10FFFF};
  // The seed is fixed and values are reduced with % instead of a library distribution, so every
  // run tests the same texts and a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  std::vector<size_t> maxes;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int j = 0; j < n; ++j) base::utf::AppendRune(s, pool[rng() % pool.size()]);
    // Texts have 0 to 23 code points and maxima run from 0 to 19, so whole texts, cuts and a
    // maximum of zero all occur.
    const size_t max = rng() % 20;
    texts.push_back(s);
    maxes.push_back(max);
    // Hex keeps line breaks and tabs inside a text from breaking the line format. An empty text
    // still gives a non-empty line, the tab and the maximum, so the script's length filter keeps
    // it.
    input += oracle::Hex(s) + "\t" + std::to_string(max) + "\n";
  }
  base::Result<std::string> out = oracle::RunNode(kScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> lines = oracle::Lines(out.value());
  ASSERT_EQ(lines.size(), texts.size());
  int bad = 0;
  // Stops after the text that brings the count to ten mismatches, so one broken rule does not
  // flood the log.
  for (size_t i = 0; i < texts.size() && bad < 10; ++i) {
    const std::string& s = texts[i];
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t tab; (tab = lines[i].find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(lines[i].substr(start, tab - start));
    // The loop ends at the last tab; the rest of the line is the sixth field, kept even when
    // empty.
    f.push_back(lines[i].substr(start));
    ASSERT_EQ(f.size(), 6u);
    // The order here must match the order of the script's push, since results are paired by index.
    const std::string ours[] = {std::string(jsTrim(s)),      std::string(jsTrimStart(s)),
                                std::string(jsTrimEnd(s)),   std::to_string(utf16Len(s)),
                                firstLine(s, maxes[i]),      truncate(s, maxes[i])};
    const std::string theirs[] = {oracle::Unhex(f[0]), oracle::Unhex(f[1]), oracle::Unhex(f[2]),
                                  f[3], oracle::Unhex(f[4]), oracle::Unhex(f[5])};
    for (int k = 0; k < 6; ++k)
      if (ours[k] != theirs[k]) {
        ADD_FAILURE() << "field " << k << " of " << oracle::Hex(s) << " max " << maxes[i]
                      << ": ours " << oracle::Hex(ours[k]) << ", node " << oracle::Hex(theirs[k]);
        ++bad;
      }
  }
}

// Compares jsonx::FormatNumber with node's String(Number(x)) on picked edge values, random bit
// patterns and short fractions.
TEST(TextOracle, NumbersPrintAsNode) {
  std::mt19937_64 rng(11);
  std::vector<double> xs = {0.0, -0.0, 1e21, 1e-7, 123e-20, 1.5, -2.25, 120, 1e300, 5e-324};
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN is the one value that differs from itself.
    if (d != d) continue;
    xs.push_back(d);
    // Eighths up to 12499.875 are exact in binary and print as short decimals, which random bit
    // patterns hardly ever do.
    xs.push_back(static_cast<double>(static_cast<int64_t>(rng() % 100000)) / 8);
  }
  std::string input;
  for (double x : xs) {
    char buf[40];
    // Seventeen significant digits are enough for node to read back the very same double. Negative
    // zero goes over as -0 and node prints 0, so FormatNumber must do so too.
    std::snprintf(buf, sizeof buf, "%.17g", x);
    input += std::string(buf) + "\n";
  }
  base::Result<std::string> out = oracle::RunNode(
      "const ls = require('fs').readFileSync(0, 'utf8').split('\\n').filter(l => l.length);"
      "process.stdout.write(ls.map(l => String(Number(l))).join('\\n') + '\\n');",
      input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> lines = oracle::Lines(out.value());
  ASSERT_EQ(lines.size(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i)
    ASSERT_EQ(jsonx::FormatNumber(xs[i]), lines[i]) << i;
}

}  // namespace
}  // namespace nadro::transcriptui
